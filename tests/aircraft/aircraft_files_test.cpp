// The aircraft models we ship: the shapes they are built from, their descriptions, and the files
// themselves (the names the simulator acts on, where the wheels touch, the free view of the cockpit
// screens, and that the committed files are exactly what the descriptions give).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "aircraft/aircraft_model.hpp"
#include "aircraft_desc.hpp"
#include "image_files.hpp"
#include "render/gltf.hpp"
#include "run_program.hpp"
#include "shapes.hpp"

using namespace torvane;
using namespace torvane::gltf_gen;

namespace {

// TORVANE_TEST_DIR must have no trailing slash: parent_path() would then strip just the slash and
// leave the test directory instead of the root that holds assets and tools.
const std::filesystem::path kSource = std::filesystem::path(TORVANE_TEST_DIR).parent_path();

// Six times the volume enclosed, positive when the triangles face outwards.
double signed_volume(const Piece& p) {
  // Each triple product is six times the signed volume of the tetrahedron between a triangle and
  // the coordinate origin. On a closed surface the parts outside the shape cancel, so a box away
  // from the origin still gives its own volume; on an open surface the sum would depend on where
  // the origin lies.
  double v = 0.0;
  for (size_t i = 0; i + 2 < p.indices.size(); i += 3)
    v += glm::dot(glm::dvec3(p.positions[p.indices[i]]),
                  glm::cross(glm::dvec3(p.positions[p.indices[i + 1]]), glm::dvec3(p.positions[p.indices[i + 2]])));
  return v;
}

// Share of triangles whose winding disagrees with their vertex normals.
double disagreeing(const Piece& p) {
  size_t bad = 0, count = 0;
  for (size_t i = 0; i + 2 < p.indices.size(); i += 3, ++count) {
    const uint32_t a = p.indices[i], b = p.indices[i + 1], c = p.indices[i + 2];
    const glm::vec3 face = glm::cross(p.positions[b] - p.positions[a], p.positions[c] - p.positions[a]);
    // Triangles with almost no area have no usable face direction. They are not judged, but the
    // loop header still counts them in the total.
    if (glm::length(face) < 1e-10f) continue;
    if (glm::dot(face, p.normals[a] + p.normals[b] + p.normals[c]) <= 0.0f) ++bad;
  }
  // An empty piece scores 1.0, the worst result, so it fails the checks instead of passing for
  // lack of triangles. With 100 triangles, one bad one gives 0.01 and passes the 0.02 limit, while
  // two fail it.
  return count ? double(bad) / double(count) : 1.0;
}

// Every vertex of a loaded scene in model space, with the node it belongs to.
void each_vertex(const render::GltfScene& s, const std::function<void(const std::string&, glm::vec3)>& fn) {
  // The lambda calls itself, which is why it is held in a std::function and captured by reference.
  // It walks depth first, multiplying the parent's matrix on the left, so a vertex goes through
  // its own node's transform first and the root's last.
  std::function<void(uint32_t, glm::mat4)> visit = [&](uint32_t n, glm::mat4 parent) {
    const render::GltfNode& node = s.nodes[n];
    const glm::mat4 m = parent * node.transform.matrix();
    for (const auto& prim : node.primitives)
      for (const glm::vec3& p : prim.mesh->positions) fn(node.name, glm::vec3(m * glm::vec4(p, 1.0f)));
    for (uint32_t c : node.children) visit(c, m);
  };
  for (uint32_t r : s.roots) visit(r, glm::mat4(1.0f));
}

}  // namespace

