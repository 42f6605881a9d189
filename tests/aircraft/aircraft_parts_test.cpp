// A loaded aircraft model prepared by its names, its parts moving with the controls, and the switches
// for level of detail, the stand-in, night lamps and cockpit glass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "engine/assets.hpp"
#include "engine/time.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "gltf_gen.hpp"
#include "log_capture.hpp"
#include "render/gltf.hpp"
#include "render/material_extension.hpp"
#include "render/window.hpp"
#include "run_program.hpp"
#include "scene_loads.hpp"
#include "views/camera.hpp"
#include "world/geo.hpp"

using namespace torvane;
using namespace torvane::aircraft_model;
using engine::Entity;
using engine::World;
using flight::SelectedAircraft;

namespace {

constexpr float kPi = 3.14159265f;

// An app with the aircraft visuals, model files written from the given descriptions, and one aircraft.
struct PreparedApp {
  std::filesystem::path dir;
  engine::App app;
  Entity aircraft;
  // Members are initialised before the constructor's body runs, so the capture is already
  // listening when the aircraft is spawned and its models are prepared.
  test::LogCapture log{{"torvane::aircraft_model"}};

  // The order matters: files are written first, the plugins are added next, and the aircraft is
  // spawned last, because the spawn looks for the files. When the constructor returns, loading has
  // ended and the ready handlers have run, so tests start from a prepared model.
  PreparedApp(SelectedAircraft kind, const gltf_gen::ModelDesc& full, const gltf_gen::ModelDesc* lod = nullptr)
      : dir(test::fresh_dir("prepared")) {
    const bool cessna = kind == SelectedAircraft::C182;
    write(cessna ? "aircraft/c182/c182.glb" : "aircraft/spitfire/spitfire.glb", full);
    if (lod) write("aircraft/c182/c182_lod.glb", *lod);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the presence test looks below the working directory
    app.insert_resource(engine::AssetRoot{dir / "assets"});
    // A fixed step of 16,666,667 ns, about 1/60 s, makes the propeller's speed after a given
    // number of frames the same on any machine.
    app.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));
    app.add_plugin(engine::TransformPlugin{});
    app.add_plugin(aircraft_model::AircraftModelPlugin{});
    flight::Aircraft a;
    a.kind = kind;
    aircraft = app.world.spawn_with(std::move(a), engine::Transform{}, engine::GlobalTransform{},
                                    engine::Visibility::Inherited, engine::InheritedVisibility{});
    test::update_until_scenes_loaded(app);
    // Put back once the files have been found and loaded, so that the rest of the test and the
    // tests after it do not run inside a directory that is about to be deleted.
    std::filesystem::current_path(previous);
  }
  ~PreparedApp() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void write(const std::string& rel, const gltf_gen::ModelDesc& d) {
    std::filesystem::create_directories((dir / "assets" / rel).parent_path());
    const auto bytes = gltf_gen::glb(d);
    std::ofstream(dir / "assets" / rel, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  World& world() { return app.world; }
  // Searches the whole world and not one scene. With a LOD file, prop_1_slow occurs in both scenes
  // and the first one in query order is returned, so such a name does not say which scene it came
  // from.
  Entity named(const std::string& name) {
    for (Entity e : world().query<engine::Name>().entities())
      if (world().get<engine::Name>(e)->value == name) return e;
    return Entity::null();
  }
  // The Children component is read without a test, so the node must exist and have at least one
  // child. A node whose children are all other nodes gives the null entity.
  Entity primitive(const std::string& node) {
    for (Entity c : world().get<engine::Children>(named(node))->entities)
      if (world().has<render::Mesh3d>(c)) return c;
    return Entity::null();
  }
  // Gives the object behind the primitive's current handle, not a copy. It fails on a primitive
  // that wears an extended material at that moment, because the ordinary material component is
  // then taken off.
  render::StandardMaterial& material(const std::string& node) {
    return *world().get<render::MeshMaterial3d>(primitive(node))->material;
  }
  engine::Visibility visibility(Entity e) { return *world().get<engine::Visibility>(e); }
  flight::Aircraft& plane() { return *world().get<flight::Aircraft>(aircraft); }
};

void expect_near(glm::vec3 a, glm::vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(glm::length(a - b), 0.0f, tol) << what << ": (" << a.x << ", " << a.y << ", " << a.z << ")";
}

// Writes the position into the GlobalTransform as well as the Transform. World transforms are
// propagated late in the frame, so without this the first update would see the camera at the
// origin.
Entity spawn_camera(World& w, camera::CameraMode mode, glm::vec3 at) {
  camera::SimCamera cam;
  cam.mode = mode;
  engine::GlobalTransform g;
  g.matrix[3] = glm::vec4(at, 1.0f);
  return w.spawn_with(std::move(cam), engine::Transform{at}, g);
}

}  // namespace

