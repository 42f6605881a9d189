// The simulator camera: the one 3D camera the desktop view is drawn from.
//
// Three modes, cycled with C (or the joystick's camera button):
//   Chase    behind the aircraft, orbiting it with the right mouse button, distance on the wheel;
//   Cockpit  at the pilot's eye, carried by the simulated head, looking around with the right mouse
//            button, V centres the view;
//   Free     flying on its own: W/S forward/back, D/A right/left, E/Q up/down, left Shift ten times
//            faster, speed on the wheel, an optional constant drift from TORVANE_FREE_VEL.
// The chase and free cameras stay 1.5 m above the terrain.
//
// Angles are radians, distances metres, positions and directions ECEF. Aircraft body axes are x forward,
// y right, z down. The per-mode arithmetic is in pure functions; `update_camera` only gathers the
// inputs and writes the results.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "flight/flight_model.hpp"
#include "controls/head.hpp"

namespace torvane::camera {

// Stored in one byte; other modules read the values (1 is the cockpit view).
enum class CameraMode : std::uint8_t { Chase = 0, Cockpit = 1, Free = 2 };

// Component of the simulator camera entity (exactly one; never on an aircraft).
struct SimCamera {
  std::optional<glm::dvec3> chase_offset;  // smoothed chase offset from the aircraft; empty after a mode change
  double yaw = 0.0;    // chase: orbit about the vertical; cockpit: look yaw; free: heading from north to east
  double pitch = 0.0;  // chase: elevation parameter; cockpit: look pitch; free: above the horizontal
  double distance = kDefaultDistance;  // chase distance, m
  double free_speed = 300.0;           // free camera speed, m/s
  CameraMode mode = CameraMode::Chase;

