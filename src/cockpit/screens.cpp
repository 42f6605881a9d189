/*
 * Renders the two cockpit displays to images and puts those images on the instrument panel of the
 * C182. setup_screens creates the images, one 2D camera per display, the filled shapes and the map
 * sprite, and stores the image handles as the Screens resource. attach_screens needs that resource
 * and hangs two textured quads on the aircraft scene. During flight, activate_screens lets the
 * cameras take turns, and update_horizon moves the attitude background to the current pitch and
 * roll.
 */
#include "cockpit/screens.hpp"

#include <cmath>

#include "aircraft/aircraft_model.hpp"
#include "cockpit/avionics_data.hpp"
#include "cockpit/terrain_map.hpp"
#include "engine/env.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "render/camera_2d.hpp"
#include "render/primitives.hpp"
#include "views/camera.hpp"

namespace torvane::avionics {

using engine::Entity;
using engine::World;

namespace {

constexpr const char* kTarget = "torvane::avionics";
constexpr float kRadPerDeg = 0.017453292f;
// Has to equal the pitch ladder's scale in pfd.cpp, which is 10 px per degree.
constexpr float kPixelsPerDegree = 10.0f;
constexpr uint32_t kScreenSamples = 4;
constexpr float kPfdLineWidth = 2.5f, kMfdLineWidth = 2.0f;
// The upper edge lies 0.02 further along z than the lower one over a rise of 0.174, so the panel
// is tilted by about 6.6 degrees.
constexpr float kPanelLowY = 0.244f, kPanelLowZ = -1.1995f, kPanelHighY = 0.418f, kPanelHighZ = -1.1795f;

const render::RenderLayers kPfd = render::RenderLayers::layer(kPfdLayer);
const render::RenderLayers kMfd = render::RenderLayers::layer(kMfdLayer);

// Looks the variable up at each call rather than remembering an answer.
bool noavionics() { return camera::perf_flag(engine::env_var("TORVANE_PERF"), "noavionics"); }

// The layer decides which display camera sees the entity; without it the shape would not be tied
// to either display.
Entity spawn_2d(World& world, render::RenderLayers layers, glm::vec3 position) {
  engine::Transform t;
  t.translation = position;
  return world.spawn_with(std::move(t), engine::GlobalTransform{}, engine::Visibility::Inherited, engine::InheritedVisibility{},
                          render::RenderLayers(layers));
}

// One filled rectangle of a display, in pixels from the screen centre with y up. The z of `centre`
// sets the stacking: tape backgrounds at 1, the compass disc at 2, readout boxes at 3, bars at 4.
struct Rect {
  render::RenderLayers layers;
  float width, height;
  glm::vec3 centre;
  glm::vec4 color;  // linear
};

Entity spawn_rect(World& world, const Rect& r) {
  return spawn_screen_rect(world, r.layers, r.width, r.height, r.centre, r.color);
}

// The dark grey of the bars and the engine strip.
glm::vec4 bar_grey() { return render::srgba(0.08f, 0.08f, 0.10f); }

}  // namespace

render::Handle<render::Image> create_screen_image() { return render::render_target_image(kScreenWidth, kScreenHeight); }

// Four bytes per pixel. resize fills them with zero and the loop then sets each fourth byte, so
// the map starts as opaque black rather than transparent.
render::Handle<render::Image> create_map_image() {
  auto image = std::make_shared<render::Image>();
  image->width = kMapWidth;
  image->height = kMapHeight;
  image->mip_count = 1;
  image->keep_pixels = true;
  image->pixels.resize(size_t(kMapWidth) * kMapHeight * 4);
  for (size_t i = 0; i < image->pixels.size(); i += 4) image->pixels[i + 3] = 255;
  return image;
}

// Makes a mesh and a material of its own for each call, so changing one rectangle's colour leaves
// the others alone.
Entity spawn_screen_rect(World& world, render::RenderLayers layers, float width, float height, glm::vec3 position,
                         glm::vec4 color) {
  const Entity e = spawn_2d(world, layers, position);
  world.insert(e, render::Mesh2d{std::make_shared<render::Mesh>(render::rectangle(width, height))});
  world.insert(e, render::MeshMaterial2d{std::make_shared<render::ColorMaterial>(render::ColorMaterial{color})});
  return e;
}

// Shifts the background along its own tilted vertical, not the screen's, so the horizon stays in
// line with the ladder in a bank. Pitch 5 with roll 0 moves it 50 px down. With roll 30 the same
// pitch gives 25 px in x and about -43.3 px in y from the attitude centre.
HorizonPose horizon_pose(float pitch_deg, float roll_deg) {
  const float r = roll_deg * kRadPerDeg;
  const float d = -kPixelsPerDegree * pitch_deg;
  return {r, {-d * std::sin(r), kAttitudeCentre.y + d * std::cos(r)}};
}

// The lowest bit of the frame number picks the display: index 0 on even frames, index 1 on odd
// ones. Each is therefore redrawn every second frame, and at most one per frame. An index above 1
// would never match.
bool screen_active(uint32_t index, uint64_t frame, bool cockpit, bool switched_off) {
  return cockpit && !switched_off && (frame & 1u) == index;
}

// Corners run from lower left round to upper left, with x0 less than x1. Swapping the two would
// turn both the normal and the winding away from the viewer.
render::Mesh panel_quad(float x0, float x1) {
  render::Mesh m;
  m.positions = {{x0, kPanelLowY, kPanelLowZ}, {x1, kPanelLowY, kPanelLowZ}, {x1, kPanelHighY, kPanelHighZ}, {x0, kPanelHighY, kPanelHighZ}};
  // v is 0 at the upper edge, so the first image row appears at the top of the panel.
  m.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  const glm::vec3 n = glm::normalize(glm::cross(m.positions[1] - m.positions[0], m.positions[3] - m.positions[0]));
  m.normals.assign(4, n);
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// True only for the cockpit camera mode in a C182. When either query yields no entity the answer
// is false, so the displays stay off instead of failing.
bool in_cockpit(World& world) {
  const auto cam = world.query<camera::SimCamera>().single();
  if (!cam || world.get<camera::SimCamera>(*cam)->mode != camera::CameraMode::Cockpit) return false;
  const auto aircraft = world.query<flight::Aircraft>().single();
  return aircraft && world.get<flight::Aircraft>(*aircraft)->kind == flight::SelectedAircraft::C182;
}

// Builds everything the other functions here rely on. The positions of the boxes, the disc and the
// map sprite repeat numbers used by the drawing code in pfd.cpp and mfd.cpp, so they have to be
// changed together.
void setup_screens(engine::SystemContext& ctx) {
  World& world = ctx.world;
  Screens screens{create_screen_image(), create_screen_image(), create_map_image()};
  const bool active = !noavionics();

  const auto spawn_camera = [&](uint32_t index, const render::Handle<render::Image>& target, int order, render::RenderLayers layers) {
    render::Camera2d camera;
    camera.target = target;
    camera.order = order;
    camera.active = active;
    camera.msaa_samples = kScreenSamples;
    camera.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    world.spawn_with(std::move(camera), ScreenCamera{index}, render::RenderLayers(layers));
  };
  // The negative orders put both displays ahead of a camera of order 0, so their images are ready
  // when the panel is drawn.
  spawn_camera(0, screens.pfd, -2, kPfd);
  spawn_camera(1, screens.mfd, -1, kMfd);

  auto& groups = world.init_resource<render::LineGroups>();
  // Each line group is bound to its display's layer; with the layers swapped, the lines would
  // appear on the other screen.
  groups.group<PfdGizmos>().config = {true, kPfdLineWidth, kPfd};
  groups.group<MfdGizmos>().config = {true, kMfdLineWidth, kMfd};

  auto disc_mesh = std::make_shared<render::Mesh>(render::ellipse(114.0f, 114.0f, 32));
  auto disc_material = std::make_shared<render::ColorMaterial>(render::ColorMaterial{render::srgba(0.0f, 0.0f, 0.0f, 0.6f)});

  // The attitude background: sky, ground and horizon line below one entity at the attitude centre.
  const Entity sky = spawn_rect(world, {kPfd, 4000, 4000, {0, 2000, 0}, render::srgba(0.05f, 0.35f, 0.85f)});
  // Sky and ground are 4000 px high and centred 2000 px above and below, so they meet exactly at
  // the horizon. The size leaves no gap: at 90 degrees of pitch the shift is 900 px, and half the
  // screen's diagonal is 640 px.
  const Entity ground = spawn_rect(world, {kPfd, 4000, 4000, {0, -2000, 0}, render::srgba(0.45f, 0.28f, 0.10f)});
  // Raised by 0.1 so that it does not share a depth with the two areas it separates.
  const Entity line = spawn_rect(world, {kPfd, 4000, 3, {0, 0, 0.1f}, glm::vec4(1.0f)});
  const Entity horizon = spawn_2d(world, kPfd, glm::vec3(kAttitudeCentre, 0.0f));
  world.insert(horizon, Horizon{});
  // As children they follow one transform, so update_horizon has a single entity to move.
  for (Entity child : {sky, ground, line}) world.set_parent(child, horizon);

  const glm::vec4 shade = render::srgba(0.0f, 0.0f, 0.0f, 0.45f), black(0.0f, 0.0f, 0.0f, 1.0f);
  const Rect pfd_backgrounds[] = {
      {kPfd, 100, 340, {-350, 40, 1}, shade},  // airspeed tape
      {kPfd, 100, 340, {310, 40, 1}, shade},   // altitude tape
      {kPfd, 36, 300, {382, 40, 1}, shade},    // vertical-speed scale
      {kPfd, 96, 44, {-350, 40, 3}, black},    // airspeed readout
      {kPfd, 100, 44, {310, 40, 3}, black},    // altitude readout
      {kPfd, 100, 30, {-350, -150, 3}, black}, // true airspeed
      {kPfd, 100, 30, {310, -150, 3}, black},  // altimeter setting
      {kPfd, 80, 30, {0, -114, 3}, black},     // heading
  };
  for (const Rect& r : pfd_backgrounds) spawn_rect(world, r);

  // The same centre as kCompassCentre; the card's ticks end at a radius of 112, just inside this
  // disc of 114.
  const Entity disc = spawn_2d(world, kPfd, {0, -262, 2});
  world.insert(disc, render::Mesh2d{disc_mesh});
  world.insert(disc, render::MeshMaterial2d{disc_material});

  const Rect bars[] = {
      {kPfd, 1024, 44, {0, 362, 4}, bar_grey()},   // top bar
      {kPfd, 1024, 30, {0, -369, 4}, bar_grey()},  // bottom bar
      {kMfd, 150, 768, {-437, 0, 1}, bar_grey()},  // engine strip
      {kMfd, 1024, 40, {0, 364, 4}, bar_grey()},   // title bar
  };
  for (const Rect& r : bars) spawn_rect(world, r);

  // 874 by 728 px around (75, -20) is exactly the area in_map_window accepts.
  const Entity sprite = spawn_2d(world, kMfd, {75, -20, 0});
  world.insert(sprite, render::Sprite{screens.map, {874.0f, 728.0f}, glm::vec4(1.0f)});

  // Comes last because the move empties `screens`, whose handles the cameras and the sprite still
  // need above.
  world.insert_resource(std::move(screens));
}

// Outside the cockpit both cameras are off. Inside, they swap on each frame, as long as the frame
// count advances by one.
void activate_screens(engine::SystemContext& ctx) {
  World& world = ctx.world;
  const bool cockpit = in_cockpit(world);
  // The switch is looked up only in the cockpit, since elsewhere the displays are off anyway.
  const bool off = cockpit && noavionics();
  const engine::Time* time = world.resource<engine::Time>();
  const uint64_t frame = time ? time->frame_count : 0;
  world.query<render::Camera2d, ScreenCamera>().each([&](Entity e, render::Camera2d& camera, ScreenCamera& screen) {
    const bool active = screen_active(screen.index, frame, cockpit, off);
    // Leaves an unchanged camera alone, so it is not flagged as changed for nothing; a real change
    // has to be flagged by hand below.
    if (camera.active == active) return;
    camera.active = active;
    world.set_changed<render::Camera2d>(e);
  });
}

// Without avionics data the background keeps its last pose.
void update_horizon(engine::SystemContext& ctx) {
  World& world = ctx.world;
  const AvionicsData* data = world.resource<AvionicsData>();
  if (!data) return;
  const HorizonPose pose = horizon_pose(data->pitch, data->roll);
  world.query<Horizon, engine::Transform>().each([&](Entity e, Horizon&, engine::Transform& t) {
    t.rotation = glm::angleAxis(pose.angle, glm::vec3(0.0f, 0.0f, 1.0f));
    t.translation = glm::vec3(pose.translation, 0.0f);
    world.set_changed<engine::Transform>(e);
  });
}

// Does nothing unless the entity is an aircraft scene, setup_screens has run and the aircraft is a
// C182. Each call that passes these tests adds a new pair of quads.
void attach_screens(World& world, Entity scene) {
  const Screens* screens = world.resource<Screens>();
  if (!world.has<aircraft_model::AircraftScene>(scene) || !screens) return;
  const auto aircraft = world.query<flight::Aircraft>().single();
  if (!aircraft || world.get<flight::Aircraft>(*aircraft)->kind != flight::SelectedAircraft::C182) return;
  const std::pair<const render::Handle<render::Image>*, std::array<float, 2>> quads[] = {
      {&screens->pfd, kPfdPanelEdges}, {&screens->mfd, kMfdPanelEdges}};
  for (const auto& [image, edges] : quads) {
    auto material = std::make_shared<render::StandardMaterial>();
    material->base_color_texture = *image;
    // The display makes its own picture, so cabin light and shade must not be applied to it.
    material->unlit = true;
    material->display_referred = true;
    const Entity quad = world.spawn_with(engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited,
                                         engine::InheritedVisibility{}, render::NotShadowCaster{},
                                         render::Mesh3d{std::make_shared<render::Mesh>(panel_quad(edges[0], edges[1]))},
                                         render::MeshMaterial3d{std::move(material)});
    // The quad keeps an identity transform, so the corner coordinates of panel_quad are in the
    // scene's own frame and the displays move with the aircraft.
    world.set_parent(quad, scene);
  }
  engine::logger(kTarget)->info("cockpit screens attached");
}

}  // namespace torvane::avionics
