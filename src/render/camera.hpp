// Cameras of the renderer.
#pragma once

namespace torvane::render {

// Marks the entity from which the 3D world is rendered.
struct Camera3d {
  bool active = true;
};

}  // namespace torvane::render
