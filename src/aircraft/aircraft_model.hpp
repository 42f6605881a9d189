// The aircraft as it is seen: the per-aircraft model records, the choice between the glTF model, its
// level-of-detail model and the built-in stand-in model, and the resources of the cockpit glass and
// the propeller.
//
// Every visual hangs below the aircraft entity (model axes +X right, +Y up, -Z forward), so it follows
// the aircraft and is despawned with it. Model files live under assets/aircraft/; without them the
// aircraft is drawn as a simple high-wing single-engine shape made of 17 primitives.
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

// Initialises CockpitGlass and PropSpin, calls attach_visual for every aircraft entity as its
// `flight::Aircraft` is added, and makes sure glTF scenes are resolved.
class AircraftModelPlugin {
 public:
  std::string name() const { return "torvane::aircraft_model::AircraftModelPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::aircraft_model
