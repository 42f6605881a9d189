// The camera look: the simulator camera made to look like a particular camera (an action camera on the
// aircraft, a phone, a film camera or the naked eye).
//
// CameraSettings holds every photographic choice: the look profile, the exposure mode (metered
// automatic, daylight from the sun's height, or manual), the metering mode, the tone curve, exposure
// compensation, grain, sharpening, vignette and the colour table. `apply_profile` is the one place
// where they reach the picture: it sets the renderer's effects on the simulator camera (tone curve,
// colour grading, vignette, chromatic aberration, metered automatic exposure), the camera's
// CameraLook for the look pass, the table in use (ActiveLut) and the cockpit lens switch. In the
// daylight and manual modes the sun system writes the exposure itself (world/sky.hpp).
//
// Start-up settings (exact, case-sensitive words): TORVANE_LOOK "eye", "phone" or "film" (anything
// else the action camera); TORVANE_TONEMAP one of the ToneCurve words; TORVANE_EXPOSURE "auto",
// "daylight" or a number (manual EV100); TORVANE_EV the exposure compensation (not clamped);
// TORVANE_LUT the colour table to select by file stem or display name. Keys: Period and Comma change
// the compensation by a third of an EV, within ±3 EV.
//
// Per frame, chained in the update schedule: setup_camera_look, receive_luts, exposure_keys,
// apply_profile. The look pass ("camera_look", after the tone curve and the edge smoothing, before the
// lens pass) blends the image through the colour table, sharpens it and adds grain
// (assets/shaders/camera_look.glsl).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app.hpp"
#include "engine/channel.hpp"
#include "render/camera.hpp"
#include "render/scene.hpp"
#include "views/luts.hpp"

namespace torvane::camera_look {

enum class LookProfile : std::uint8_t { Eye = 0, ActionCam = 1, Phone = 2, FilmCamera = 3 };
enum class ExposureMode : std::uint8_t { Auto = 0, Daylight = 1, Manual = 2 };
enum class MeteringMode : std::uint8_t { Average = 0, CentreWeighted = 1, Windscreen = 2 };
// Stored as the renderer's operator codes 2 … 8.
enum class ToneCurve : std::uint8_t {
  Reinhard = 2,
  ReinhardLuminance = 3,
  Aces = 4,
  Agx = 5,
  SomewhatBoring = 6,
  Tony = 7,
  Filmic = 8,
};

inline constexpr std::array kLookProfiles{LookProfile::Eye, LookProfile::ActionCam, LookProfile::Phone,
                                          LookProfile::FilmCamera};
inline constexpr std::array kToneCurves{ToneCurve::Reinhard, ToneCurve::ReinhardLuminance, ToneCurve::Aces, ToneCurve::Agx,
                                        ToneCurve::SomewhatBoring, ToneCurve::Tony, ToneCurve::Filmic};
inline constexpr std::array kMeteringModes{MeteringMode::Average, MeteringMode::CentreWeighted, MeteringMode::Windscreen};

// The labels the settings window shows.
std::string_view label(LookProfile p);
std::string_view label(ExposureMode m);
std::string_view label(MeteringMode m);
std::string_view label(ToneCurve c);
// The TORVANE_TONEMAP word of a curve, and the renderer's operator.
std::string_view env_word(ToneCurve c);
render::Tonemapping tonemapping_of(ToneCurve c);

// Resource.
struct CameraSettings {
  std::optional<uint32_t> selected_lut;  // index into LutLibrary::entries; none: no table
  float lut_strength = 1.0f;
  float grain = 0.0f;
  float sharpening = 0.0f;
  float vignette = 0.0f;
  float compensation = 0.0f;   // EV, the global exposure of the colour grading in every mode
  float manual_ev100 = 13.0f;  // the exposure in the manual mode
  float adaptation = 2.5f;     // EV/s of brightening in the automatic mode; darkening runs 1.5 times as fast
  ExposureMode exposure_mode = ExposureMode::Daylight;
  MeteringMode metering = MeteringMode::Average;
  LookProfile profile = LookProfile::ActionCam;
  uint8_t applied_profile = kNoProfile;  // the profile whose row was last applied
  ToneCurve tone_mapping = ToneCurve::Aces;

  static constexpr uint8_t kNoProfile = 255;
  bool operator==(const CameraSettings&) const = default;
};

// One row of the profile table.
struct ProfileRow {
  float vignette, chromatic_aberration, grain, sharpening, adaptation;
  ExposureMode exposure_mode;
  MeteringMode metering;
  bool lens_distortion;
};
const ProfileRow& profile_row(LookProfile p);

// The settings for the given TORVANE_LOOK value (nullopt: unset).
CameraSettings look_settings_from(const std::optional<std::string>& look);
CameraSettings read_look_env();
// The first application of a profile reads TORVANE_TONEMAP, TORVANE_EXPOSURE and TORVANE_EV (nullopt:
// unset) into the settings.
void apply_look_env(CameraSettings& s, const std::optional<std::string>& tonemap, const std::optional<std::string>& exposure,
                    const std::optional<std::string>& ev);
// The compensation after one press of Period (+1) or Comma (-1): a third of an EV, within ±3 EV, a
// value between the thirds snapping to the nearest one first.
float step_compensation(float compensation, int direction);

// The compensation curve of the automatic exposure: -2 EV over the whole metered range.
render::CompensationCurve default_compensation_curve();

// ---- metering masks ----

inline constexpr uint32_t kMaskWidth = 64, kMaskHeight = 36;
// Weight of the mask of `mode` at (u, v), u from the left edge, v from the top, both 0 … 1.
float metering_weight(MeteringMode mode, float u, float v);
// The mask of a mode as an RGBA8 linear image (grey = weight · 255, truncated; row 0 at the top).
render::Image metering_mask_image(MeteringMode mode);

// ---- shared records ----

// Component on the simulator camera: what the look pass applies. Its uniform layout (32 bytes):
// vec4(lut_strength, lut_size, grain, sharpening), frame_index, three zero floats.
struct CameraLook {
  float lut_strength = 0.0f;  // 0 while the identity table is in use
  float lut_size = 0.0f;      // 64 for a loaded table, 2 for the identity
  float grain = 0.0f;
  float sharpening = 0.0f;
  float frame_index = 0.0f;   // the frame counter modulo 4096
  bool operator==(const CameraLook&) const = default;
};

struct LutEntry {
  std::string name;
  render::Handle<render::Image> image;
};

// Resource: the tables loaded so far, in the sorted order of their files, and the 2×2×2 identity.
struct LutLibrary {
  std::optional<engine::Receiver<LutMessage>> receiver;  // until the loader has ended
  std::vector<LutEntry> entries;                         // never removed or reordered
  render::Handle<render::Image> identity;
};

// Resource: the table the look pass samples.
struct ActiveLut {
  render::Handle<render::Image> image;
  bool operator==(const ActiveLut&) const = default;
};

// Resource: one mask per metering mode, in mode order.
struct MeteringMasks {
  std::vector<std::pair<MeteringMode, render::Handle<render::Image>>> masks;
};

// ---- systems ----

class CameraLookPlugin {
 public:
  std::string name() const { return "torvane::camera_look::CameraLookPlugin"; }
  void build(engine::App& app);
};

void metering_masks(engine::SystemContext& ctx);
void start_lut_loading(engine::SystemContext& ctx);
void setup_camera_look(engine::SystemContext& ctx);
void receive_luts(engine::SystemContext& ctx);
void exposure_keys(engine::SystemContext& ctx);
void apply_profile(engine::SystemContext& ctx);

}  // namespace torvane::camera_look
