// The renderer as an engine plugin.
//
// Adds the window (window.hpp), the HDR view target with its pass list (view_target.hpp), the 3D
// scene passes (scene_pass.hpp), per-pass timings (timings.hpp) and screenshots (screenshot.hpp).
//
// Passes: "clear", "atmosphere", "main_opaque", "sky", "aerial_perspective", "main_transparent",
// "present" (the atmosphere's passes: atmosphere.hpp).
//
// Resources inserted: Window, WindowState, KeyboardInput, MouseInput, ClearColor, DirectionalLight,
// AmbientLight, SceneStats, SunIrradiance, ViewTarget, RenderPasses, Screenshots (plus RenderTimings
// once a measurement is recorded, AtmosphereTextures once an atmosphere is drawn).
//
// Hooks:
//   BeforeFrame  pump SDL events (window close -> AppExit::success(), resize -> WindowState)
//   AfterFrame   size the view target to the window, run every pass in order ("clear", ..., "present"),
//                capture queued screenshots, swap
//   Exit         wait for pending screenshot writes
//
// If the window, the GL context or a shader cannot be set up, the error is logged and
// AppExit::error(1) is sent; the hooks then do nothing.
#pragma once

#include <string>

#include "engine/app.hpp"
#include "render/window.hpp"

namespace torvane::render {

class RenderPlugin {
 public:
  WindowSettings window;

  std::string name() const { return "torvane::render::RenderPlugin"; }
  void build(engine::App& app);
};

// One frame of rendering: passes, captures, swap. Installed as the AfterFrame hook.
void render_frame(engine::App& app);

}  // namespace torvane::render
