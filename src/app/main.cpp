/*
 * Turns environment variables into a running application and its exit status. The parsers give a
 * usable value or nothing for whatever text they get, so a bad variable leads to a default rather
 * than a stop. run() reads them into one StartupConfig, and build_app derives the world origin
 * from the start position, then sets up logging, engine plugins, shared resources, the program's
 * own plugins and the debug systems, in that order. Nothing is simulated or drawn until app.run(),
 * whose result becomes the exit status unless a failed capture replaces a zero.
 */
#include "app/main.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "views/camera.hpp"
#include "views/camera_look.hpp"
#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "aircraft/sound.hpp"
#include "clouds/clouds.hpp"
#include "app/debug.hpp"
#include "cockpit/avionics.hpp"
#include "cockpit/hud.hpp"
#include "cockpit/ui.hpp"
#include "engine/allocator.hpp"
#include "engine/assets.hpp"
#include "engine/diagnostics.hpp"
#include "engine/env.hpp"
#include "engine/frame_diagnostics.hpp"
#include "engine/log.hpp"
#include "engine/transform.hpp"
#include "flight/flight.hpp"
#include "world/geo.hpp"
#include "views/graphics.hpp"
#include "controls/head.hpp"
#include "controls/joystick_plugin.hpp"
#include "terrain/terrain.hpp"
#include "render/gui.hpp"
#include "render/openxr.hpp"
#include "render/render_plugin.hpp"
#include "render/screenshot.hpp"
#include "world/sky.hpp"
#include "views/vr.hpp"

namespace torvane::main {

namespace {

constexpr uint32_t kMaxWindowSide = 16384;

// Zero and anything above kMaxWindowSide give nothing, just like text that is not a number, so
// callers need only one test.
std::optional<uint32_t> parse_side(std::string_view s) {
  auto v = engine::parse_u32(s);
  if (!v || *v == 0 || *v > kMaxWindowSide) return std::nullopt;
  return v;
}

// The noisy parts of the renderer speak only when something is wrong.
engine::LogSettings log_settings() {
  engine::LogSettings s;
  s.level = spdlog::level::info;
  // These levels override the general info level for the named loggers alone; others still report
  // from info upward.
  s.filter = {
      {"torvane::render::gl", spdlog::level::err},        // graphics back end
      {"torvane::render::shader", spdlog::level::warn},   // shader translation
      {"torvane::render::gltf", spdlog::level::err},      // glTF scene loading
      {"torvane::render::window", spdlog::level::err},    // windowing event loop
  };
  return s;
}

// The error_code overload does not throw when the working directory cannot be read; the relative
// path "assets" then stands in.
std::filesystem::path asset_root() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path("assets") : cwd / "assets";
}

}  // namespace

// The count is taken after non-numbers are dropped: "47, 11, x, 500, 90, 60" leaves five numbers
// and is accepted, while "47,11,500,90" leaves four and keeps the default start with malformed
// set.
StartParse parse_start(const std::optional<std::string>& value) {
  StartParse out{StartupConfig{}.start, false};
  if (!value) return out;
  std::vector<double> numbers;
  for (std::string_view piece : engine::split(*value, ','))
    if (auto n = engine::parse_f64(engine::trim_ws(piece))) numbers.push_back(*n);
  // Numbers outside the earth's ranges would crash the aircraft at every frame, or never let it fly.
  const auto on_earth = [&] {
    // Reads up to numbers[4], so it may run only once the size is known to be five; the || below
    // ensures that. A NaN latitude, altitude or speed fails these comparisons and is refused.
    return std::fabs(numbers[0]) <= kMaxStartLat && numbers[2] >= kMinStartAlt && numbers[2] <= kMaxStartAlt &&
           std::fabs(numbers[4]) <= kMaxStartSpeed;
  };
  if (numbers.size() != 5 || !on_earth()) {
    out.malformed = true;
    return out;
  }
  out.start = {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]};
  return out;
}

// Unset and unreadable values both give 13.0. No range is applied, so "25" comes back as 25.0.
double parse_utc(const std::optional<std::string>& value) {
  if (!value) return 13.0;
  return engine::parse_f64(*value).value_or(13.0);
}

