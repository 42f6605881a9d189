#!/usr/bin/env bash
# Builds and starts the simulator. Without a display it runs under a virtual one, takes a
# screenshot and says where it is (TORVANE_SHOT and TORVANE_SHOT_AT may be set to change that).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh >/dev/null
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/torvane
fi
mkdir -p out
export TORVANE_SHOT="${TORVANE_SHOT:-out/screenshot.png}"
export TORVANE_SHOT_AT="${TORVANE_SHOT_AT:-5}"
export TORVANE_WINDOW="${TORVANE_WINDOW:-1280x720}"
echo "No display: running under Xvfb; the screenshot will be written to $TORVANE_SHOT"
xvfb-run -a -s "-screen 0 1920x1080x24" build/torvane
echo "Screenshot: $(realpath "$TORVANE_SHOT")"
