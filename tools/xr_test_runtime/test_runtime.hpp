// A small OpenXR runtime for the tests: one head-mounted display with two views, OpenGL texture
// swapchains in the application's own GL context, a head pose that moves on a script, and a read-back
// of what each eye received. The OpenXR loader finds it through XR_RUNTIME_JSON (the manifest is
// written next to the library at build time). It is never installed.
//
// The script comes from the environment variable TVXR_SCRIPT, read when an instance is created:
// comma-separated `key=value` pairs. Times are ticks: the runtime counts one tick each time the
// application has drained its event queue (once per application frame).
//   size=WxH   recommended image size of each eye (default 96x80)
//   ipd=M      distance between the eyes in metres (default 0.064)
//   turn=R     head yaw per submitted frame, radians, to the left (default 0)
//   stop=T     at tick T the session is asked to stop (STOPPING)
//   ready=T    at tick T a stopped session is ready again (READY)
//   loss=T     at tick T the session is about to be lost (LOSS_PENDING)
//   fail=T     from tick T on, frame calls fail with XR_ERROR_RUNTIME_FAILURE
//   nohmd=1    no head-mounted display: xrGetSystem fails with XR_ERROR_FORM_FACTOR_UNAVAILABLE
//   readback=0 the submitted images are not read back (for benchmarks)
// The head sits at the origin of the LOCAL space looking down -Z; the left eye is view 0. Eye fields
// of view are off-axis and mirror each other (wider towards the outside).
//
// With TVXR_CAPTURE_DIR set, the images of the submitted frame number TVXR_CAPTURE_FRAME (default 30)
// are written there as eye_left.png and eye_right.png.
//
// The test API below is exported by the library; a test that loaded the runtime through the loader
// reaches it with dlopen(path, RTLD_NOLOAD) and dlsym.
#pragma once

#include <cstdint>

extern "C" {

// What the application submitted for one eye in its last frame with a projection layer.
struct TvxrEye {
  float position[3];     // of the view in the reference space, metres
  float orientation[4];  // x, y, z, w
  float fov[4];          // angle left, right, up, down (radians)
  int32_t width, height; // of the image
  const uint8_t* rgba;   // the image as submitted, RGBA8, row 0 at the top; valid until the next frame
};

// Runtime counters.
struct TvxrStats {
  int32_t frames_submitted;  // xrEndFrame calls that succeeded
  int32_t frames_with_layers;
  int32_t sessions_begun;
  int32_t sessions_ended;
  int32_t running;           // a session is between xrBeginSession and xrEndSession
  int32_t swapchain_format;  // GL internal format of the last swapchain created
};

typedef int32_t (*PFN_tvxr_eye)(int32_t view, TvxrEye* out);
typedef void (*PFN_tvxr_stats)(TvxrStats* out);

}  // extern "C"
