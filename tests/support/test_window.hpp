// The window test apps open: small, at scale factor 1, without vsync.
#pragma once

#include <cstdint>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "render/render_plugin.hpp"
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

// Adds the renderer with a test window of that size to `app`, and the transforms that every drawn
// scene needs. False when the window did not open.
inline bool open_test_window(engine::App& app, uint32_t width, uint32_t height) {
  app.add_plugin(render::RenderPlugin{test_window(width, height)});
  app.add_plugin(engine::TransformPlugin{});
  return app.world.has_resource<render::Window>();
}

}  // namespace torvane::test
