// The simulator camera: start-up settings, mode cycling, chase, cockpit and free placement, terrain
// clearance, view settings, aircraft visibility, and the system in a small app.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "aircraft/aircraft_model.hpp"
#include "views/camera.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "world/geo.hpp"
#include "controls/joystick.hpp"
#include "render/camera.hpp"
#include "render/scene.hpp"
#include "render/window.hpp"
#include "terrain/terrain.hpp"

namespace {

using namespace torvane;
using camera::AircraftPose;
using camera::CameraInput;
using camera::CameraMode;
using camera::CameraPose;
using camera::SimCamera;
using flight::SelectedAircraft;
using std::numbers::pi;

// One frame at 60 per second, in seconds.
constexpr double kDt = 1.0 / 60.0;
const flight::StartPosition kNorth{47.26, 11.43, 2000.0, 0.0, 50.0};  // level, heading north

// Sets (or with nullopt unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string before the change, because the pointer from getenv may
  // stop being valid once setenv or unsetenv runs.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Puts back exactly what was there, including "not set". Nested objects undo themselves in
  // reverse order, so an inner override falls back to the outer one.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Not copied, so the text must live as long as the object; the uses here pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// None of the camera's variables set.
struct CleanEnv {
  // Declared first in the app tests, so that variables from the caller's shell cannot shift the
  // expected defaults. A test may then set single variables on top with its own ScopedEnv.
  ScopedEnv dist{"TORVANE_DIST", std::nullopt}, cam{"TORVANE_CAM", std::nullopt}, orbit{"TORVANE_ORBIT", std::nullopt},
      pitch{"TORVANE_LOOK_PITCH", std::nullopt}, perf{"TORVANE_PERF", std::nullopt}, vel{"TORVANE_FREE_VEL", std::nullopt};
};

// Runs the body with the working directory in a fresh folder that holds the given asset files.
class ScopedAssets {
 public:
  explicit ScopedAssets(const std::vector<std::string>& files) {
    old_ = std::filesystem::current_path();
    // The process id keeps test programs that run at the same time apart, and the counter
    // separates objects within one process.
    dir_ = std::filesystem::temp_directory_path() / ("torvane_camera_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    // Made even when the file list is empty, so that "no model file" is tested with an existing
    // but empty assets folder.
    std::filesystem::create_directories(dir_ / "assets");
    for (const auto& f : files) {
      const auto p = dir_ / "assets" / f;
      std::filesystem::create_directories(p.parent_path());
      // One byte is enough, since the tests ask whether a file exists and do not load it.
      std::ofstream(p) << "x";
    }
    // The working directory belongs to the whole process. From here on, relative asset paths
    // resolve in the new folder until the destructor runs.
    std::filesystem::current_path(dir_);
  }
  ~ScopedAssets() {
    // Leaves the folder before deleting it, so the process does not stand in a removed directory.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path old_, dir_;
};

// The local east, north and up unit vectors, written in ECEF. A dot product with one of them gives
// that component of an ECEF vector.
struct Enu {
  glm::dvec3 e, n, u;
};
Enu enu_at(glm::dvec3 p) {
  // glm stores matrices by column, so m[0], m[1] and m[2] are the axes themselves, not rows.
  const glm::dmat3 m = geo::enu_matrix_at(p);
  return {m[0], m[1], m[2]};
}

// An aircraft at the start position with its head pose left at the default, which the tests use as
// the pilot at rest. Body axes are x to the nose, y to the right wing and z down, so north, east
// and down for this attitude.
AircraftPose level_north(SelectedAircraft kind = SelectedAircraft::C182) {
  const flight::FlightState s = flight::state_from_start(kNorth);
  AircraftPose a;
  a.position = s.position;
  a.attitude = s.attitude;
  a.kind = kind;
  return a;
}

// The camera's view direction (-Z) and up (+Y) in ECEF.
glm::dvec3 view_dir(const glm::dquat& q) { return q * glm::dvec3(0.0, 0.0, -1.0); }
glm::dvec3 view_up(const glm::dquat& q) { return q * glm::dvec3(0.0, 1.0, 0.0); }

// Compares component by component, so the tolerance applies to each axis and not to the length of
// the difference.
void expect_near(glm::dvec3 a, glm::dvec3 b, double tol, const std::string& what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

bool finite(const glm::dquat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// ---- start-up settings ----

TEST(CameraSettings, NumbersParseFromTheWholeValueAndOnlyWhenFinite) {
  // One text goes through both parsers, which share the rules for what counts as a number but fall
  // back differently: 18 m for the distance and 0 for the angle.
  struct Case {
    std::optional<std::string> text;
    double distance;  // TORVANE_DIST, m
    double angle;     // TORVANE_ORBIT / TORVANE_LOOK_PITCH, rad
  };
  const Case cases[] = {
      {std::nullopt, 18.0, 0.0}, {"25", 25.0, 25.0 * pi / 180.0}, {" 25", 18.0, 0.0},   {"25 ", 18.0, 0.0},
      {"1e3", 1000.0, 1000.0 * pi / 180.0}, {"90", 90.0, pi / 2.0}, {"-30", -30.0, -pi / 6.0},
      {"", 18.0, 0.0}, {"nan", 18.0, 0.0}, {"inf", 18.0, 0.0}, {"-inf", 18.0, 0.0}, {"1e999", 18.0, 0.0},
      {"abc", 18.0, 0.0}, {"0x10", 18.0, 0.0},
  };
  for (const Case& c : cases) {
    const std::string label = c.text ? "\"" + *c.text + "\"" : "unset";
    // Exact, because a distance is passed on as parsed. A value such as -30 is accepted here; the
    // chase limits are applied later, by update_chase.
    EXPECT_EQ(camera::parse_distance(c.text), c.distance) << label;
    EXPECT_NEAR(camera::parse_angle_deg(c.text), c.angle, 1e-12) << label;
  }
}

TEST(CameraSettings, ModeWordsAreExactAndCaseSensitive) {
  const std::pair<std::optional<std::string>, CameraMode> cases[] = {
      {"free", CameraMode::Free},      {"cockpit", CameraMode::Cockpit}, {"Free", CameraMode::Chase},
      {"COCKPIT", CameraMode::Chase},  {" free", CameraMode::Chase},     {"chase", CameraMode::Chase},
      {"", CameraMode::Chase},         {std::nullopt, CameraMode::Chase},
  };
  // There is no error for an unknown word: apart from the exact "free" and "cockpit", the cases
  // end up in Chase.
  for (const auto& [text, mode] : cases) EXPECT_EQ(camera::parse_mode(text), mode) << text.value_or("unset");
}

TEST(CameraSettings, FreeDriftNeedsExactlyThreeNumbers) {
  const std::pair<std::optional<std::string>, std::optional<glm::dvec3>> cases[] = {
      {"10, 0, a, 5", glm::dvec3(10.0, 0.0, 5.0)},
      {" 1 ,2,\t3 ", glm::dvec3(1.0, 2.0, 3.0)},
      {"nan,1,2,3", glm::dvec3(1.0, 2.0, 3.0)},  // the non-finite piece is dropped
      {"1,2", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"inf,1,2", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // Pieces that are no finite number are dropped before counting. "10, 0, a, 5" leaves three and
  // is accepted, while "inf,1,2" leaves two and is refused. Blanks around a piece are allowed,
  // unlike in parse_distance.
  for (const auto& [text, want] : cases) EXPECT_EQ(camera::parse_free_velocity(text), want) << text.value_or("unset");
}

TEST(CameraSettings, PerfFlagsAreSubstrings) {
  EXPECT_TRUE(camera::perf_flag(std::string("noca"), "noca"));
  // The match may begin and end inside a longer word, as the letters "noca" do here.
  EXPECT_TRUE(camera::perf_flag(std::string("dinocar"), "noca"));
  EXPECT_TRUE(camera::perf_flag(std::string("noshadow, noca ,x"), "noca"));
  EXPECT_FALSE(camera::perf_flag(std::string("NOCA"), "noca"));
  EXPECT_FALSE(camera::perf_flag(std::string("no ca"), "noca"));
  EXPECT_FALSE(camera::perf_flag(std::nullopt, "noca"));
}

// ---- mode changes ----

TEST(CameraModes, CPressesCycleAndResetTheView) {
  SimCamera cam;
  // The fields get values far from their defaults, so that a reset can be told from a field left
  // alone.
  cam.chase_offset = glm::dvec3(1.0, 2.0, 3.0);
  cam.distance = 400.0;
  cam.free_speed = 1234.0;
  cam.yaw = 0.7;
  cam.pitch = -0.3;
  const AircraftPose a = level_north();
  const glm::dvec3 nose = a.attitude * glm::dvec3(1.0, 0.0, 0.0);
  const CameraMode expected[] = {CameraMode::Cockpit, CameraMode::Free, CameraMode::Chase};
  for (CameraMode want : expected) {
    camera::cycle_mode(cam, a.position + glm::dvec3(30.0, 0.0, 0.0), nose);
    EXPECT_EQ(cam.mode, want);
    // An empty offset makes the next chase frame place the camera exactly. An old one would make
    // it glide in from wherever the last chase view ended.
    EXPECT_FALSE(cam.chase_offset.has_value());
    EXPECT_EQ(cam.distance, 18.0);
    // The free speed is the user's choice and survives the cycle, while the distance goes back to
    // 18.
    EXPECT_EQ(cam.free_speed, 1234.0);
    // Made dirty again so that the next press has to reset both fields, not just the first.
    cam.chase_offset = glm::dvec3(1.0);
    cam.distance = 99.0;
  }
  EXPECT_EQ(static_cast<int>(CameraMode::Cockpit), 1);
  static_assert(sizeof(CameraMode) == 1);
}

TEST(CameraModes, EnteringFreeAimsAlongTheNose) {
  struct Case {
    double heading_deg, nose_pitch_deg, yaw, pitch;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0, 0.0}, {90.0, 0.0, pi / 2.0, 0.0}, {0.0, 30.0, 0.0, pi / 6.0}, {0.0, 90.0, 0.0, pi / 2.0},
      {0.0, -90.0, 0.0, -pi / 2.0},
  };
  for (const Case& c : cases) {
    flight::StartPosition start = kNorth;
    start.heading = c.heading_deg;
    const flight::FlightState s = flight::state_from_start(start);
    // A positive turn about the right wing raises the nose, because the body z axis points down:
    // 30 degrees here must give a camera pitch of pi/6.
    const glm::dvec3 nose =
        s.attitude * glm::angleAxis(c.nose_pitch_deg * pi / 180.0, glm::dvec3(0.0, 1.0, 0.0)) * glm::dvec3(1.0, 0.0, 0.0);
    SimCamera cam;
    // Starting in the cockpit puts Free one step away, so a single call covers the entry into it.
    cam.mode = CameraMode::Cockpit;
    camera::cycle_mode(cam, s.position, nose);
    ASSERT_EQ(cam.mode, CameraMode::Free);
    EXPECT_FALSE(std::isnan(cam.pitch)) << c.nose_pitch_deg;
    EXPECT_NEAR(cam.pitch, c.pitch, 1e-6) << c.nose_pitch_deg;
    // With the nose vertical there is no heading to take a yaw from, so only the pitch is compared
    // then.
    if (std::fabs(c.nose_pitch_deg) < 89.0) {
      EXPECT_NEAR(cam.yaw, c.yaw, 1e-6) << c.heading_deg;
    }
  }
  // An attitude that has drifted a rounding step away from unit length, nose straight up.
  const glm::dvec3 start = flight::state_from_start(kNorth).position;
  SimCamera cam;
  cam.mode = CameraMode::Cockpit;
  // The nose is longer than one by 2^-50. Its upward component can then exceed 1, for which an arc
  // sine without a clamp would return NaN; the result must be exactly pi/2.
  camera::cycle_mode(cam, start, enu_at(start).u * (1.0 + 0x1p-50));
  EXPECT_EQ(cam.pitch, pi / 2.0);
}

// ---- chase ----

TEST(ChaseCamera, TargetOffsetBehindAndBelow) {
  const AircraftPose a = level_north();
  const Enu f = enu_at(a.position);
  const glm::dvec3 nose = f.n;
  struct Case {
    double yaw, pitch, distance;
    glm::dvec3 want;  // east, north, up components
    const char* what;
  };
  // The camera lies pitch + 0.2 rad below the horizontal. Pitch 0 at 18 m puts it 18 sin 0.2 =
  // 3.58 m below, pitch -0.2 puts it level, and -1.2 puts it 1 rad above. Yaw goes round from
  // behind toward the right wing, which is east when heading north.
  const Case cases[] = {
      {0.0, 0.0, 18.0, {0.0, -18.0 * std::cos(0.2), -18.0 * std::sin(0.2)}, "behind and 0.2 rad below"},
      {pi / 2.0, 0.0, 18.0, {18.0 * std::cos(0.2), 0.0, -18.0 * std::sin(0.2)}, "positive yaw: right side"},
      {-0.2, -0.2, 10.0, {-10.0 * std::sin(0.2), -10.0 * std::cos(0.2), 0.0}, "level, a little left"},
      {0.0, -1.2, 10.0, {0.0, -10.0 * std::cos(1.0), 10.0 * std::sin(1.0)}, "upper limit: 1 rad above"},
      {4.0 * pi, 0.0, 18.0, {0.0, -18.0 * std::cos(0.2), -18.0 * std::sin(0.2)}, "yaw is not wrapped"},
  };
  for (const Case& c : cases) {
    const glm::dvec3 o = camera::chase_target_offset(nose, f.u, f.n, c.yaw, c.pitch, c.distance);
    // The offset comes back in ECEF, so it is projected on the local axes before being compared
    // with east, north and up.
    expect_near({glm::dot(o, f.e), glm::dot(o, f.n), glm::dot(o, f.u)}, c.want, 1e-9, c.what);
  }
  // A vertical nose counts as pointing north: the camera sits to the south.
  const glm::dvec3 o = camera::chase_target_offset(f.u, f.u, f.n, 0.0, 0.0, 18.0);
  EXPECT_NEAR(glm::dot(o, f.n), -18.0 * std::cos(0.2), 1e-9);
}

TEST(ChaseCamera, FirstFramePlacesExactlyThenSmooths) {
  const AircraftPose a = level_north();
  SimCamera cam;
  CameraPose pose;
  // The camera has no chase offset yet, so this call sets it to the target at once, whatever the
  // time step.
  camera::update_chase(cam, pose, {}, a, kDt);
  const glm::dvec3 first = *cam.chase_offset;
  expect_near(pose.position - a.position, first, 1e-9);
  expect_near(first, camera::chase_target_offset(enu_at(a.position).n, enu_at(a.position).u, enu_at(a.position).n,
                                                 0.0, 0.0, 18.0), 1e-9);
  // The camera looks at the point 2 m ahead of the aircraft.
  const glm::dvec3 look = glm::normalize(a.position + 2.0 * enu_at(a.position).n - pose.position);
  expect_near(view_dir(pose.rotation), look, 1e-9);
  // The camera is about 3.6 m low and looks at a point about 19.6 m further on, a climb of some
  // 0.18 rad, so its up vector stays close to the local vertical (cosine near 0.98).
  EXPECT_GT(glm::dot(view_up(pose.rotation), enu_at(a.position).u), 0.9);

  // Orbit half way round: the offset moves by a = 1 - exp(-6 dt) of the way.
  cam.yaw = pi;
  camera::update_chase(cam, pose, {}, a, kDt);
  // With dt = 1/60 this is 1 - exp(-0.1), about 0.095. The exponential form makes two half steps
  // cover the same way as one whole step.
  const double k = 1.0 - std::exp(-6.0 * kDt);
  const glm::dvec3 target = camera::chase_target_offset(enu_at(a.position).n, enu_at(a.position).u,
                                                        enu_at(a.position).n, pi, 0.0, 18.0);
  // The blend is a straight line between two vectors and not an arc, so the camera comes closer to
  // the aircraft than 18 m on its way round.
  expect_near(*cam.chase_offset, target * k + first * (1.0 - k), 1e-9);
}

TEST(ChaseCamera, MouseAndWheelWithLimits) {
  const AircraftPose a = level_north();
  struct Case {
    double distance, wheel, want_distance;
  };
  // One wheel notch changes the distance by a tenth: 18 becomes 16.2 or 19.8. The result is held
  // within 6 and 2000 m even if the wheel did not move, as the rows with 5000 and 3 show.
  const Case cases[] = {{18.0, 1.0, 16.2}, {18.0, -1.0, 19.8}, {5000.0, 0.0, 2000.0}, {3.0, 0.0, 6.0},
                        {1900.0, -2.0, 2000.0}, {7.0, 20.0, 6.0}};
  for (const Case& c : cases) {
    SimCamera cam;
    cam.distance = c.distance;
    CameraInput in;
    in.wheel = c.wheel;
    CameraPose pose;
    camera::update_chase(cam, pose, in, a, kDt);
    EXPECT_NEAR(cam.distance, c.want_distance, 1e-9) << c.distance << " " << c.wheel;
  }
  // Mouse to the right and down with the button held: yaw falls, pitch falls, within its limits.
  SimCamera cam;
  CameraInput in;
  in.look = true;
  in.motion = {100.0, 50.0};
  CameraPose pose;
  camera::update_chase(cam, pose, in, a, kDt);
  // Mouse motion counts 0.004 rad per unit: 100 gives 0.4 and 50 gives 0.2.
  EXPECT_NEAR(cam.yaw, -0.4, 1e-12);
  EXPECT_NEAR(cam.pitch, -0.2, 1e-12);
  in.motion = {0.0, 1000.0};
  camera::update_chase(cam, pose, in, a, kDt);
  // The raw sum would be -0.2 - 4.0 = -4.2. The comparison can be exact because the clamp returns
  // the limit itself.
  EXPECT_EQ(cam.pitch, -1.2);
  in.motion = {0.0, -5000.0};
  camera::update_chase(cam, pose, in, a, kDt);
  // From -1.2 the motion adds 20 rad, so the upper limit of 1.4 takes effect.
  EXPECT_EQ(cam.pitch, 1.4);
  in.look = false;  // motion without the button does nothing
  camera::update_chase(cam, pose, in, a, kDt);
  EXPECT_EQ(cam.pitch, 1.4);
}

TEST(ChaseCamera, LookingStraightDownOrUpNeverGivesNaN) {
  const AircraftPose level = level_north();
  const Enu f = enu_at(level.position);
  struct Case {
    glm::dvec3 nose;  // ECEF
    double yaw, pitch, distance;
    const char* what;
  };
  // The look pitch adds to the built-in 0.2 rad, so pi/2 - 0.2 puts the camera straight below. Its
  // view can then run along the local vertical, where a cross product with the up vector has no
  // length and normalizing it would give NaN.
  const Case cases[] = {
      {-f.u, 0.0, pi / 2.0 - 0.2, 18.0, "nose down, camera straight below"},
      {f.u, 0.0, pi / 2.0 - 0.2, 18.0, "nose up, camera straight below"},
      {-f.u, pi, 1.4, 6.0, "nose down, lowest camera"},
      {f.u, 0.0, -1.2, 2.0, "nose up, highest camera"},
      {-f.u, 0.0, pi / 2.0 - 0.2, 2.0, "look point on the camera's vertical"},
  };
  for (const Case& c : cases) {
    AircraftPose a = level;
    // The third axis is the cross product of the first two, which keeps the set right-handed, as a
    // rotation needs.
    a.attitude = geo::quat_from_axes(c.nose, f.e, glm::cross(c.nose, f.e));  // right wing east
    SimCamera cam;
    cam.yaw = c.yaw;
    cam.pitch = c.pitch;
    cam.distance = c.distance;
    CameraPose pose;
    camera::update_chase(cam, pose, {}, a, kDt);
    EXPECT_TRUE(finite(pose.rotation)) << c.what;
    // A rotation that is finite but not of unit length would scale the view, so the length is
    // checked as well.
    EXPECT_NEAR(glm::length(pose.rotation), 1.0, 1e-9) << c.what;
    EXPECT_TRUE(std::isfinite(glm::length(pose.position))) << c.what;
  }
}

// ---- cockpit ----

TEST(CockpitCamera, EyePointFromNeckPivotAndHead) {
  struct Case {
    SelectedAircraft kind;
    glm::dvec3 torso, angles;  // angles: roll, pitch, yaw
    glm::dvec3 want;
    const char* what;
  };
  // The numbers follow from an eye 0.09 m ahead of and 0.17 m above a neck pivot. For the C182 the
  // pivot is at (-0.19, -0.27, -0.40): at rest the eye is at x = -0.10 and z = -0.57. With the
  // head turned right, the 0.09 moves from x to y, giving (-0.19, -0.18, -0.57). A torso offset is
  // simply added.
  const Case cases[] = {
      {SelectedAircraft::C182, {}, {}, {-0.10, -0.27, -0.57}, "C182 at rest"},
      {SelectedAircraft::Spitfire, {}, {}, {-1.12, 0.0, -0.62}, "Spitfire at rest"},
      {SelectedAircraft::C182, {0.01, -0.02, 0.03}, {}, {-0.09, -0.29, -0.54}, "torso displaced"},
      {SelectedAircraft::C182, {}, {0.0, 0.0, pi / 2.0}, {-0.19, -0.18, -0.57}, "head turned right"},
      {SelectedAircraft::C182, {}, {0.0, pi / 2.0, 0.0}, {-0.36, -0.27, -0.49}, "face up"},
      {SelectedAircraft::Spitfire, {}, {pi / 2.0, 0.0, 0.0}, {-1.12, 0.17, -0.45}, "head rolled right"},
  };
  for (const Case& c : cases) {
    head::PilotHead h;
    h.torso_offset = c.torso;
    h.head_angles = c.angles;
    expect_near(camera::pilot_eye_point(h, c.kind), c.want, 1e-12, c.what);
  }
}

TEST(CockpitCamera, LooksWithTheHeadAndTheMouse) {
  AircraftPose a = level_north(SelectedAircraft::Spitfire);
  a.head.head_angles = {0.0, 0.0, 0.3};  // head turned 0.3 rad right
  a.head.torso_offset = {0.0, 0.0, 0.02};
  const Enu f = enu_at(a.position);
  SimCamera cam;
  cam.mode = CameraMode::Cockpit;
  CameraInput in;
  in.look = true;
  in.motion = {-50.0, -25.0};  // mouse left and up: look right (+0.2) and up (+0.1)
  CameraPose pose;
  // True without VR; the VR test below expects false from the same call.
  ASSERT_TRUE(camera::update_cockpit(cam, pose, in, a, false));
  EXPECT_NEAR(cam.yaw, 0.2, 1e-12);
  EXPECT_NEAR(cam.pitch, 0.1, 1e-12);
  // The eye is computed in body axes, so the attitude must turn it into ECEF before the aircraft's
  // position is added.
  expect_near(pose.position, a.position + a.attitude * camera::pilot_eye_point(a.head, a.kind), 1e-9);
  // Heading 0.5 rad east of north, 0.1 rad above the horizon; the view stays upright.
  const glm::dvec3 want = f.n * std::cos(0.5) * std::cos(0.1) + f.e * std::sin(0.5) * std::cos(0.1) + f.u * std::sin(0.1);
  expect_near(view_dir(pose.rotation), want, 1e-9);
  // The cross product is the camera's right-hand direction. It has no upward part, which means
  // that the view has no roll.
  EXPECT_NEAR(glm::dot(glm::cross(view_dir(pose.rotation), view_up(pose.rotation)), f.u), 0.0, 1e-9);

  // V centres the look (the head still turns the view).
  in = {};
  in.centre_view = true;
  camera::update_cockpit(cam, pose, in, a, false);
  EXPECT_EQ(cam.yaw, 0.0);
  EXPECT_EQ(cam.pitch, 0.0);
  // With the look angles at zero, the head's 0.3 rad to the right remains.
  expect_near(view_dir(pose.rotation), f.n * std::cos(0.3) + f.e * std::sin(0.3), 1e-9);

  // Pitch limits, and the wheel does nothing here.
  in = {};
  in.look = true;
  in.motion = {0.0, -1000.0};
  in.wheel = 3.0;
  camera::update_cockpit(cam, pose, in, a, false);
  EXPECT_EQ(cam.pitch, 1.4);
  // The distance belongs to the chase view, so wheel turns in the cockpit must not change it for
  // later.
  EXPECT_EQ(cam.distance, 18.0);
}

TEST(CockpitCamera, VrUsesTheRestingEyeAndTheAircraftOnly) {
  AircraftPose a = level_north();
  // Head and torso are clearly displaced, so using them by mistake would show in the position and
  // the view checked below.
  a.head.head_angles = {0.2, 0.3, 0.4};
  a.head.torso_offset = {0.05, 0.05, 0.05};
  SimCamera cam;
  cam.mode = CameraMode::Cockpit;
  cam.yaw = 1.0;
  CameraInput in;
  in.look = true;
  in.motion = {10.0, 0.0};
  CameraPose pose;
  // False tells this case apart from the plain cockpit. The pose is still written, as the checks
  // below need.
  EXPECT_FALSE(camera::update_cockpit(cam, pose, in, a, true));
  EXPECT_NEAR(cam.yaw, 0.96, 1e-12) << "the look angles still follow the mouse";
  // An empty head gives the resting eye point, so the pilot's simulated head movement does not
  // reach the VR position.
  expect_near(pose.position, a.position + a.attitude * camera::pilot_eye_point({}, a.kind), 1e-9);
  // Neither the head nor the camera yaw of 0.96 turns the view: it points along the nose.
  expect_near(view_dir(pose.rotation), enu_at(a.position).n, 1e-9);
  expect_near(view_up(pose.rotation), enu_at(a.position).u, 1e-9);
}

// ---- free ----

TEST(FreeCamera, KeysMoveAlongTheViewWithShiftAndWheel) {
  const AircraftPose a = level_north();
  const glm::dvec3 start = a.position;
  const Enu f = enu_at(start);
  struct Case {
    bool w, s, d, a, e, q, shift;
    glm::dvec3 want;  // east, north, up per (speed · dt)
    const char* what;
  };
  // Opposite keys cancel, and a diagonal is not shortened: W and D with Shift give ten units on
  // both axes, not ten in total.
  const Case cases[] = {
      {true, false, true, false, false, false, true, {10.0, 10.0, 0.0}, "W D Shift: diagonal, ten times"},
      {false, true, false, true, false, false, false, {-1.0, -1.0, 0.0}, "S A"},
      {true, true, false, false, true, false, false, {0.0, 0.0, 1.0}, "W and S cancel; E up"},
      {false, false, false, false, false, true, false, {0.0, 0.0, -1.0}, "Q down"},
  };
  for (const Case& c : cases) {
    SimCamera cam;
    cam.mode = CameraMode::Free;
    CameraInput in;
    in.forward = c.w, in.back = c.s, in.right = c.d, in.left = c.a, in.up = c.e, in.down = c.q, in.fast = c.shift;
    CameraPose pose{start, {}};
    camera::update_free(cam, pose, in, std::nullopt, 0.5);
    // Dividing by the default speed of 300 m/s times 0.5 s turns metres into key units: one unit
    // is 150 m, or 1500 m with Shift.
    const glm::dvec3 m = (pose.position - start) / (300.0 * 0.5);
    expect_near({glm::dot(m, f.e), glm::dot(m, f.n), glm::dot(m, f.u)}, c.want, 1e-6, c.what);
    // The tight tolerance needs a view built from the local axes where the frame began. After 1500
    // m those axes have turned by more than 1e-4 rad.
    expect_near(view_dir(pose.rotation), f.n, 1e-9, c.what);
  }

  // The wheel changes the speed only when it turns, within 5 … 1,000,000 m/s.
  struct Speed {
    double speed, wheel, want;
  };
  // A notch changes the speed by a fifth: 300 becomes 360 or 240. 900000 would reach 1080000 and
  // is held at the upper limit, and ten notches down end at 5 instead of going negative.
  const Speed speeds[] = {{300.0, 1.0, 360.0}, {300.0, -1.0, 240.0}, {900000.0, 1.0, 1e6}, {5.0, -1.0, 5.0},
                          {300.0, -10.0, 5.0}, {300.0, 0.0, 300.0}};
  for (const Speed& s : speeds) {
    SimCamera cam;
    cam.mode = CameraMode::Free;
    cam.free_speed = s.speed;
    CameraInput in;
    in.wheel = s.wheel;
    CameraPose pose{start, {}};
    camera::update_free(cam, pose, in, std::nullopt, kDt);
    EXPECT_NEAR(cam.free_speed, s.want, 1e-9) << s.speed << " " << s.wheel;
  }
}

TEST(FreeCamera, LookAnglesAndDrift) {
  const glm::dvec3 start = level_north().position;
  const Enu f = enu_at(start);
  SimCamera cam;
  cam.mode = CameraMode::Free;
  CameraInput in;
  in.look = true;
  in.motion = {100.0, -10000.0};  // right and far up
  CameraPose pose{start, {}};
  camera::update_free(cam, pose, in, glm::dvec3(10.0, 0.0, 5.0), 2.0);
  // The sign is opposite to chase and cockpit, where the same motion to the right lowers the yaw.
  EXPECT_NEAR(cam.yaw, 0.4, 1e-12) << "free yaw turns with the mouse";
  // The free limit of 1.55 is wider than the 1.4 of the other modes but still short of pi/2, so
  // the view does not become vertical.
  EXPECT_EQ(cam.pitch, 1.55);
  const glm::dvec3 moved = pose.position - start;
  // No key is held, so the movement is the drift alone, in local axes: 10 m/s east and 5 m/s up
  // for 2 s.
  expect_near({glm::dot(moved, f.e), glm::dot(moved, f.n), glm::dot(moved, f.u)}, {20.0, 0.0, 10.0}, 1e-6);
  const glm::dvec3 want = f.n * std::cos(0.4) * std::cos(1.55) + f.e * std::sin(0.4) * std::cos(1.55) + f.u * std::sin(1.55);
  expect_near(view_dir(pose.rotation), want, 1e-9);
}

// ---- terrain clearance and the whole step ----

TEST(CameraTerrain, ClearanceLiftsOnlyBelowGroundPlusOneAndAHalf) {
  // The start has height 0, so moving along up by c.height gives that height directly.
  const flight::FlightState s = flight::state_from_start({47.0, 11.0, 0.0, 0.0, 0.0});
  const glm::dvec3 up = enu_at(s.position).u;
  const camera::GroundHeightFn ground = [](double, double) { return std::optional<double>(500.0); };
  struct Case {
    double height, want;
  };
  // The lift acts below 501.5 m, which is the ground plus 1.5: 501.4 is raised, 501.5 and 600
  // stay. A position far under the ground is raised in one step as well.
  const Case cases[] = {{400.0, 501.5}, {501.4, 501.5}, {501.5, 501.5}, {600.0, 600.0}, {-1000.0, 501.5}};
  for (const Case& c : cases) {
    const glm::dvec3 p = camera::clear_terrain(s.position + up * c.height, ground);
    EXPECT_NEAR(geo::ecef_to_geodetic(p).height_m, c.want, 1e-6) << c.height;
  }
  const glm::dvec3 low = s.position + up * 100.0;
  // No height at this place, or no height function, leaves the position exactly as it was, hence
  // the comparison without a tolerance.
  EXPECT_EQ(camera::clear_terrain(low, [](double, double) { return std::optional<double>(); }), low);
  EXPECT_EQ(camera::clear_terrain(low, {}), low);
}

TEST(CameraTerrain, ChaseAndFreeAreLiftedTheCockpitIsNot) {
  AircraftPose a = level_north();
  const double aircraft_h = geo::ecef_to_geodetic(a.position).height_m;
  camera::FrameContext frame;
  frame.dt = kDt;
  // With the ground 0.5 m below the aircraft, the lowest allowed camera height is 1.0 m above it.
  // The numbers are chosen so that the cockpit eye at 0.57 m falls under that limit.
  frame.ground = [&](double, double) { return std::optional<double>(aircraft_h - 0.5); };  // clearance: 1 m above the aircraft
  for (CameraMode mode : {CameraMode::Chase, CameraMode::Free, CameraMode::Cockpit}) {
    SimCamera cam;
    cam.mode = mode;
    // This matters for the free camera, which moves on from the pose it is given; chase and
    // cockpit compute a new position from the aircraft.
    CameraPose pose{a.position - enu_at(a.position).u * 50.0, {}};  // free camera 50 m down
    EXPECT_TRUE(camera::step_camera(cam, pose, {}, a, frame));
    const double h = geo::ecef_to_geodetic(pose.position).height_m;
    // Lifting the eye would move the pilot out of the seat near the ground, so the cockpit must
    // keep its own height.
    if (mode == CameraMode::Cockpit)
      EXPECT_NEAR(h, aircraft_h + 0.57, 1e-6) << "at the eye, below the clearance";
    else
      EXPECT_NEAR(h, aircraft_h + 1.0, 1e-6) << int(mode);
  }
  // Where the terrain is lower the chase camera keeps its 3.58 m below the aircraft.
  frame.ground = [&](double, double) { return std::optional<double>(aircraft_h - 100.0); };
  SimCamera cam;
  CameraPose pose;
  camera::step_camera(cam, pose, {}, a, frame);
  // The tolerance is wider than above because the offset runs along a plane while the ellipsoid
  // curves away: over 17.6 m that is about 0.02 mm.
  EXPECT_NEAR(geo::ecef_to_geodetic(pose.position).height_m, aircraft_h - 18.0 * std::sin(0.2), 1e-3);
}

TEST(CameraView, ProjectionAndLensByMode) {
  struct Case {
    CameraMode mode;
    bool lens;
    camera::ViewSettings want;
  };
  // The values are the vertical field of view in radians, the near plane, the lens intensity and
  // the lens scale. The angles are 60, 84 and 76 degrees. The lens flag matters in the cockpit
  // alone, where it also widens the view.
  const Case cases[] = {
      {CameraMode::Chase, true, {1.0471976f, 0.5f, 0.0f, 1.0f}},
      {CameraMode::Free, true, {1.0471976f, 0.5f, 0.0f, 1.0f}},
      {CameraMode::Cockpit, true, {1.4660766f, 0.2f, 0.35f, 1.2f}},
      {CameraMode::Cockpit, false, {1.3264502f, 0.2f, 0.0f, 1.0f}},
      {CameraMode::Chase, false, {1.0471976f, 0.5f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) EXPECT_EQ(camera::view_settings(c.mode, c.lens), c.want) << int(c.mode) << c.lens;
}

TEST(CameraView, AircraftHiddenInAnEmptyCockpitOrOnRequest) {
  struct Case {
    CameraMode mode;
    bool model;
    std::optional<std::string> perf;
    bool hidden;
  };
  // Two reasons hide the aircraft: a cockpit view without a model file, or the text "noaircraft"
  // in the perf setting, which applies in any mode. The perf match is case-sensitive.
  const Case cases[] = {
      {CameraMode::Cockpit, false, std::nullopt, true}, {CameraMode::Cockpit, true, std::nullopt, false},
      {CameraMode::Chase, false, std::nullopt, false},  {CameraMode::Chase, true, "x,noaircraft", true},
      {CameraMode::Cockpit, true, "noaircraft", true},  {CameraMode::Free, true, "NOAIRCRAFT", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(camera::aircraft_hidden(c.mode, c.model, c.perf), c.hidden) << int(c.mode) << c.model << c.perf.value_or("");
  EXPECT_EQ(camera::aircraft_model_file(SelectedAircraft::C182), "aircraft/c182/c182.glb");
  EXPECT_EQ(camera::aircraft_model_file(SelectedAircraft::Spitfire), "aircraft/spitfire/spitfire.glb");
}

TEST(AssetExists, FilesAndFoldersUnderAssets) {
  ScopedAssets assets({"aircraft/c182/c182.glb"});
  EXPECT_TRUE(aircraft_model::asset_exists("aircraft/c182/c182.glb"));
  // A folder counts as existing too, so a true result does not prove that there is a file to load.
  EXPECT_TRUE(aircraft_model::asset_exists("aircraft/c182"));
  EXPECT_FALSE(aircraft_model::asset_exists("aircraft/spitfire/spitfire.glb"));
  // A path that goes through a regular file must give false and not throw.
  EXPECT_FALSE(aircraft_model::asset_exists("aircraft/c182/c182.glb/x"));
}

// ---- in a running app ----

struct Sim {
  // A running app around the camera plugin with one aircraft. The plugin spawns the camera itself.
  // Environment and asset helpers are declared before this object where their values have to count
  // from the start.
  engine::App app;
  engine::Entity plane;

  explicit Sim(flight::StartPosition start = kNorth, SelectedAircraft kind = SelectedAircraft::C182) {
    // A fixed step of 16,666,667 ns, about 1/60 s, makes the smoothing independent of how fast the
    // test runs.
    app.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));
    app.insert_resource(start);
    app.insert_resource(render::KeyboardInput{});
    app.insert_resource(render::MouseInput{});
    app.add_plugin(camera::CameraPlugin{});
    plane = add_aircraft(start, kind);
  }
  engine::Entity add_aircraft(flight::StartPosition start, SelectedAircraft kind) {
    flight::Aircraft a;
    a.state = flight::state_from_start(start);
    a.kind = kind;
    // Spawned as Inherited, so a later Hidden must come from the camera's visibility rule.
    return app.world.spawn_with(std::move(a), engine::Visibility::Inherited);
  }
  // One frame with these keys just pressed.
  void frame(std::initializer_list<SDL_Scancode> pressed = {}) {
    auto& kb = *app.world.resource<render::KeyboardInput>();
    // Cleared before and after the frame, so that keys from an earlier call or set in between do
    // not count.
    kb.pressed.reset();
    for (SDL_Scancode k : pressed) kb.pressed.set(size_t(k));
    app.update();
    kb.pressed.reset();
  }
  // Needs exactly one entity with a SimCamera, which is what the plugin provides in these tests.
  engine::Entity cam() { return *app.world.query<SimCamera>().single(); }
  template <class T>
  T* get() {
    return app.world.get<T>(cam());
  }
};

TEST(CameraApp, SpawnsWithItsDefaults) {
  CleanEnv clean;
  Sim sim;
  sim.app.world.remove<flight::Aircraft>(sim.plane);  // no aircraft: the camera keeps its spawn state
  sim.frame();
  const SimCamera& cam = *sim.get<SimCamera>();
  EXPECT_EQ(cam, SimCamera{});
  EXPECT_EQ(cam.mode, CameraMode::Chase);
  EXPECT_EQ(cam.distance, 18.0);
  EXPECT_EQ(cam.free_speed, 300.0);
  // Exact equality: the camera is spawned at the start position itself, without an offset.
  EXPECT_EQ(sim.get<geo::GeoPos>()->ecef, flight::state_from_start(kNorth).position);
  EXPECT_EQ(sim.get<geo::GeoRot>()->q, glm::dquat(1.0, 0.0, 0.0, 0.0));
  const render::Projection& p = *sim.get<render::Projection>();
  EXPECT_EQ(p.fov_y, 1.0471976f);
  // This near plane of 0.3 is the spawn value. The modes write 0.5 or 0.2, so 0.3 also shows that
  // no camera step has run.
  EXPECT_EQ(p.near, 0.3f);
  EXPECT_EQ(p.far, 20'000'000.0f);
  EXPECT_NE(sim.get<render::Camera3d>(), nullptr);
  EXPECT_NE(sim.get<engine::GlobalTransform>(), nullptr);
  EXPECT_EQ(*sim.get<render::ChromaticAberration>(), (render::ChromaticAberration{0.004f, 6}));
  EXPECT_EQ(*sim.get<render::LensDistortion>(), render::LensDistortion{});
  EXPECT_EQ(sim.get<render::Exposure>()->ev100, 13.0f);
  EXPECT_EQ(*sim.get<render::Tonemapping>(), render::Tonemapping::AcesFitted);
  EXPECT_EQ(sim.get<render::Msaa>()->samples, 1u);
  EXPECT_EQ(*sim.get<render::AtmosphereSettings>(), render::AtmosphereSettings{});
  EXPECT_EQ(sim.get<render::AtmosphereSettings>()->sky_view_lut_size, glm::uvec2(400, 200));
  EXPECT_NE(sim.get<render::DepthPrepass>(), nullptr);
  EXPECT_NE(sim.get<render::MotionVectorPrepass>(), nullptr);
  EXPECT_FALSE(sim.app.world.resource<camera::VrActive>()->active);
}

TEST(CameraApp, StartSettingsFromTheEnvironment) {
  CleanEnv clean;
  {
    ScopedEnv d("TORVANE_DIST", "1e3"), c("TORVANE_CAM", "cockpit"), o("TORVANE_ORBIT", "90"), l("TORVANE_LOOK_PITCH", "nan"),
        perf("TORVANE_PERF", "lowres,dinocar");
    Sim sim;
    // Without an aircraft the camera step does not run, so the start values can be seen before
    // limits and smoothing change them.
    sim.app.world.remove<flight::Aircraft>(sim.plane);
    sim.frame();
    const SimCamera& cam = *sim.get<SimCamera>();
    EXPECT_EQ(cam.distance, 1000.0);
    EXPECT_EQ(cam.mode, CameraMode::Cockpit);
    EXPECT_NEAR(cam.yaw, pi / 2.0, 1e-15);
    // The pitch text "nan" is no usable number and falls back to 0, while the other settings are
    // still taken.
    EXPECT_EQ(cam.pitch, 0.0);
    // "dinocar" contains "noca", which leaves out the chromatic aberration and nothing else that
    // is checked here.
    EXPECT_EQ(sim.get<render::ChromaticAberration>(), nullptr);
    EXPECT_NE(sim.get<render::LensDistortion>(), nullptr);
    EXPECT_NE(sim.get<render::DepthPrepass>(), nullptr);
  }
  // The chase limits apply from the first chase frame on.
  for (auto [text, want] : {std::pair{"5000", 2000.0}, std::pair{"3", 6.0}, std::pair{" 25", 18.0}}) {
    ScopedEnv d("TORVANE_DIST", text);
    Sim sim;
    sim.frame();
    // The 2000 and 6 come from the chase step, not from the parser. " 25" fails to parse because
    // of its blank, which leaves 18.
    EXPECT_EQ(sim.get<SimCamera>()->distance, want) << text;
  }
}

TEST(CameraApp, NothingMovesWithoutExactlyOneAircraft) {
  CleanEnv clean;
  Sim sim;
  sim.add_aircraft(kNorth, SelectedAircraft::Spitfire);
  // The mode key is pressed on purpose: with two aircraft even a mode change must be ignored.
  sim.frame({SDL_SCANCODE_C});
  EXPECT_EQ(*sim.get<SimCamera>(), SimCamera{});
  EXPECT_EQ(sim.get<geo::GeoPos>()->ecef, flight::state_from_start(kNorth).position);
  EXPECT_EQ(sim.get<render::Projection>()->near, 0.3f);
}

TEST(CameraApp, KeyAndJoystickInTheSameFrameChangeTheModeOnce) {
  CleanEnv clean;
  Sim sim;
  sim.frame();
  const glm::dvec3 chase_pos = sim.get<geo::GeoPos>()->ecef;
  joystick::JoyInput joy;
  // Nothing in this app clears the button after a frame, so it counts as just pressed again in
  // each frame until the resource is replaced.
  joy.just_pressed = {joystick::ButtonAction::Camera};
  sim.app.insert_resource(joy);
  sim.frame({SDL_SCANCODE_C});
  // Key and button together advance one step, to Cockpit. Counting them separately would have
  // ended in Free.
  EXPECT_EQ(sim.get<SimCamera>()->mode, CameraMode::Cockpit);
  sim.frame();  // joystick alone
  EXPECT_EQ(sim.get<SimCamera>()->mode, CameraMode::Free);
  // An empty input releases the button; otherwise it would add a mode change to the frames that
  // follow.
  sim.app.insert_resource(joystick::JoyInput{});

  // Back to chase, then into free with C: the free camera starts where the chase view was.
  sim.frame({SDL_SCANCODE_C});
  sim.frame();
  const glm::dvec3 before = sim.get<geo::GeoPos>()->ecef;
  // The aircraft does not move in this app, and entering chase clears the offset and resets the
  // distance, so the camera returns to the same place without gliding.
  EXPECT_NEAR(glm::length(before - chase_pos), 0.0, 1e-6);
  sim.frame({SDL_SCANCODE_C});
  sim.frame({SDL_SCANCODE_C});
  EXPECT_EQ(sim.get<SimCamera>()->mode, CameraMode::Free);
  const flight::FlightState s = flight::state_from_start(kNorth);
  // Two presses lead from chase through the cockpit to free. The free camera keeps the last pose
  // it finds, and that is the cockpit eye.
  expect_near(sim.get<geo::GeoPos>()->ecef, s.position + s.attitude * camera::pilot_eye_point({}, SelectedAircraft::C182),
              1e-6, "free starts at the cockpit eye it came from");
  EXPECT_NEAR(sim.get<SimCamera>()->yaw, 0.0, 1e-6);
  EXPECT_NEAR(sim.get<SimCamera>()->pitch, 0.0, 1e-6);
}

TEST(CameraApp, CockpitViewSettingsAndVr) {
  CleanEnv clean;
  Sim sim;
  sim.frame({SDL_SCANCODE_C});  // cockpit, no CockpitFx: the lens flag counts as on
  EXPECT_EQ(sim.get<render::Projection>()->fov_y, 1.4660766f);
  EXPECT_EQ(sim.get<render::Projection>()->near, 0.2f);
  EXPECT_EQ(sim.get<render::LensDistortion>()->intensity, 0.35f);
  EXPECT_EQ(sim.get<render::LensDistortion>()->scale, 1.2f);

  // With the lens flag off, the cockpit uses the narrower field of view and a neutral lens:
  // intensity 0 and scale 1.
  sim.app.insert_resource(cockpit_fx::CockpitFx{1.5f, true, false});
  sim.frame();
  EXPECT_EQ(sim.get<render::Projection>()->fov_y, 1.3264502f);
  EXPECT_EQ(sim.get<render::LensDistortion>()->intensity, 0.0f);
  EXPECT_EQ(sim.get<render::LensDistortion>()->scale, 1.0f);
  sim.app.insert_resource(cockpit_fx::CockpitFx{});
  sim.frame();

  // While VR runs the view settings keep their last values.
  sim.app.world.resource<camera::VrActive>()->active = true;
  sim.frame({SDL_SCANCODE_C});  // free
  sim.frame({SDL_SCANCODE_C});  // chase
  sim.frame({SDL_SCANCODE_C});  // cockpit again, with VR
  // These are the chase values. The free and chase frames wrote their settings although VR was
  // active; the cockpit frame under VR left them as they were.
  EXPECT_EQ(sim.get<render::Projection>()->fov_y, 1.0471976f);
  EXPECT_EQ(sim.get<render::Projection>()->near, 0.5f);
  EXPECT_EQ(sim.get<render::LensDistortion>()->intensity, 0.0f);
  sim.app.world.resource<camera::VrActive>()->active = false;
  sim.frame();
  // Once VR is off, the next cockpit frame writes its settings again, with no mode change needed.
  EXPECT_EQ(sim.get<render::Projection>()->fov_y, 1.4660766f);

  sim.frame({SDL_SCANCODE_C});  // free restores the plain view
  EXPECT_EQ(sim.get<render::LensDistortion>()->scale, 1.0f);
  sim.get<render::LensDistortion>()->scale = 2.0f;  // set elsewhere while the intensity is right
  sim.frame();
  // The lens is rewritten when its intensity differs from the wanted one. Here the intensity
  // already matches, so the changed scale stays.
  EXPECT_EQ(sim.get<render::LensDistortion>()->scale, 2.0f);
  // Put back by hand, because the camera step would leave the 2.0 in place for the checks below.
  sim.get<render::LensDistortion>()->scale = 1.0f;
  EXPECT_EQ(sim.get<render::Projection>()->fov_y, 1.0471976f);
  EXPECT_EQ(sim.get<render::Projection>()->near, 0.5f);
  EXPECT_EQ(sim.get<render::LensDistortion>()->intensity, 0.0f);
  EXPECT_EQ(sim.get<render::LensDistortion>()->scale, 1.0f);
}

TEST(CameraApp, AircraftVisibility) {
  CleanEnv clean;
  auto vis = [](Sim& sim) { return *sim.app.world.get<engine::Visibility>(sim.plane); };
  {
    // Declared before the app and destroyed after it, so the empty folder is the working directory
    // in all of its frames.
    ScopedAssets assets({});
    Sim sim;
    sim.frame();
    EXPECT_EQ(vis(sim), engine::Visibility::Inherited) << "chase: shown without a model file";
    sim.frame({SDL_SCANCODE_C});
    EXPECT_EQ(vis(sim), engine::Visibility::Hidden) << "cockpit without a model file";
    sim.frame({SDL_SCANCODE_C});
    // Leaving the cockpit has to undo the hiding, so the visibility is written in both directions.
    EXPECT_EQ(vis(sim), engine::Visibility::Inherited) << "free";
  }
  {
    ScopedAssets assets({"aircraft/spitfire/spitfire.glb"});
    Sim sim(kNorth, SelectedAircraft::Spitfire);
    sim.frame({SDL_SCANCODE_C});
    EXPECT_EQ(vis(sim), engine::Visibility::Inherited) << "cockpit with its model file";
    // Set while the app is already running, to show that this variable is not just read at
    // start-up.
    ScopedEnv p("TORVANE_PERF", "noaircraft");
    sim.frame();
    EXPECT_EQ(vis(sim), engine::Visibility::Hidden) << "read every frame";
  }
}

TEST(CameraApp, ChaseClearsTheLoadedTerrain) {
  CleanEnv clean;
  flight::StartPosition low = kNorth;
  low.alt = 300.0;
  Sim sim(low);
  terrain::Terrain t;
  terrain::TileLoaded tile;
  // The same height at every grid point makes the result independent of where in the tile the
  // camera is and how heights are interpolated.
  tile.heights.assign(terrain::kGridVertices, 299.0f);  // 1 m below the aircraft everywhere
  // The single tile at zoom 0 covers the whole map, so it is found for any camera position used
  // here.
  t.tiles[terrain::TileKey{0, 0, 0}] = tile;
  sim.app.insert_resource(std::move(t));
  sim.frame();
  // Unlifted, the chase camera would sit 3.58 m below the aircraft, at about 296.4 m. The
  // clearance raises it to 299 + 1.5 = 300.5 m.
  EXPECT_NEAR(geo::ecef_to_geodetic(sim.get<geo::GeoPos>()->ecef).height_m, 300.5, 1e-6);
}

}  // namespace