  static constexpr double kDefaultDistance = 18.0;
  bool operator==(const SimCamera&) const = default;
};

// Resource: true while a VR session runs.
struct VrActive {
  bool active = false;
};

// ---- start-up settings ----

// TORVANE_DIST: the whole value as a number of metres; 18 when unset or not a number.
double parse_distance(const std::optional<std::string>& value);
// TORVANE_CAM: exactly "cockpit" or "free"; anything else is the chase camera.
CameraMode parse_mode(const std::optional<std::string>& value);
// TORVANE_ORBIT, TORVANE_LOOK_PITCH: the whole value as degrees, returned in radians; 0 when unset or
// not a number.
double parse_angle_deg(const std::optional<std::string>& value);
// The camera record at start-up from TORVANE_DIST, TORVANE_CAM, TORVANE_ORBIT and TORVANE_LOOK_PITCH.
SimCamera camera_from_env();

// TORVANE_PERF holds `word` anywhere (plain substring test); an unset variable holds nothing.
bool perf_flag(const std::optional<std::string>& perf, std::string_view word);

// TORVANE_FREE_VEL: comma-separated numbers, each trimmed; pieces that are not numbers are dropped.
// Exactly three numbers give (east, north, up) in m/s; anything else gives no drift.
std::optional<glm::dvec3> parse_free_velocity(const std::optional<std::string>& value);

// ---- one frame ----

// What the camera takes from the keyboard, mouse and joystick in one frame.
struct CameraInput {
  bool next_mode = false;    // C, or the joystick camera button, went down
  bool centre_view = false;  // V, or the joystick view-centre button, went down
  bool look = false;         // right mouse button held
  glm::dvec2 motion{0.0};    // mouse motion, x to the right, y downward
  double wheel = 0.0;        // vertical wheel steps, positive away from the user
  bool forward = false, back = false, right = false, left = false, up = false, down = false;  // W S D A E Q
  bool fast = false;         // left Shift
};

// The aircraft as the camera sees it.
struct AircraftPose {
  glm::dvec3 position{0.0};                 // ECEF, m
  glm::dquat attitude{1.0, 0.0, 0.0, 0.0};  // body axes to ECEF
  flight::SelectedAircraft kind = flight::SelectedAircraft::C182;
  head::PilotHead head;                     // at rest when the aircraft has none
};

// The camera's placement: ECEF position and the rotation of its model axes (+x right, +y up,
// -z forward) into ECEF.
struct CameraPose {
  glm::dvec3 position{0.0};
  glm::dquat rotation{1.0, 0.0, 0.0, 0.0};
};

// Ground height (m above the ellipsoid) at a geodetic latitude and longitude in degrees, if known.
using GroundHeightFn = std::function<std::optional<double>(double lat_deg, double lon_deg)>;

// Everything else one frame of the camera depends on.
struct FrameContext {
  double dt = 0.0;                               // s
  bool vr_active = false;
  std::optional<glm::dvec3> free_velocity;       // east, north, up drift of the free camera, m/s
  GroundHeightFn ground;                         // empty: no terrain
};

inline constexpr double kLookPerPixel = 0.004;  // rad per unit of mouse motion
inline constexpr double kClearance = 1.5;       // m above the ground for the chase and free cameras

CameraMode next_mode(CameraMode mode);

// Switches to the next mode: clears the chase offset, zeroes the look angles and puts the distance back
// to 18 m. Entering the free mode aims along the aircraft's `nose` seen from `camera_position`.
void cycle_mode(SimCamera& cam, glm::dvec3 camera_position, glm::dvec3 nose);

// Look angle changes (dx to the right, dy downward) from the mouse: zero unless the look button is held.
glm::dvec2 mouse_look(const CameraInput& in);

// Chase offset from the aircraft to where the camera wants to be, before smoothing: `distance` away,
// behind the horizontal projection of `nose` turned by `yaw` about `up` (towards the right side for
// positive yaw), and pitch + 0.2 rad below the aircraft's horizontal plane. A vertical nose counts as
// pointing `north`.
glm::dvec3 chase_target_offset(glm::dvec3 nose, glm::dvec3 up, glm::dvec3 north, double yaw, double pitch,
                               double distance);

// The offset moved towards `target` with a time constant of 1/6 s; `target` itself without a previous one.
glm::dvec3 smooth_chase_offset(glm::dvec3 target, const std::optional<glm::dvec3>& previous, double dt);

// The pilot's eye in body axes: neck pivot of the kind, plus the torso displacement, plus the eye 9 cm
// ahead of and 17 cm above the neck pivot turned with the head.
glm::dvec3 pilot_eye_point(const head::PilotHead& head, flight::SelectedAircraft kind);

// Look rotation in body axes, Rz(yaw)·Ry(pitch): positive yaw looks to the right wing, positive pitch up.
glm::dquat cockpit_look(double yaw, double pitch);

// The per-mode updates (steps after the mode change). Each changes the record's angles, distance or
// speed from the input and places the camera.
void update_free(SimCamera& cam, CameraPose& pose, const CameraInput& in, const std::optional<glm::dvec3>& drift,
                 double dt);
void update_chase(SimCamera& cam, CameraPose& pose, const CameraInput& in, const AircraftPose& aircraft, double dt);
// Returns false while VR is active: the camera then sits at the resting eye and turns with the aircraft
// only, and the view settings are left alone.
bool update_cockpit(SimCamera& cam, CameraPose& pose, const CameraInput& in, const AircraftPose& aircraft,
                    bool vr_active);

// Lifts `position` to `kClearance` above the ground when it is lower; unchanged where no height is known.
glm::dvec3 clear_terrain(glm::dvec3 position, const GroundHeightFn& ground);

// One frame of the camera after the mode change: look, mode update and terrain clearance. Returns false
// when the view settings must not be touched this frame (cockpit while VR is active).
bool step_camera(SimCamera& cam, CameraPose& pose, const CameraInput& in, const AircraftPose& aircraft,
                 const FrameContext& frame);

// Projection and lens of a mode.
struct ViewSettings {
  float fov_y = 1.0471976f;  // vertical field of view, rad
  float near = 0.5f;         // m
  float lens_intensity = 0.0f;
  float lens_scale = 1.0f;
  bool operator==(const ViewSettings&) const = default;
};
ViewSettings view_settings(CameraMode mode, bool lens_distortion);

// The model file of an aircraft kind, relative to the assets folder.
std::string_view aircraft_model_file(flight::SelectedAircraft kind);

// The aircraft is hidden in the cockpit when there is no model to sit in, and whenever TORVANE_PERF
// asks for it with "noaircraft".
bool aircraft_hidden(CameraMode mode, bool model_exists, const std::optional<std::string>& perf);

// ---- in the running application ----

// Registers VrActive (false), spawn_camera at start-up and update_camera every frame after the aircraft
// transform has been synchronised.
class CameraPlugin {
 public:
  std::string name() const { return "torvane::camera::CameraPlugin"; }
  void build(engine::App& app);
};

// Spawns the camera entity at the start position with its projection and image settings.
void spawn_camera(engine::SystemContext& ctx);
// Places the camera for this frame; does nothing unless there is exactly one camera and one aircraft.
void update_camera(engine::SystemContext& ctx);

}  // namespace torvane::camera