// Loads the Cessna with both its files and checks what the ready handlers made of each named node
// and material. Two scenes are prepared, so counts over the world cover both of them.
TEST(SceneReady, CessnaModelIsPreparedByItsNames) {
  const gltf_gen::ModelDesc lod = gltf_gen::cessna_lod_like();
  PreparedApp p(SelectedAircraft::C182, gltf_gen::cessna_like(), &lod);
  World& w = p.world();

  EXPECT_TRUE(w.query<FallbackModel>().entities().empty()) << "both files: no stand-in";
  EXPECT_TRUE(w.has_resource<FullModelReady>());
  EXPECT_EQ(p.log.count("aircraft model ready, moving parts: [\"prop_1_slow\", \"steeringwheel\", \"steeringwheel.002\", "
                        "\"steeringwheel.001\", \"elevator_r\", \"rudder\"], 2 glass primitives"),
            1u)
      << p.log.text();
  EXPECT_EQ(p.log.count("aircraft LOD ready, moving parts: [\"prop_1_slow\"], 1 glass primitives"), 1u) << p.log.text();

  // Materials: blended ones become masked unless glass or kept; the unlit one even though kept.
  struct MaterialCase {
    const char* node;
    render::AlphaMode alpha;
    float depth_bias;
    bool unlit;
  };
  // The expected state after preparation, not the state in the file: prop_1_fast was blended and
  // ends up masked, while windshield is glass and keeps its blending, which it needs to be seen
  // through.
  const MaterialCase materials[] = {
      {"prop_1_fast", render::AlphaMode::Mask, 8.0f, false},   // "prop_blur", blended
      {"panel", render::AlphaMode::Blend, 16.0f, true},        // "Material.026"
      {"gauges", render::AlphaMode::Blend, 0.0f, false},       // "gauge_c182t_1", kept
      {"windshield", render::AlphaMode::Blend, 0.0f, false},   // glass
      {"strut", render::AlphaMode::Mask, 0.0f, false},         // masked as loaded
  };
  for (const auto& c : materials) {
    const render::StandardMaterial& m = p.material(c.node);
    EXPECT_EQ(m.alpha_mode, c.alpha) << c.node;
    EXPECT_EQ(m.depth_bias, c.depth_bias) << c.node;
    EXPECT_EQ(m.unlit, c.unlit) << c.node;
  }
  EXPECT_FLOAT_EQ(p.material("prop_1_fast").alpha_cutoff, 0.5f);

  // Glass, and one windscreen material made from the first windscreen primitive's.
  const auto* handle = w.resource<cockpit_fx::WindscreenHandle>();
  ASSERT_TRUE(handle && handle->material);
  // Either scene may finish loading first, so the test accepts the full model and the LOD scene as
  // the source of the one windscreen material.
  EXPECT_TRUE(w.has<AircraftScene>(handle->entity) || w.has<AircraftLodScene>(handle->entity));
  EXPECT_EQ(handle->material->fragment_shader, "windscreen");
  // The loaded windscreen has an alpha of 0.3, and the dirty version keeps 0.12 of it: 0.3 x 0.12
  // = 0.036.
  EXPECT_NEAR(handle->material->base.base_color.a, 0.3f * 0.12f, 1e-6f);
  EXPECT_EQ(handle->material->base.reflectance, 0.1f);
  EXPECT_TRUE(handle->material->base.double_sided);
  // Two glass primitives in the full model and one in the LOD scene, as in the two log messages
  // above.
  EXPECT_EQ(w.query<Glass>().count(), 3u);
  const Glass* windshield = w.get<Glass>(p.primitive("windshield"));
  ASSERT_TRUE(windshield);
  EXPECT_TRUE(windshield->is_windscreen);
  // The loaded material is remembered by handle, so that it can be put back after the windscreen
  // has worn another one.
  EXPECT_EQ(windshield->loaded_material.get(), &p.material("windshield"));
  EXPECT_FALSE(w.get<Glass>(p.primitive("side_windows"))->is_windscreen);
  EXPECT_TRUE(w.has<render::NotShadowCaster>(p.primitive("side_windows")));

  // Hidden by name; the lamp hidden until night.
  for (const char* node : {"wheel.col", "c182_rbf_tag", "prop_1_fast"}) EXPECT_EQ(p.visibility(p.named(node)), engine::Visibility::Hidden) << node;
  EXPECT_TRUE(w.has<NightLit>(p.named("interior_lit_dome")));
  EXPECT_EQ(p.visibility(p.named("interior_lit_dome")), engine::Visibility::Hidden);
  EXPECT_EQ(p.visibility(p.named("fuselage")), engine::Visibility::Inherited);

  // Moving parts: pivot and axis brought into the parent's space. The elevator hangs below "tail"
  // (turned 30 degrees, stretched twice in y), whose frame must map them back to the record's values.
  const Entity elevator = p.named("elevator_r");
  const MovingPart* part = w.get<MovingPart>(elevator);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->kind, MovingPartKind::Elevator);
  // The way from the tail's space to the root's, parent on the left. The elevator's pivot (0,
  // -0.3, 4.3) lies (0, -0.4, 0.3) from the tail's origin; undoing the 30° turn and the stretch
  // stores it as about (-0.15, -0.2, 0.26), and this matrix has to bring it back.
  const glm::mat4 model_from_tail = w.get<engine::Transform>(p.named("c182"))->matrix() * w.get<engine::Transform>(p.named("tail"))->matrix();
  expect_near(glm::vec3(model_from_tail * glm::vec4(part->pivot, 1.0f)), {0, -0.3f, 4.3f}, 1e-5f, "elevator pivot");
  // The axis is normalised before the comparison since only its direction counts. The slide below
  // is not: its length is a distance, so the stretch of the parent must be cancelled exactly.
  expect_near(glm::normalize(glm::mat3(model_from_tail) * part->axis), {1, 0, 0}, 1e-5f, "elevator axis");
  expect_near(glm::mat3(model_from_tail) * part->slide, {0, 0, 1}, 1e-5f, "slide along the model's +Z");
  // The rest pose is the node's own transform, and with the controls untouched the part still
  // stands in it. Poses are worked out from rest each time, so errors do not build up from frame
  // to frame.
  EXPECT_EQ(part->rest, *w.get<engine::Transform>(elevator));

  // A propeller disc on each scene's hub.
  const auto discs = w.query<PropDisc>().entities();
  ASSERT_EQ(discs.size(), 2u);
  for (Entity d : discs) {
    // The place is relative to the scene root, which carries the model's offset itself, so both
    // scenes have the same value.
    expect_near(w.get<engine::Transform>(d)->translation, {0, 0.204f, -3.02f}, 1e-6f, "disc");
    EXPECT_TRUE(w.has<render::NotShadowCaster>(d));
    const auto ext = render::read_extension<cockpit_fx::PropDiscExt>(*w.get<PropDisc>(d)->material);
    EXPECT_EQ(ext.geom, glm::vec4(1.12f, 0.16f, 2.0f, 3.0f));
  }
}

