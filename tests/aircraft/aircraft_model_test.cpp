// The aircraft as it is seen: shapes built in code, glTF scenes, and which visuals an aircraft gets.
#include <gtest/gtest.h>

#include "log_capture.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <glm/gtc/quaternion.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "aircraft/aircraft_model.hpp"
#include "engine/assets.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "gltf_gen.hpp"
#include "render/gltf.hpp"
#include "render/primitives.hpp"
#include "run_program.hpp"
#include "scene_loads.hpp"

using namespace torvane;
using engine::Entity;
using engine::World;
using flight::SelectedAircraft;

namespace {

using torvane::test::LogCapture;

// A fresh working directory for the test, with assets/ below it; the old one comes back afterwards.
class InAssetDir {
 public:
  // The initialiser list reads the current path before the body changes it, so old_ holds the
  // directory the destructor must return to. The working directory belongs to the whole process,
  // so two of these must be nested, not interleaved.
  explicit InAssetDir(const std::string& name) : dir_(test::fresh_dir(name)), old_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir_ / "assets");
    std::filesystem::current_path(dir_);
  }
  // Leaves the directory first and deletes it second, because some platforms refuse to remove a
  // directory that is in use as the working directory. The error_code overload reports a failed
  // removal without throwing out of the destructor.
  ~InAssetDir() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path assets() const { return dir_ / "assets"; }
  // Creates the parent folders first, since an ofstream does not make them. The stream is a
  // temporary that closes at the end of the statement, so the bytes are flushed before the next
  // line can ask for the file.
  void write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    std::filesystem::create_directories((assets() / rel).parent_path());
    std::ofstream(assets() / rel, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Copies the characters as they are, without a terminator, and hands them to the byte overload:
  // the string "x" gives a file of one byte.
  void write(const std::string& rel, const std::string& text) const { write(rel, std::vector<uint8_t>(text.begin(), text.end())); }

 private:
  std::filesystem::path dir_, old_;
};

// Returns a copy, so a caller can go on using the list after entities have been spawned or
// despawned. An entity without a Children component gives an empty list instead of an error.
std::vector<Entity> children(World& w, Entity e) {
  const auto* c = w.get<engine::Children>(e);
  return c ? c->entities : std::vector<Entity>{};
}

// Walks depth first and puts a parent ahead of its own children: a tail holding elevator_r and
// rudder gives tail, elevator_r, rudder. The starting entity itself is left out, so the counts
// taken from this are of the things below it.
std::vector<Entity> descendants(World& w, Entity e) {
  std::vector<Entity> out;
  for (Entity c : children(w, e)) {
    out.push_back(c);
    for (Entity d : descendants(w, c)) out.push_back(d);
  }
  return out;
}

// An entity without a name gives the empty string, so the result cannot tell "no name" from "empty
// name". Primitive entities fall in that group.
std::string name_of(World& w, Entity e) {
  const auto* n = w.get<engine::Name>(e);
  return n ? n->value : "";
}

// The named child nodes of `e`, in order (primitive entities carry no name).
std::vector<std::string> child_names(World& w, Entity e) {
  std::vector<std::string> out;
  for (Entity c : children(w, e))
    if (w.has<engine::Name>(c)) out.push_back(name_of(w, c));
  return out;
}

// Takes the first match in the order of descendants(), so with duplicate names the earlier branch
// wins. The root's own name is not looked at, and no match gives the null entity.
Entity find_named(World& w, Entity root, const std::string& name) {
  for (Entity d : descendants(w, root))
    if (name_of(w, d) == name) return d;
  return Entity::null();
}

// The first primitive entity of a node.
Entity primitive_of(World& w, Entity node) {
  for (Entity c : children(w, node))
    if (w.has<render::Mesh3d>(c)) return c;
  return Entity::null();
}

// Starts from an inverted box so that the first point sets both corners. A mesh without positions
// keeps the infinite corners, which then fail the comparison with finite expected sizes.
std::pair<glm::vec3, glm::vec3> bounds(const render::Mesh& m) {
  glm::vec3 lo(INFINITY), hi(-INFINITY);
  for (const glm::vec3& p : m.positions) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return {lo, hi};
}

// Compares the distance between the points, so tol is the radius of a sphere and not a limit per
// component. The message prints both points because the distance alone does not show which axis is
// off.
void expect_near(glm::vec3 a, glm::vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(glm::length(a - b), 0.0f, tol) << what << ": (" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x
                                             << ", " << b.y << ", " << b.z << ")";
}

// Same rotation (q and -q are one rotation).
void expect_rotation(glm::quat a, glm::quat b, const std::string& what) {
  // For unit quaternions the dot product is the cosine of half the angle between the rotations. A
  // tolerance of 1e-5 therefore lets about 0.009 rad, or half a degree, pass; a quaternion of
  // another length fails in general.
  EXPECT_NEAR(std::abs(glm::dot(a, b)), 1.0f, 1e-5f) << what;
}

