/*
 * Steers the one camera around the one aircraft and tells the renderer which lens to use. Start-up
 * settings come from environment variables into SimCamera, whose yaw, pitch and distance then
 * persist between frames. Each frame, input is gathered first, a mode change is applied next, and
 * step_camera lets the current mode turn the old pose into a new one, which is written back to the
 * camera entity. Yaw and pitch are shared by the modes but measured differently in each, so a mode
 * change has to reset them. The functions in the middle work on plain values; the engine's world
 * is touched only by those at the end.
 */
#include "views/camera.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "engine/env.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "world/geo.hpp"
#include "controls/joystick.hpp"
#include "render/camera.hpp"
#include "render/scene.hpp"
#include "render/window.hpp"
#include "terrain/terrain.hpp"

namespace torvane::camera {

namespace {

// Body axes run x forward and z down, which is why up is negative z here and in kEyeFromNeck.
constexpr glm::dvec3 kBodyForward{1.0, 0.0, 0.0};
constexpr glm::dvec3 kBodyUp{0.0, 0.0, -1.0};
constexpr glm::dvec3 kEyeFromNeck{0.09, 0.0, -0.17};  // head axes, m

constexpr double kChaseDropAngle = 0.2;  // rad below the horizontal at pitch 0
constexpr double kChaseLookAhead = 2.0;  // m ahead of the aircraft along the nose
constexpr double kChaseSmoothing = 6.0;  // 1/s
constexpr double kMinDistance = 6.0, kMaxDistance = 2000.0;
constexpr double kMinFreeSpeed = 5.0, kMaxFreeSpeed = 1'000'000.0;

// Vertical fields of view in radians; 60 degrees is 1.0471976.
constexpr float kFov60 = 1.0471976f;
constexpr float kFov76 = 1.3264502f;
constexpr float kFov84 = 1.4660766f;

struct Enu {
  glm::dvec3 e, n, u;
};

// The matrix columns are the local east, north and up directions at p. They change with the place
// on the globe, so callers ask again for each position instead of keeping a set.
Enu enu_at(glm::dvec3 p) {
  const glm::dmat3 m = geo::enu_matrix_at(p);
  return {m[0], m[1], m[2]};
}

}  // namespace

// ---- start-up settings ----

double parse_distance(const std::optional<std::string>& value) {
  // Unset and unreadable values both give the default. No range is applied here; update_chase
  // clamps the distance on its first frame.
  if (!value) return SimCamera::kDefaultDistance;
  return engine::parse_f64(*value).value_or(SimCamera::kDefaultDistance);
}

// The match is exact and case-sensitive, so "Free" or an unset variable gives the chase view.
CameraMode parse_mode(const std::optional<std::string>& value) {
  if (value == "free") return CameraMode::Free;
  if (value == "cockpit") return CameraMode::Cockpit;
  return CameraMode::Chase;
}

// Degrees in, radians out: "90" becomes about 1.571. The pitch limits differ by mode and are
// applied by the update functions.
double parse_angle_deg(const std::optional<std::string>& value) {
  if (!value) return 0.0;
  return engine::parse_f64(*value).value_or(0.0) * geo::rad_per_deg;
}

// These values last until the first mode change, when cycle_mode replaces the angles and the
// distance.
SimCamera camera_from_env() {
  SimCamera cam;
  cam.distance = parse_distance(engine::env_var("TORVANE_DIST"));
  cam.mode = parse_mode(engine::env_var("TORVANE_CAM"));
  cam.yaw = parse_angle_deg(engine::env_var("TORVANE_ORBIT"));
  cam.pitch = parse_angle_deg(engine::env_var("TORVANE_LOOK_PITCH"));
  return cam;
}

// A plain substring search, so "noca" is also found inside "nocamera". A new word must not contain
// an existing one.
bool perf_flag(const std::optional<std::string>& perf, std::string_view word) {
  return perf && perf->find(word) != std::string::npos;
}

// East, north and up speeds in m/s, as update_free applies them: "10,0,-2" drifts east at 10 while
// sinking at 2. Pieces that do not parse are dropped before the count, and any count but three
// means no drift.
std::optional<glm::dvec3> parse_free_velocity(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::vector<double> numbers;
  for (std::string_view piece : engine::split(*value, ','))
    if (auto n = engine::parse_f64(engine::trim_ws(piece))) numbers.push_back(*n);
  if (numbers.size() != 3) return std::nullopt;
  return glm::dvec3(numbers[0], numbers[1], numbers[2]);
}

// ---- one frame ----

CameraMode next_mode(CameraMode mode) {
  switch (mode) {
    case CameraMode::Chase: return CameraMode::Cockpit;
    case CameraMode::Cockpit: return CameraMode::Free;
    case CameraMode::Free: return CameraMode::Chase;
  }
  // Reached only by a value outside the enumerators.
  return CameraMode::Chase;
}

// Dropping the chase offset makes the next chase frame start at its target instead of gliding in
// from an old place. Entering free mode keeps the position and derives yaw and pitch from the
// nose, the inverse of the forward vector in update_free: a level nose pointing east gives yaw
// pi/2 and pitch 0.
void cycle_mode(SimCamera& cam, glm::dvec3 camera_position, glm::dvec3 nose) {
  cam.mode = next_mode(cam.mode);
  cam.chase_offset.reset();
  cam.yaw = 0.0;
  cam.pitch = 0.0;
  cam.distance = SimCamera::kDefaultDistance;
  if (cam.mode == CameraMode::Free) {
    const Enu f = enu_at(camera_position);
    cam.yaw = std::atan2(glm::dot(nose, f.e), glm::dot(nose, f.n));
    // A vertical nose can give a dot product a rounding step beyond 1.
    cam.pitch = std::asin(std::clamp(glm::dot(nose, f.u), -1.0, 1.0));
  }
}

glm::dvec2 mouse_look(const CameraInput& in) {
  if (!in.look) return glm::dvec2(0.0);
  return in.motion * kLookPerPixel;
}

// Offset from the aircraft to the camera. With a level nose, yaw and pitch 0 and distance 100, the
// drop is 0.2 rad, which puts the camera 98.0 m behind and 19.9 m below; a pitch under -0.2 puts
// it above.
glm::dvec3 chase_target_offset(glm::dvec3 nose, glm::dvec3 up, glm::dvec3 north, double yaw, double pitch,
                               double distance) {
  // Only the heading of the nose counts, so the camera does not swing up and down as the aircraft
  // pitches. A nearly vertical nose leaves a vector too short to normalise, and north stands in
  // for it.
  glm::dvec3 h = nose - up * glm::dot(up, nose);
  if (glm::dot(h, h) < 1e-6) h = north;
  const glm::dvec3 back = -h / glm::length(h);
  const glm::dvec3 turned = glm::angleAxis(yaw, up) * back;
  const double drop = pitch + kChaseDropAngle;
  return distance * (turned * std::cos(drop) - up * std::sin(drop));
}

// Exponential smoothing that does not depend on the frame rate: two steps of dt/2 towards a fixed
// target end where one step of dt does. At dt = 1/60 the weight is 1 - exp(-0.1), about 0.095.
// Without a previous offset the target is taken at once.
glm::dvec3 smooth_chase_offset(glm::dvec3 target, const std::optional<glm::dvec3>& previous, double dt) {
  if (!previous) return target;
  const double a = 1.0 - std::exp(-kChaseSmoothing * dt);
  return target * a + *previous * (1.0 - a);
}

// The result is in body axes relative to the aircraft's position, so callers rotate it by the
// attitude. Only the eye's offset from the neck turns with the head; the pivot and torso offset do
// not.
glm::dvec3 pilot_eye_point(const head::PilotHead& h, flight::SelectedAircraft kind) {
  const glm::dquat turn = head::head_rotation(h.head_angles.x, h.head_angles.y, h.head_angles.z);
  return head::neck_pivot(kind) + h.torso_offset + turn * kEyeFromNeck;
}

// Pitch is applied first and yaw second, about the body's vertical axis, so looking up while
// turned aside does not tilt the view sideways.
glm::dquat cockpit_look(double yaw, double pitch) {
  return glm::angleAxis(yaw, glm::dvec3(0.0, 0.0, 1.0)) * glm::angleAxis(pitch, glm::dvec3(0.0, 1.0, 0.0));
}

void update_free(SimCamera& cam, CameraPose& pose, const CameraInput& in, const std::optional<glm::dvec3>& drift,
                 double dt) {
  const glm::dvec2 d = mouse_look(in);
  cam.yaw += d.x;
  // The limit stays just short of pi/2 (1.5708). Straight up or down, forward would be parallel to
  // the up vector and look_rotation would have no sideways direction to build from.
  cam.pitch = std::clamp(cam.pitch - d.y, -1.55, 1.55);
  // Each wheel step scales the speed, 100 to 120 for one step up, so control stays even from 5 m/s
  // to 1,000,000 m/s. A large negative step can make the factor zero or less; the clamp then gives
  // the minimum.
  if (in.wheel != 0.0) cam.free_speed = std::clamp(cam.free_speed * (1.0 + 0.2 * in.wheel), kMinFreeSpeed, kMaxFreeSpeed);

  // Taking the axes at the current position each frame keeps level flight level as the ground
  // curves away.
  const Enu f = enu_at(pose.position);
  const double cy = std::cos(cam.yaw), sy = std::sin(cam.yaw);
  const double cp = std::cos(cam.pitch), sp = std::sin(cam.pitch);
  const glm::dvec3 forward = f.n * cy * cp + f.e * sy * cp + f.u * sp;
  const glm::dvec3 right = f.e * cy - f.n * sy;

  // Opposite keys held together cancel out.
  auto axis = [](bool plus, bool minus) { return double(plus) - double(minus); };
  const glm::dvec3 move = forward * axis(in.forward, in.back) + right * axis(in.right, in.left) + f.u * axis(in.up, in.down);
  pose.position += move * cam.free_speed * (in.fast ? 10.0 : 1.0) * dt;
  // The drift is added to the key movement and is not affected by free_speed or the fast key.
  if (drift) pose.position += (f.e * drift->x + f.n * drift->y + f.u * drift->z) * dt;
  pose.rotation = geo::look_rotation(forward, f.u);
}

void update_chase(SimCamera& cam, CameraPose& pose, const CameraInput& in, const AircraftPose& aircraft, double dt) {
  const glm::dvec2 d = mouse_look(in);
  // A smaller yaw moves the camera clockwise around the aircraft seen from above, which turns the
  // view to the right.
  cam.yaw -= d.x;
  cam.pitch = std::clamp(cam.pitch - d.y, -1.2, 1.4);
  // One wheel step goes from 100 m to 90 m. Clamping every frame also brings a start-up distance
  // into range.
  cam.distance = std::clamp(cam.distance * (1.0 - 0.1 * in.wheel), kMinDistance, kMaxDistance);

  const Enu a = enu_at(aircraft.position);
  const glm::dvec3 nose = aircraft.attitude * kBodyForward;
  const glm::dvec3 target = chase_target_offset(nose, a.u, a.n, cam.yaw, cam.pitch, cam.distance);
  // The offset is smoothed, not the position, so the aircraft's speed never makes the camera fall
  // behind.
  const glm::dvec3 offset = smooth_chase_offset(target, cam.chase_offset, dt);
  cam.chase_offset = offset;

  pose.position = aircraft.position + offset;
  pose.rotation = geo::look_rotation((aircraft.position + kChaseLookAhead * nose) - pose.position, a.u);
}

// Returns whether the caller should apply the mode's view settings; with VR active it should not.
bool update_cockpit(SimCamera& cam, CameraPose& pose, const CameraInput& in, const AircraftPose& aircraft,
                    bool vr_active) {
  const glm::dvec2 d = mouse_look(in);
  cam.yaw -= d.x;
  cam.pitch = std::clamp(cam.pitch - d.y, -1.4, 1.4);
  // Comes after the mouse, so centring wins over motion in the same frame.
  if (in.centre_view) {
    cam.yaw = 0.0;
    cam.pitch = 0.0;
  }
  const glm::dquat& att = aircraft.attitude;

  // The pose uses a default PilotHead and leaves out head motion and mouse look, although yaw and
  // pitch above keep changing.
  if (vr_active) {
    pose.position = aircraft.position + att * pilot_eye_point(head::PilotHead{}, aircraft.kind);
    pose.rotation = geo::look_rotation(att * kBodyForward, att * kBodyUp);
    return false;
  }
  const glm::dvec3& angles = aircraft.head.head_angles;
  // Read from right to left: mouse look within the head, head within the body, body within the
  // world. Mouse look turns the view but does not move the eye.
  const glm::dquat q = att * head::head_rotation(angles.x, angles.y, angles.z) * cockpit_look(cam.yaw, cam.pitch);
  pose.position = aircraft.position + att * pilot_eye_point(aircraft.head, aircraft.kind);
  pose.rotation = geo::look_rotation(q * kBodyForward, q * kBodyUp);
  return true;
}

// Without a ground function or a known height the position is returned unchanged. Otherwise a
// camera 1 m below the ground is lifted by kClearance + 1 along the local vertical, ending exactly
// kClearance above it.
glm::dvec3 clear_terrain(glm::dvec3 position, const GroundHeightFn& ground) {
  if (!ground) return position;
  const geo::Geodetic g = geo::ecef_to_geodetic(position);
  const std::optional<double> h = ground(g.lat_deg, g.lon_deg);
  // Written as a negated comparison so that a NaN height also leaves the position alone.
  if (!h || !(g.height_m < *h + kClearance)) return position;
  const glm::dvec3 up = geo::up_at(g.lat_deg * geo::rad_per_deg, g.lon_deg * geo::rad_per_deg);
  return position + up * (*h + kClearance - g.height_m);
}

bool step_camera(SimCamera& cam, CameraPose& pose, const CameraInput& in, const AircraftPose& aircraft,
                 const FrameContext& frame) {
  switch (cam.mode) {
    case CameraMode::Free:
      update_free(cam, pose, in, frame.free_velocity, frame.dt);
      break;
    case CameraMode::Chase:
      update_chase(cam, pose, in, aircraft, frame.dt);
      break;
    case CameraMode::Cockpit:
      // The cockpit view sits inside the aircraft: no terrain clearance.
      return update_cockpit(cam, pose, in, aircraft, frame.vr_active);
  }
  // Runs after the mode has stored its state, so the lift never enters chase_offset and the
  // smoothing does not carry it on.
  pose.position = clear_terrain(pose.position, frame.ground);
  return true;
}

// The lens flag matters only in the cockpit, where distortion comes with a wider field of view.
ViewSettings view_settings(CameraMode mode, bool lens_distortion) {
  if (mode != CameraMode::Cockpit) return {kFov60, 0.5f, 0.0f, 1.0f};
  if (lens_distortion) return {kFov84, 0.2f, 0.35f, 1.2f};
  return {kFov76, 0.2f, 0.0f, 1.0f};
}

std::string_view aircraft_model_file(flight::SelectedAircraft kind) {
  return kind == flight::SelectedAircraft::Spitfire ? "aircraft/spitfire/spitfire.glb" : "aircraft/c182/c182.glb";
}

bool aircraft_hidden(CameraMode mode, bool model_exists, const std::optional<std::string>& perf) {
  if (mode == CameraMode::Cockpit && !model_exists) return true;
  return perf_flag(perf, "noaircraft");
}

// ---- in the running application ----

namespace {

// Mode change and centring react to the press itself, so holding the key does not repeat them;
// movement follows the held state. A missing keyboard, mouse or joystick resource simply adds no
// input.
CameraInput read_input(engine::World& world) {
  CameraInput in;
  const auto* kb = world.resource<render::KeyboardInput>();
  const auto* mouse = world.resource<render::MouseInput>();
  const auto* joy = world.resource<joystick::JoyInput>();
  auto pressed = [&](SDL_Scancode key) { return kb && kb->just_pressed(key); };
  auto held = [&](SDL_Scancode key) { return kb && kb->is_held(key); };
  in.next_mode = pressed(SDL_SCANCODE_C) || (joy && joystick::just_pressed(*joy, joystick::ButtonAction::Camera));
  in.centre_view = pressed(SDL_SCANCODE_V) || (joy && joystick::just_pressed(*joy, joystick::ButtonAction::ViewCenter));
  if (mouse) {
    in.look = mouse->is_held(SDL_BUTTON_RIGHT);
    in.motion = glm::dvec2(mouse->motion);
    in.wheel = double(mouse->wheel.y);
  }
  // Scancodes name physical keys, so this cluster keeps its shape on other keyboard layouts.
  in.forward = held(SDL_SCANCODE_W);
  in.back = held(SDL_SCANCODE_S);
  in.right = held(SDL_SCANCODE_D);
  in.left = held(SDL_SCANCODE_A);
  in.up = held(SDL_SCANCODE_E);
  in.down = held(SDL_SCANCODE_Q);
  in.fast = held(SDL_SCANCODE_LSHIFT);
  return in;
}

}  // namespace

void spawn_camera(engine::SystemContext& ctx) {
  const std::optional<std::string> perf = engine::env_var("TORVANE_PERF");
  const auto* start = ctx.world.resource<flight::StartPosition>();
  const flight::FlightState state = flight::state_from_start(start ? *start : flight::StartPosition{});

  render::Projection projection;
  // Starting values; update_camera replaces the field of view and near plane with those of the
  // current mode.
  projection.fov_y = kFov60;
  projection.aspect = 1.0f;
  projection.near = 0.3f;
  projection.far = 20'000'000.0f;

  render::AtmosphereSettings atmosphere;
  atmosphere.rendering = render::AtmosphereSettings::Rendering::LookupTexture;
  atmosphere.transmittance_lut_size = {256, 128};
  atmosphere.multiscattering_lut_size = {32, 32};
  atmosphere.sky_view_lut_size = {400, 200};
  atmosphere.aerial_view_lut_size = {32, 32, 32};
  atmosphere.transmittance_lut_samples = 40;
  atmosphere.multiscattering_lut_dirs = 64;
  atmosphere.multiscattering_lut_samples = 20;
  atmosphere.sky_view_lut_samples = 16;
  atmosphere.aerial_view_lut_samples = 10;
  atmosphere.aerial_view_lut_max_distance = 150'000.0f;
  atmosphere.sky_max_samples = 16;

  engine::Commands& cmd = ctx.commands;
  const engine::Entity e =
      cmd.spawn(render::Camera3d{}, render::OverlayCamera{}, render::GuiCamera{}, projection, camera_from_env(),
                geo::GeoPos{state.position}, geo::GeoRot{}, engine::Transform{}, engine::GlobalTransform{},
                atmosphere, render::Exposure{13.0f}, render::Tonemapping::AcesFitted, render::Msaa{1});
  if (!perf_flag(perf, "noca")) cmd.insert(e, render::ChromaticAberration{0.004f, 6});
  // Neutral; the cockpit view switches the distortion on through intensity and scale.
  cmd.insert(e, render::LensDistortion{0.0f, 1.0f, {1.0f, 1.0f}, {0.5f, 0.5f}, 0.0f});
  cmd.insert(e, render::DepthPrepass{});
  cmd.insert(e, render::MotionVectorPrepass{});
}

void update_camera(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  const auto cameras = world.query<SimCamera, geo::GeoPos, geo::GeoRot>().without<flight::Aircraft>().entities();
  const auto aircraft = world.query<flight::Aircraft>().entities();
  // The lookups below rely on exactly one camera and one aircraft; with any other number the frame
  // is skipped.
  if (cameras.size() != 1 || aircraft.size() != 1) return;
  const engine::Entity cam_e = cameras.front(), plane_e = aircraft.front();
  SimCamera& cam = *world.get<SimCamera>(cam_e);
  geo::GeoPos& pos = *world.get<geo::GeoPos>(cam_e);
  geo::GeoRot& rot = *world.get<geo::GeoRot>(cam_e);
  const flight::Aircraft& plane = *world.get<flight::Aircraft>(plane_e);

  const CameraInput in = read_input(world);
  // Done before the step, so the new mode already shapes this frame's pose, starting from the last
  // frame's position.
  if (in.next_mode) cycle_mode(cam, pos.ecef, plane.state.attitude * kBodyForward);

  if (const engine::Visibility* vis = world.get<engine::Visibility>(plane_e)) {
    // The file lookup is skipped outside the cockpit, since aircraft_hidden ignores the answer
    // there.
    const bool model_exists =
        cam.mode != CameraMode::Cockpit || aircraft_model::asset_exists(std::string(aircraft_model_file(plane.kind)));
    const engine::Visibility want =
        aircraft_hidden(cam.mode, model_exists, engine::env_var("TORVANE_PERF")) ? engine::Visibility::Hidden
                                                                                 : engine::Visibility::Inherited;
    if (*vis != want) world.set_if_changed(plane_e, want);
  }

  AircraftPose ap;
  ap.position = plane.state.position;
  ap.attitude = plane.state.attitude;
  ap.kind = plane.kind;
  if (const auto* h = world.get<head::PilotHead>(plane_e)) ap.head = *h;

  FrameContext frame;
  if (const auto* time = world.resource<engine::Time>()) frame.dt = time->delta();
  if (const auto* vr = world.resource<VrActive>()) frame.vr_active = vr->active;
  if (cam.mode == CameraMode::Free) frame.free_velocity = parse_free_velocity(engine::env_var("TORVANE_FREE_VEL"));
  // The lambda keeps a bare pointer to the terrain; it must not outlive this call, and frame does
  // not.
  if (const auto* terrain = world.resource<terrain::Terrain>()) {
    frame.ground = [terrain](double lat, double lon) { return terrain::terrain_height_at(*terrain, lat, lon); };
  }

  CameraPose pose{pos.ecef, rot.q};
  const bool apply_view = step_camera(cam, pose, in, ap, frame);
  pos.ecef = pose.position;
  rot.q = pose.rotation;
  // The components were written through references, so the changes are flagged by hand.
  world.set_changed<SimCamera>(cam_e);
  world.set_changed<geo::GeoPos>(cam_e);
  world.set_changed<geo::GeoRot>(cam_e);
  if (!apply_view) return;

  const auto* fx = world.resource<cockpit_fx::CockpitFx>();
  // Without a CockpitFx resource, lens distortion counts as on.
  const ViewSettings view = view_settings(cam.mode, fx ? fx->lens_distortion : true);
  if (auto* projection = world.get<render::Projection>(cam_e)) {
    // Exact comparison works because the stored values are copies of the same constants; it avoids
    // flagging a change every frame.
    if (projection->fov_y != view.fov_y || projection->near != view.near) {
      projection->fov_y = view.fov_y;
      projection->near = view.near;
      world.set_changed<render::Projection>(cam_e);
    }
  }
  if (auto* lens = world.get<render::LensDistortion>(cam_e)) {
    // Comparing the intensity alone is enough while view_settings pairs each intensity with a
    // single scale. Two scales for one intensity would need both compared.
    if (lens->intensity != view.lens_intensity) {
      lens->intensity = view.lens_intensity;
      lens->scale = view.lens_scale;
      world.set_changed<render::LensDistortion>(cam_e);
    }
  }
}

void CameraPlugin::build(engine::App& app) {
  app.insert_resource(VrActive{false});
  app.add_system(engine::Label::Startup, engine::system("torvane::camera::spawn_camera", spawn_camera));
  // The order is set by name, so the text given to after() must match the name that system is
  // registered under.
  app.add_system(engine::Label::Update, engine::system("torvane::camera::update_camera", update_camera)
                                            .after("torvane::flight::sync_aircraft_transform"));
}

}  // namespace torvane::camera
