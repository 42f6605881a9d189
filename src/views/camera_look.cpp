/*
 * Turns the photographic choices in CameraSettings into renderer state on the simulator camera. At
 * start-up a detached thread begins sending colour tables over a channel and the metering masks
 * are built. Each frame the tables that have arrived and the compensation keys alter the shared
 * resources and mark them changed, and apply_profile, last in the chain, reacts to those marks and
 * otherwise only advances the frame index. Code that edits CameraSettings or LutLibrary must
 * therefore mark the resource changed, or the picture keeps its old look.
 */
#include "views/camera_look.hpp"

#include <cmath>
#include <thread>

#include "aircraft/cockpit_fx.hpp"
#include "engine/env.hpp"
#include "engine/log.hpp"
#include "engine/numeric.hpp"
#include "engine/time.hpp"
#include "render/window.hpp"
#include "views/camera.hpp"
#include "views/look_pass.hpp"

namespace torvane::camera_look {

namespace {

auto log() { return engine::logger("torvane::camera_look"); }

// Rows stand in the numeric order of LookProfile, because profile_row uses the enum value as the
// index. The five numbers are vignette, chromatic aberration, grain, sharpening and adaptation, as
// ProfileRow declares them.
constexpr ProfileRow kProfileRows[] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, ExposureMode::Daylight, MeteringMode::Average, false},          // Eye
    {0.25f, 0.004f, 0.012f, 0.45f, 3.0f, ExposureMode::Auto, MeteringMode::Average, true},          // ActionCam
    {0.1f, 0.0015f, 0.008f, 0.7f, 2.0f, ExposureMode::Auto, MeteringMode::CentreWeighted, false},   // Phone
    {0.35f, 0.003f, 0.045f, 0.0f, 1.0f, ExposureMode::Daylight, MeteringMode::CentreWeighted, false},  // FilmCamera
};

constexpr float kDarkeningFactor = 1.5f;
// Must equal the edge length passed to identity_lut in start_lut_loading, since apply_profile
// reports it as the size of that table.
constexpr float kIdentitySize = 2.0f;