// Hands over the whole set of components in one spawn. Tests look at the aircraft's children
// straight after this call without an update between, so the visuals have to be made in reaction
// to the spawn and not in a later frame.
Entity spawn_aircraft(World& w, SelectedAircraft kind) {
  flight::Aircraft a;
  a.kind = kind;
  return w.spawn_with(engine::Name{"aircraft"}, std::move(a), engine::Transform{}, engine::GlobalTransform{},
                      engine::Visibility::Inherited, engine::InheritedVisibility{});
}

struct VisualApp {
  engine::App app;
  int scenes_ready = 0;
  VisualApp() {
    app.add_plugin(engine::TransformPlugin{});
    app.add_plugin(aircraft_model::AircraftModelPlugin{});
    // The observer keeps the address of this object, so a VisualApp must stay where it was built:
    // a copy or a move would leave the counter of the old object being raised.
    app.world.observe_event(render::kSceneReady, [this](World&, Entity) { ++scenes_ready; });
  }
  template <class Marker>
  std::vector<Entity> marked(Entity aircraft) {
    std::vector<Entity> out;
    for (Entity c : children(app.world, aircraft))
      if (app.world.has<Marker>(c)) out.push_back(c);
    return out;
  }
};

}  // namespace

// Runs the same geometric checks over a table of shapes: attribute arrays of equal length, exact
// bounds, the winding of the triangles, unit normals and texture coordinates within 0 to 1.
TEST(Primitives, ClosedShapesFaceOutwardWithTheirSizes) {
  struct Case {
    const char* name;
    render::Mesh mesh;
    glm::vec3 half;  // expected half-size of the bounds
  };
  // The sizes show how the arguments are read. The cylinder's second argument is a half height
  // (0.075 gives ±0.075), while cone and frustum take a full height (0.4 gives ±0.2, 4.2 gives
  // ±2.1). For the frustum the larger radius, 0.62, sets the width of the bounds.
  const Case cases[] = {
      {"box", render::box({0.5f, 0.475f, 0.65f}), {0.5f, 0.475f, 0.65f}},
      {"cylinder", render::cylinder(0.24f, 0.075f), {0.24f, 0.075f, 0.24f}},
      {"cone", render::cone(0.17f, 0.4f), {0.17f, 0.2f, 0.17f}},
      {"frustum", render::conical_frustum(0.18f, 0.62f, 4.2f), {0.62f, 2.1f, 0.62f}},
      {"ellipse", render::ellipse(1.12f, 0.5f), {1.12f, 0.5f, 0.0f}},
  };
  for (const Case& c : cases) {
    const render::Mesh& m = c.mesh;
    ASSERT_EQ(m.normals.size(), m.positions.size()) << c.name;
    ASSERT_EQ(m.uvs.size(), m.positions.size()) << c.name;
    // An assertion and not an expectation, because the loop below reads three indices at a time
    // and would run past the end of an incomplete last triangle.
    ASSERT_EQ(m.indices.size() % 3, 0u) << c.name;
    const auto [lo, hi] = bounds(m);
    expect_near(lo, -c.half, 1e-5f, std::string(c.name) + " lower bound");
    expect_near(hi, c.half, 1e-5f, std::string(c.name) + " upper bound");
    // Counted over the whole shape and checked once afterwards, so a shape with the wrong winding
    // gives one failure with a number instead of one for each triangle.
    size_t inward = 0, degenerate = 0;
    for (size_t i = 0; i < m.indices.size(); i += 3) {
      const uint32_t a = m.indices[i], b = m.indices[i + 1], d = m.indices[i + 2];
      // Has to come before the positions are read: an index equal to or above the vertex count
      // would read outside the array.
      ASSERT_LT(std::max({a, b, d}), m.positions.size()) << c.name;
      // The cross product of two edges points along the face normal, and its length is twice the
      // area, so a triangle with two equal corners or three in a line shows up as a length near
      // zero.
      const glm::vec3 face = glm::cross(m.positions[b] - m.positions[a], m.positions[d] - m.positions[a]);
      if (glm::length(face) < 1e-9f) ++degenerate;
      // Counter-clockwise from outside: the face normal agrees with the vertex normals and, for a
      // shape around the origin, points away from it.
      const glm::vec3 centre = (m.positions[a] + m.positions[b] + m.positions[d]) / 3.0f;
      // The ellipse is flat in z, so the centre of each triangle lies in the plane of its face and
      // the dot product with the normal is zero. Without the half.z condition each of its
      // triangles would count as inward.
      if (glm::dot(face, m.normals[a]) <= 0.0f || (c.half.z > 0.0f && glm::dot(face, centre) <= 0.0f)) ++inward;
    }
    EXPECT_EQ(inward, 0u) << c.name;
    EXPECT_EQ(degenerate, 0u) << c.name;
    for (size_t i = 0; i < m.normals.size(); ++i) {
      EXPECT_NEAR(glm::length(m.normals[i]), 1.0f, 1e-5f) << c.name;
      EXPECT_TRUE(m.uvs[i].x >= 0 && m.uvs[i].x <= 1 && m.uvs[i].y >= 0 && m.uvs[i].y <= 1) << c.name;
    }
  }
}

