// VR headset views: the simulator seen through the OpenXR session layer (render/openxr.hpp).
//
// With VR requested, the application adds the session layer and VrPlugin. The headset then sees the
// world from the simulator camera: the layer's tracking root is put onto the simulator camera every
// frame and the layer places one eye camera per view relative to it from the headset pose. This
// module tells the rest of the simulator whether the session runs (camera::VrActive), switches the
// desktop view off while it runs unless TORVANE_VR_MIRROR is set (to anything, "0" included), and
// gives the eye cameras the simulator camera's look: its atmosphere, exposure and tone curve, 4-sample
// anti-aliasing and a 32 × 32 sky environment light. The look pass's colour table, grain, sharpening
// and vignette, and the exposure compensation, stay on the desktop camera.
#pragma once

#include <string>

#include "engine/app.hpp"

namespace torvane::vr {

// True when TORVANE_VR is set to anything but "0" (an empty value is a request too). Read anew on
// every call.
bool vr_requested();

// Registers, in Update and without order, track_session, setup_eye_cameras and sync_eye_cameras;
// in PostUpdate follow_sim_camera, after the floating origin and before transform propagation.
// Inserts no resource.
class VrPlugin {
 public:
  std::string name() const { return "torvane::vr::VrPlugin"; }
  void build(engine::App& app);
};

// Follows the session: camera::VrActive is true while it runs; at each change logs "VR session
// running" or "VR session stopped" and sets the simulator camera's active flag to (not running) or
// mirrored.
void track_session(engine::SystemContext& ctx);
// Gives eye cameras that appeared since the last run the simulator camera's look (only while there is
// exactly one simulator camera).
void setup_eye_cameras(engine::SystemContext& ctx);
// Copies the simulator camera's exposure and tone curve to every eye camera where they differ.
void sync_eye_cameras(engine::SystemContext& ctx);
// Puts the tracking root onto the simulator camera's transform.
void follow_sim_camera(engine::SystemContext& ctx);

}  // namespace torvane::vr
