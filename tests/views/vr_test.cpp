// The VR views against the real OpenXR loader: without a runtime, and with the small runtime of the
// tests (tools/xr_test_runtime), which hands out GL swapchains, moves the head on a script and lets
// the test read back what each eye received. Skipped without a display (run under xvfb-run).
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "run_program.hpp"
#include "test_runtime.hpp"
#include "scene_parts.hpp"
#include "test_window.hpp"

#include <dlfcn.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/light.hpp"
#include "render/openxr.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/screenshot.hpp"
#include "render/tone_curves.hpp"
#include "render/view_target.hpp"
#include "views/camera.hpp"
#include "views/vr.hpp"

using namespace torvane;
using engine::App;
using engine::Entity;
using engine::GlobalTransform;
using engine::Transform;
using render::XrPhase;

namespace {

constexpr float kIpd = 0.2f;      // wide, so that the parallax is many pixels in a small image
constexpr float kBarDistance = 0.5f;  // m ahead of the simulator camera
const glm::vec3 kEye(0.0f, 2.0f, 0.0f);

using test::facing;

int srgb_byte(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  return int(std::lround(v * 255.0));
}

// The runtime's read-back, through the library the loader opened.
struct RuntimeProbe {
  PFN_tvxr_eye eye = nullptr;
  PFN_tvxr_stats stats_fn = nullptr;
  RuntimeProbe() {
    if (void* lib = dlopen(TORVANE_TEST_XR_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
      eye = reinterpret_cast<PFN_tvxr_eye>(dlsym(lib, "tvxr_eye"));
      stats_fn = reinterpret_cast<PFN_tvxr_stats>(dlsym(lib, "tvxr_stats"));
      dlclose(lib);  // the loader keeps it open
    }
  }
  TvxrStats stats() const {
    TvxrStats s{};
    if (stats_fn) stats_fn(&s);
    return s;
  }
};

class VrViews : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    unsetenv("TORVANE_VR_MIRROR");
    unsetenv("TVXR_CAPTURE_DIR");
  }
  void TearDown() override {
    unsetenv("XR_RUNTIME_JSON");
    unsetenv("TVXR_SCRIPT");
    unsetenv("TORVANE_VR_MIRROR");
  }

  // The application as the simulator assembles it for VR, with a scene of its own: a red bar ahead
  // of the simulator camera in front of a black wall, under a sky.
  void start(const std::string& script, const char* runtime_json = TORVANE_TEST_XR_JSON) {
    setenv("XR_RUNTIME_JSON", runtime_json, 1);
    setenv("TVXR_SCRIPT", script.c_str(), 1);
    app.emplace();
    app->add_plugin(vr::VrPlugin{});
    app->add_plugin(engine::TransformPlugin{});
    app->add_plugin(render::RenderPlugin{test::test_window(64, 48)});
    ASSERT_TRUE(app->world.has_resource<render::Window>());
    app->add_plugin(render::OpenXrPlugin{render::XrReferenceSpace::Local});
    app->insert_resource(camera::VrActive{false});
    app->insert_resource(render::AmbientLight{glm::vec3(0.0f)});
    app->insert_resource(render::ClearColor{{0.0f, 0.0f, 0.5f, 1.0f}});
    World().spawn_with(render::Atmosphere{6.36e6f, 6.46e6f, glm::vec3(0.3f)});
    World().spawn_with(render::SunLight{}, Transform{{}, facing(glm::vec3(0.3f, -0.6f, -1.0f))}, GlobalTransform{});
    spawn_unlit(kEye + glm::vec3(0, 0, -kBarDistance), {0.02f, 0.3f}, {3000.0f, 0.0f, 0.0f});
    spawn_unlit(kEye + glm::vec3(0, 0, -kBarDistance - 1.0f), {20.0f, 20.0f}, {0.0f, 0.0f, 0.0f});
    render::AtmosphereSettings atmosphere;
    atmosphere.sky_view_lut_size = {64, 32};
    sim = World().spawn_with(camera::SimCamera{}, render::Camera3d{}, render::Projection{}, Transform{kEye, glm::quat(1, 0, 0, 0)},
                             GlobalTransform{}, atmosphere, render::Exposure{12.0f}, render::Tonemapping::None);
  }
  engine::World& World() { return app->world; }
  void spawn_unlit(glm::vec3 at, glm::vec2 half_size, glm::vec3 color) {
    auto mesh = std::make_shared<render::Mesh>();
    mesh->positions = {{-half_size.x, half_size.y, 0}, {half_size.x, half_size.y, 0}, {-half_size.x, -half_size.y, 0}, {half_size.x, -half_size.y, 0}};
    mesh->normals.assign(4, glm::vec3(0, 0, 1));
    mesh->indices = {0, 2, 3, 0, 3, 1};
    auto material = std::make_shared<render::StandardMaterial>();
    material->base_color = glm::vec4(color, 1.0f);
    material->unlit = true;
    World().spawn_with(Transform{at}, GlobalTransform{}, render::Mesh3d{mesh}, render::MeshMaterial3d{material});
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      app->update();
      ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
  }
  bool vr_active() { return World().resource<camera::VrActive>()->active; }
  bool desktop_active() { return World().get<render::Camera3d>(sim)->active; }
  std::optional<XrPhase> phase() {
    const auto* s = World().resource<render::XrSessionStatus>();
    return s ? std::optional(s->phase) : std::nullopt;
  }
  std::vector<Entity> eyes() { return World().query<render::XrEyeCamera>().entities(); }