TEST(AircraftVisuals, StandInModelWithoutModelFiles) {
  InAssetDir dir("stand-in");
  VisualApp v;
  // Must exist before the spawn, since the message about the absent file is expected while the
  // aircraft is being spawned.
  LogCapture log({"torvane::aircraft_model"});
  const Entity aircraft = spawn_aircraft(v.app.world, SelectedAircraft::Spitfire);
  World& w = v.app.world;

  EXPECT_EQ(log.count("assets/aircraft/spitfire/spitfire.glb not found, using the simple stand-in model"), 1u) << log.text();
  EXPECT_EQ(*w.resource<aircraft_model::CockpitGlass>(), aircraft_model::CockpitGlass::Realistic);
  const auto& spin = *w.resource<aircraft_model::PropSpin>();
  EXPECT_TRUE(spin.omega == 0.0f && spin.angle == 0.0f && spin.filmed_angle == 0.0f);
  // A second app where the resources are there before the plugin is added. The plugin may fill in
  // defaults but must not overwrite these: Normal differs from the default Realistic, and 5.0 from
  // the default 0, so an overwrite would show.
  engine::App earlier;
  earlier.insert_resource(aircraft_model::CockpitGlass::Normal);
  earlier.insert_resource(aircraft_model::PropSpin{5.0f, 1.0f, 2.0f});
  earlier.add_plugin(aircraft_model::AircraftModelPlugin{});
  EXPECT_EQ(*earlier.world.resource<aircraft_model::CockpitGlass>(), aircraft_model::CockpitGlass::Normal) << "kept";
  EXPECT_EQ(earlier.world.resource<aircraft_model::PropSpin>()->omega, 5.0f) << "kept";

  const auto parts = v.marked<aircraft_model::FallbackModel>(aircraft);
  ASSERT_EQ(parts.size(), 17u);
  EXPECT_EQ(children(w, aircraft).size(), 17u) << "no scene roots without model files";

  // Paint: 0 body, 1 accent, 2 window, 3 dark. Half-size of the mesh bounds before rotation.
  struct Part {
    glm::vec3 position, half;
    glm::quat rotation;  // w, x, y, z
    int paint;
  };
  // Both are written w first. The axle is a quarter turn about Z, as cos 45° = sin 45° = 0.7071,
  // which lays a cylinder's Y axis along X so that the wheels stand upright.
  const glm::quat id(1, 0, 0, 0), axle(0.70710677f, 0, 0, 0.70710677f);
  // The order is the order in which the parts are spawned. A strut is tilted by 2·asin(0.4942) =
  // 59.23°, so its half length of 1.251 covers 1.075 in x and 0.64 in y. From its centre (1.625,
  // 0.14) that gives ends at about (0.55, -0.50) beside the body and (2.70, 0.78) at the wing.
  const Part expected[17] = {
      {{0, 0.05f, -0.35f}, {0.575f, 0.675f, 1.3f}, id, 0},
      {{0, -0.05f, -2.1f}, {0.5f, 0.475f, 0.65f}, id, 0},
      {{0, 0.2f, 3.0f}, {0.62f, 2.1f, 0.62f}, glm::quat(0.70710677f, 0.70710677f, 0, 0), 0},
      {{0, 0.42f, -0.45f}, {0.585f, 0.25f, 1.05f}, id, 2},
      {{0, 0.84f, -0.35f}, {5.5f, 0.08f, 0.8f}, id, 0},
      {{1.625f, 0.14f, -0.4f}, {0.04f, 1.2510896f, 0.1f}, glm::quat(0.8693544f, 0, 0, -0.4941892f), 0},
      {{-1.625f, 0.14f, -0.4f}, {0.04f, 1.2510896f, 0.1f}, glm::quat(0.8693544f, 0, 0, 0.4941892f), 0},
      {{0, 0.3f, 4.6f}, {1.7f, 0.04f, 0.45f}, id, 0},
      {{0, 1.0f, 4.75f}, {0.04f, 0.75f, 0.55f}, id, 0},
      {{0, 1.65f, 4.8f}, {0.045f, 0.125f, 0.5f}, id, 1},
      {{0, 0.2f, -2.95f}, {0.17f, 0.2f, 0.17f}, glm::quat(0.70710677f, -0.70710677f, 0, 0), 0},
      {{0, 0.2f, -2.8f}, {1.05f, 0.065f, 0.025f}, id, 3},
      {{0, -0.75f, -2.3f}, {0.04f, 0.3f, 0.04f}, id, 3},
      {{0, -1.1f, -2.3f}, {0.2f, 0.065f, 0.2f}, axle, 3},
      {{0, -0.75f, 0.3f}, {1.3f, 0.03f, 0.075f}, id, 0},
      {{-1.42f, -1.11f, 0.3f}, {0.24f, 0.075f, 0.24f}, axle, 3},
      {{1.42f, -1.11f, 0.3f}, {0.24f, 0.075f, 0.24f}, axle, 3},
  };
  // Starts as four empty handles. The first part seen with a paint fills its slot, and each later
  // part with that paint must hold the same handle, so sharing is tested by identity and not by
  // equal colours.
  std::vector<render::Handle<render::StandardMaterial>> paints(4);
  std::set<const render::Mesh*> meshes;
  for (size_t i = 0; i < 17; ++i) {
    const std::string what = "part " + std::to_string(i + 1);
    const Entity e = parts[i];
    const auto* t = w.get<engine::Transform>(e);
    ASSERT_TRUE(t && w.has<engine::GlobalTransform>(e) && w.has<engine::InheritedVisibility>(e)) << what;
    EXPECT_EQ(*w.get<engine::Visibility>(e), engine::Visibility::Inherited) << what;
    EXPECT_FALSE(w.has<engine::Name>(e)) << what;
    expect_near(t->translation, expected[i].position, 1e-6f, what);
    expect_rotation(t->rotation, expected[i].rotation, what);
    EXPECT_EQ(t->scale, glm::vec3(1.0f)) << what;
    const auto& mesh = w.get<render::Mesh3d>(e)->mesh;
    meshes.insert(mesh.get());
    const auto [lo, hi] = bounds(*mesh);
    // Only the upper corner is compared. It equals the half size as long as the mesh is centred on
    // its own origin, with the rotation held in the Transform and not built into the vertices.
    expect_near(hi, expected[i].half, 1e-5f, what + " size");
    auto& paint = paints[size_t(expected[i].paint)];
    const auto& material = w.get<render::MeshMaterial3d>(e)->material;
    if (!paint) paint = material;
    EXPECT_EQ(material, paint) << what << " shares its paint";
  }
  EXPECT_EQ(meshes.size(), 17u) << "a mesh of its own per part";
  // Four different handles prove that no two paints are the same object, and also that each slot
  // was filled.
  EXPECT_EQ(std::set(paints.begin(), paints.end()).size(), 4u);

  // sRGB colours in linear terms, and roughness.
  struct Paint {
    glm::vec3 linear;
    float roughness;
  };
  // The usual sRGB curve ((c + 0.055) / 1.055)^2.4 leads to these values: 0.9 becomes 0.78741 and
  // 0.08 becomes 0.00719. A colour stored without the conversion would be far outside the 2e-5
  // tolerance.
  const Paint colours[4] = {{{0.78741f, 0.78741f, 0.74841f}, 0.35f},
                            {{0.26327f, 0.00719f, 0.00719f}, 0.4f},
                            {{0.00394f, 0.00598f, 0.01002f}, 0.1f},
                            {{0.00719f, 0.00719f, 0.00854f}, 0.7f}};
  for (int i = 0; i < 4; ++i) {
    expect_near(glm::vec3(paints[size_t(i)]->base_color), colours[i].linear, 2e-5f, "paint " + std::to_string(i));
    EXPECT_EQ(paints[size_t(i)]->base_color.a, 1.0f);
    EXPECT_EQ(paints[size_t(i)]->perceptual_roughness, colours[i].roughness);
    EXPECT_EQ(paints[size_t(i)]->alpha_mode, render::AlphaMode::Opaque);
  }
}