// Cubic ramp from 0 at e0 to 1 at e1, flat outside because of the clamp; halfway between the edges
// it gives 0.5. The edges must differ, as their difference is the divisor.
float smoothstep(float e0, float e1, float s) {
  const float t = std::clamp((s - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

// ---- labels and words ----

std::string_view label(LookProfile p) {
  switch (p) {
    case LookProfile::Eye: return "Eye (no camera)";
    case LookProfile::ActionCam: return "Action cam";
    case LookProfile::Phone: return "Phone";
    case LookProfile::FilmCamera: return "Film camera";
  }
  // Reached only by a value outside the enumerators, such as one cast from a stray number. With no
  // default in the switch, compilers can warn when a new enumerator has no label.
  return "?";
}

std::string_view label(ExposureMode m) {
  switch (m) {
    case ExposureMode::Auto: return "Auto (metered)";
    case ExposureMode::Daylight: return "Daylight (time of day)";
    case ExposureMode::Manual: return "Manual";
  }
  return "?";
}

std::string_view label(MeteringMode m) {
  switch (m) {
    case MeteringMode::Average: return "Average";
    case MeteringMode::CentreWeighted: return "Centre-weighted";
    case MeteringMode::Windscreen: return "Windscreen (outside)";
  }
  return "?";
}

std::string_view label(ToneCurve c) {
  switch (c) {
    case ToneCurve::Reinhard: return "Reinhard (per channel)";
    case ToneCurve::ReinhardLuminance: return "Reinhard (luminance)";
    case ToneCurve::Aces: return "ACES";
    case ToneCurve::Agx: return "AgX";
    case ToneCurve::SomewhatBoring: return "Somewhat boring";
    case ToneCurve::Tony: return "Tony McMapface";
    case ToneCurve::Filmic: return "Filmic";
  }
  return "?";
}

// apply_look_env compares these words exactly, so changing one changes what TORVANE_TONEMAP
// accepts.
std::string_view env_word(ToneCurve c) {
  switch (c) {
    case ToneCurve::Reinhard: return "reinhard";
    case ToneCurve::ReinhardLuminance: return "reinhard_lum";
    case ToneCurve::Aces: return "aces";
    case ToneCurve::Agx: return "agx";
    case ToneCurve::SomewhatBoring: return "boring";
    case ToneCurve::Tony: return "tony";
    case ToneCurve::Filmic: return "filmic";
  }
  return "";
}

render::Tonemapping tonemapping_of(ToneCurve c) {
  switch (c) {
    case ToneCurve::Reinhard: return render::Tonemapping::Reinhard;
    case ToneCurve::ReinhardLuminance: return render::Tonemapping::ReinhardLuminance;
    case ToneCurve::Aces: return render::Tonemapping::AcesFitted;
    case ToneCurve::Agx: return render::Tonemapping::AgX;
    case ToneCurve::SomewhatBoring: return render::Tonemapping::SomewhatBoringDisplayTransform;
    case ToneCurve::Tony: return render::Tonemapping::TonyMcMapface;
    case ToneCurve::Filmic: return render::Tonemapping::BlenderFilmic;
  }
  return render::Tonemapping::AcesFitted;
}

// The index is capped at the last row, so an out-of-range profile reads the FilmCamera row instead
// of memory past the table. A fifth row would need the 3 raised too.
const ProfileRow& profile_row(LookProfile p) { return kProfileRows[std::min<size_t>(size_t(p), 3)]; }

// ---- settings ----

CameraSettings look_settings_from(const std::optional<std::string>& look) {
  // Only the profile is chosen here. applied_profile keeps kNoProfile, which makes apply_profile
  // copy the row later. An unset variable equals none of the words and so ends at the action
  // camera.
  CameraSettings s;
  if (look == "eye") s.profile = LookProfile::Eye;
  else if (look == "phone") s.profile = LookProfile::Phone;
  else if (look == "film") s.profile = LookProfile::FilmCamera;
  else s.profile = LookProfile::ActionCam;
  return s;
}

CameraSettings read_look_env() { return look_settings_from(engine::env_var("TORVANE_LOOK")); }

void apply_look_env(CameraSettings& s, const std::optional<std::string>& tonemap, const std::optional<std::string>& exposure,
                    const std::optional<std::string>& ev) {
  // A word that matches no curve leaves the current one in place.
  if (tonemap)
    for (ToneCurve c : kToneCurves)
      if (*tonemap == env_word(c)) s.tone_mapping = c;
  if (exposure) {
    // The two words are tried before the number. Text that is neither leaves the exposure mode
    // that the profile row has just set; "12.5" selects Manual with manual_ev100 at 12.5.
    if (*exposure == "daylight") {
      s.exposure_mode = ExposureMode::Daylight;
    } else if (*exposure == "auto") {
      s.exposure_mode = ExposureMode::Auto;
    } else if (auto v = engine::parse_f32(*exposure)) {
      s.exposure_mode = ExposureMode::Manual;
      s.manual_ev100 = *v;
    }
  }
  if (ev)
    if (auto v = engine::parse_f32(*ev)) s.compensation = *v;
}

float step_compensation(float compensation, int direction) {
  // Counts in whole thirds so that repeated presses do not build up rounding error. From 0.5, 1.5
  // rounds to 2 thirds: Period gives 3 thirds, 1.0 EV, and Comma gives 1 third, about 0.33 EV.
  int steps = engine::saturating_cast<int>(std::round(compensation * 3.0f)) + direction;
  // Nine thirds are 3 EV. A start-up value of 5 EV, which is accepted unclamped, drops to 3 EV on
  // the first press of either key.
  steps = std::clamp(steps, -9, 9);
  return float(steps) / 3.0f;
}

render::CompensationCurve default_compensation_curve() {
  // The two points span the same -8 to 8 as the range apply_profile gives AutoExposure; change
  // them together.
  if (auto curve = render::CompensationCurve::from_points({{-8.0f, -2.0f}, {8.0f, -2.0f}})) return *curve;
  return render::CompensationCurve{{{0.0f, 0.0f}}};  // neutral
}

// ---- metering masks ----

float metering_weight(MeteringMode mode, float u, float v) {
  switch (mode) {
    case MeteringMode::Average: return 1.0f;
    case MeteringMode::CentreWeighted: {
      // The vertical distance is shortened by 0.8, so the weight falls off more slowly in v than
      // in u.
      const float dx = u - 0.5f, dy = 0.8f * (v - 0.5f);
      // The weight is 1 at the centre and never falls below 0.08, so the border still counts a
      // little. At the middle of the left edge dx² is 0.25, the exponential about 0.021 and the
      // weight about 0.10.
      return std::exp(-(dx * dx + dy * dy) / 0.0648f) * 0.92f + 0.08f;
    }
    case MeteringMode::Windscreen:
      // Full weight where u lies within 0.32 of the centre and v is at most 0.45. The two fades
      // are multiplied, so leaving the region sideways or downwards is enough to reach the floor
      // of 0.04. At u 0.5, v 0.525 the vertical fade is half done and the weight is 0.52.
      return (1.0f - smoothstep(0.32f, 0.45f, std::fabs(u - 0.5f))) * 0.96f * (1.0f - smoothstep(0.45f, 0.60f, v)) + 0.04f;
  }
  return 1.0f;
}

render::Image metering_mask_image(MeteringMode mode) {
  render::Image image;
  image.width = kMaskWidth;
  image.height = kMaskHeight;
  image.format = render::ImageFormat::Rgba8Unorm;
  image.pixels.reserve(size_t(kMaskWidth) * kMaskHeight * 4);
  for (uint32_t y = 0; y < kMaskHeight; ++y)
    for (uint32_t x = 0; x < kMaskWidth; ++x) {
      // Samples at pixel centres, which keeps the mask symmetric: u runs from 0.5/64 to 63.5/64.
      const float u = (float(x) + 0.5f) / float(kMaskWidth), v = (float(y) + 0.5f) / float(kMaskHeight);
      // The Windscreen floor of 0.04 becomes 10.2 and is stored as 10.
      const uint8_t byte = engine::saturating_cast<uint8_t>(std::clamp(metering_weight(mode, u, v) * 255.0f, 0.0f, 255.0f));
      image.pixels.insert(image.pixels.end(), {byte, byte, byte, 255});
    }
  image.sampler.linear = true;
  image.sampler.max_anisotropy = 1.0f;
  return image;
}

// ---- systems ----

void metering_masks(engine::SystemContext& ctx) {
  MeteringMasks masks;
  // Each mask is built once and its handle shared, so apply_profile can switch metering modes
  // without computing pixels.
  for (MeteringMode mode : kMeteringModes)
    masks.masks.emplace_back(mode, std::make_shared<render::Image>(metering_mask_image(mode)));
  ctx.commands.insert_resource(std::move(masks));
}

void start_lut_loading(engine::SystemContext& ctx) {
  auto [sender, receiver] = engine::make_channel<LutMessage>();
  LutLibrary library;
  library.receiver = receiver;
  try {
    // The thread is detached, so nothing joins it; its results and its end are seen only through
    // the channel.
    std::thread(lut_loader_thread, sender, std::filesystem::path(kLutDir)).detach();
  } catch (const std::system_error& e) {
    log()->warn("colour tables not loaded: no loader thread ({})", e.what());
    library.receiver.reset();
  }
  library.identity = std::make_shared<render::Image>(lut_to_image(identity_lut(2)));
  // Must come before the library is moved away in the next statement, as it reads
  // library.identity.
  ctx.commands.insert_resource(ActiveLut{library.identity});
  ctx.commands.insert_resource(std::move(library));
}

void setup_camera_look(engine::SystemContext& ctx) {
  for (engine::Entity e : ctx.world.query<camera::SimCamera>().entities()) {
    // Without this test the components would be reset to their starting values every frame,
    // undoing what apply_profile wrote.
    if (!ctx.added<camera::SimCamera>(e)) continue;
    // apply_profile queries for CameraLook and ColorGrading, so it skips a camera until both are
    // present.
    ctx.commands.insert(e, CameraLook{});
    ctx.commands.insert(e, render::ColorGrading{0.0f});
    ctx.commands.insert(e, render::Vignette{0.0f, 0.75f, 5.0f, 1.0f, {0.5f, 0.5f}, 1.0f, glm::vec3(0.0f)});
  }
}

void receive_luts(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  LutLibrary* library = world.resource<LutLibrary>();
  if (!library || !library->receiver) return;
  const std::optional<std::string> wanted = engine::env_var("TORVANE_LUT");
  bool changed = false;
  // Takes everything waiting in the channel without blocking the frame; an empty channel ends the
  // loop until the next frame.
  while (true) {
    engine::TryRecv<LutMessage> message = library->receiver->try_recv();
    // A closed channel means the loader has ended. Dropping the receiver turns later calls into an
    // early return.
    if (message.disconnected()) {
      library->receiver.reset();
      changed = true;
      break;
    }
    if (!message) break;
    auto& [stem, table] = *message;
    std::string name = lut_display_name(stem);
    log()->info("LUT loaded: {}", name);
    auto image = std::make_shared<render::Image>(lut_to_image(table));
    if (wanted && (*wanted == stem || *wanted == name))
      if (CameraSettings* settings = world.resource<CameraSettings>()) {
        // The entry is appended further down, so the present size is the index it will get: with
        // three tables stored, the new one is number 3. If several tables match, the last to
        // arrive stays selected.
        settings->selected_lut = uint32_t(library->entries.size());
        world.set_resource_changed<CameraSettings>();
      }
    // Moves the name, so the comparison with TORVANE_LUT has to happen before this.
    library->entries.push_back({std::move(name), std::move(image)});
    changed = true;
  }
  if (changed) world.set_resource_changed<LutLibrary>();
}

void exposure_keys(engine::SystemContext& ctx) {
  const auto* keys = ctx.world.resource<render::KeyboardInput>();
  CameraSettings* settings = ctx.world.resource<CameraSettings>();
  if (!keys || !settings) return;
  const bool up = keys->just_pressed(SDL_SCANCODE_PERIOD), down = keys->just_pressed(SDL_SCANCODE_COMMA);
  // Equal means neither key or both went down in this frame; both together cancel out.
  if (up == down) return;
  settings->compensation = step_compensation(settings->compensation, up ? 1 : -1);
  // Without this mark apply_profile would return early and the new value would not reach the
  // colour grading.
  ctx.world.set_resource_changed<CameraSettings>();
  log()->info("exposure compensation {:+.1f} EV", settings->compensation);
}

namespace {

// State local to the apply_profile system: the curve is built on the first use of automatic
// exposure and reused whenever that mode is entered again.
struct CurveHandle {
  render::Handle<render::CompensationCurve> curve;
};

}  // namespace

void apply_profile(engine::SystemContext& ctx) {
  engine::World& world = ctx.world;
  const auto cameras =
      world.query<camera::SimCamera, render::Tonemapping, render::ColorGrading, CameraLook>().entities();
  if (cameras.size() != 1) return;
  const engine::Entity cam = cameras.front();
  CameraLook& look = *world.get<CameraLook>(cam);
  const auto* time = world.resource<engine::Time>();
  // Done ahead of the early returns below, so the index advances even when no setting changes. It
  // wraps from 4095 to 0, small enough for a float to hold exactly.
  look.frame_index = float((time ? time->frame_count : 0) % 4096);
  world.set_changed<CameraLook>(cam);

  CameraSettings* s = world.resource<CameraSettings>();
  const LutLibrary* library = world.resource<LutLibrary>();
  if (!s || !library) return;
  if (!ctx.resource_changed<CameraSettings>() && !ctx.resource_changed<LutLibrary>()) return;

  // The profile's row, once per profile choice.
  if (s->applied_profile != uint8_t(s->profile) || s->applied_profile == CameraSettings::kNoProfile) {
    // Must be read before applied_profile is overwritten below. The row is copied only when the
    // profile differs from the last applied one, so later edits to grain, metering and the like
    // last until another profile is chosen.
    const bool first = s->applied_profile == CameraSettings::kNoProfile;
    const ProfileRow& row = profile_row(s->profile);
    s->grain = row.grain;
    s->sharpening = row.sharpening;
    s->vignette = row.vignette;
    s->adaptation = row.adaptation;
    s->exposure_mode = row.exposure_mode;
    s->metering = row.metering;
    s->applied_profile = uint8_t(s->profile);
    if (auto* fx = world.resource<cockpit_fx::CockpitFx>()) {
      fx->lens_distortion = row.lens_distortion;
      world.set_resource_changed<cockpit_fx::CockpitFx>();
    }
    // CameraSettings has no field for chromatic aberration; it goes straight from the row to the
    // camera.
    if (auto* ca = world.get<render::ChromaticAberration>(cam)) {
      ca->intensity = row.chromatic_aberration;
      world.set_changed<render::ChromaticAberration>(cam);
    }
    // Runs after the row is copied, so TORVANE_EXPOSURE overrides the row's exposure mode. A later
    // profile change does not read the variables again and takes its own row's mode.
    if (first)
      apply_look_env(*s, engine::env_var("TORVANE_TONEMAP"), engine::env_var("TORVANE_EXPOSURE"), engine::env_var("TORVANE_EV"));
    world.set_resource_changed<CameraSettings>();
  }

  world.set_if_changed(cam, tonemapping_of(s->tone_mapping));
  const render::ColorGrading* grading = world.get<render::ColorGrading>(cam);
  if (!(grading->exposure == s->compensation)) world.set_if_changed(cam, render::ColorGrading{s->compensation});
  if (auto* vignette = world.get<render::Vignette>(cam)) {
    vignette->intensity = s->vignette;
    world.set_changed<render::Vignette>(cam);
  }

  // The colour table.
  const bool loaded = s->selected_lut && *s->selected_lut < library->entries.size();
  // An index past the loaded tables falls back to the identity. As LutLibrary is marked changed on
  // each arrival, the choice takes effect once that entry exists.
  const render::Handle<render::Image> table = loaded ? library->entries[*s->selected_lut].image : library->identity;
  if (auto* active = world.resource<ActiveLut>()) {
    active->image = table;
    world.set_resource_changed<ActiveLut>();
  }
  // Zero applies to the camera's copy only; the strength in the settings is kept for when a table
  // is selected.
  look.lut_strength = loaded ? s->lut_strength : 0.0f;
  look.lut_size = loaded ? float(kLutWorkingSize) : kIdentitySize;
  look.grain = s->grain;
  look.sharpening = s->sharpening;

  // The metering mask of the mode.
  render::Handle<render::Image> mask;
  if (const auto* masks = world.resource<MeteringMasks>())
    for (const auto& [mode, image] : masks->masks)
      if (mode == s->metering) {
        mask = image;
        break;
      }

  // Automatic exposure, present exactly while the mode is Auto.
  render::AutoExposure* auto_exposure = world.get<render::AutoExposure>(cam);
  // Daylight and Manual must not leave metering running, so the component is taken off the camera.
  if (s->exposure_mode != ExposureMode::Auto) {
    if (auto_exposure) ctx.commands.remove<render::AutoExposure>(cam);
    return;
  }
  if (auto_exposure) {
    // Written only on a difference, so unrelated setting changes do not mark the component
    // changed. The darkening speed needs no test of its own, being derived from the same
    // adaptation value.
    if (auto_exposure->metering_mask != mask || auto_exposure->speed_brighten != s->adaptation) {
      auto_exposure->metering_mask = mask;
      auto_exposure->speed_brighten = s->adaptation;
      auto_exposure->speed_darken = kDarkeningFactor * s->adaptation;
      world.set_changed<render::AutoExposure>(cam);
    }
    return;
  }
  // Reached only when Auto is selected and the camera has no AutoExposure yet.
  render::Handle<render::CompensationCurve>& curve = ctx.local<CurveHandle>().curve;
  if (!curve) curve = std::make_shared<render::CompensationCurve>(default_compensation_curve());
  render::AutoExposure settings;
  settings.range = {-8.0f, 8.0f};
  settings.filter = {0.10f, 0.90f};
  settings.speed_brighten = s->adaptation;
  settings.speed_darken = kDarkeningFactor * s->adaptation;
  settings.exponential_transition_distance = 1.5f;
  settings.metering_mask = mask;
  settings.compensation_curve = curve;
  ctx.commands.insert(cam, std::move(settings));
}

void CameraLookPlugin::build(engine::App& app) {
  app.insert_resource(read_look_env());
  app.add_system(engine::Label::Startup, engine::system("torvane::camera_look::start_lut_loading", start_lut_loading));
  app.add_system(engine::Label::Startup, engine::system("torvane::camera_look::metering_masks", metering_masks));
  // The order matters: tables and key presses are handled before apply_profile, so their changes
  // show in the same frame.
  app.add_chain(engine::Label::Update,
                {engine::system("torvane::camera_look::setup_camera_look", setup_camera_look),
                 engine::system("torvane::camera_look::receive_luts", receive_luts),
                 engine::system("torvane::camera_look::exposure_keys", exposure_keys),
                 engine::system("torvane::camera_look::apply_profile", apply_profile)});
  add_look_pass(app);
}

}  // namespace torvane::camera_look