  std::optional<App> app;
  Entity sim;
};

// Where the bar appears in an eye's image: the column of the brightest red pixels in the middle row.
double bar_column(const TvxrEye& eye) {
  const int row = eye.height / 2;
  double sum = 0.0, weight = 0.0;
  for (int x = 0; x < eye.width; ++x) {
    const uint8_t* p = eye.rgba + (size_t(row) * eye.width + x) * 4;
    if (p[0] > 100 && p[2] < 60) {
      sum += x + 0.5;
      weight += 1.0;
    }
  }
  return weight > 0 ? sum / weight : -1.0;
}

// Where the bar must appear for an eye at the pose it was rendered from (relative to the simulator
// camera), through its off-axis field of view.
double expected_bar_column(const TvxrEye& eye) {
  const glm::quat q(eye.orientation[3], eye.orientation[0], eye.orientation[1], eye.orientation[2]);
  const glm::vec3 p(eye.position[0], eye.position[1], eye.position[2]);
  const glm::vec3 v = glm::inverse(q) * (glm::vec3(0, 0, -kBarDistance) - p);
  const double tangent = v.x / -v.z, left = std::tan(eye.fov[0]), right = std::tan(eye.fov[1]);
  return (tangent - left) / (right - left) * eye.width;
}

TEST_F(VrViews, EyesSeeTheSceneFromTheirPosesWithTheSimulatorCamerasLook) {
  const std::string script = "size=96x80,ipd=" + std::to_string(kIpd) + ",turn=0.01";
  start(script);
  const RuntimeProbe runtime;
  ASSERT_TRUE(runtime.eye);
  frames(4);
  ASSERT_EQ(phase(), XrPhase::Running);
  EXPECT_TRUE(vr_active());
  EXPECT_FALSE(desktop_active()) << "without mirroring the desktop view stops";
  const TvxrStats stats = runtime.stats();
  EXPECT_EQ(stats.frames_with_layers, 4);
  EXPECT_EQ(stats.swapchain_format, GL_SRGB8_ALPHA8);

  TvxrEye left{}, right{};
  ASSERT_TRUE(runtime.eye(0, &left));
  ASSERT_TRUE(runtime.eye(1, &right));
  ASSERT_EQ(left.width, 96);
  ASSERT_EQ(left.height, 80);
  // The eyes stand the inter-pupil distance apart and look the same way, turned by the head.
  const glm::vec3 apart(right.position[0] - left.position[0], right.position[1] - left.position[1],
                        right.position[2] - left.position[2]);
  EXPECT_NEAR(glm::length(apart), kIpd, 1e-5);
  EXPECT_NEAR(left.orientation[1], std::sin(0.5 * 0.01 * 3), 1e-5) << "yaw of the fourth frame";
  // Each eye's image shows the bar where its own pose and field of view put it: parallax of the
  // distance between the eyes, and the head's turn.
  for (const TvxrEye* eye : {&left, &right}) EXPECT_NEAR(bar_column(*eye), expected_bar_column(*eye), 1.0);
  EXPECT_GT(bar_column(left) - bar_column(right), 10.0);

  // The bar through the simulator camera's exposure, no tone curve.
  const auto red_of_bar = [](const TvxrEye& eye) {
    const int x = int(bar_column(eye)), y = eye.height / 2;
    return int(eye.rgba[(size_t(y) * eye.width + x) * 4]);
  };
  EXPECT_NEAR(red_of_bar(left), srgb_byte(3000.0 * render::exposure_scale(12.0f)), 3);

  const auto shots = test::fresh_dir("vr-eyes");
  for (const auto& [eye, name] : {std::pair{&left, "eye_left.png"}, std::pair{&right, "eye_right.png"}})
    EXPECT_FALSE(render::write_png_rgba8(shots / name, uint32_t(eye->width), uint32_t(eye->height),
                                         {eye->rgba, size_t(eye->width) * size_t(eye->height) * 4}));

  // Exposure and tone curve follow the simulator camera; the exposure compensation of the desktop's
  // colour grading is not theirs to follow.
  *World().get<render::Exposure>(sim) = render::Exposure{13.0f};
  World().insert(sim, render::Tonemapping::AcesFitted);
  frames(2);
  for (Entity e : eyes()) {
    EXPECT_EQ(World().get<render::Exposure>(e)->ev100, 13.0f);
    EXPECT_EQ(*World().get<render::Tonemapping>(e), render::Tonemapping::AcesFitted);
    EXPECT_EQ(World().get<render::Msaa>(e)->samples, 4u);
    EXPECT_EQ(World().get<render::SkyEnvironmentLight>(e)->size, 32u);
  }
  ASSERT_TRUE(runtime.eye(0, &left));
  EXPECT_LT(red_of_bar(left), srgb_byte(3000.0 * render::exposure_scale(12.0f)) - 20);
}

