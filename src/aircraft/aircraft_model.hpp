// The aircraft as it is seen: the per-aircraft model records, the choice between the glTF model, its
// level-of-detail model and the built-in stand-in model, the preparation of a loaded model by its node
// and material names, the animation of propeller, control surfaces and yoke, and the switches for
// level of detail, the stand-in in the cockpit, night lamps and cockpit glass.
//
// Every visual hangs below the aircraft entity (model axes +X right, +Y up, -Z forward), so it follows
// the aircraft and is despawned with it. Model files live under assets/aircraft/; without them the
// aircraft is drawn as a simple high-wing single-engine shape made of 17 primitives.
//
// What a model file must carry is in its record: the nodes named in `moving_parts`, the glass
// materials, the kept blended and unlit materials, the hidden nodes; nodes whose names start with
// "interior_lit" are lamps drawn only at night.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "flight/flight_model.hpp"
#include "render/scene.hpp"
#include "world/sky.hpp"

namespace torvane::aircraft_model {

// ---- model records ----

// What drives a moving part of a model. Stored in one byte.
enum class MovingPartKind : uint8_t { Propeller = 0, Elevator = 1, Rudder = 2, YokeRoll = 3, YokePush = 4 };

// A model node that turns, in the model space of the glTF file.
struct MovingPartSpec {
  std::string_view name;  // exact node name
  glm::vec3 pivot;        // a point on the axis of rotation
  MovingPartKind kind;
  glm::vec3 axis;         // direction of the axis of rotation
};

// What the program needs to know about an aircraft's model files; one read-only record per aircraft.
struct AircraftModelSpec {
  std::string_view path;  // full glTF model, relative to the asset folder
  std::vector<MovingPartSpec> moving_parts;
  std::vector<std::string_view> glass_materials;
  std::string_view windscreen_material;  // one of glass_materials
  std::vector<std::string_view> keep_blend_materials;
  std::vector<std::string_view> hidden_nodes;  // a node is hidden when its name starts or ends with one
  std::optional<std::string_view> lod_path;    // level-of-detail model
  glm::quat rotation;                          // of the model relative to the aircraft entity
  std::optional<std::string_view> unlit_material;
  float scale;
  glm::vec3 origin;     // model point placed at the aircraft entity's origin
  glm::vec3 prop_hub;   // centre of the propeller hub
  glm::vec3 prop_axis;
  float disc_radius;
  float hub_radius;
  glm::vec2 disc_shape;
  float disc_offset;  // distance of the propeller disc from the hub along prop_axis
};

// The record of an aircraft kind.
const AircraftModelSpec& model_spec(flight::SelectedAircraft kind);

// Where a model sits below the aircraft entity: rotation, uniform scale, and a translation that puts
// the record's `origin` on the entity's origin.
engine::Transform model_transform(const AircraftModelSpec& model);

// ---- components and resources ----

struct AircraftScene {};     // on the root of the full model's scene
struct AircraftLodScene {};  // on the root of the level-of-detail model's scene
struct FallbackModel {};     // on each primitive of the stand-in model
struct FullModelReady {};    // resource: the current aircraft's full model has been prepared

// How the cockpit glass is drawn from the cockpit (a resource; the key G cycles it).
enum class CockpitGlass : uint8_t {
  Realistic = 0,  // windscreen with its own dirty-glass material, other glass hidden
  Hidden = 1,     // all glass hidden
  Normal = 2,     // all glass as loaded
};
// "Realistic", "Hidden" or "Normal".
std::string_view debug_text(CockpitGlass mode);

// The visual propeller (a resource); it persists across aircraft changes.
struct PropSpin {
  float omega = 0.0f;         // rad/s
  float angle = 0.0f;         // rad in [0, 2 pi), as the eye sees it
  float filmed_angle = 0.0f;  // rad in [0, 2 pi), as a camera with a fixed frame rate records it
};

// ---- components of a prepared model ----

// On an animated model node; vectors in the space of the node's parent.
struct MovingPart {
  engine::Transform rest;  // the node's own transform as loaded
  glm::vec3 pivot{0.0f};   // a point on the axis of rotation
  glm::vec3 axis{0.0f, 0.0f, 1.0f};  // unit
  glm::vec3 slide{0.0f, 0.0f, 1.0f};  // the model's +Z axis, for sliding parts (not normalised)
  MovingPartKind kind = MovingPartKind::Propeller;
};

// On a glass mesh primitive.
struct Glass {
  render::Handle<render::StandardMaterial> loaded_material;
  bool is_windscreen = false;
};

// On a lamp node drawn only at night.
struct NightLit {};

// On the propeller disc spawned below a scene root.
struct PropDisc {
  render::Handle<render::ExtendedMaterial> material;
};

// ---- operations ----

// True when "assets/" + path (relative to the working directory) exists as a file or directory whose
// metadata can be read. Opens nothing, reports nothing.
bool asset_exists(const std::string& path);

// Linear colour of an sRGB-encoded colour.
glm::vec4 linear_from_srgb(float r, float g, float b, float a = 1.0f);

// Spawns the 17 stand-in primitives as children of `aircraft`, with four new materials and a new
// mesh each.
void build_fallback_model(engine::World& world, engine::Entity aircraft);

// Gives a newly added aircraft its visuals: the level-of-detail scene when both model files exist,
// else the stand-in model; the full scene when its file exists (unless TORVANE_LOD_ONLY keeps only the
// level-of-detail scene), else a warning. Clears FullModelReady of the previous aircraft.
void attach_visual(engine::World& world, engine::Entity aircraft);

// Turns a ready aircraft scene (full or level-of-detail) into a prepared aircraft: removes the stand-in,
// fixes blended materials, marks glass and makes the windscreen material, hides auxiliary nodes, marks
// night lamps, makes the record's moving parts, puts a propeller disc on the hub and logs a summary.
// Ignores scenes that are not an aircraft's and does nothing unless exactly one aircraft exists.
void on_scene_ready(engine::World& world, engine::Entity root);

// ---- part animation ----

// Engine speed (rpm) for throttle and airspeed (m/s): idle plus the throttle's and the windmilling
// share, up to the maximum; 0 with the throttle closed at 15 m/s or less.
float engine_rpm(flight::SelectedAircraft kind, double throttle, double airspeed);
// The propeller speed the engine drives it towards, rad/s.
float propeller_target(flight::SelectedAircraft kind, double throttle, double airspeed);
// One frame of the propeller: speed towards the target within the spin-up and spin-down limits, the
// angle as the eye sees it, and as a camera at 20 pictures a second records it.
void step_propeller(PropSpin& spin, float target, float dt);
// How far the propeller has blurred into a disc, 0 (blades seen) to 1 (disc only).
float propeller_blur(float omega);
// The disc material's `blade` values (PropDiscExt) for the eye or for a filming camera.
glm::vec4 disc_blade(const PropSpin& spin, bool filmed);

// A moving part's angle (rad) about its axis and slide (m) along its slide direction.
struct PartPose {
  float angle = 0.0f;
  float slide = 0.0f;
};
PartPose part_pose(MovingPartKind kind, const flight::FlightControls& controls, float propeller_angle);
// The node's transform for that pose, turned about the pivot and slid from its rest transform.
engine::Transform posed_transform(const MovingPart& part, PartPose pose);

// Runs the propeller, feeds the disc materials and poses every moving part from the controls. Does
// nothing unless exactly one aircraft exists.
void animate_parts(engine::SystemContext& ctx);

// ---- model switches ----

// Far from the camera by the level-of-detail rule: beyond 130 m, and back only within 110 m.
bool lod_far(bool was_far, float distance);
// Lamps are lit when the sun is more than about 3 degrees below the horizon at the aircraft.
bool lamps_lit(glm::dvec3 aircraft_ecef, const sky::SunTime& time);
// Realistic -> Hidden -> Normal -> Realistic.
CockpitGlass next_glass_mode(CockpitGlass mode);

// Full model near the camera, level-of-detail model far from it (once the full model is ready).
void switch_lod(engine::SystemContext& ctx);
// The stand-in model is hidden in the cockpit view.
void hide_stand_in_in_cockpit(engine::SystemContext& ctx);
// Lamp nodes shown at night only.
void night_lighting(engine::SystemContext& ctx);
// G cycles the cockpit glass; in the cockpit view the glass is drawn as the mode says, outside as loaded.
void apply_cockpit_glass(engine::SystemContext& ctx);

// Initialises CockpitGlass and PropSpin, calls attach_visual for every aircraft entity as its
// `flight::Aircraft` is added, makes sure glTF scenes are resolved, prepares them when they are ready,
// and adds the animation and the switches to Update.
class AircraftModelPlugin {
 public:
  std::string name() const { return "torvane::aircraft_model::AircraftModelPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::aircraft_model