// Loads a generated file through the plugin and checks the result from the outside in: the ready
// event, the tree of nodes, the transforms, the sharing of meshes and materials, then the material
// values and the texture's pixels.
TEST(GltfScene, GeneratedModelBecomesAnEntityTree) {
  InAssetDir dir("gltf-tree");
  dir.write("aircraft/c182/c182.glb", gltf_gen::glb(gltf_gen::cessna_like()));
  engine::App app;
  app.insert_resource(engine::AssetRoot{dir.assets()});
  app.add_plugin(engine::TransformPlugin{});
  app.add_plugin(render::GltfScenePlugin{});
  std::vector<Entity> ready;
  app.world.observe_event(render::kSceneReady, [&](World&, Entity e) { ready.push_back(e); });
  World& w = app.world;
  engine::Transform placed;
  // An offset on the root, so that the check of the elevator's world position below fails if the
  // root's own transform is left out.
  placed.translation = {10, 0, 0};
  const Entity root = w.spawn_with(render::SceneRoot{"aircraft/c182/c182.glb"}, engine::Transform(placed), engine::GlobalTransform{});
  test::update_until_scenes_loaded(app);
  // One more frame after loading has ended, so that a ready event sent again each frame would
  // appear as a second entry in the list.
  app.update();
  ASSERT_EQ(ready, std::vector<Entity>{root}) << "ready once, on the root";
  EXPECT_TRUE(w.has<render::SceneInstance>(root));

  ASSERT_EQ(child_names(w, root), std::vector<std::string>{"c182"});
  const Entity model = children(w, root)[0];
  EXPECT_EQ(child_names(w, model),
            (std::vector<std::string>{"fuselage", "wing", "prop_1_slow", "prop_1_fast", "tail", "steeringwheel",
                                      "steeringwheel.002", "steeringwheel.001", "windshield", "side_windows", "panel",
                                      "wheel.col", "c182_rbf_tag", "interior_lit_dome", "strut"}));
  const Entity tail = find_named(w, root, "tail"), panel = find_named(w, root, "panel");
  EXPECT_EQ(child_names(w, tail), (std::vector<std::string>{"elevator_r", "rudder"}));
  EXPECT_TRUE(primitive_of(w, tail).is_null()) << "a node without a mesh has no primitive";
  const auto panel_children = children(w, panel);
  // The count is asserted first because both elements are read by index afterwards.
  ASSERT_EQ(panel_children.size(), 2u);
  EXPECT_TRUE(w.has<render::Mesh3d>(panel_children[0])) << "primitives come before child nodes";
  EXPECT_EQ(name_of(w, panel_children[1]), "gauges");

  // Transforms from T, R, S and from a matrix.
  const auto* wing = w.get<engine::Transform>(find_named(w, root, "wing"));
  expect_near(wing->translation, {0, 0.85f, -0.3f}, 1e-6f, "wing");
  const auto* t = w.get<engine::Transform>(tail);
  expect_near(t->translation, {0, 0.1f, 4.0f}, 1e-6f, "tail translation");
  // The stretch is uneven on purpose for the checks: with a rotation in the same node, applying
  // scale and rotation in the wrong order would give a different place for the children.
  expect_near(t->scale, {1, 2, 1}, 1e-5f, "tail scale");
  expect_rotation(t->rotation, glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 1, 0)), "tail rotation");
  expect_rotation(w.get<engine::Transform>(find_named(w, root, "strut"))->rotation,
                  glm::angleAxis(glm::radians(-59.23f), glm::vec3(0, 0, 1)), "strut rotation");
  // Placed in the frame it appeared: root, tail and elevator composed.
  const Entity elevator = find_named(w, root, "elevator_r");
  // Scale first, then rotation, then translation. (0.9, -0.4, 0.45) becomes (0.9, -0.8, 0.45),
  // then about (1.004, -0.8, -0.060) after the 30° turn, then (11.004, -0.7, 3.940) in the world.
  // The node c182 adds nothing to the sum, so its own transform has to be the identity.
  const glm::vec3 expected = placed.translation + t->translation + t->rotation * (t->scale * glm::vec3(0.9f, -0.4f, 0.45f));
  expect_near(glm::vec3(w.get<engine::GlobalTransform>(elevator)->matrix[3]), expected, 1e-5f, "elevator in the world");

  // Materials shared per glTF material, meshes per glTF mesh; names kept on the primitives.
  const auto material = [&](const char* node) { return w.get<render::MeshMaterial3d>(primitive_of(w, find_named(w, root, node)))->material; };
  const auto mesh = [&](const char* node) { return w.get<render::Mesh3d>(primitive_of(w, find_named(w, root, node)))->mesh; };
  const auto material_name = [&](const char* node) { return w.get<render::GltfMaterialName>(primitive_of(w, find_named(w, root, node)))->value; };
  // Comparing handles tests for the same object. Two materials with equal values but loaded twice
  // would fail here, and a later change to one would not reach the other.
  EXPECT_EQ(material("fuselage"), material("wing"));
  EXPECT_EQ(material("fuselage"), material("elevator_r"));
  EXPECT_NE(material("fuselage"), material("prop_1_slow"));
  EXPECT_EQ(mesh("steeringwheel"), mesh("steeringwheel.002"));
  EXPECT_NE(mesh("steeringwheel"), mesh("steeringwheel.001"));
  EXPECT_EQ(material_name("windshield"), "generic_glass");
  EXPECT_EQ(material_name("panel"), "Material.026");
  EXPECT_EQ(material_name("gauges"), "gauge_c182t_1");

  struct MaterialCase {
    const char* node;
    render::AlphaMode alpha;
    float cutoff;
    bool double_sided, unlit;
    glm::vec4 base;
    glm::vec3 emissive;
  };
  // The cutoff of 0.5 is glTF's default and is expected on opaque and blended materials too, where
  // it has no effect on the picture. The strut, the masked one, gives a cutoff of its own.
  const MaterialCase cases[] = {
      {"fuselage", render::AlphaMode::Opaque, 0.5f, false, false, {0.8f, 0.8f, 0.78f, 1}, {0, 0, 0}},
      {"windshield", render::AlphaMode::Blend, 0.5f, true, false, {0.6f, 0.7f, 0.8f, 0.3f}, {0, 0, 0}},
      {"interior_lit_dome", render::AlphaMode::Opaque, 0.5f, false, true, {1, 0.9f, 0.6f, 1}, {1, 0.9f, 0.5f}},
      {"strut", render::AlphaMode::Mask, 0.3f, false, false, {1, 1, 1, 1}, {0, 0, 0}},
  };
  for (const MaterialCase& c : cases) {
    const render::StandardMaterial& m = *material(c.node);
    EXPECT_EQ(m.alpha_mode, c.alpha) << c.node;
    EXPECT_FLOAT_EQ(m.alpha_cutoff, c.cutoff) << c.node;
    EXPECT_EQ(m.double_sided, c.double_sided) << c.node;
    EXPECT_EQ(m.unlit, c.unlit) << c.node;
    EXPECT_NEAR(glm::length(m.base_color - c.base), 0.0f, 1e-6f) << c.node;
    expect_near(m.emissive, c.emissive, 1e-6f, c.node);
  }
  const render::StandardMaterial& paint = *material("fuselage");
  EXPECT_FLOAT_EQ(paint.metallic, 0.1f);
  EXPECT_FLOAT_EQ(paint.perceptual_roughness, 0.4f);
  // Asserted because the next line dereferences the handle.
  ASSERT_TRUE(paint.base_color_texture);
  const render::Image& tex = *paint.base_color_texture;
  EXPECT_EQ(tex.width, 4u);
  EXPECT_EQ(tex.height, 2u);
  ASSERT_EQ(tex.mip_count, 3u);
  // The levels lie one after another in a single array: 4 x 2 is 8 pixels, 2 x 1 is 2 and 1 x 1 is
  // 1. That makes 11 pixels of 4 bytes, or 44 bytes, and gives the three levels asserted above.
  ASSERT_EQ(tex.pixels.size(), (8u + 2u + 1u) * 4u);
  EXPECT_EQ(std::vector<uint8_t>(tex.pixels.begin(), tex.pixels.begin() + 8), (std::vector<uint8_t>{255, 0, 0, 255, 255, 255, 255, 255}))
      << "top row first";
  EXPECT_EQ(std::vector<uint8_t>(tex.pixels.end() - 4, tex.pixels.end()), (std::vector<uint8_t>{128, 64, 128, 255}))
      << "the 1 x 1 level averages the whole picture";
  EXPECT_FALSE(tex.sampler.linear);
  EXPECT_TRUE(tex.sampler.clamp_to_edge);
  EXPECT_FALSE(material("prop_1_slow")->base_color_texture);
}

