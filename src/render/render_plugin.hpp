// The renderer as an engine plugin.
//
// Adds the window (window.hpp), the HDR view target with its pass list (view_target.hpp), the sun's
// shadow maps (shadow_pass.hpp), the atmosphere (atmosphere.hpp), the 3D scene passes (scene_pass.hpp)
// with their prepass (prepass.hpp), the image passes (post.hpp, present.hpp), per-pass timings
// (timings.hpp) and screenshots (screenshot.hpp).
//
// Every frame the 2D cameras draw their images first (camera_2d.hpp, timed as "camera_2d"). Then the
// pass list runs once per camera (see Camera3d in camera.hpp): first for each camera
// that renders into a texture, each with a view target and per-view state of its own, then for the
// window (its view target is the ViewTarget resource). Pass timings of the window are recorded under
// the pass's name, those of a texture camera under "<camera name>/<pass>".
//
// Passes: "clear", "shadow", "prepass", "atmosphere", "main_opaque", "sky", "aerial_perspective",
// "main_transparent", "tonemapping", "post", "present" (the atmosphere's passes: atmosphere.hpp).
// The HDR passes fill the view target's colour in physical units; "tonemapping" turns it into the
// display image with the camera's exposure and tone curve, "post" adds lens distortion and chromatic
// aberration, and "present" sRGB-encodes the display image into the window (or has the last of
// these passes draw straight into it, display_pass.hpp).
//
// Resources inserted: Window, WindowState, KeyboardInput, MouseInput, ClearColor, AmbientLight,
// SceneStats, SunIrradiance, ViewTarget (the window's), RenderPasses, Screenshots, LineGroups (plus
// AtmosphereTextures once an atmosphere is drawn). The sun is an entity (SunLight, light.hpp).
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
#include <vector>

#include "engine/app.hpp"
#include "render/window.hpp"

namespace torvane::render {

class RenderPlugin {
 public:
  WindowSettings window;

  std::string name() const { return "torvane::render::RenderPlugin"; }
  void build(engine::App& app);
};

// One frame of rendering: every camera's passes, captures, swap. Installed as the AfterFrame hook.
void render_frame(engine::App& app);

// The cameras a frame draws (Camera3d, render/camera.hpp): the active ones with GlobalTransform and
// Projection. `textures`: those with a usable RenderTarget, in drawing order (ascending Camera3d::order,
// then entity). `window`: the one active camera without a RenderTarget, null when there are none or
// several (`window_cameras` counts them).
struct FrameCameras {
  std::vector<engine::Entity> textures;
  engine::Entity window = engine::Entity::null();
  int window_cameras = 0;
};
FrameCameras frame_cameras(engine::World& world);

}  // namespace torvane::render
