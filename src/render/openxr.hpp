// The OpenXR session layer: a head-mounted display's two eyes as cameras of the renderer.
//
// OpenXrPlugin (add it after RenderPlugin, whose window and GL context it shares) opens an OpenXR
// instance through the Khronos loader with the OpenGL binding (GLX), finds a head-mounted display
// with a stereo view configuration, creates a session, the reference space and one swapchain per eye
// (sRGB when the runtime offers it), and spawns the tracking root: an entity with XrTrackingRoot and a
// Transform, the origin and orientation of the tracked space in render space. Whoever wants the
// headset somewhere moves the root.
//
// The session's life follows the runtime's session states, as the resource XrSessionStatus reports:
//   ready         the session is begun with the stereo view configuration: Running; one eye camera
//                 per view is spawned as a child of the tracking root
//   synchronized, visible, focused
//                 still Running; `focused` tells whether the headset has the user's input
//   stopping      the session is ended: Stopping, then Idle; the eye cameras are despawned; a
//                 later ready begins it again
//   loss pending, exiting
//                 the session is destroyed: LossPending or Exiting, for good
// A call that fails during the session (a runtime that breaks down) logs the warning
// "OpenXR runtime failed in <call> (<result>); VR views stop" and destroys the session: Failed.
//
// While Running, every frame: in PreUpdate the layer waits for the runtime's frame (xrWaitFrame),
// begins it, locates the two views at the predicted display time and writes each eye camera's local
// Transform (its pose in the reference space) and its off-axis Projection, acquires the eye's
// swapchain image and points the camera's RenderTarget at it. The renderer draws the eyes like any
// other texture camera; after it (AfterFrame) the layer releases the images and ends the frame with
// one projection layer. A frame the runtime says not to render is ended without layers.
//
// Eye cameras carry Camera3d (order -2 and -1, so they are drawn before the window), RenderTarget,
// Projection, Transform, GlobalTransform, XrEyeCamera and the Name "xr_eye_left" / "xr_eye_right"
// (their pass timings are recorded under those names). Other plugins add their look to them.
//
// Without a runtime, without a headset or without a GLX context, the build logs one warning and the
// layer stays inert: no XrSessionStatus, no tracking root; the desktop view goes on.
#pragma once

#include <cstdint>
#include <string>

#include "engine/app.hpp"

namespace torvane::render {

enum class XrReferenceSpace : uint8_t { Local, Stage };

enum class XrPhase : uint8_t { Idle, Running, Stopping, LossPending, Exiting, Failed };

// Resource, present while the layer has (or had) a session.
struct XrSessionStatus {
  XrPhase phase = XrPhase::Idle;
  bool focused = false;
  bool running() const { return phase == XrPhase::Running; }
  bool operator==(const XrSessionStatus&) const = default;
};

// Component of an eye camera: its view index (0 the left eye, 1 the right).
struct XrEyeCamera {
  uint32_t view = 0;
};

// Component of the tracking root.
struct XrTrackingRoot {};

// Name of a result code ("XR_ERROR_RUNTIME_FAILURE"), without asking a runtime.
std::string xr_result_name(int32_t result);

class OpenXrPlugin {
 public:
  // The space the headset pose is tracked in; used when the runtime offers it, LOCAL otherwise.
  XrReferenceSpace reference_space = XrReferenceSpace::Stage;

  std::string name() const { return "torvane::render::OpenXrPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::render
