// Renderer: PNG writing, window input, the pass list, and end-to-end frames in a real window (these
// skip themselves without a display; run them under xvfb-run).
#include <gtest/gtest.h>

#include "image_files.hpp"
#include "log_capture.hpp"

#include "engine/diagnostics.hpp"

#include <unistd.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "engine/app.hpp"
#include "render/gl.hpp"
#include "render/log.hpp"
#include "render/render_plugin.hpp"
#include "render/screenshot.hpp"
#include "render/timings.hpp"
#include "render/view_target.hpp"
#include "render/window.hpp"

namespace fs = std::filesystem;
using namespace torvane;
using namespace torvane::render;
using engine::App;
using engine::AppExit;
using engine::Label;
using engine::SystemContext;

namespace {

// The constructor makes the directory and the destructor deletes it with everything inside, so
// each test gets an empty folder for as long as the object is in scope.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    // The process id keeps test runs going on at the same time apart, and the counter keeps
    // objects within one process apart: in process 4321 the second one ends in ".4321.1".
    path_ = fs::temp_directory_path() / ("torvane_render_test." + std::to_string(getpid()) + "." + std::to_string(counter++));
    // Process ids get reused, so a folder left by a killed run may already have this name; without
    // this, entries() could list its old files.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Lists the direct children only, without looking into subfolders. A set makes the result
  // independent of directory order, so it can be compared with a literal.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

using Rgba = std::array<int, 4>;
// Row 0 is the first row stored and each pixel takes four bytes: in an image 4 wide, pixel (3, 2)
// starts at byte (2 * 4 + 3) * 4 = 44. The bytes come back as int, so differences can go negative
// and failures print as numbers.
Rgba pixel(const image::Image& d, uint32_t x, uint32_t y) {
  const uint8_t* p = &d.pixels[(size_t(y) * d.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The sRGB transfer function, written from its definition.
int srgb_u8(double linear) {
  // The clamp comes after the curve, so HDR input above 1 ends at 255. As an example, 0.5 gives
  // 0.7354, times 255 is 187.52, which rounds to 188.
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

using torvane::test::LogCapture;

// Only looks whether the variable is set; a value that names no reachable display still counts,
// and the test then fails at its window check rather than skipping.
bool have_display() { return std::getenv("DISPLAY") != nullptr; }

WindowSettings small_window() {
  WindowSettings s;
  s.title = "torvane test";
  s.width = 160;
  s.height = 90;
  // Fixes one logical unit to one pixel whatever the desktop's scaling, so the tests can use 160 x
  // 90 as pixel coordinates.
  s.scale_factor_override = 1.0;
  // Frames need not wait for the display's refresh.
  s.vsync = false;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// PNG files

TEST(PngWriter, RoundTripKeepsRowsAndColumnsInPlace) {
  TempDir dir;
  // 4 x 3, every pixel different and carrying its own coordinates, alpha included.
  const uint32_t w = 4, h = 3;
  std::vector<uint8_t> image;
  // Red carries the column and green the row, so a swapped or mirrored axis shows up. The largest
  // values are 205 in blue and 200 in alpha, so no sum wraps round in its byte.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) image.insert(image.end(), {uint8_t(10 + x), uint8_t(100 + y), uint8_t(200 + x + y), uint8_t(50 * (x + 1))});

  const fs::path path = dir / "shot.png";
  // An empty optional means success; on failure it holds the message.
  ASSERT_EQ(write_png_rgba8(path, w, h, image), std::nullopt);
  image::Image d = test::read_image(path);
  ASSERT_EQ(d.width, w);
  ASSERT_EQ(d.height, h);
  EXPECT_EQ(pixel(d, 0, 0), (Rgba{10, 100, 200, 50}));  // top-left stays top-left
  EXPECT_EQ(pixel(d, 3, 2), (Rgba{13, 102, 205, 200}));
  // Alpha differs between columns, so this would also catch colours being multiplied by alpha on
  // the way.
  EXPECT_EQ(d.pixels, image);

  // Writing again replaces the file as a whole.
  std::vector<uint8_t> other(size_t(2) * 1 * 4, 7);
  ASSERT_EQ(write_png_rgba8(path, 2, 1, other), std::nullopt);
  d = test::read_image(path);
  EXPECT_EQ(d.width, 2u);
  EXPECT_EQ(d.pixels, other);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"shot.png"}) << "no temporary file may remain";
}

TEST(PngWriter, FailuresReportAndLeaveNothingBehind) {
  TempDir dir;
  std::ofstream(dir / "plain-file") << "x";
  fs::create_directory(dir / "taken.png");  // the target name is a directory: the rename fails
  // Taken after the fixtures are in place, so any difference later comes from the write under
  // test.
  const std::set<std::string> before = dir.entries();
  const std::vector<uint8_t> pixels(2 * 2 * 4, 255);

  struct Case {
    const char* what;
    fs::path path;
    uint32_t width, height;
    // How much of the shared 16-byte buffer is passed on. It must not exceed that size, because
    // the span below is built over the buffer without a check; the "too few bytes" case passes 15.
    size_t bytes;
  };
  const Case cases[] = {
      {"missing folder", dir / "no-such-folder" / "a.png", 2, 2, pixels.size()},
      {"parent is a file", dir / "plain-file" / "a.png", 2, 2, pixels.size()},
      {"target is a directory", dir / "taken.png", 2, 2, pixels.size()},
      {"too few bytes", dir / "short.png", 2, 2, pixels.size() - 1},
      {"empty image", dir / "empty.png", 0, 0, 0},
      {"empty path", fs::path(), 2, 2, pixels.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = write_png_rgba8(c.path, c.width, c.height, std::span(pixels.data(), c.bytes));
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(dir.entries(), before);
    // entries() sees only the top level, so a file dropped inside the directory that blocks the
    // rename would go unnoticed without this.
    EXPECT_TRUE(fs::is_empty(dir / "taken.png"));
  }
}

TEST(PngWriter, FlipRowsReversesRowOrder) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  // Rows of two bytes.
  const Case cases[] = {
      {{}, {}},
      {{1, 2}, {1, 2}},
      {{1, 2, 3, 4}, {3, 4, 1, 2}},
      {{1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
  };
  // The cases have 0, 1, 2 and 3 rows. With three, the outer rows trade places and the middle one,
  // {3, 4}, stays where it is.
  for (const Case& c : cases) {
    std::vector<uint8_t> v = c.in;
    flip_rows(v, 2);
    EXPECT_EQ(v, c.out) << "rows: " << c.in.size() / 2;
  }
}

// ---------------------------------------------------------------------------------------------------
// Input and the pass list (no display needed)

TEST(WindowInput, KeyboardAndMouseFollowTheEvents) {
  App app;
  app.init_resource<KeyboardInput>().init_resource<MouseInput>();
  engine::World& world = app.world;
  // Events go straight to apply_event, with no window and no SDL queue; the test marks the frame
  // borders itself by calling begin_input_frame.
  auto send = [&](SDL_Event e) { apply_event(world, e); };
  auto key = [](Uint32 type, SDL_Scancode code, bool repeat = false) {
    // Zero-initialised, so the fields a helper does not set have known values rather than stack
    // contents.
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat;
    return e;
  };
  auto motion = [](int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
  };
  auto button = [](Uint32 type, Uint8 b) {
    SDL_Event e{};
    e.type = type;
    e.button.button = b;
    return e;
  };
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  // The integer wheel fields stay 0, so the 1.5 expected below can only come from the precise one.
  wheel.wheel.preciseY = 1.5f;
  wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;

  const auto& kb = *world.resource<KeyboardInput>();
  const auto& mouse = *world.resource<MouseInput>();

  // Frame 1: A goes down (and repeats), the mouse moves twice, scrolls, and the left button goes down.
  begin_input_frame(world);
  for (SDL_Event e : {key(SDL_KEYDOWN, SDL_SCANCODE_A), key(SDL_KEYDOWN, SDL_SCANCODE_A, true), motion(3, 4), motion(1, -2),
                      wheel, button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT)})
    send(e);
  EXPECT_TRUE(kb.is_held(SDL_SCANCODE_A));
  EXPECT_TRUE(kb.just_pressed(SDL_SCANCODE_A));
  EXPECT_FALSE(kb.is_held(SDL_SCANCODE_B));
  // Movements within one frame add up, (3 + 1, 4 - 2); keeping just the last event would give (1,
  // -2).
  EXPECT_EQ(mouse.motion, glm::vec2(4.0f, 2.0f));
  EXPECT_EQ(mouse.wheel, glm::vec2(0.0f, 1.5f));
  EXPECT_TRUE(mouse.is_held(SDL_BUTTON_LEFT));

  // Frame 2: a key repeat alone is not a new press; the sums start again.
  begin_input_frame(world);
  send(key(SDL_KEYDOWN, SDL_SCANCODE_A, true));
  // Held state carries over the frame border while the press does not, which is why the two are
  // checked separately.
  EXPECT_TRUE(kb.is_held(SDL_SCANCODE_A));
  EXPECT_FALSE(kb.just_pressed(SDL_SCANCODE_A));
  EXPECT_EQ(mouse.motion, glm::vec2(0.0f));
  EXPECT_EQ(mouse.wheel, glm::vec2(0.0f));
  EXPECT_TRUE(mouse.is_held(SDL_BUTTON_LEFT));

  // Frame 3: release A and press B; losing focus forgets everything held.
  begin_input_frame(world);
  send(key(SDL_KEYUP, SDL_SCANCODE_A));
  send(key(SDL_KEYDOWN, SDL_SCANCODE_B));
  send(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT));
  EXPECT_FALSE(kb.is_held(SDL_SCANCODE_A));
  EXPECT_TRUE(kb.just_pressed(SDL_SCANCODE_B));
  EXPECT_FALSE(mouse.is_held(SDL_BUTTON_LEFT));
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  // B is still down and no release is sent for it, so only the focus event can clear it. In a real
  // window the release may go to another program, and the key would stay held.
  send(focus);
  EXPECT_FALSE(kb.is_held(SDL_SCANCODE_B));
}

TEST(WindowInput, QuitAndCloseRequestExit) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  // Each event gets a fresh App, so the exit asked for by the first cannot make the second pass.
  for (const SDL_Event& e : {quit, close}) {
    App app;
    apply_event(app.world, e);
    app.update();
    // Compared with an optional holding 0, because an empty one would mean that no exit was
    // requested at all.
    EXPECT_EQ(app.exit_code(), std::optional<int>(0)) << "event type " << e.type;
  }
}

TEST(RenderPassList, PassesGoBetweenClearAndPresent) {
  // A plain add lands just before the present pass once that is registered: "sky" and then "post"
  // give clear, sky, post, present. "prepass" then goes in right behind clear and "clouds" right
  // ahead of post.
  RenderPasses passes;
  auto noop = [](PassContext&) {};
  passes.add({kClearPass, noop});
  passes.add({kPresentPass, noop});
  passes.add({"sky", noop});
  passes.add({"post", noop});
  passes.add_after(kClearPass, {"prepass", noop});
  passes.add_before("post", {"clouds", noop});
  EXPECT_EQ(passes.names(), (std::vector<std::string>{"clear", "prepass", "sky", "clouds", "post", "present"}));

  // A name already in the list and an anchor that is not in it both throw. The size check at the
  // end shows that the rejected adds left the six passes as they were.
  EXPECT_THROW(passes.add({"sky", noop}), std::logic_error);
  EXPECT_THROW(passes.add_before("nowhere", {"x", noop}), std::logic_error);
  EXPECT_THROW(passes.add({"a/b", noop}), std::logic_error);  // would break the timing paths
  EXPECT_EQ(passes.passes().size(), 6u);
}

// ---------------------------------------------------------------------------------------------------
// The window

TEST(RenderWindow, SetupFailureEndsTheAppWithAnError) {
  struct Case {
    const char* what;
    const char* video_driver;  // SDL_VIDEODRIVER, or null to leave it alone
    uint32_t width, height;
    const char* logged;
  };
  const Case cases[] = {
      {"no video driver", "no-such-driver", 160, 90, "cannot initialise SDL video: "},
      {"zero width", nullptr, 0, 90, "window size 0x90 out of range"},
      {"huge height", nullptr, 160, 20000, "window size 160x20000 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* old_driver = std::getenv("SDL_VIDEODRIVER");
    // Copied before setenv runs, since changing the variable may invalidate the pointer from
    // getenv. Afterwards old_driver is used only to tell whether the variable was set.
    const std::string saved = old_driver ? old_driver : "";
    if (c.video_driver) setenv("SDL_VIDEODRIVER", c.video_driver, 1);
    // Has to exist before the plugin is added, so that messages from window set-up are caught.
    LogCapture captured({"torvane::render"});
    TempDir dir;
    // The counter keeps running across tests, so only its increase can be checked.
    const size_t failures = capture_failures();
    {
      // The block destroys the App before the driver variable is put back and the folder is
      // examined.
      App app;
      RenderPlugin plugin{small_window()};
      plugin.window.width = c.width;
      plugin.window.height = c.height;
      app.add_plugin(plugin);
      // Update still runs once although there is no window, so this request is made and has to end
      // as one counted failure with no file.
      app.add_system(Label::Update, engine::system("test::shot", [&](SystemContext& ctx) {
                       ctx.world.resource<Screenshots>()->request(PrimaryWindow{}, dir / "shot.png");
                     }));
      // Adding the plugin does not throw on a bad window; the failure shows as exit code 1 after a
      // single frame.
      EXPECT_EQ(app.run(), 1);
      EXPECT_EQ(app.world.resource<engine::Time>()->frame_count, 1u);
      EXPECT_FALSE(app.world.has_resource<Window>());
    }
    if (c.video_driver) {
      // A variable that was unset is removed again, since an empty value is not the same as none.
      if (old_driver) setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
      else unsetenv("SDL_VIDEODRIVER");
    }
    EXPECT_NE(captured.text().find(c.logged), std::string::npos) << captured.text();
    EXPECT_EQ(capture_failures(), failures + 1) << "the window shot cannot be taken";
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(RenderWindow, FramesScreenshotsAndTimings) {
  if (!have_display()) GTEST_SKIP() << "DISPLAY is not set";
  TempDir dir;
  fs::create_directory(dir / "taken.png");
  const glm::vec4 clear{0.2f, 0.5f, 0.8f, 1.0f};

  App app;
  app.add_plugin(RenderPlugin{small_window()});
  ASSERT_TRUE(app.world.has_resource<Window>());
  EXPECT_EQ(*app.world.resource<WindowState>(), (WindowState{160, 90, 1.0}));
  app.insert_resource(ClearColor{clear});
  app.insert_resource(RenderTimingEnabled{});

  // A pass that fills the top-left quarter of the view target with an HDR red (GL's y runs upward).
  app.world.resource<RenderPasses>()->add({"probe", [](PassContext& ctx) {
    const GLsizei w = GLsizei(ctx.target.width()), h = GLsizei(ctx.target.height());
    glEnable(GL_SCISSOR_TEST);
    // Height minus half the height keeps the box reaching the top edge when the height is odd.
    // Here it is x 0 to 79 and GL rows 45 to 89, which are rows 0 to 44 of the screenshot.
    glScissor(0, h / 2, w / 2, h - h / 2);
    // Above 1 on purpose: the target must keep 4.0, while the window's 8-bit picture shows 255.
    const float red[4] = {4.0f, 0.0f, 0.0f, 1.0f};
    glClearNamedFramebufferfv(ctx.target.framebuffer(), GL_COLOR, 0, red);
    // Clears obey the scissor box, so leaving it on would limit the next frame's clear to this
    // quarter.
    glDisable(GL_SCISSOR_TEST);
  }});

  // A 3 x 2 texture; as GL stores it, row 0 is the bottom row.
  gl::Texture texture = gl::create_texture(GL_TEXTURE_2D);
  glTextureStorage2D(texture.id(), 1, GL_RGBA8, 3, 2);
  const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,          // bottom: red green blue
                            255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 128};  // top: white black yellow
  // A row is 3 * 4 = 12 bytes, a multiple of GL's default row alignment of 4, so the array needs
  // no padding.
  glTextureSubImage2D(texture.id(), 0, 0, 0, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels);

  std::vector<GLenum> gl_errors;
  app.add_hook(engine::Hook::AfterFrame, [&](App&) {
    // glGetError hands out one recorded error per call, so it is repeated until none is left;
    // otherwise an error could be blamed on a later frame.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) gl_errors.push_back(e);
  });
  const size_t failures = capture_failures();
  const GLuint texture_id = texture.id();
  app.add_system(Label::Update, engine::system("test::script", [&](SystemContext& ctx) {
    // Frames count from 0 here: the exit sent in frame 6 ends the run after seven frames, the
    // number expected below.
    const uint64_t frame = ctx.world.resource<engine::Time>()->frame_count;
    auto& shots = *ctx.world.resource<Screenshots>();
    if (frame == 3) {
      shots.request(PrimaryWindow{}, dir / "window.png");
      shots.request(ImageTexture{texture_id}, dir / "image.png");
      shots.request(PrimaryWindow{}, dir / "taken.png");                   // fails at the rename
      // A 2 x 2 image needs 16 bytes and gets 3.
      shots.request(ImagePixels{2, 2, {1, 2, 3}}, dir / "short.png");      // fails: too few bytes
      shots.request(ImageTexture{999999}, dir / "no-texture.png");         // fails: not a texture
    }
    if (frame == 6) {
      shots.request(PrimaryWindow{}, dir / "last.png");  // still being written when the loop ends
      ctx.send(AppExit::success());
    }
    // If the scripted exit is ever missed, the run ends with 99 and fails the exit code check
    // instead of hanging.
    if (frame == 50) ctx.send(AppExit::error(99));  // guard: never loop for ever
  }));

  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(app.world.resource<engine::Time>()->frame_count, 7u);
  EXPECT_TRUE(gl_errors.empty()) << "first GL error 0x" << std::hex << (gl_errors.empty() ? 0 : gl_errors[0]);

  // Every write finished before run() returned; the three bad requests failed and left nothing.
  EXPECT_EQ(capture_failures(), failures + 3);
  // "taken.png" in this list is the folder made at the start of the test, not a screenshot.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"window.png", "image.png", "taken.png", "last.png"}));
  // Nothing in the picture changes between frames 3 and 6, so the two shots must match byte for
  // byte.
  EXPECT_EQ(test::read_image(dir / "last.png").pixels, test::read_image(dir / "window.png").pixels);
  EXPECT_TRUE(fs::is_empty(dir / "taken.png"));

  // The window: the clear colour sRGB-encoded, the probe's quarter at the top left.
  const image::Image shot = test::read_image(dir / "window.png");
  ASSERT_EQ(shot.width, 160u);
  ASSERT_EQ(shot.height, 90u);
  const Rgba red{255, 0, 0, 255};
  // Works out to 124, 188, 231. Green is 187.52 before rounding, so close to the half that a tiny
  // precision loss on the GPU can tip it to 187; hence the tolerance of 1 below.
  const Rgba expected{srgb_u8(clear.r), srgb_u8(clear.g), srgb_u8(clear.b), 255};
  size_t red_pixels = 0;
  for (uint32_t y = 0; y < 90; ++y) {
    for (uint32_t x = 0; x < 160; ++x) {
      const Rgba p = pixel(shot, x, y);
      const bool in_probe = x < 80 && y < 45;
      if (in_probe) {
        // Counted rather than asserted per pixel: red is exact after clamping, and one total
        // reports a wrong quarter in a single message.
        red_pixels += p == red;
      } else {
        // ASSERT stops at the first wrong pixel instead of printing a failure for thousands of
        // them.
        for (int c = 0; c < 4; ++c) ASSERT_NEAR(p[c], expected[c], 1) << "pixel " << x << "," << y << " channel " << c;
      }
    }
  }
  EXPECT_EQ(red_pixels, 80u * 45u);

  // The texture: GL's top row (row 1) is the file's first row.
  const image::Image image = test::read_image(dir / "image.png");
  ASSERT_EQ(image.width, 3u);
  ASSERT_EQ(image.height, 2u);
  EXPECT_EQ(pixel(image, 0, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(pixel(image, 2, 0), (Rgba{255, 255, 0, 128}));
  EXPECT_EQ(pixel(image, 0, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(image, 2, 1), (Rgba{0, 0, 255, 255}));

  // The view target keeps HDR values and a reversed-Z depth buffer cleared to the far plane.
  const ViewTarget& target = *app.world.resource<ViewTarget>();
  // The app object is still alive after run(), so its context can be queried and its target read
  // back.
  GLint color_format = 0, depth_format = 0, clip_depth = 0, depth_func = 0;
  glGetTextureLevelParameteriv(target.color(), 0, GL_TEXTURE_INTERNAL_FORMAT, &color_format);
  glGetTextureLevelParameteriv(target.depth(), 0, GL_TEXTURE_INTERNAL_FORMAT, &depth_format);
  glGetIntegerv(GL_CLIP_DEPTH_MODE, &clip_depth);
  glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
  EXPECT_EQ(color_format, GL_RGBA16F);
  EXPECT_EQ(depth_format, GL_DEPTH_COMPONENT32F);
  EXPECT_EQ(clip_depth, GL_ZERO_TO_ONE);
  // With reversed depth nearer surfaces have larger values, so "greater" lets them win over the
  // cleared 0.
  EXPECT_EQ(depth_func, GL_GREATER);
  // Depth starts at -1 so that a read-back that writes nothing cannot pass for a buffer full of
  // zeros.
  std::vector<float> color(160 * 90 * 4), depth(160 * 90, -1.0f);
  glGetTextureImage(target.color(), 0, GL_RGBA, GL_FLOAT, GLsizei(color.size() * 4), color.data());
  glGetTextureImage(target.depth(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(depth.size() * 4), depth.data());
  // GL's row 0 is the bottom, so row 89 is the top one; the index picks the red channel of its
  // first texel. Half floats hold 4.0 exactly, so no tolerance is needed.
  EXPECT_EQ(color[(89 * 160 + 0) * 4], 4.0f) << "top-left texel of the target";
  EXPECT_TRUE(std::all_of(depth.begin(), depth.end(), [](float d) { return d == 0.0f; }));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // Timings: CPU every frame for every pass; GPU for at least one frame, never more.
  const auto* timings = app.world.resource<engine::DiagnosticsStore>();
  ASSERT_NE(timings, nullptr);
  for (const char* pass : {"clear", "probe", "present"}) {
    SCOPED_TRACE(pass);
    const auto* cpu = timings->get(pass_timing_path(pass, "elapsed_cpu"));
    const auto* gpu = timings->get(pass_timing_path(pass, "elapsed_gpu"));
    ASSERT_NE(cpu, nullptr);
    ASSERT_NE(gpu, nullptr);
    // One CPU sample for each of the seven frames. The GPU count is only bounded, because the GPU
    // finishes its work later than the CPU issues it.
    EXPECT_EQ(cpu->history.size(), 7u);
    EXPECT_GE(gpu->history.size(), 1u);
    EXPECT_LE(gpu->history.size(), 7u);
    for (const auto* s : {cpu, gpu}) {
      ASSERT_TRUE(s->average().has_value());
      EXPECT_TRUE(std::isfinite(*s->average()));
      EXPECT_GE(*s->average(), 0.0);
    }
  }
  // Counts the whole store, so a pass that the plugin gains or loses changes this number even when
  // the three passes checked above are unaffected.
  EXPECT_EQ(timings->size(), 44u);  // 2D cameras, shadow, prepass, atmosphere, scene, sky, resolve, anti-aliasing (TAA, FXAA, SMAA), bloom, exposure and image passes too
}

TEST(RenderWindow, QuitEventEndsTheRunAndTimingIsOffByDefault) {
  if (!have_display()) GTEST_SKIP() << "DISPLAY is not set";
  App app;
  app.add_plugin(RenderPlugin{small_window()});
  ASSERT_TRUE(app.world.has_resource<Window>());
  app.add_system(Label::Update, engine::system("test::quit", [](SystemContext& ctx) {
    const uint64_t frame = ctx.world.resource<engine::Time>()->frame_count;
    if (frame == 1) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      // SDL copies the event into its queue, so a local variable is enough.
      SDL_PushEvent(&quit);  // seen by the next frame's event pump
    }
    if (frame == 50) ctx.send(AppExit::error(99));
  }));
  EXPECT_EQ(app.run(), 0);
  // Frames 0, 1 and 2: the event is pushed in frame 1 and picked up in frame 2, which still runs
  // to its end.
  EXPECT_EQ(app.world.resource<engine::Time>()->frame_count, 3u);
  const auto* timings = app.world.resource<engine::DiagnosticsStore>();
  // Having no store and having an empty one both count as timing being off.
  EXPECT_TRUE(timings == nullptr || timings->size() == 0);
}
