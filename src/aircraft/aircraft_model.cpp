#include "aircraft/aircraft_model.hpp"

#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

#include "aircraft/cockpit_fx.hpp"
#include "engine/env.hpp"
#include "engine/log.hpp"
#include "flight/flight.hpp"
#include "render/gltf.hpp"
#include "render/primitives.hpp"
#include "render/scene.hpp"

namespace torvane::aircraft_model {

namespace {

constexpr const char* kTarget = "torvane::aircraft_model";

// glm::quat takes w first; the records give x, y, z, w.
constexpr glm::quat xyzw(float x, float y, float z, float w) { return glm::quat(w, x, y, z); }

// The nose points towards -Z, as on the aircraft entity, so the rotation is the identity. The
// rudder axis leans back from vertical by atan(0.588 / 0.809), about 36 degrees. Designated
// initialisers must follow the order in which AircraftModelSpec declares its fields, or the record
// does not compile.
const AircraftModelSpec kCessna182{
    .path = "aircraft/c182/c182.glb",
    .moving_parts =
        {
            {"prop_1_slow", {0.0f, 0.204f, -3.04f}, MovingPartKind::Propeller, {0.0f, 0.0f, 1.0f}},
            {"elevator_r", {0.0f, -0.3f, 4.3f}, MovingPartKind::Elevator, {1.0f, 0.0f, 0.0f}},
            {"rudder", {0.0f, -0.24f, 4.37f}, MovingPartKind::Rudder, {0.0f, 0.809f, 0.588f}},
            {"steeringwheel", {-0.26f, 0.17f, -1.05f}, MovingPartKind::YokeRoll, {0.0f, 0.0f, 1.0f}},
            {"steeringwheel.002", {-0.26f, 0.17f, -1.05f}, MovingPartKind::YokeRoll, {0.0f, 0.0f, 1.0f}},
            {"steeringwheel.001", {0.0f, 0.0f, 0.0f}, MovingPartKind::YokePush, {0.0f, 0.0f, 1.0f}},
        },
    .glass_materials = {"generic_glass", "erj_windshield"},
    .windscreen_material = "generic_glass",
    .keep_blend_materials = {"1", "2", "Material.026", "gauge_c182t_1"},
    .hidden_nodes = {".col", "c182_rbf", "prop_1_fast"},
    .lod_path = "aircraft/c182/c182_lod.glb",
    .rotation = xyzw(0.0f, 0.0f, 0.0f, 1.0f),
    .unlit_material = "Material.026",
    .scale = 1.0f,
    .origin = {0.0f, 0.0f, -0.55f},
    .prop_hub = {0.0f, 0.204f, -3.04f},
    .prop_axis = {0.0f, 0.0f, 1.0f},
    .disc_radius = 1.12f,
    .hub_radius = 0.16f,
    .disc_shape = {2.0f, 3.0f},
    .disc_offset = 0.02f,
};

const AircraftModelSpec kSpitfire{
    .path = "aircraft/spitfire/spitfire.glb",
    .moving_parts =
        {
            {"Cube.041_86", {0.0f, 0.07f, 3.49f}, MovingPartKind::Propeller, {0.0f, 0.0f, 1.0f}},
            {"Plane.005_103", {0.0f, 0.32f, -3.075f}, MovingPartKind::Elevator, {-1.0f, 0.0f, 0.0f}},
            {"Plane.006_104", {0.0f, 0.32f, -3.075f}, MovingPartKind::Elevator, {-1.0f, 0.0f, 0.0f}},
            {"Plane.009_121", {0.0f, 0.32f, -3.075f}, MovingPartKind::Elevator, {-1.0f, 0.0f, 0.0f}},
            {"Plane.003_118", {0.0f, 0.57f, -3.175f}, MovingPartKind::Rudder, {0.0f, 1.0f, 0.0f}},
            {"Plane.007_119", {0.0f, 0.57f, -3.175f}, MovingPartKind::Rudder, {0.0f, 1.0f, 0.0f}},
        },
    .glass_materials = {"GLASS"},
    .windscreen_material = "GLASS",
    .keep_blend_materials = {},
    .hidden_nodes = {},
    .lod_path = std::nullopt,
    .rotation = xyzw(0.0f, 1.0f, 0.0f, 0.0f),
    .unlit_material = std::nullopt,
    .scale = 1.12f,
    .origin = {0.0f, 0.0f, 1.6f},
    .prop_hub = {0.0f, 0.07f, 3.49f},
    .prop_axis = {0.0f, 0.0f, 1.0f},
    .disc_radius = 1.27f,
    .hub_radius = 0.27f,
    .disc_shape = {2.6f, 3.0f},
    .disc_offset = -0.03f,
};

// ---- the stand-in model ----

enum class Shape : uint8_t { Box, Frustum, Cone, Cylinder };
// Unscoped, so that a value can index the paints array in build_fallback_model directly. Both must
// keep the same order, and a new paint needs an entry in each.
enum Paint : uint8_t { Body, Accent, Window, Dark };

struct StandInPart {
  Shape shape;
  glm::vec3 size;  // box: half-extents; frustum: top radius, bottom radius, height; cone: radius, height;
                   // cylinder: radius, half-height
  glm::vec3 position;
  // Turns the primitive about its own centre before position moves it. The right strut is turned
  // by -59.2 degrees about Z, so its half-length 1.251 spans 1.075 across and 0.64 up: it runs
  // from (0.55, -0.5) at the cabin to (2.7, 0.78) in the wing.
  glm::quat rotation;
  Paint paint;
};

constexpr glm::quat kIdentity = xyzw(0.0f, 0.0f, 0.0f, 1.0f);
// Takes +Y onto -X, which lays a wheel's cylinder across the fuselage. The components are sin and
// cos of 45 degrees, half the angle turned.
constexpr glm::quat kWheelAxle = xyzw(0.0f, 0.0f, 0.70710677f, 0.70710677f);  // +90 degrees about Z

// A high-wing single-engine aeroplane, nose towards -Z.
const StandInPart kStandIn[] = {
    {Shape::Box, {0.575f, 0.675f, 1.3f}, {0.0f, 0.05f, -0.35f}, kIdentity, Body},           // cabin
    {Shape::Box, {0.5f, 0.475f, 0.65f}, {0.0f, -0.05f, -2.1f}, kIdentity, Body},            // engine cowling
    {Shape::Frustum, {0.18f, 0.62f, 4.2f}, {0.0f, 0.2f, 3.0f}, xyzw(0.70710677f, 0.0f, 0.0f, 0.70710677f), Body},  // tail cone
    {Shape::Box, {0.585f, 0.25f, 1.05f}, {0.0f, 0.42f, -0.45f}, kIdentity, Window},         // window band
    {Shape::Box, {5.5f, 0.08f, 0.8f}, {0.0f, 0.84f, -0.35f}, kIdentity, Body},              // wing
    {Shape::Box, {0.04f, 1.2510896f, 0.1f}, {1.625f, 0.14f, -0.4f}, xyzw(0.0f, 0.0f, -0.4941892f, 0.8693544f), Body},  // right strut
    {Shape::Box, {0.04f, 1.2510896f, 0.1f}, {-1.625f, 0.14f, -0.4f}, xyzw(0.0f, 0.0f, 0.4941892f, 0.8693544f), Body},  // left strut
    {Shape::Box, {1.7f, 0.04f, 0.45f}, {0.0f, 0.3f, 4.6f}, kIdentity, Body},                // horizontal tail
    {Shape::Box, {0.04f, 0.75f, 0.55f}, {0.0f, 1.0f, 4.75f}, kIdentity, Body},              // fin
    {Shape::Box, {0.045f, 0.125f, 0.5f}, {0.0f, 1.65f, 4.8f}, kIdentity, Accent},           // fin tip
    {Shape::Cone, {0.17f, 0.4f, 0.0f}, {0.0f, 0.2f, -2.95f}, xyzw(-0.70710677f, 0.0f, 0.0f, 0.70710677f), Body},  // spinner
    {Shape::Box, {1.05f, 0.065f, 0.025f}, {0.0f, 0.2f, -2.8f}, kIdentity, Dark},            // propeller
    {Shape::Box, {0.04f, 0.3f, 0.04f}, {0.0f, -0.75f, -2.3f}, kIdentity, Dark},             // nose-gear leg
    {Shape::Cylinder, {0.2f, 0.065f, 0.0f}, {0.0f, -1.1f, -2.3f}, kWheelAxle, Dark},        // nose wheel
    {Shape::Box, {1.3f, 0.03f, 0.075f}, {0.0f, -0.75f, 0.3f}, kIdentity, Body},             // main-gear spring
    {Shape::Cylinder, {0.24f, 0.075f, 0.0f}, {-1.42f, -1.11f, 0.3f}, kWheelAxle, Dark},     // left main wheel
    {Shape::Cylinder, {0.24f, 0.075f, 0.0f}, {1.42f, -1.11f, 0.3f}, kWheelAxle, Dark},      // right main wheel
};

// Reads size according to shape, so a new Shape needs a case here as well as its own meaning for
// the three numbers.
render::Mesh stand_in_mesh(const StandInPart& p) {
  switch (p.shape) {
    case Shape::Box: return render::box(p.size);
    case Shape::Frustum: return render::conical_frustum(p.size.x, p.size.y, p.size.z, 32);
    case Shape::Cone: return render::cone(p.size.x, p.size.y, 32);
    case Shape::Cylinder: return render::cylinder(p.size.x, p.size.y, 32);
  }
  // The four enumerators return above; only a value outside the enum gets here, and it yields a
  // default mesh.
  return {};
}

// Expects a linear colour, so sRGB values go through linear_from_srgb first.
render::Handle<render::StandardMaterial> paint_material(glm::vec4 base_color, float roughness) {
  auto m = std::make_shared<render::StandardMaterial>();
  m->base_color = base_color;
  m->perceptual_roughness = roughness;
  return m;
}

// A child of the aircraft that shows scene 0 of a model file.
void spawn_scene(engine::World& world, engine::Entity aircraft, std::string_view path, const engine::Transform& transform,
                 bool lod) {
  const engine::Entity e = world.spawn_with(render::SceneRoot{std::string(path)}, engine::Transform(transform),
                                            engine::GlobalTransform{}, engine::Visibility::Inherited,
                                            engine::InheritedVisibility{});
  // switch_lod tells the two roots apart by these markers, so a root carries exactly one of them.
  if (lod) world.insert(e, AircraftLodScene{});
  else world.insert(e, AircraftScene{});
  world.set_parent(e, aircraft);
}

}  // namespace

// Any kind other than Spitfire gets the kCessna182 record, so a new kind needs its own branch
// here. The reference stays valid for the whole run because the records are namespace constants.
const AircraftModelSpec& model_spec(flight::SelectedAircraft kind) {
  return kind == flight::SelectedAircraft::Spitfire ? kSpitfire : kCessna182;
}

// A point p lands at rotation * (scale * p) + translation, so the translation must be the negated
// image of origin. For kSpitfire, 1.6 * 1.12 = 1.792 along Z, the half turn makes it -1.792, and
// the translation becomes +1.792.
engine::Transform model_transform(const AircraftModelSpec& model) {
  engine::Transform t;
  t.rotation = model.rotation;
  t.scale = glm::vec3(model.scale);
  t.translation = -(model.rotation * (model.scale * model.origin));
  return t;
}

std::string_view debug_text(CockpitGlass mode) {
  switch (mode) {
    case CockpitGlass::Realistic: return "Realistic";
    case CockpitGlass::Hidden: return "Hidden";
    case CockpitGlass::Normal: return "Normal";
  }
  return "Realistic";
}

// The error_code overload reports failure without throwing, so an unreadable folder gives false.
// Pass a relative path: joining an absolute one would discard the "assets" prefix.
bool asset_exists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path("assets") / path, ec);
  return !ec && std::filesystem::exists(status);
}

