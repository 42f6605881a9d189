/*
 * Shows the flight data overlay, the key legend and the imagery credits as screen text, and lets
 * two keys change the terrain detail. The text nodes are spawned once at start-up, the overlay
 * empty. Every frame the update system finds the overlay by its marker, collects values from
 * whichever resources exist into a context, and has a function without world access format the
 * whole text. The status, clock and detail-step rules are likewise plain functions of their
 * arguments.
 */
#include "cockpit/hud.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "cockpit/solar_time.hpp"
#include "cockpit/ui_markers.hpp"
#include "controls/head.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/screen_text.hpp"
#include "render/window.hpp"
#include "terrain/terrain.hpp"
#include "views/camera.hpp"
#include "world/geo.hpp"
#include "world/sky.hpp"

namespace torvane::hud {

using engine::SystemContext;
using engine::World;

// The columns are lined up with spaces, so a changed entry needs its padding adjusted. This is
// display text only: editing it binds no key.
const std::string_view kKeyLegend =
    "Arrows  pitch / roll        A / D  rudder\n"
    "W / S   throttle            B      brakes\n"
    "F       flaps down (+Shift up)\n"
    "[ / ]   pitch trim          P      pause\n"
    "R       reset               C      camera: chase / cockpit / free\n"
    "G       cockpit glass: realistic / hidden / normal\n"
    "J       head physics on/off     O  head-tilt reflex\n"
    "K       clouds on/off (+Shift: coverage)\n"
    "RMB     orbit / look        Wheel  zoom (chase) / speed (free)\n"
    "T       time of day (+Shift backwards)\n"
    "- / =   terrain detail      H      toggle this help\n"
    "Tab     settings & places panel  M  mute  F11  fullscreen\n"
    ", / .   exposure -/+ 1/3 stop\n"
    "Joystick / yoke / pedals: bind in the Tab panel";

const std::string_view kAttribution =
    "Imagery: Esri, Maxar, Earthstar Geographics, and the GIS User Community | Elevation: Mapzen / AWS Terrain "
    "Tiles";

namespace {

constexpr double kKnots = 1.94384;
constexpr double kFeet = 3.28084;
constexpr double kFeetPerMinute = 196.85;
constexpr double kDegrees = 57.29577951308232;
constexpr double kMinDetail = 0.5, kMaxDetail = 12.0, kDetailStep = 1.25;

// Float to unsigned 32-bit, clamped to its range; NaN gives 0.
uint32_t saturating_u32(double v) {
  // Written as a negated comparison so that NaN also ends here. Converting a NaN or out-of-range
  // double to an unsigned integer is undefined in C++, so both ends are handled before the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return uint32_t(v);
}

std::string_view camera_word(camera::CameraMode mode) {
  switch (mode) {
    case camera::CameraMode::Chase: return "Chase";
    case camera::CameraMode::Cockpit: return "Cockpit";
    case camera::CameraMode::Free: return "Free";
  }
  // Reached only by a value outside the three enumerators; the overlay then shows an empty camera
  // name.
  return "";
}

}  // namespace

// The order of the tests is the priority: a paused aircraft on the ground reads PAUSED, and a
// stall flag raised on the ground stays hidden behind ON GROUND.
std::string_view status_word(const flight::Aircraft& a) {
  if (a.awaiting_placement) return "LOADING TERRAIN";
  if (a.paused) return "PAUSED";
  if (a.output.on_ground) return "ON GROUND";
  if (a.output.stall) return "STALL";
  return "AIRBORNE";
}

ClockTime local_solar_clock(double utc_hour, double lon_deg) {
  const double t = cockpit::local_solar_hour(utc_hour, lon_deg);
  // Both parts are rounded down, so 13.75 gives 13:45 and 13.999 gives 13:59 instead of a minute
  // count of 60.
  return {saturating_u32(std::floor(t)), saturating_u32(std::floor((t - std::trunc(t)) * 60.0))};
}

std::string hud_text(const flight::Aircraft& a, const HudContext& c) {
  const flight::FlightState& s = a.state;
  const geo::Geodetic g = geo::ecef_to_geodetic(s.position);
  const flight::Attitude att = flight::attitude_from_state(s);
  const double lat = glm::radians(g.lat_deg), lon = glm::radians(g.lon_deg);
  // The unit normal of the ellipsoid at this latitude and longitude; at 0, 0 it is the x axis. Its
  // dot product with the velocity is the climb rate.
  const glm::dvec3 up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
  const ClockTime clock = local_solar_clock(c.utc_hour, g.lon_deg);
  const flight::FlightControls& k = a.controls;
  const flight::FlightOutput& o = a.output;

  // Each line is built from minimum field widths, so the columns hold still while the digits
  // change, provided the font is monospaced.
  std::string out = fmt::format("{}   cam {}   {:.0f} fps\n", status_word(a), c.camera, c.fps);
  // Speeds arrive in m/s and are converted only for printing: a climb of 5 m/s shows as +984
  // ft/min. The plus flag prints a sign for climbs too.
  out += fmt::format("IAS {:5.0f} kt   TAS {:5.0f} kt   GS {:5.0f} kt   VS {:+6.0f} ft/min\n", o.eas * kKnots,
                     o.airspeed * kKnots, glm::length(s.velocity) * kKnots, glm::dot(s.velocity, up) * kFeetPerMinute);
  out += fmt::format("ALT {:6.0f} ft   AGL {:6.0f} ft\n", g.height_m * kFeet, o.agl * kFeet);
  // Heading, pitch and roll are already in degrees, whereas the flow angles are in radians and
  // need the factor.
  out += fmt::format("HDG {:03.0f}   PITCH {:+5.1f}   ROLL {:+6.1f}   AoA {:+5.1f}   SLIP {:+4.1f}\n", att.heading,
                     att.pitch, att.roll, o.alpha * kDegrees, o.beta * kDegrees);
  out += fmt::format("G {:+4.1f}   THR {:3.0f}%   FLAPS {:2.0f}   TRIM {:+4.2f}   BRK {}\n", c.load_factor,
                     k.throttle * 100.0, k.flap_deg, k.trim, k.brakes > 0.0 ? "ON" : "off");
  out += fmt::format("{:.5f}, {:.5f}   local solar {:02}:{:02}\n", g.lat_deg, g.lon_deg, clock.hours, clock.minutes);
  // The last line has no newline, which would add an empty row at the bottom of the box.
  out += fmt::format("tiles: {} loaded, {} shown, {} loading, max z{}, lod {:.1f}", c.loaded, c.shown, c.loading,
                     unsigned(c.max_zoom), c.detail);
  return out;
}

// Steps are ratios, so they feel alike at both ends of the range: from 4, minus gives 3.2 and
// equal gives 5. With both keys the division comes first, so 12 goes to 9.6 and back to 12, but
// 0.5 is held at 0.5 and then rises to 0.625.
double step_detail(double detail, bool minus, bool equal) {
  if (minus) detail = std::fmax(detail / kDetailStep, kMinDetail);
  if (equal) detail = std::fmin(detail * kDetailStep, kMaxDetail);
  return detail;
}

// ---- systems ----

namespace {

// Sets what the three texts have in common, including the translucent black background; the caller
// still has to set the edges and the padding.
render::ScreenText text_node(std::string text, float size, glm::vec4 colour) {
  render::ScreenText t;
  t.text = std::move(text);
  t.font_size = size;
  t.colour = colour;
  t.background = {0.0f, 0.0f, 0.0f, 0.45f};
  return t;
}

}  // namespace

void spawn_hud(SystemContext& ctx) {
  render::ScreenText overlay = text_node("", 15.0f, glm::vec4(1.0f));
  overlay.left = 8.0f;
  overlay.top = 8.0f;
  overlay.padding = glm::vec4(6.0f);
  render::ScreenText legend = text_node(std::string(kKeyLegend), 13.0f, {0.9f, 0.9f, 0.9f, 1.0f});
  legend.right = 8.0f;
  legend.top = 8.0f;
  legend.padding = glm::vec4(6.0f);
  render::ScreenText attribution = text_node(std::string(kAttribution), 11.0f, {1.0f, 1.0f, 1.0f, 0.85f});
  attribution.right = 4.0f;
  attribution.bottom = 4.0f;
  attribution.padding = {4.0f, 4.0f, 2.0f, 2.0f};

  World& w = ctx.world;
  // Takes the text by value so that callers can move it in, and returns the entity so that markers
  // can be added afterwards.
  const auto node = [&](render::ScreenText text, const char* name) {
    const engine::Entity e = w.spawn();
    w.insert(e, std::move(text));
    w.insert(e, engine::Visibility::Inherited);
    w.insert(e, engine::Name{name});
    return e;
  };
  const engine::Entity o = node(std::move(overlay), "flight data");
  // This marker is what the update system searches for. A second entity with both the marker and a
  // screen text would make its single() lookup fail and freeze the overlay.
  w.insert(o, HudText{});
  w.insert(o, ui::HudOverlay{});
  const engine::Entity l = node(std::move(legend), "key legend");
  w.insert(l, HelpText{});
  w.insert(l, ui::HelpOverlay{});
  node(std::move(attribution), "attribution");
}

void update_hud(SystemContext& ctx) {
  World& w = ctx.world;
  const auto node = w.query<HudText, render::ScreenText>().single();
  if (!node) return;
  const auto aircraft_entity = w.query<flight::Aircraft>().single();
  // Without exactly one aircraft the function returns before touching the node, so the previous
  // text stays on screen.
  if (!aircraft_entity) return;
  const flight::Aircraft& aircraft = *w.get<flight::Aircraft>(*aircraft_entity);

  // Each value below is filled in only if its source exists; otherwise the context's default is
  // printed.
  HudContext c;
  if (const auto* head = w.get<head::PilotHead>(*aircraft_entity)) c.load_factor = head->load_factor;
  if (const auto cam = w.query<camera::SimCamera>().single()) c.camera = camera_word(w.get<camera::SimCamera>(*cam)->mode);
  if (const auto* store = w.resource<engine::DiagnosticsStore>()) {
    const engine::Diagnostic* fps = store->get("fps");
    // The smoothed rate is optional, so it must be tested before it is dereferenced.
    if (fps && !fps->history.empty() && fps->smoothed) c.fps = *fps->smoothed;
  }
  if (const auto* time = w.resource<sky::SunTime>()) c.utc_hour = time->utc_hour;
  if (const auto* t = w.resource<terrain::Terrain>()) {
    c.loaded = t->loaded;
    c.shown = t->shown;
    c.loading = t->loading;
    c.max_zoom = t->max_zoom;
    c.detail = t->detail;
  }
  // Rebuilt and replaced every frame; nothing is cached.
  w.get<render::ScreenText>(*node)->text = hud_text(aircraft, c);
}

void hud_keys(SystemContext& ctx) {
  const auto* keys = ctx.world.resource<render::KeyboardInput>();
  auto* terrain = ctx.world.resource<terrain::Terrain>();
  if (!keys || !terrain) return;
  const bool minus = keys->just_pressed(SDL_SCANCODE_MINUS), equal = keys->just_pressed(SDL_SCANCODE_EQUALS);
  // Returning here keeps the terrain resource from being marked as changed in frames without a key
  // press. A press at a limit does mark it, even though the value stays the same.
  if (!minus && !equal) return;
  terrain->detail = step_detail(terrain->detail, minus, equal);
  ctx.world.set_resource_changed<terrain::Terrain>();
}

void HudPlugin::build(engine::App& app) {
  // Another plugin may have added the text renderer already, so it is added only when its name is
  // not registered.
  if (!app.has_plugin(render::ScreenTextPlugin{}.name())) app.add_plugin(render::ScreenTextPlugin{});
  app.add_system(engine::Label::Startup, engine::system("torvane::hud::spawn_hud", spawn_hud));
  app.add_system(engine::Label::Update, engine::system("torvane::hud::update_hud", update_hud).in_set("torvane::hud"));
  // No order is given between this system and the overlay update, so a new detail value may appear
  // in the text one frame later.
  app.add_system(engine::Label::Update, engine::system("torvane::hud::hud_keys", hud_keys).in_set("torvane::hud"));
}

}  // namespace torvane::hud