TEST(AircraftShapes, ClosedShapesFaceOutwards) {
  std::vector<Section> body = {{-1, 0, 0.4f, 0.3f, 0.5f, 2.5f}, {0, 0.1f, 0.5f, 0.4f, 0.6f, 3.0f}, {2, 0, 0.1f, 0.1f, 0.1f, 2.0f}};
  // The same sections in reverse order: a loft that always wound its triangles one way would turn
  // inside out here and give a negative volume.
  std::vector<Section> backwards(body.rbegin(), body.rend());
  const std::vector<Rib> ribs = {{{0, 0, 0}, 1.5f, 0.02f}, {{4, 0.2f, 0.3f}, 0.8f, -0.02f}};
  const std::vector<Rib> left = {{{0, 0, 0}, 1.5f}, {{-4, 0.2f, 0.3f}, 0.8f}};
  const std::vector<Rib> fin = {{{0, 0, 0}, 1.2f}, {{0, 1.2f, 0.6f}, 0.6f}};
  Piece tyre, hub;
  wheel({1, 2, 3}, 0.3f, 0.12f, 24, tyre, hub);
  struct Case {
    const char* what;
    Piece piece;
    // Whether the surface encloses a volume. The tyre, blades and sheet are checked for winding
    // against their normals alone, since signed_volume has no meaning for them.
    bool closed;
  };
  const Case cases[] = {
      {"loft towards +z", loft(body, {}), true},
      {"loft towards -z", loft(backwards, {}), true},
      {"wing, chord aft", wing(ribs, {}), true},
      {"left wing, chord forward", wing(left, {.chord_sign = -1.0f}), true},
      {"fin", wing(fin, {.vertical = true}), true},
      {"elevator cut from a wing", wing(ribs, {.from = 0.6f}), true},
      {"stabiliser before the cut", wing(ribs, {.to = 0.6f}), true},
      {"flattened strut", tube({0, 0, 0}, {1, -2, 0.3f}, 0.05f, 0.04f, 0.35f, 12), true},
      {"box", box({1, 2, 3}, {0.5f, 0.2f, 0.1f}), true},
      {"ellipsoid", ellipsoid({1, 2, 3}, {0.5f, 0.2f, 0.3f}, 16), true},
      {"tyre", tyre, false},
      {"blades", blades({0, 0, 0}, {}), false},
      {"sheet", sheet({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, 0.1f, 4, 4), false},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.piece.indices.empty()) << c.what;
    EXPECT_EQ(c.piece.normals.size(), c.piece.positions.size()) << c.what;
    EXPECT_LT(disagreeing(c.piece), 0.02) << c.what;
    if (c.closed) {
      EXPECT_GT(signed_volume(c.piece), 0.0) << c.what;
    }
  }
  // An opening in the top of a loft leaves the skin out there and lines it inside.
  std::vector<Section> cabin = body;
  // The opening lies between these two sections. Both lofts compared below use 24 sides, so the
  // lower index count can come only from the skin left out.
  cabin[0].open = cabin[1].open = true;
  Piece inside;
  const Piece open = loft(cabin, {.sides = 24, .open_angle = 0.7f}, &inside);
  EXPECT_LT(open.indices.size(), loft(body, {.sides = 24}).indices.size());
  // This also fails when no lining was made, since disagreeing gives 1.0 for an empty piece; the
  // loop below would pass without checking anything.
  EXPECT_LT(disagreeing(inside), 0.02) << "the lining's winding agrees with its normals";
  for (uint32_t i : inside.indices) {
    // The height 0.05 is midway between the second values, 0 and 0.1, of the two opened sections,
    // so the point approximates the cabin's centre line at the vertex's own z.
    const glm::vec3 axis(0.0f, 0.05f, inside.positions[i].z);
    EXPECT_GT(glm::dot(inside.normals[i], axis - inside.positions[i]), 0.0f) << "the lining faces inwards";
  }
}

TEST(AircraftDescriptions, FaultsNameTheirLine) {
  const std::string head = "material paint color 1 1 1\nnode n\n";
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {head + "box paint 0 0 0 1 1\n", ":3: missing half-size"},
      {head + "box paint 0 0 0 1 1 x\n", ":3: half-size is not a number: x"},
      {head + "box steel 0 0 0 1 1 1\n", ":3: unknown material steel"},
      {head + "cylinder paint\n", ":3: unknown statement cylinder"},
      {head + "box paint 0 0 0 1 1 1 extra\n", ":3: unexpected words from extra"},
      {head + "loft paint\n  section 0 0 1 1 1\nend\n", ":5: a loft needs two sections or more"},
      {head + "wing paint\n  section 0 0 1 1 1\nend\n", ":4: unexpected section in a wing"},
      {"material paint base nothing\n", ":1: unknown picture nothing"},
      {"picture p panel_lines 0\n", ":1: picture panel_lines needs a size from 1 to 4096"},
      {"node a\nnode b parent c\n", ":2: unknown parent c"},
      {"material m\nmaterial m\n", ":2: material m given twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(build_model(c.text, "test.aircraft", false, error)) << c.text;
    EXPECT_EQ(error, std::string("test.aircraft") + c.error) << c.text;
  }
  // Statements marked for one model only, and the nodes below a left-out node.
  const std::string both = head + "box paint 0 0 0 1 1 1\nbox paint 0 0 0 2 2 2 full\nnode inside full\nnode deeper parent inside\n"
                                  "box paint 0 0 0 1 1 1\n";
  std::string error;
  const auto full = build_model(both, "t", false, error), distant = build_model(both, "t", true, error);
  ASSERT_TRUE(full && distant) << error;
  // The full model has n, inside and deeper. The distant one keeps only n: deeper carries no mark
  // itself but goes with its left-out parent.
  EXPECT_EQ(full->nodes.size(), 3u);
  EXPECT_EQ(distant->nodes.size(), 1u);
  // The full model's first mesh has two boxes and the distant one's has one. The last box, under
  // deeper, must vanish as well; if it fell back to n, both would have two and this would fail.
  EXPECT_GT(full->meshes[0].positions.size(), distant->meshes[0].positions.size());
}