glm::vec4 linear_from_srgb(float r, float g, float b, float a) {
  const auto f = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
  return {f(r), f(g), f(b), a};
}

void build_fallback_model(engine::World& world, engine::Entity aircraft) {
  const render::Handle<render::StandardMaterial> paints[] = {
      paint_material(linear_from_srgb(0.9f, 0.9f, 0.88f), 0.35f),   // body
      paint_material(linear_from_srgb(0.55f, 0.08f, 0.08f), 0.4f),  // accent
      paint_material(linear_from_srgb(0.05f, 0.07f, 0.1f), 0.1f),   // window
      paint_material(linear_from_srgb(0.08f, 0.08f, 0.09f), 0.7f),  // dark
  };
  for (const StandInPart& p : kStandIn) {
    engine::Transform t;
    t.translation = p.position;
    t.rotation = p.rotation;
    // The FallbackModel marker is how hide_stand_in_in_cockpit finds these entities. Primitives of
    // one paint share its material handle, so editing that material changes them all.
    const engine::Entity e = world.spawn_with(
        FallbackModel{}, render::Mesh3d{std::make_shared<render::Mesh>(stand_in_mesh(p))},
        render::MeshMaterial3d{paints[p.paint]}, engine::Transform(t), engine::GlobalTransform{},
        engine::Visibility::Inherited, engine::InheritedVisibility{});
    world.set_parent(e, aircraft);
  }
}