TEST_F(VrViews, MirroringKeepsTheDesktopViewWhateverTheValue) {
  for (const char* mirror : {"0", ""}) {
    setenv("TORVANE_VR_MIRROR", mirror, 1);
    start("size=32x24");
    frames(2);
    EXPECT_TRUE(vr_active()) << '"' << mirror << '"';
    EXPECT_TRUE(desktop_active()) << '"' << mirror << '"';
    app.reset();
  }
}

TEST_F(VrViews, SessionStatesAreFollowed) {
  test::LogCapture log({"torvane::vr", "torvane::render"});
  // Stops at tick 5, is ready again at tick 9 (focused after its first frame), lost at tick 14. A
  // state the runtime sets at tick n reaches the application in frame n + 1.
  start("size=32x24,stop=5,ready=9,loss=14");
  struct Step {
    int frames;
    std::optional<XrPhase> phase;
    bool vr;
    size_t eye_cameras;
  };
  const Step steps[] = {
      {2, XrPhase::Running, true, 2},
      {4, XrPhase::Idle, false, 0},      // stopping ended the session; the runtime went idle
      {5, XrPhase::Running, true, 2},    // ready again: a new session with new eye cameras
      {4, XrPhase::LossPending, false, 0},
      {3, XrPhase::LossPending, false, 0},  // nothing comes back after a loss
  };
  int step = 0;
  for (const Step& s : steps) {
    frames(s.frames);
    EXPECT_EQ(phase(), s.phase) << "step " << step;
    EXPECT_EQ(vr_active(), s.vr) << "step " << step;
    EXPECT_EQ(desktop_active(), !s.vr) << "step " << step;
    EXPECT_EQ(eyes().size(), s.eye_cameras) << "step " << step;
    if (s.phase == XrPhase::Running) {
      EXPECT_TRUE(World().resource<render::XrSessionStatus>()->focused) << "step " << step;
      for (Entity e : eyes()) EXPECT_TRUE(World().get<render::Exposure>(e)) << "eyes of a new session get the look";
    }
    ++step;
  }
  EXPECT_EQ(log.count("VR session running"), 2u);
  EXPECT_EQ(log.count("VR session stopped"), 2u);
  EXPECT_EQ(log.count("OpenXR session lost; VR views stop"), 1u);
}