// Goes through the combinations of files, aircraft and the LOD-only switch, and counts which
// visuals are spawned at once, before anything has been loaded.
TEST(AircraftVisuals, ModelFilesDecideTheShapes) {
  using Kind = SelectedAircraft;
  struct Case {
    const char* what;
    Kind kind;
    bool full_file, lod_file, lod_only;
    size_t lod, full, fallback;
    bool warned;
  };
  const Case cases[] = {
      {"Cessna with both files", Kind::C182, true, true, false, 1, 1, 0, false},
      {"Cessna without its LOD file", Kind::C182, true, false, false, 0, 1, 17, false},
      {"Cessna with only the LOD file", Kind::C182, false, true, false, 0, 0, 17, true},
      {"Cessna, LOD only", Kind::C182, true, true, true, 1, 0, 0, false},
      {"Cessna without files, LOD only", Kind::C182, false, false, true, 0, 0, 17, true},
      {"Spitfire, LOD only changes nothing", Kind::Spitfire, true, false, true, 0, 1, 17, false},
      {"Spitfire without its file", Kind::Spitfire, false, false, false, 0, 0, 17, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InAssetDir dir("outcomes");
    // Both aircraft files are written together, so it is the selected kind and not the contents of
    // the folder that must decide which one is used.
    if (c.full_file) {
      dir.write("aircraft/c182/c182.glb", gltf_gen::glb(gltf_gen::cessna_like()));
      dir.write("aircraft/spitfire/spitfire.glb", gltf_gen::glb(gltf_gen::spitfire_like()));
    }
    if (c.lod_file) dir.write("aircraft/c182/c182_lod.glb", gltf_gen::glb(gltf_gen::cessna_lod_like()));
    // The switch has to be in place before the spawn, and is cleared again right after it so that
    // it does not leak into later tests of the same process. The other branch clears a value that
    // came from outside.
    if (c.lod_only) setenv("TORVANE_LOD_ONLY", "", 1);
    else unsetenv("TORVANE_LOD_ONLY");

    VisualApp v;
    v.app.insert_resource(engine::AssetRoot{dir.assets()});
    v.app.world.insert_resource(aircraft_model::FullModelReady{});  // left by an earlier aircraft
    LogCapture log({"torvane::aircraft_model"});
    const Entity aircraft = spawn_aircraft(v.app.world, c.kind);
    unsetenv("TORVANE_LOD_ONLY");
    World& w = v.app.world;
    // Checked before the scenes have loaded: the marker of an earlier aircraft must go at the
    // spawn, or the new aircraft would count as ready while its file is still being read.
    EXPECT_FALSE(w.has_resource<aircraft_model::FullModelReady>());

    const auto lod = v.marked<aircraft_model::AircraftLodScene>(aircraft);
    const auto full = v.marked<aircraft_model::AircraftScene>(aircraft);
    EXPECT_EQ(lod.size(), c.lod);
    EXPECT_EQ(full.size(), c.full);
    EXPECT_EQ(v.marked<aircraft_model::FallbackModel>(aircraft).size(), c.fallback);
    // The sum leaves no room for further children, such as a scene root that carries neither
    // marker.
    EXPECT_EQ(children(w, aircraft).size(), c.lod + c.full + c.fallback);
    const std::string path = c.kind == Kind::C182 ? "aircraft/c182/c182.glb" : "aircraft/spitfire/spitfire.glb";
    EXPECT_EQ(log.count("assets/" + path + " not found, using the simple stand-in model"), c.warned ? 1u : 0u) << log.text();

    // Both scenes sit where the record puts the model.
    const glm::vec3 offset = c.kind == Kind::C182 ? glm::vec3(0, 0, 0.55f) : glm::vec3(0, 0, 1.792f);
    // With w = 0 and y = 1 the Spitfire's rotation is a half turn about Y, which changes the sign
    // of x and z. The Cessna's is the identity.
    const glm::quat turn = c.kind == Kind::C182 ? glm::quat(1, 0, 0, 0) : glm::quat(0, 0, 1, 0);
    const float scale = c.kind == Kind::C182 ? 1.0f : 1.12f;
    for (Entity s : lod) EXPECT_EQ(w.get<render::SceneRoot>(s)->path, "aircraft/c182/c182_lod.glb");
    for (Entity s : full) EXPECT_EQ(w.get<render::SceneRoot>(s)->path, path);
    for (const auto& group : {lod, full}) {
      for (Entity s : group) {
        const auto* t = w.get<engine::Transform>(s);
        expect_near(t->translation, offset, 1e-6f, "scene offset");
        expect_rotation(t->rotation, turn, "scene rotation");
        EXPECT_FLOAT_EQ(t->scale.x, scale);
        EXPECT_EQ(*w.get<engine::Visibility>(s), engine::Visibility::Inherited);
      }
    }
    test::update_until_scenes_loaded(v.app);
    EXPECT_EQ(size_t(v.scenes_ready), c.lod + c.full) << "every scene root is resolved";
  }

  // No app exists here, so the look-up goes by the working directory with its assets folder and
  // not by an AssetRoot resource.
  InAssetDir dir("asset-exists");
  // One byte that is no model at all: the test for existence does not look at the contents, which
  // is why a broken file still gets a scene root.
  dir.write("aircraft/c182/c182.glb", std::string("x"));
  EXPECT_TRUE(aircraft_model::asset_exists("aircraft/c182/c182.glb"));
  EXPECT_TRUE(aircraft_model::asset_exists("aircraft")) << "a directory counts";
  EXPECT_FALSE(aircraft_model::asset_exists("aircraft/spitfire/spitfire.glb"));
}

TEST(AircraftVisuals, BrokenModelFilesKeepTheStandIn) {
  const gltf_gen::ModelDesc spitfire = gltf_gen::spitfire_like();
  const std::vector<uint8_t> good = gltf_gen::glb(spitfire);
  // The accessor asks for three vectors of three 4-byte floats, 36 bytes, from a buffer that holds
  // 12. The rest of the file is well formed, so the size check is what must stop it.
  const std::string accessor_past_buffer = R"({"asset":{"version":"2.0"},
    "buffers":[{"byteLength":12,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAA"}],
    "bufferViews":[{"buffer":0,"byteLength":12}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // empty: a directory in the file's place
    const char* logged;
  };
  const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Each row fails at a different stage, from reading the path to walking the nodes. In the node
  // loop 0 leads to 1 and 1 back to 0, which would never end if the loader followed children
  // without remembering where it had been.
  const Case cases[] = {
      {"not glTF at all", text("hello, not a model"), "cannot load aircraft/spitfire/spitfire.glb"},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), "cannot load"},
      {"accessor past its buffer", text(accessor_past_buffer), "accessor 0 reaches past the end of its buffer"},
      {"node loop", text(R"({"asset":{"version":"2.0"},"nodes":[{"children":[1]},{"children":[0]}],"scenes":[{"nodes":[0]}]})"),
       "reached twice"},
      {"no scene", text(R"({"asset":{"version":"2.0"}})"), "the file has no scene"},
      {"a directory", {}, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InAssetDir dir("broken");
    if (c.bytes.empty()) std::filesystem::create_directories(dir.assets() / "aircraft/spitfire/spitfire.glb");
    else dir.write("aircraft/spitfire/spitfire.glb", c.bytes);
    VisualApp v;
    v.app.insert_resource(engine::AssetRoot{dir.assets()});
    LogCapture log({"torvane::aircraft_model", "torvane::render::gltf"});
    const Entity aircraft = spawn_aircraft(v.app.world, SelectedAircraft::Spitfire);
    test::update_until_scenes_loaded(v.app);
    // A further frame after the failure, so that a loader trying again each frame would log a
    // second "cannot load" and fail the count below.
    v.app.update();
    World& w = v.app.world;
    EXPECT_EQ(v.scenes_ready, 0);
    EXPECT_EQ(v.marked<aircraft_model::FallbackModel>(aircraft).size(), 17u);
    const auto full = v.marked<aircraft_model::AircraftScene>(aircraft);
    ASSERT_EQ(full.size(), 1u) << "the file exists, so the scene was asked for";
    EXPECT_TRUE(w.has<render::SceneLoadFailed>(full[0]));
    EXPECT_TRUE(children(w, full[0]).empty());
    EXPECT_EQ(log.count(c.logged), 1u) << log.text();
    EXPECT_EQ(log.count("cannot load"), 1u) << "reported once, not every frame";
  }
}

TEST(AircraftVisuals, VisualsGoWithTheAircraftOnRespawn) {
  InAssetDir dir("respawn");
  dir.write("aircraft/spitfire/spitfire.glb", gltf_gen::glb(gltf_gen::spitfire_like()));
  // A value from the environment must not choose the first aircraft, since the steps below count
  // on beginning with the Cessna.
  unsetenv("TORVANE_AIRCRAFT");
  engine::App app;
  app.insert_resource(engine::AssetRoot{dir.assets()});
  app.insert_resource(flight::StartPosition{47.26, 11.43, 2000, 90, 50});
  app.add_plugin(engine::TransformPlugin{});
  app.add_plugin(flight::FlightPlugin{});
  app.add_plugin(aircraft_model::AircraftModelPlugin{});
  app.world.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));
  World& w = app.world;
  // The new value is written through a pointer, so the change is announced by hand before the
  // update in which the aircraft is replaced. The query is dereferenced as a single result, so
  // exactly one aircraft must exist after that update.
  const auto select = [&](SelectedAircraft kind) {
    *w.resource<SelectedAircraft>() = kind;
    w.set_resource_changed<SelectedAircraft>();
    app.update();
    return *w.query<flight::Aircraft>().single();
  };

  app.update();
  const Entity cessna = *w.query<flight::Aircraft>().single();
  // Collected before the switch, because once the aircraft is gone the tree can no longer be
  // walked to find out which entities belonged to it.
  const auto cessna_parts = descendants(w, cessna);
  ASSERT_EQ(cessna_parts.size(), 17u);
  w.insert_resource(aircraft_model::FullModelReady{});

  const Entity spitfire = select(SelectedAircraft::Spitfire);
  EXPECT_FALSE(w.alive(cessna));
  for (Entity e : cessna_parts) EXPECT_FALSE(w.alive(e));
  test::update_until_scenes_loaded(app);
  EXPECT_TRUE(w.has_resource<aircraft_model::FullModelReady>()) << "the Spitfire's own";
  const auto spitfire_parts = descendants(w, spitfire);
  EXPECT_EQ(name_of(w, spitfire), "aircraft");
  EXPECT_FALSE(find_named(w, spitfire, "Cube.041_86").is_null());

  // Taken with the Spitfire fully loaded. One aircraft entity replaces the other, so the total may
  // differ only by the Spitfire's descendants going and 17 parts coming; anything left outside the
  // tree would upset the sum.
  const size_t before = w.entity_count();
  const Entity again = select(SelectedAircraft::C182);
  for (Entity e : spitfire_parts) EXPECT_FALSE(w.alive(e)) << "scene nodes go too";
  EXPECT_EQ(descendants(w, again).size(), 17u);
  EXPECT_EQ(w.entity_count(), before - spitfire_parts.size() + 17u);
}
