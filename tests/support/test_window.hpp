// The window test apps open: small, at scale factor 1, without vsync.
#pragma once

#include <cstdint>

#include "render/window.hpp"

namespace torvane::test {

inline render::WindowSettings test_window(uint32_t width, uint32_t height) {
  render::WindowSettings w;
  w.width = width;
  w.height = height;
  w.scale_factor_override = 1.0;
  w.vsync = false;
  return w;
}

}  // namespace torvane::test
