// The look pass of the camera look: a full-screen pass "camera_look" over the simulator camera's
// display image, after the tone curve and the edge smoothing and before the lens pass. It blends the
// picture through the colour table in use (ActiveLut), sharpens it and adds grain, with the amounts of
// the camera's CameraLook (assets/shaders/camera_look.glsl).
//
// The pass is skipped while strength, grain and sharpening are all 0 (the eye-like look costs
// nothing), for a camera without CameraLook, before ActiveLut exists, and while the shader does not
// build (reported once).
#pragma once

#include <array>
#include <cstddef>

#include "engine/app.hpp"

namespace torvane::camera_look {

struct CameraLook;

inline constexpr const char* kLookPass = "camera_look";

// The uniform block the shader sees: vec4(lut_strength, lut_size, grain, sharpening), frame_index,
// then zeros; 32 bytes.
std::array<std::byte, 32> look_uniform(const CameraLook& look);

// Adds the pass to the renderer's pass list (when there is one).
void add_look_pass(engine::App& app);

}  // namespace torvane::camera_look