void attach_visual(engine::World& world, engine::Entity aircraft) {
  const flight::Aircraft* a = world.get<flight::Aircraft>(aircraft);
  if (!a) return;
  // Refers to a constant record, not to component storage, so the spawns below cannot invalidate
  // it.
  const AircraftModelSpec& model = model_spec(a->kind);
  // What the previous aircraft's model made ready does not carry over.
  world.remove_resource<cockpit_fx::WindscreenHandle>();
  // switch_lod does nothing while this resource is absent, so it leaves the new scenes alone until
  // the new full model has been prepared.
  world.remove_resource<FullModelReady>();

  const bool full_exists = asset_exists(std::string(model.path));
  const bool use_lod = model.lod_path && asset_exists(std::string(*model.lod_path)) && full_exists;
  const engine::Transform transform = model_transform(model);
  if (use_lod) spawn_scene(world, aircraft, *model.lod_path, transform, true);
  else build_fallback_model(world, aircraft);

  if (!full_exists) {
    engine::logger(kTarget)->warn("assets/{} not found, using the simple stand-in model", model.path);
    return;
  }
  if (use_lod && engine::env_set("TORVANE_LOD_ONLY")) return;
  spawn_scene(world, aircraft, model.path, transform, false);
}

void AircraftModelPlugin::build(engine::App& app) {
  app.init_resource<CockpitGlass>();
  app.init_resource<PropSpin>();
  // Another plugin may have added the glTF support already; the temporary object serves only to
  // supply the name to look for.
  if (!app.has_plugin(render::GltfScenePlugin{}.name())) app.add_plugin(render::GltfScenePlugin{});
  app.world.observe_add<flight::Aircraft>([](engine::World& world, engine::Entity e) { attach_visual(world, e); });
  using SystemFn = void (*)(engine::SystemContext&);
  // A shared function-pointer type lets one loop register all five; each name gets the module
  // prefix, as in "torvane::aircraft_model::switch_lod".
  const std::pair<const char*, SystemFn> systems[] = {{"animate_parts", animate_parts},
                                                      {"apply_cockpit_glass", apply_cockpit_glass},
                                                      {"night_lighting", night_lighting},
                                                      {"hide_stand_in_in_cockpit", hide_stand_in_in_cockpit},
                                                      {"switch_lod", switch_lod}};
  for (const auto& [name, fn] : systems)
    app.add_system(engine::Label::Update, engine::system(std::string("torvane::aircraft_model::") + name, fn));
  // Control returns here for the roots made by spawn_scene, once their contents exist and can be
  // searched by name.
  app.world.observe_event(render::kSceneReady, on_scene_ready);
}

}  // namespace torvane::aircraft_model
