// The Cessna 182's two cockpit screens: the primary flight display (PFD, left) and the multi-function
// display (MFD, right), each a 1024 x 768 image rendered every other frame by an off-screen 2D camera
// and shown on a flat, unlit quad on the instrument panel of the aircraft model.
//
// This module owns everything on the screens that is not redrawn line by line: the images, the two
// screen cameras and when they render, the two line groups, the filled background shapes, the
// attitude background (`Horizon`) that turns with roll and moves with pitch, the compass disc, the
// sprite that shows the terrain map on the MFD, and the panel quads. The screens exist only for the
// C182 and are rendered only in the cockpit view.
//
// Screen frame: pixels of the 1024 x 768 image, origin at the centre, x right, y up; a larger z is
// drawn in front. The PFD camera draws render layer 1 only, the MFD camera layer 2 only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "render/line_groups.hpp"
#include "render/scene.hpp"

namespace torvane::avionics {

inline constexpr uint32_t kScreenWidth = 1024, kScreenHeight = 768;
inline constexpr uint32_t kPfdLayer = 1, kMfdLayer = 2;
inline constexpr glm::vec2 kAttitudeCentre{0.0f, 40.0f};

// Resource: the two screen images and the terrain-map image (218 x 182, kept in main memory too).
struct Screens {
  render::Handle<render::Image> pfd, mfd, map;
};

// On each screen camera: 0 the PFD, 1 the MFD.
struct ScreenCamera {
  uint32_t index = 0;
};

// The entity that carries the sky, ground and horizon line of the attitude indicator.
struct Horizon {};

// The names of the two line groups (2.5 px on layer 1, 2.0 px on layer 2).
struct PfdGizmos {};
struct MfdGizmos {};

// A screen image: 1024 x 768 sRGB, one level, all bytes zero, to be rendered into and shown.
render::Handle<render::Image> create_screen_image();
// The terrain-map image: 218 x 182 opaque black, its pixels kept for rewriting.
render::Handle<render::Image> create_map_image();

// Spawns a rectangle of the given size and flat colour (linear; blended when alpha < 1) at `position`
// (x, y, z) on the render layers.
engine::Entity spawn_screen_rect(engine::World& world, render::RenderLayers layers, float width, float height,
                                 glm::vec3 position, glm::vec4 color);

// The transform of the attitude background for a pitch and roll in degrees: turned by the roll
// (counter-clockwise for a right-wing-down roll) and moved 10 px per degree of nose-up pitch down
// along the turned vertical, about the attitude centre.
struct HorizonPose {
  float angle;  // radians, counter-clockwise
  glm::vec2 translation;
};
HorizonPose horizon_pose(float pitch_deg, float roll_deg);

// Whether a screen camera renders in this frame: only in the cockpit view of the C182, without
// "noavionics", on even frames for the PFD (index 0) and odd frames for the MFD (index 1).
bool screen_active(uint32_t index, uint64_t frame, bool in_cockpit, bool noavionics);

// The panel quad of a screen in the frame of the C182 model (x right, y up, nose toward -z), between
// the left and right edge x0 and x1: lower edge at y 0.244, z -1.1995, upper edge at y 0.418,
// z -1.1795, the image's top row along the upper edge.
render::Mesh panel_quad(float x0, float x1);
inline constexpr std::array<float, 2> kPfdPanelEdges{-0.37f, -0.147f};
inline constexpr std::array<float, 2> kMfdPanelEdges{0.008f, 0.23f};

// ---- systems ----

// Run condition: exactly one simulator camera, in the cockpit view, and exactly one aircraft, a C182.
bool in_cockpit(engine::World& world);
void setup_screens(engine::SystemContext& ctx);
void activate_screens(engine::SystemContext& ctx);
void update_horizon(engine::SystemContext& ctx);
// Observer of "scene ready": hangs the two panel quads under the full model of a C182.
void attach_screens(engine::World& world, engine::Entity scene);

}  // namespace torvane::avionics