TEST_F(VrViews, ARuntimeThatFailsLeavesTheDesktopViewRunning) {
  test::LogCapture log({"torvane::render"});
  start("size=32x24,fail=4");
  frames(2);
  ASSERT_TRUE(vr_active());
  frames(4);
  EXPECT_EQ(phase(), XrPhase::Failed);
  EXPECT_FALSE(vr_active());
  EXPECT_TRUE(desktop_active());
  EXPECT_TRUE(eyes().empty());
  EXPECT_EQ(log.count("OpenXR runtime failed in xrWaitFrame (XR_ERROR_RUNTIME_FAILURE); VR views stop"), 1u);
  // The window goes on with the desktop camera's picture.
  frames(1);
  const render::ViewTarget& target = *World().resource<render::ViewTarget>();
  std::vector<float> rgba(size_t(target.width()) * target.height() * 4);
  glGetTextureImage(target.display(), 0, GL_RGBA, GL_FLOAT, GLsizei(rgba.size() * 4), rgba.data());
  const size_t centre = (size_t(target.height() / 2) * target.width() + target.width() / 2) * 4;
  EXPECT_GT(rgba[centre], 0.3f) << "the red bar";
}

TEST_F(VrViews, WithoutARuntimeOrHeadsetTheDesktopViewGoesOn) {
  struct Case {
    const char* json;
    const char* script;
    const char* warning;
  };
  const std::string missing = (test::fresh_dir("vr-none") / "missing.json").string();
  for (const Case c : {Case{missing.c_str(), "", "VR views off: no OpenXR runtime with OpenGL"},
                       Case{TORVANE_TEST_XR_JSON, "nohmd=1", "VR views off: no head-mounted display"}}) {
    test::LogCapture log({"torvane::render", "torvane::vr"});
    start(c.script, c.json);
    frames(3);
    EXPECT_FALSE(phase()) << c.warning;
    EXPECT_FALSE(vr_active());
    EXPECT_TRUE(desktop_active());
    EXPECT_EQ(log.count("warning|"), 1u) << log.text();
    EXPECT_EQ(log.count(c.warning), 1u) << log.text();
    app.reset();
  }
}

// The whole program asked for VR: the session runs from the simulator camera and each eye receives
// its image of the simulator's world.
TEST(VrProgram, StartsTheSessionAndFeedsBothEyes) {
  if (!test::have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  namespace fs = std::filesystem;
  const fs::path dir = test::program_dir("vr-program");
  // The eyes of the fifth frame are saved: on the fixed frame clock the run lasts 120 frames however
  // slowly a busy machine draws them.
  const auto r = test::run_program({test::kFrameClock,
                                    {"TORVANE_VR", ""},
                                    {"XR_RUNTIME_JSON", TORVANE_TEST_XR_JSON},
                                    {"TVXR_SCRIPT", "size=64x48"},
                                    {"TVXR_CAPTURE_DIR", dir.string()},
                                    {"TVXR_CAPTURE_FRAME", "5"},
                                    {"TORVANE_WINDOW", "160x90"},
                                    {"TORVANE_SHOT", (dir / "s.png").string()},
                                    {"TORVANE_SHOT_AT", "0"}},
                                   dir);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("VR session running"), std::string::npos) << r.out;
  for (const char* eye : {"eye_left.png", "eye_right.png"}) EXPECT_EQ(test::png_size(dir / eye), (std::pair{64u, 48u})) << eye;
  fs::remove_all(dir);
}

}  // namespace