TEST(ShippedAircraft, FilesCarryWhatTheSimulatorActsOn) {
  using flight::SelectedAircraft;
  struct Case {
    const char* file;
    SelectedAircraft kind;
    bool lod;
    glm::vec3 main_wheel;  // where a main wheel touches the ground, model space
  };
  const Case cases[] = {
      {"aircraft/c182/c182.glb", SelectedAircraft::C182, false, {1.42f, -1.355f, -0.25f}},
      {"aircraft/c182/c182_lod.glb", SelectedAircraft::C182, true, {1.42f, -1.355f, -0.25f}},
      {"aircraft/spitfire/spitfire.glb", SelectedAircraft::Spitfire, false, {0.80f, -1.6875f, 1.904f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Loads the committed file, not a freshly generated one. The record refers to nodes and
    // materials by name, so renaming one in a description without changing the record shows up
    // here.
    const auto scene = render::load_gltf(kSource / "assets" / c.file);
    ASSERT_TRUE(scene) << scene.error();
    const aircraft_model::AircraftModelSpec& record = aircraft_model::model_spec(c.kind);
    std::set<std::string> nodes, materials(scene->material_names.begin(), scene->material_names.end());
    for (const auto& n : scene->nodes) nodes.insert(n.name);

    for (const auto& part : record.moving_parts) {
      if (c.lod && part.kind != aircraft_model::MovingPartKind::Elevator && part.kind != aircraft_model::MovingPartKind::Rudder &&
          part.kind != aircraft_model::MovingPartKind::Propeller)
        continue;  // the distant model has no cockpit
      EXPECT_TRUE(nodes.count(std::string(part.name))) << part.name;
    }
    EXPECT_TRUE(materials.count(std::string(record.windscreen_material)));
    if (!c.lod) {
      for (auto m : record.glass_materials) EXPECT_TRUE(materials.count(std::string(m))) << m;
      for (auto m : record.keep_blend_materials) EXPECT_TRUE(materials.count(std::string(m))) << m;
      if (record.unlit_material) EXPECT_TRUE(materials.count(std::string(*record.unlit_material)));
      // An entry may match the start or the end of a node name, so a single match is enough and
      // the full name need not be equal.
      for (auto h : record.hidden_nodes)
        EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const std::string& n) { return n.starts_with(h) || n.ends_with(h); }))
            << h;
      EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const std::string& n) { return n.starts_with("interior_lit"); }));
    }

    // The lowest point of the gear is where the flight model's wheel touches the ground.
    float lowest = 1e9f;
    each_vertex(*scene, [&](const std::string& node, glm::vec3 p) {
      if (node.ends_with(".col")) return;
      // Taking the absolute x covers both sides. For the C182 the window spans |x| from 1.32 to
      // 1.52 and z from -0.55 to 0.05, which leaves out the rest of the airframe beyond it; the
      // lower of the two sides is measured.
      if (std::abs(std::abs(p.x) - c.main_wheel.x) < 0.1f && std::abs(p.z - c.main_wheel.z) < 0.3f) lowest = std::min(lowest, p.y);
    });
    EXPECT_NEAR(lowest, c.main_wheel.y, 0.01f);

    // Nothing in front of the cockpit screens: the space 1 cm before each panel quad stays free.
    if (c.kind == SelectedAircraft::C182 && !c.lod) {
      size_t in_the_way = 0;
      each_vertex(*scene, [&](const std::string& node, glm::vec3 p) {
        if (node.ends_with(".col")) return;
        for (const auto [x0, x1] : {std::pair{-0.37f, -0.147f}, std::pair{0.008f, 0.23f}}) {
          // The screens lean: y = 0.244 gives 0 and z = -1.1995, y = 0.418 gives 1 and z =
          // -1.1795. Halfway up, at y = 0.331, the plane is at z = -1.1895.
          const float along = (p.y - 0.244f) / 0.174f;  // 0 at the lower edge, 1 at the upper edge
          const float plane_z = -1.1995f + 0.02f * along;
          // The small margins leave out frames that touch the screen's edges and the vertices of
          // the quad itself. At half height a vertex at z = -1.185 counts as in the way, while one
          // at -1.170 is beyond the centimetre.
          if (p.x > x0 + 1e-3f && p.x < x1 - 1e-3f && along > 0.01f && along < 0.99f && p.z > plane_z + 1e-4f && p.z < plane_z + 0.01f)
            ++in_the_way;
        }
      });
      EXPECT_EQ(in_the_way, 0u);
    }
  }
}

TEST(ShippedAircraft, CommittedFilesAreWhatTheDescriptionsGive) {
  const auto dir = test::fresh_dir("shipped-models");
  std::string error;
  // The comparison is byte for byte, so the generator must give the same output on every run, and
  // a change to it needs the assets built again even when no description changed. A failure here
  // returns at once and leaves the directory behind.
  ASSERT_TRUE(write_shipped_models(kSource / "tools/gltf_gen/models", dir, error)) << error;
  for (const char* file : {"aircraft/c182/c182.glb", "aircraft/c182/c182_lod.glb", "aircraft/spitfire/spitfire.glb"}) {
    const auto made = test::read_file(dir / file), committed = test::read_file(kSource / "assets" / file);
    // Without this, two files that both read as empty would compare equal.
    EXPECT_FALSE(made.empty()) << file;
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(made == committed) << file << " differs from its description: run `ninja -C build aircraft_models`";
  }
  std::filesystem::remove_all(dir);
}