// Checks how preparation copes with models that lack something: a part without a mesh is left out
// of the moving parts, and without a windscreen material no windscreen resource is made. The other
// parts must still be prepared.
TEST(SceneReady, SpitfireAndIncompleteModels) {
  struct Case {
    const char* what;
    SelectedAircraft kind;
    gltf_gen::ModelDesc model;
    const char* logged;
    bool windscreen;
  };
  gltf_gen::ModelDesc no_rudder_mesh = gltf_gen::cessna_like();
  // Without its box the node is still in the tree under its name, but has no primitive. The
  // expected message lists the other five parts and no rudder.
  for (auto& n : no_rudder_mesh.nodes)
    if (n.name == "rudder") n.box.reset();
  gltf_gen::ModelDesc no_windscreen = gltf_gen::spitfire_like();
  // The new name still contains "glass", yet no glass primitive is expected: the match is on
  // particular names and not on that word. The index relies on the order of the materials in the
  // generated model.
  no_windscreen.materials[2].name = "canopy_glass";
  const Case cases[] = {
      {"Spitfire", SelectedAircraft::Spitfire, gltf_gen::spitfire_like(),
       "aircraft model ready, moving parts: [\"Cube.041_86\", \"Plane.005_103\", \"Plane.006_104\", \"Plane.009_121\", "
       "\"Plane.003_118\", \"Plane.007_119\"], 1 glass primitives",
       true},
      {"Cessna whose rudder has no mesh", SelectedAircraft::C182, no_rudder_mesh,
       "moving parts: [\"prop_1_slow\", \"steeringwheel\", \"steeringwheel.002\", \"steeringwheel.001\", \"elevator_r\"]",
       true},
      {"Spitfire without a glass material of the windscreen's name", SelectedAircraft::Spitfire, no_windscreen,
       "0 glass primitives", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreparedApp p(c.kind, c.model);
    EXPECT_EQ(p.log.count(c.logged), 1u) << p.log.text();
    EXPECT_EQ(p.world().has_resource<cockpit_fx::WindscreenHandle>(), c.windscreen);
    EXPECT_TRUE(p.world().query<FallbackModel>().entities().empty()) << "the stand-in goes when the scene is ready";
    if (c.kind == SelectedAircraft::Spitfire) {
      for (const char* n : {"fuselage", "wing", "canopy"}) EXPECT_EQ(p.visibility(p.named(n)), engine::Visibility::Inherited);
    }
  }
}

// Tests the pure functions behind the propeller without any world: the speed aimed at, the
// approach to it, the angle as a camera would film it, and the blurred disc.
TEST(PartAnimation, PropellerSpeedFollowsThrottleAndAirspeed) {
  using K = SelectedAircraft;
  struct Case {
    K kind;
    double throttle, airspeed;
    float rpm, omega;  // rad/s of the propeller
  };
  // The rows at rest fit 700 rpm plus 2000 times the throttle, so 0.5 gives 1700. Rpm becomes
  // rad/s by 2π/60: 1700 x 0.10472 = 178.0. The Spitfire's 2850 rpm would be 298.5 rad/s at the
  // engine, and its gear leaves about 0.477 of that for the propeller.
  const Case cases[] = {
      {K::C182, 0.0, 15.0, 0.0f, 0.0f},                 // closed throttle, slow: no drive at all
      {K::C182, 0.0001, 0.0, 700.2f, 73.3f},            // any throttle: at least idle
      {K::C182, 0.0, 40.0, 1260.0f, 131.9f},            // windmilling in a glide
      {K::C182, 1.0, 60.0, 2350.0f, 246.1f},            // capped
      {K::Spitfire, 1.0, 60.0, 2850.0f, 142.4f},        // geared down
      {K::C182, 0.5, 0.0, 1700.0f, 178.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(engine_rpm(c.kind, c.throttle, c.airspeed), c.rpm, 0.5f) << c.throttle << " " << c.airspeed;
    EXPECT_NEAR(propeller_target(c.kind, c.throttle, c.airspeed), c.omega, 0.05f) << c.throttle << " " << c.airspeed;
  }

  // Spin-up at 60 rad/s², run-down at 25 rad/s², angles kept in [0, 2π).
  PropSpin spin;
  int frames = 0;
  // Each frame adds 60/60 = 1 rad/s, so 246 rad/s take about 246 frames or 4.1 s. The frame limit
  // ends the loop if the speed never gets there, and the check below then fails instead of the
  // test hanging.
  for (; spin.omega < 246.0f && frames < 1000; ++frames) step_propeller(spin, 246.1f, 1.0f / 60.0f);
  EXPECT_NEAR(frames / 60.0f, 4.1f, 0.02f);
  // Slowing takes 25/60 = 0.417 rad/s off in each frame: 246 / 0.417 is just over 590, so the
  // 591st frame reaches zero, after 9.85 s.
  for (frames = 0; spin.omega > 0.0f && frames < 2000; ++frames) step_propeller(spin, 0.0f, 1.0f / 60.0f);
  EXPECT_NEAR(frames / 60.0f, 9.85f, 0.03f);
  EXPECT_GE(spin.angle, 0.0f);
  EXPECT_LT(spin.angle, 2.0f * kPi);

  // On film, 20 turns a second stand still; a little more creeps forwards, a little less backwards.
  for (float omega : {40.0f * kPi, 40.0f * kPi + 1.0f, 40.0f * kPi - 1.0f}) {
    PropSpin s{omega, 0.0f, 1.0f};
    step_propeller(s, omega, 0.1f);
    // Brings the difference into the range -π to π, so a filmed angle that wrapped round a full
    // turn still reads as the small step it was.
    const float moved = std::remainder(s.filmed_angle - 1.0f, 2.0f * kPi);
    EXPECT_NEAR(moved, (omega - 40.0f * kPi) * 0.1f, 1e-3f) << omega;
  }

  // The disc: blurring from 4 to 8 rad/s; the eye's smear capped at a turn; the camera's shutter.
  EXPECT_EQ(propeller_blur(4.0f), 0.0f);
  // Halfway between the two limits: (6 - 4) / (8 - 4) = 0.5. Above 8 rad/s the value stays at 1.
  EXPECT_EQ(propeller_blur(6.0f), 0.5f);
  EXPECT_EQ(propeller_blur(9.0f), 1.0f);
  const PropSpin fast{200.0f, 1.0f, 2.0f};
  const glm::vec4 eye = disc_blade(fast, false), filmed = disc_blade(fast, true);
  // The eye sees the true angle, 1.0, and the camera the filmed one, 2.0, each with a quarter turn
  // added. For the camera, 0.4 rad is what 200 rad/s turns in 2 ms, and 200/60 = 3.33 rad is the
  // turn within one frame at 60 Hz.
  EXPECT_NEAR(glm::length(eye - glm::vec4(1.0f + kPi / 2, 2.0f * kPi, 0.0f, 1.0f)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::length(filmed - glm::vec4(2.0f + kPi / 2, 0.4f, 200.0f / 60.0f, 0.85f)), 0.0f, 1e-5f);
}

TEST(PartAnimation, PartsTurnAboutTheirPivotsWithTheControls) {
  flight::FlightControls c;
  c.elevator = 1.0;
  c.trim = 0.5;
  c.rudder = -0.5;
  c.aileron = 2.0;  // not clamped
  const float deg = kPi / 180.0f;
  struct Case {
    MovingPartKind kind;
    float angle, slide;
  };
  // Elevator and trim add up to 1.5 and are held at 1, which gives the full 25°. Half a rudder
  // gives 10°, so full rudder would be 20°. The aileron's 2.0 passes through unlimited at 45° per
  // unit. The propeller simply takes the angle handed in.
  const Case cases[] = {
      {MovingPartKind::Propeller, 1.5f, 0.0f},
      {MovingPartKind::Elevator, -25.0f * deg, 0.0f},  // elevator and trim clamped together
      {MovingPartKind::Rudder, -10.0f * deg, 0.0f},
      {MovingPartKind::YokeRoll, -90.0f * deg, 0.08f},
      {MovingPartKind::YokePush, 0.0f, 0.08f},
  };
  for (const Case& k : cases) {
    const PartPose pose = part_pose(k.kind, c, 1.5f);
    EXPECT_NEAR(pose.angle, k.angle, 1e-6f) << int(k.kind);
    EXPECT_NEAR(pose.slide, k.slide, 1e-6f) << int(k.kind);
  }

  // A hinge line through (0, 0, 1) along X: a point 1 m behind it swings up by a quarter turn back.
  MovingPart part;
  part.rest.translation = {2.0f, 0.0f, 2.0f};
  part.rest.scale = glm::vec3(3.0f);
  part.pivot = {0.0f, 0.0f, 1.0f};
  part.axis = {1.0f, 0.0f, 0.0f};
  part.slide = {0.0f, 0.0f, 2.0f};
  const engine::Transform t = posed_transform(part, {-kPi / 2.0f, 0.25f});
  expect_near(t.translation, {2.0f, 1.0f, 1.5f}, 1e-5f, "turned about the pivot, then slid");
  expect_near(t.rotation * glm::vec3(0, 0, 1), {0, 1, 0}, 1e-5f, "turned");
  EXPECT_EQ(t.scale, glm::vec3(3.0f)) << "scale kept";
}

// Runs the animation in a real app: controls set on the aircraft have to reach the nodes'
// transforms, the blades' visibility and the disc's material. No flight plugin is added, so the
// controls stay as they are set here.
TEST(PartAnimation, AnimatedModelFollowsTheAircraft) {
  PreparedApp p(SelectedAircraft::C182, gltf_gen::cessna_like());
  World& w = p.world();
  p.plane().controls.throttle = 1.0;
  p.plane().controls.elevator = 1.0;
  p.plane().controls.rudder = 1.0;
  const Entity elevator = p.named("elevator_r"), rudder = p.named("rudder"), prop = p.named("prop_1_slow");
  // Copied before the first update, since the node's own transform is overwritten when the part is
  // posed.
  const engine::Transform elevator_rest = w.get<MovingPart>(elevator)->rest;

  // After one frame the propeller turns at 1 rad/s, below the 4 rad/s where blurring begins, so
  // the blades must still be drawn.
  p.app.update();
  const engine::Transform* t = w.get<engine::Transform>(elevator);
  EXPECT_NE(t->rotation, elevator_rest.rotation) << "deflected";
  EXPECT_EQ(p.visibility(prop), engine::Visibility::Inherited) << "blades seen while slow";
  // Right rudder: the rudder's trailing edge (aft, +Z of the model) goes to the right (+X).
  const glm::mat4 model_from_rudder = w.get<engine::GlobalTransform>(rudder)->matrix;
  // Takes two points 0.3 in front of and behind the rudder's middle to the world and compares
  // their x. This tests the direction of the turn through the whole chain of parents, where a
  // flipped axis would give the opposite sign.
  EXPECT_GT((model_from_rudder * glm::vec4(0, 0, 0.3f, 1)).x - (model_from_rudder * glm::vec4(0, 0, -0.3f, 1)).x, 0.0f);

  for (int i = 0; i < 30; ++i) p.app.update();
  EXPECT_EQ(p.visibility(prop), engine::Visibility::Hidden) << "blurred into the disc";
  const auto& spin = *w.resource<PropSpin>();
  // 31 frames at 1 rad/s each. That is far below the full-throttle target, so the limit on
  // acceleration alone decides the speed, and it is above 8 rad/s, where the blur is complete.
  EXPECT_NEAR(spin.omega, 31.0f * 60.0f / 60.0f, 0.01f) << "spun up at 60 rad/s² for 31 frames";
  for (Entity d : w.query<PropDisc>().entities()) {
    const auto ext = render::read_extension<cockpit_fx::PropDiscExt>(*w.get<PropDisc>(d)->material);
    // Compared exactly, so the disc must have been updated after the propeller in the same frame;
    // one frame late would show the blade of the previous angle.
    EXPECT_EQ(ext.blade, disc_blade(spin, true)) << "filmed by default";
  }

  // Two aircraft: nothing moves.
  const glm::quat held = w.get<engine::Transform>(elevator)->rotation;
  flight::Aircraft second;
  w.spawn_with(std::move(second));
  // Full deflection the other way, so the elevator would visibly turn if it still followed its
  // aircraft. With two aircraft there is no single one to take the controls from.
  p.plane().controls.elevator = -1.0;
  p.app.update();
  EXPECT_EQ(w.get<engine::Transform>(elevator)->rotation, held);
}

// First the pure decisions, then the same decisions seen in a running app: which scene is shown at
// a distance, and whether the lamp is lit at an hour.
TEST(ModelSwitches, LevelOfDetailStandInAndLamps) {
  // The first argument says whether the far model is shown already. It comes on at about 130 m and
  // goes off at about 110 m, and the gap keeps an aircraft near one limit from flickering between
  // the two.
  EXPECT_FALSE(lod_far(false, 129.0f));
  EXPECT_TRUE(lod_far(false, 131.0f));
  EXPECT_TRUE(lod_far(true, 111.0f));
  EXPECT_FALSE(lod_far(true, 109.0f));

  // Default start near 47 N at 13 h on day 172: daylight; 23 h: lamps.
  const glm::dvec3 start = flight::state_from_start(flight::StartPosition{47.2602, 11.43, 2000.0, 262.0, 50.0}).position;
  EXPECT_FALSE(lamps_lit(start, {13.0, 172.0}));
  EXPECT_TRUE(lamps_lit(start, {23.0, 172.0}));

  const gltf_gen::ModelDesc lod = gltf_gen::cessna_lod_like();
  PreparedApp p(SelectedAircraft::C182, gltf_gen::cessna_like(), &lod);
  World& w = p.world();
  const Entity full = *w.query<AircraftScene>().single(), lod_scene = *w.query<AircraftLodScene>().single();
  const Entity cam = spawn_camera(w, camera::CameraMode::Chase, {0, 0, 50});
  // Moves the camera along z and reports both scenes. Two updates are needed, because in the first
  // one the switch still measures with the camera's old world position.
  const auto distance = [&](float d) {
    w.insert(cam, engine::Transform{{0, 0, d}});
    p.app.update();  // world transforms are propagated after the switch has looked at them
    p.app.update();
    return std::pair{p.visibility(full), p.visibility(lod_scene)};
  };
  using V = engine::Visibility;
  // The four calls depend on their order, as each starts from the state the last one left: 120 m
  // gives the LOD scene here only because 140 m came before it.
  EXPECT_EQ(distance(50.0f), std::pair(V::Inherited, V::Hidden));
  EXPECT_EQ(distance(140.0f), std::pair(V::Hidden, V::Inherited));
  EXPECT_EQ(distance(120.0f), std::pair(V::Hidden, V::Inherited)) << "back only within 110 m";
  EXPECT_EQ(distance(100.0f), std::pair(V::Inherited, V::Hidden));

  const Entity lamp = p.named("interior_lit_dome");
  // The lamps depend on where the aircraft is as well as on the time, so it is put at the place
  // for which lamps_lit was checked above.
  p.plane().state.position = start;
  w.insert_resource(sky::SunTime{23.0, 172.0});
  p.app.update();
  EXPECT_EQ(p.visibility(lamp), V::Inherited);
  w.insert_resource(sky::SunTime{13.0, 172.0});
  p.app.update();
  EXPECT_EQ(p.visibility(lamp), V::Hidden);

  // A model without a level-of-detail scene keeps its full model at any distance.
  PreparedApp spitfire(SelectedAircraft::Spitfire, gltf_gen::spitfire_like());
  // 500 m is well past the limit, so the switch would hide the full model if it did not first ask
  // for a LOD scene to show in its place.
  spawn_camera(spitfire.world(), camera::CameraMode::Chase, {0, 0, 500});
  spitfire.app.update();
  EXPECT_EQ(spitfire.visibility(*spitfire.world().query<AircraftScene>().single()), V::Inherited);
}

TEST(ModelSwitches, StandInHiddenInTheCockpit) {
  const auto dir = test::fresh_dir("stand-in-cockpit");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  engine::App app;
  app.add_plugin(engine::TransformPlugin{});
  app.add_plugin(AircraftModelPlugin{});
  flight::Aircraft a;
  app.world.spawn_with(std::move(a), engine::Transform{}, engine::GlobalTransform{});
  // The files are looked for during the spawn, so the old working directory can come back before
  // the first update.
  std::filesystem::current_path(previous);
  const Entity cam = spawn_camera(app.world, camera::CameraMode::Cockpit, {});
  app.update();
  const auto parts = app.world.query<FallbackModel>().entities();
  ASSERT_EQ(parts.size(), 17u);
  for (Entity e : parts) EXPECT_EQ(*app.world.get<engine::Visibility>(e), engine::Visibility::Hidden);
  app.world.get<camera::SimCamera>(cam)->mode = camera::CameraMode::Chase;
  app.update();
  // The parts go back to Inherited and not to a forced Visible, so that hiding the aircraft itself
  // would still hide them.
  for (Entity e : parts) EXPECT_EQ(*app.world.get<engine::Visibility>(e), engine::Visibility::Inherited);
}

// Steps through the glass modes with the key and checks two primitives, because the windscreen and
// the other windows are treated differently. The mode starts at Realistic, so the first press
// leads to Hidden.
TEST(ModelSwitches, GCyclesTheCockpitGlass) {
  PreparedApp p(SelectedAircraft::C182, gltf_gen::cessna_like());
  World& w = p.world();
  const Entity cam = spawn_camera(w, camera::CameraMode::Chase, {0, 0, 20});
  const Entity windshield = p.primitive("windshield"), side = p.primitive("side_windows");
  using V = engine::Visibility;
  struct Look {
    bool extended;
    V visibility;
    bool operator==(const Look&) const = default;
  };
  // One frame, with G pressed in it or not; then how the windscreen and a side window are drawn.
  const auto frame = [&](bool g) {
    // The keys are cleared before and after the update, so one call is one press and a key left
    // over from an earlier call cannot advance the mode twice.
    auto& keys = w.init_resource<render::KeyboardInput>();
    keys.pressed.reset();
    if (g) keys.pressed.set(SDL_SCANCODE_G);
    p.app.update();
    keys.pressed.reset();
    std::pair<Look, Look> out;
    for (auto [e, look] : {std::pair{windshield, &out.first}, std::pair{side, &out.second}}) {
      *look = {w.has<render::ExtendedMaterial3d>(e), p.visibility(e)};
      // True only if exactly one of the two material components is present. Both would draw the
      // glass twice, and none would leave it without a material.
      EXPECT_NE(look->extended, w.has<render::MeshMaterial3d>(e)) << "one material at a time";
    }
    return out;
  };
  // The looks that can occur: the material from the file, the windscreen's extended material, and
  // not drawn. The hidden look is not extended, so the windscreen has to get its ordinary material
  // back before it is hidden.
  const Look loaded{false, V::Inherited}, dirty{true, V::Inherited}, hidden{false, V::Hidden};

  // Outside the cockpit the glass is as loaded, whatever the mode.
  EXPECT_EQ(frame(false), std::pair(loaded, loaded));
  // The press counts although nothing changes on the screen: outside the cockpit the mode moves on
  // to Hidden, and the glass shows it only once the camera is inside.
  EXPECT_EQ(frame(true), std::pair(loaded, loaded));
  EXPECT_EQ(*w.resource<CockpitGlass>(), CockpitGlass::Hidden);
  w.get<camera::SimCamera>(cam)->mode = camera::CameraMode::Cockpit;
  EXPECT_EQ(frame(false), std::pair(hidden, hidden));
  EXPECT_EQ(frame(true), std::pair(loaded, loaded)) << "normal";
  EXPECT_EQ(frame(true), std::pair(dirty, hidden)) << "realistic: the dirty windscreen, no other glass";
  EXPECT_EQ(w.get<render::ExtendedMaterial3d>(windshield)->material, w.resource<cockpit_fx::WindscreenHandle>()->material);
  EXPECT_EQ(frame(true), std::pair(hidden, hidden));
  // After wearing the dirty material the windscreen has the handle it was loaded with again, and
  // not a copy with the same values.
  EXPECT_EQ(w.get<render::MeshMaterial3d>(windshield)->material, w.get<Glass>(windshield)->loaded_material);
  std::vector<std::string> modes;
  for (const auto& l : p.log.lines())
    if (l.find("cockpit glass: ") != std::string::npos) modes.push_back(l.substr(l.find(": ") + 2));
  // One entry for each of the four presses so far. Frames without a press must not log the mode
  // again.
  EXPECT_EQ(modes, (std::vector<std::string>{"Hidden", "Normal", "Realistic", "Hidden"}));

  // Realistic without a windscreen material: windscreen primitives keep their glass, the rest hidden.
  w.remove_resource<cockpit_fx::WindscreenHandle>();
  // The mode stands at Hidden after the steps above, so this press leads to Normal and the next
  // one to Realistic, the mode that needs the removed resource.
  frame(true);
  EXPECT_EQ(frame(true), std::pair(loaded, hidden));
}
