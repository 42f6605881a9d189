// The settings window: aircraft choice, the sections and the "Fly to" list.
#include <imgui.h>

#include <array>
#include <string>

#include <fmt/format.h>

#include "aircraft/aircraft_model.hpp"
#include "aircraft/cockpit_fx.hpp"
#include "aircraft/sound.hpp"
#include "clouds/clouds.hpp"
#include "views/camera_look.hpp"
#include "cockpit/solar_time.hpp"
#include "cockpit/ui.hpp"
#include "cockpit/ui_widgets.hpp"
#include "controls/head.hpp"
#include "controls/joystick_window.hpp"
#include "flight/flight.hpp"
#include "render/gui.hpp"
#include "render/window.hpp"
#include "world/sky.hpp"

namespace torvane::ui {

using engine::World;
using widgets::Entry;

namespace {

// Used only until ImGui has a remembered placement for the window. The y value also enters the
// default height in draw_settings_window, so moving the window down makes it shorter.
const ImVec2 kDefaultPos{12.0f, 300.0f};
constexpr float kDefaultWidth = 250.0f;
constexpr float kFlyToHeight = 260.0f;

// ---- aircraft ----

void aircraft_combo(World& w) {
  // The pointer is null when the resource does not exist; the combo is then left out and the rest
  // of the panel still draws.
  auto* selected = w.resource<flight::SelectedAircraft>();
  if (!selected) return;
  using flight::SelectedAircraft;
  static const std::array<Entry<SelectedAircraft>, 2> entries{{
      {"Cessna 182", SelectedAircraft::C182},
      {"Supermarine Spitfire Mk II", SelectedAircraft::Spitfire},
  }};
  // The combo edits this copy, so the old type is still in *selected for the comparison below.
  SelectedAircraft choice = *selected;
  const std::string preview(flight::display_name(choice));
  // Only a different type replaces the aircraft.
  if (widgets::combo<SelectedAircraft>("Aircraft", preview.c_str(), entries, choice) && choice != *selected) {
    *selected = choice;
    // The new type was written through a plain pointer, so the change has to be announced
    // separately.
    w.set_resource_changed<SelectedAircraft>();
  }
}

// ---- Overlays ----

void overlays_section(World& w) {
  widgets::edit<UiState>(w, [](UiState& s) {
    ImGui::Checkbox("Flight data", &s.hud_visible);
    ImGui::Checkbox("Key help (H)", &s.help_visible);
  });
  const auto* window = w.resource<render::Window>();
  if (!window) return;
  // Any mode other than Windowed shows as ticked, but ticking the box selects BorderlessFullscreen
  // in particular.
  bool fullscreen = window->mode() != render::WindowMode::Windowed;
  if (ImGui::Checkbox("Fullscreen (F11)", &fullscreen))
    window->set_mode(fullscreen ? render::WindowMode::BorderlessFullscreen : render::WindowMode::Windowed);
}

// ---- Time & weather ----

void time_weather_section(World& w) {
  auto* time = w.resource<sky::SunTime>();
  const auto* start = w.resource<flight::StartPosition>();
  if (time && start) {
    // The stored hour is UTC. The slider shows solar time at the longitude of the start position
    // and converts back only when it is moved, so merely showing the value never rewrites the
    // stored hour through a round trip.
    double local = cockpit::local_solar_hour(time->utc_hour, start->lon);
    if (widgets::slider<double>("Local time (h)", local, 0.0, 24.0)) {
      time->utc_hour = cockpit::utc_for_local_hour(local, start->lon);
      w.set_resource_changed<sky::SunTime>();
    }
  }
  auto* clouds = w.resource<clouds::CloudSettings>();
  // The clouds come last in this section, so returning here drops nothing but their own controls.
  if (!clouds) return;
  static const std::array<Entry<uint64_t>, 4> coverage{{{"few", 0}, {"scattered", 1}, {"broken", 2}, {"overcast", 3}}};
  // The controls work on copies. The resource is written and marked as changed only if one of the
  // three values differs at the end, so an untouched panel causes no change notice.
  bool enabled = clouds->enabled;
  uint64_t preset = clouds->preset;
  glm::dvec2 wind = clouds->wind;
  ImGui::Checkbox("Clouds (K)", &enabled);
  widgets::combo<uint64_t>("Coverage", clouds::coverage_preset(preset).name, coverage, preset);
  float speed = float(glm::length(wind));
  // The wind is recomputed only when the slider moves. Otherwise the narrowing of its length to
  // float would already make it differ from the stored vector and count as an edit.
  if (widgets::slider<float>("Wind m/s", speed, 0.0f, 25.0f)) wind = wind_with_speed(wind, speed);
  if (enabled != clouds->enabled || preset != clouds->preset || wind != clouds->wind) {
    clouds->enabled = enabled;
    clouds->preset = preset;
    clouds->wind = wind;
    w.set_resource_changed<clouds::CloudSettings>();
  }
}

// ---- Cockpit & view ----

void cockpit_view_section(World& w) {
  widgets::edit<head::HeadSettings>(w, [](head::HeadSettings& s) {
    ImGui::Checkbox("Head physics (J)", &s.physics);
    ImGui::Checkbox("Head-tilt reflex (O)", &s.tilt_reflex);
  });
  widgets::edit<aircraft_model::CockpitGlass>(w, [](aircraft_model::CockpitGlass& glass) {
    using aircraft_model::CockpitGlass;
    static const std::array<Entry<CockpitGlass>, 3> modes{{
        {"Realistic (dirty)", CockpitGlass::Realistic},
        {"Hidden", CockpitGlass::Hidden},
        {"Normal", CockpitGlass::Normal},
    }};
    // The closed combo shows the text from debug_text, while the open list shows the labels above,
    // so a new mode needs both.
    const std::string shown(aircraft_model::debug_text(glass));
    widgets::combo<CockpitGlass>("Cockpit glass (G)", shown.c_str(), modes, glass);
  });
  widgets::edit<cockpit_fx::CockpitFx>(w, [](cockpit_fx::CockpitFx& fx) {
    widgets::slider<float>("Windscreen dirt", fx.windscreen_dirt, 0.0f, 4.0f);
    ImGui::Checkbox("Prop as filmed (shutter, rolling shutter)", &fx.prop_filmed);
    ImGui::Checkbox("Lens distortion", &fx.lens_distortion);
  });
}

// ---- Graphics ----

void graphics_section(World& w) {
  using graphics::AntiAliasing;
  using graphics::GraphicsPreset;
  // Read-only on purpose: edits are made on a copy and go back through set_resource_if_changed.
  const auto* current = w.resource<graphics::Graphics>();
  if (!current) return;

  static const std::array<Entry<GraphicsPreset>, 4> presets{{
      {"Low", GraphicsPreset::Low},
      {"Medium", GraphicsPreset::Medium},
      {"High", GraphicsPreset::High},
      {"Ultra", GraphicsPreset::Ultra},
  }};
  GraphicsPreset preset = current->preset;
  // A preset value outside the four rows is shown as "Custom", which cannot be picked from the
  // list itself.
  const char* preset_name = widgets::label_of<GraphicsPreset>(presets, preset, "Custom");
  if (widgets::combo<GraphicsPreset>("Quality", preset_name, presets, preset) && preset != current->preset) {
    // The whole row at once; the other controls show it from the next frame on.
    w.set_resource_if_changed(graphics::preset_values(preset));
    // The controls below may write a complete Graphics back as well. Leaving here keeps this
    // section to one write per frame, so they cannot overwrite the preset just chosen.
    return;
  }

  static const std::array<Entry<uint8_t>, 3> cloud_res{{
      {"Low (1/4 res)", 0}, {"Medium (1/3 res)", 1}, {"High (1/2 res)", 2}}};
  static const std::array<Entry<uint32_t>, 4> env_sizes{{
      {"Off (flat ambient)", 0}, {"32 px", 32}, {"64 px", 64}, {"128 px", 128}}};
  static const std::array<Entry<AntiAliasing>, 4> aa{{
      {"TAA", AntiAliasing::Taa}, {"SMAA", AntiAliasing::Smaa}, {"FXAA", AntiAliasing::Fxaa}, {"Off", AntiAliasing::Off}}};

  graphics::Graphics g = *current;
  // The resolution doubles as an index into the table. The clamp keeps a larger value inside it: 7
  // would show the label of entry 2.
  widgets::combo<uint8_t>("Clouds", cloud_res[std::min<size_t>(g.cloud_resolution, 2)].label, cloud_res,
                          g.cloud_resolution);
  // The label is built from the value rather than looked up, so a size that is not in the list
  // still shows correctly, for example 256 as "256 px".
  const std::string env_label = g.env_map_size == 0 ? "Off (flat ambient)" : fmt::format("{} px", g.env_map_size);
  widgets::combo<uint32_t>("Sky lighting", env_label.c_str(), env_sizes, g.env_map_size);
  widgets::hover_text("Ambient light and reflections from the sky, regenerated every frame");
  widgets::combo<AntiAliasing>("Anti-aliasing", widgets::label_of<AntiAliasing>(aa, g.anti_aliasing), aa,
                               g.anti_aliasing);
  ImGui::Checkbox("Shadows", &g.shadows);
  ImGui::Checkbox("Bloom", &g.bloom);
  widgets::slider<double>("Terrain detail", g.terrain_detail, 1.0, 6.0);
  // No control above touches g.preset, so it still names the row from before the edit. The copy
  // therefore passes through with_detected_preset before it is stored.
  if (!(g == *current)) w.set_resource_if_changed(with_detected_preset(g));
}

// ---- Camera & exposure ----

void exposure_controls(camera_look::CameraSettings& c) {
  using camera_look::ExposureMode;
  using camera_look::MeteringMode;
  // The static table keeps the raw pointers from label(), so the text behind them must be
  // null-terminated and stay alive for the rest of the program. The same holds for the metering
  // and profile tables.
  static const std::array<Entry<ExposureMode>, 3> modes{{
      {camera_look::label(ExposureMode::Auto).data(), ExposureMode::Auto},
      {camera_look::label(ExposureMode::Daylight).data(), ExposureMode::Daylight},
      {camera_look::label(ExposureMode::Manual).data(), ExposureMode::Manual},
  }};
  static const std::array<Entry<MeteringMode>, 3> metering{{
      {camera_look::label(MeteringMode::Average).data(), MeteringMode::Average},
      {camera_look::label(MeteringMode::CentreWeighted).data(), MeteringMode::CentreWeighted},
      {camera_look::label(MeteringMode::Windscreen).data(), MeteringMode::Windscreen},
  }};
  ImGui::Separator();
  ImGui::TextUnformatted("Exposure");
  // The combo changes c.exposure_mode in place, so the tests below already follow a new mode in
  // the same frame.
  widgets::combo<ExposureMode>("Mode", widgets::label_of<ExposureMode>(modes, c.exposure_mode), modes, c.exposure_mode);
  if (c.exposure_mode == ExposureMode::Manual) {
    // Rounding happens only when the slider moves; a value set elsewhere is not altered by being
    // displayed.
    if (widgets::slider<float>("EV100", c.manual_ev100, 4.0f, 16.0f)) c.manual_ev100 = nearest_third(c.manual_ev100);
    widgets::hover_text("Higher = darker. Sunny day about 15, overcast 12, sunset 10, dusk 7");
  }
  if (c.exposure_mode == ExposureMode::Auto) {
    widgets::combo<MeteringMode>("Metering", widgets::label_of<MeteringMode>(metering, c.metering), metering, c.metering);
    // The range spans a factor of about 27, so a logarithmic slider gives the slow rates enough
    // travel to be set precisely.
    widgets::slider<float>("Adaptation (stops/s)", c.adaptation, 0.3f, 8.0f, "%.2f", ImGuiSliderFlags_Logarithmic);
  }
  // Outside both mode tests, so compensation can be set in Manual and Daylight too.
  if (widgets::slider<float>("Compensation (, .)", c.compensation, -3.0f, 3.0f, "%.2f EV"))
    c.compensation = nearest_third(c.compensation);
}

// The library may be null. It then counts as empty: the combo offers only "none", and a selection
// already made is kept.
void colour_controls(camera_look::CameraSettings& c, const camera_look::LutLibrary* luts) {
  using camera_look::ToneCurve;
  static const std::array<Entry<ToneCurve>, 7> curves{{
      {"ACES", ToneCurve::Aces, "Film-industry curve: contrasty and saturated, bright colours shift towards white"},
      {"Tony McMapface", ToneCurve::Tony, "Neutral: keeps hues, desaturates very bright light smoothly"},
      {"AgX", ToneCurve::Agx, "Soft, low-contrast, very natural highlights (like flat camera footage)"},
      {"Filmic", ToneCurve::Filmic, "Blender's filmic curve: wide latitude, gentle shoulder"},
      {"Somewhat boring", ToneCurve::SomewhatBoring, "Neutral, a little more contrast than Tony McMapface"},
      {"Reinhard (luminance)", ToneCurve::ReinhardLuminance, "Classic simple curve on brightness: flat, colours stay saturated"},
      {"Reinhard (per channel)", ToneCurve::Reinhard, "Classic simple curve per channel: flat and desaturated"},
  }};
  ImGui::Separator();
  ImGui::TextUnformatted("Colour");
  widgets::combo<ToneCurve>("Tone mapping", widgets::label_of<ToneCurve>(curves, c.tone_mapping), curves, c.tone_mapping);

  const size_t loaded = luts ? luts->entries.size() : 0;
  // The selection is an index that can lie beyond the loaded entries. With two tables loaded,
  // index 2 is not looked up and the closed combo reads "none", though the selection itself
  // remains.
  const bool shown = c.selected_lut && *c.selected_lut < loaded;
  if (ImGui::BeginCombo("LUT", shown ? luts->entries[*c.selected_lut].name.c_str() : "none")) {
    // Highlighted only when nothing is selected, so a selection that is not loaded yet is not
    // mistaken for "none" in the open list.
    if (ImGui::Selectable("none", !c.selected_lut)) c.selected_lut.reset();
    for (size_t i = 0; i < loaded; ++i) {
      if (ImGui::Selectable(luts->entries[i].name.c_str(), c.selected_lut == uint32_t(i))) c.selected_lut = uint32_t(i);
    }
    // ImGui requires EndCombo only when BeginCombo returned true, hence its place inside the
    // block.
    ImGui::EndCombo();
  }
  // Also while the selected table is still loading.
  if (c.selected_lut) widgets::slider<float>("LUT strength", c.lut_strength, 0.0f, 1.0f);
}

void camera_exposure_section(World& w) {
  using camera_look::LookProfile;
  static const std::array<Entry<LookProfile>, 4> profiles{{
      {camera_look::label(LookProfile::Eye).data(), LookProfile::Eye},
      {camera_look::label(LookProfile::ActionCam).data(), LookProfile::ActionCam},
      {camera_look::label(LookProfile::Phone).data(), LookProfile::Phone},
      {camera_look::label(LookProfile::FilmCamera).data(), LookProfile::FilmCamera},
  }};
  const auto* luts = w.resource<camera_look::LutLibrary>();
  // All camera, exposure and colour controls change the same settings object within this one edit
  // call; the two helpers only draw and modify what they are given.
  widgets::edit<camera_look::CameraSettings>(w, [&](camera_look::CameraSettings& c) {
    widgets::combo<LookProfile>("Camera", widgets::label_of<LookProfile>(profiles, c.profile), profiles, c.profile);
    widgets::slider<float>("Sharpening", c.sharpening, 0.0f, 1.5f);
    widgets::slider<float>("Grain", c.grain, 0.0f, 0.1f, "%.3f");
    widgets::slider<float>("Vignette", c.vignette, 0.0f, 1.0f);
    exposure_controls(c);
    colour_controls(c, luts);
  });
}

// ---- Joystick ----

void joystick_section(World& w) {
  auto* settings = w.resource<joystick::JoySettings>();
  const auto* devices = w.resource<joystick::JoyDevices>();
  if (!settings || !devices) return;
  // The joystick window edits the settings directly and its return value decides whether they are
  // marked as changed.
  if (joystick::joystick_config_window(*ImGui::GetCurrentContext(), *settings, *devices))
    w.set_resource_changed<joystick::JoySettings>();
}

// ---- Sound ----

void sound_section(World& w) {
  auto* sound = w.resource<sound::SoundSettings>();
  if (!sound) return;
  bool muted = sound->muted;
  float volume = sound->volume;
  ImGui::Checkbox("Mute (M)", &muted);
  widgets::slider<float>("Volume", volume, 0.0f, 1.0f);
  // Exact float comparison is enough here, because the copy stays bit-identical unless the slider
  // writes to it.
  if (muted == sound->muted && volume == sound->volume) return;
  sound->muted = muted;
  sound->volume = volume;
  w.set_resource_changed<sound::SoundSettings>();
}

// ---- Fly to ----

const StartPlace* fly_to_list() {
  // Points into kStartPresets rather than at a copy, and stays null in a frame without a click.
  const StartPlace* clicked = nullptr;
  // A width of 0 takes the remaining width. The fixed height makes a long list scroll inside its
  // own region instead of stretching the panel.
  ImGui::BeginChild("fly_to", {0.0f, kFlyToHeight}, false);
  for (const StartPlace& place : kStartPresets) {
    const std::string label(place.name);
    if (ImGui::Button(label.c_str())) clicked = &place;
    if (ImGui::IsItemHovered()) {
      const std::string description(place.description);
      // The text goes through "%s" so that a percent sign in a description is not read as a format
      // directive.
      ImGui::SetTooltip("%s", description.c_str());
    }
  }
  ImGui::EndChild();
  return clicked;
}

}  // namespace

// Draws the whole panel for one frame and returns the place clicked in it, or null. Nothing here
// moves the aircraft; acting on the result is left to the caller.
const StartPlace* draw_settings_window(World& w) {
  ImGui::SetNextWindowPos(kDefaultPos, ImGuiCond_FirstUseEver);
  // Fills the screen below the start position with a 12 pixel margin, but never less than 200. A
  // display height of 1080 gives 1080 - 300 - 12 = 768, and 480 would give 168 and is raised to
  // 200.
  const float height = std::max(200.0f, ImGui::GetIO().DisplaySize.y - kDefaultPos.y - 12.0f);
  ImGui::SetNextWindowSize({kDefaultWidth, height}, ImGuiCond_FirstUseEver);
  const StartPlace* clicked = nullptr;
  if (ImGui::Begin("torvane")) {
    // Half the width for the controls, half for their labels.
    ImGui::PushItemWidth(ImGui::GetWindowWidth() * 0.5f);
    ImGui::TextUnformatted("Tab: hide this panel");
    aircraft_combo(w);
    // CollapsingHeader returns true only while the section is open, so a closed section does not
    // even look up its resources.
    if (ImGui::CollapsingHeader("Overlays")) overlays_section(w);
    if (ImGui::CollapsingHeader("Time & weather")) time_weather_section(w);
    if (ImGui::CollapsingHeader("Cockpit & view")) cockpit_view_section(w);
    if (ImGui::CollapsingHeader("Graphics")) graphics_section(w);
    if (ImGui::CollapsingHeader("Camera & exposure")) camera_exposure_section(w);
    if (ImGui::CollapsingHeader("Joystick")) joystick_section(w);
    if (ImGui::CollapsingHeader("Sound")) sound_section(w);
    ImGui::Separator();
    ImGui::TextUnformatted("Fly to");
    clicked = fly_to_list();
    // Balances the PushItemWidth above, so no early return may be added between the two.
    ImGui::PopItemWidth();
  }
  // ImGui requires End after every Begin, even when Begin returned false for a collapsed window.
  ImGui::End();
  return clicked;
}

}  // namespace torvane::ui