// Splits at the first 'x': "1280x720" gives {1280, 720}, while "0x720" is refused for its zero
// side. One bad side discards both, and the window then gets its default size.
std::optional<std::pair<uint32_t, uint32_t>> parse_window(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const size_t x = value->find('x');
  if (x == std::string::npos) return std::nullopt;
  auto w = parse_side(std::string_view(*value).substr(0, x));
  auto h = parse_side(std::string_view(*value).substr(x + 1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

StartupConfig read_startup_config() {
  StartupConfig c;
  const StartParse start = parse_start(engine::env_var("TORVANE_START"));
  c.start = start.start;
  c.start_malformed = start.malformed;
  c.utc_hour = parse_utc(engine::env_var("TORVANE_UTC"));
  c.record = engine::env_set("TORVANE_RECORD");
  c.window_size = parse_window(engine::env_var("TORVANE_WINDOW"));
  // Any one of the three is enough, so that captures and benchmarks are not held to the display's
  // refresh rate.
  c.vsync_off = engine::env_set("TORVANE_SHOT") || engine::env_set("TORVANE_RECORD") || engine::env_set("TORVANE_BENCH");
  c.vr = vr::vr_requested();
  return c;
}

render::WindowSettings window_settings(const StartupConfig& config) {
  render::WindowSettings w;
  w.title = "torvane";
  if (config.window_size) {
    w.width = config.window_size->first;
    w.height = config.window_size->second;
    // Set only for an explicitly requested size, to keep desktop scaling from altering it; the
    // default size leaves the scale factor alone.
    w.scale_factor_override = 1.0;
  } else {
    w.width = 1600;
    w.height = 900;
  }
  w.vsync = !config.vsync_off;
  return w;
}

void add_own_plugins(engine::App& app) {
  app.add_plugin(geo::GeoPlugin{});
  app.add_plugin(terrain::TerrainPlugin{});
  app.add_plugin(flight::FlightPlugin{});
  app.add_plugin(joystick::JoystickPlugin{});
  app.add_plugin(aircraft_model::AircraftModelPlugin{});
  app.add_plugin(avionics::AvionicsPlugin{});
  app.add_plugin(head::HeadPlugin{});
  app.add_plugin(clouds::CloudsPlugin{});
  app.add_plugin(ui::UiPlugin{});
  app.add_plugin(sound::SoundPlugin{});
  app.add_plugin(cockpit_fx::CockpitFxPlugin{});
  app.add_plugin(camera_look::CameraLookPlugin{});
  app.add_plugin(camera::CameraPlugin{});
  app.add_plugin(sky::SkyPlugin{});
  app.add_plugin(hud::HudPlugin{});
}

void build_app(engine::App& app, const StartupConfig& config) {
  // The world origin sits on the ellipsoid below the start position.
  const flight::FlightState start_state = flight::state_from_start(config.start);
  const geo::WorldOrigin origin = geo::ecef_to_geodetic_enu(start_state.position);

  // The step is in nanoseconds, 1/60 s rounded up. Recorded time advances by it each frame however
  // long the frame took to render.
  if (config.record) app.world.insert_resource(engine::TimeUpdateStrategy::fixed(16'666'667));
  engine::configure_logging(log_settings());
  // The VR views are built before everything else; the session layer joins the renderer.
  if (vr::vr_requested()) app.add_plugin(vr::VrPlugin{});

  // The engine's default features: assets, transforms, window and renderer.
  app.insert_resource(engine::AssetRoot{asset_root()});
  app.add_plugin(engine::TransformPlugin{});
  app.add_plugin(render::RenderPlugin{window_settings(config)});
  if (config.vr) app.add_plugin(render::OpenXrPlugin{render::XrReferenceSpace::Local});
  // The second figure is 2 / (120 + 1), about 0.0165, so it has to change along with the 120.
  app.add_plugin(engine::FrameTimeDiagnosticsPlugin{120, 2.0 / 121.0});
  app.add_plugin(debug::GpuTimingPlugin{});

  engine::logger("torvane::main")->info("start at lat {} lon {} alt {} heading {} speed {}", config.start.lat,
                                        config.start.lon, config.start.alt, config.start.heading, config.start.speed);
  // The start position, origin and sun time go in before the program's own plugins are added, so
  // they are already present when those plugins build.
  app.insert_resource(config.start);
  app.insert_resource(origin);
  app.insert_resource(sky::SunTime{config.utc_hour, 172.0});

  add_own_plugins(app);
  app.add_plugin(graphics::GraphicsPlugin{});

  debug::config_record_frames(app);
  debug::config_debug_systems(app);
}

int run() {
  engine::keep_freed_memory();
  const StartupConfig config = read_startup_config();
  // A malformed start is only reported; the run goes on from the default position.
  if (config.start_malformed) std::fprintf(stderr, "%s\n", kStartUsage);
  int status = 0;
  {
    // The inner scope destroys the app before the capture failures are counted, so a failure
    // recorded during its teardown still reaches the exit status. A non-zero status from the app
    // itself is kept as it is.
    engine::App app;
    build_app(app, config);
    status = app.run();
  }
  // A capture that could not be written fails the run, so unattended checks notice.
  if (status == 0 && render::capture_failures() > 0) status = 1;
  return status;
}

}  // namespace torvane::main
