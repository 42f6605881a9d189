// Cameras of the renderer.
#pragma once

namespace torvane::render {

// Marks the entity from which the 3D world is rendered; it also carries engine::GlobalTransform and
// Projection. A camera looks along its local -Z axis with +Y up. With no active camera nothing of the
// 3D scene is drawn; of several active cameras none is (and a warning says so).
struct Camera3d {
  bool active = true;
};

}  // namespace torvane::render
