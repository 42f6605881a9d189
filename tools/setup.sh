#!/usr/bin/env bash
# Installs everything torvane needs to build, run and test on a fresh Debian 12 machine.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # window, input, audio, GL entry points, maths
  libsdl2-dev libepoxy-dev libglm-dev
  # logging
  libspdlog-dev libfmt-dev
  # networking and image codecs
  libcurl4-openssl-dev libpng-dev libturbojpeg0-dev libstb-dev
  # settings and joystick windows: immediate-mode GUI (SDL2 and OpenGL3 back ends included) and its font
  libimgui-dev fonts-dejavu-core
  # glTF models
  libtinygltf-dev nlohmann-json3-dev
  # VR headset views: the OpenXR loader (no runtime is installed) and the X11 side of the GL binding
  libopenxr-dev libopenxr-loader1 libx11-dev
  # the stroke font of the cockpit screens
  hershey-fonts-data
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev libgeographiclib-dev geographiclib-tools
  libcpp-httplib-dev
  # a display for the window when no real one exists
  xvfb xauth mesa-utils libgl1-mesa-dri imagemagick
)

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
