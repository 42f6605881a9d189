// Cockpit effect settings and the two extended materials of the aircraft: the windscreen, whose dirt
// lights up against the sun, and the propeller disc, which draws the spinning propeller as the eye
// sees it or as a camera films it.
//
// Both are standard materials with an extension block (render/material_extension.hpp); the fragment
// stages are assets/shaders/windscreen.glsl and prop_disc.glsl. The windscreen's block is filled every
// frame here; the disc's by the part animation (aircraft_model.hpp).
#pragma once

#include <string>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "render/scene.hpp"
#include "world/sky.hpp"

namespace torvane::cockpit_fx {

// Resource.
struct CockpitFx {
  float windscreen_dirt = 1.5f;  // dirt on the windscreen, 0 to 4
  bool prop_filmed = true;       // draw the propeller as a camera films it rather than as the eye sees it
  bool lens_distortion = true;   // distort the cockpit view like a wide-angle lens
  bool operator==(const CockpitFx&) const = default;
};

// The settings at start: the defaults, with the propeller as the eye sees it when TORVANE_PROP is
// exactly "eye".
CockpitFx cockpit_fx_from_env();

// Extension block of the windscreen material (96 bytes, std140).
struct WindscreenExt {
  static constexpr const char* kFragmentShader = "windscreen";
  glm::mat4 model_from_world{1.0f};  // render space to the aircraft scene's model space
  glm::vec4 sun{0.0f};               // rgb: sunlight reaching the aircraft, 0..1; w: windscreen dirt
  glm::vec4 params{0.0f};            // x: dirt pattern on, y: sun glare on
};
static_assert(sizeof(WindscreenExt) == 96);

// Extension block of the propeller-disc material (32 bytes, std140).
struct PropDiscExt {
  static constexpr const char* kFragmentShader = "prop_disc";
  // x: blade angle (rad); y: angle the blades turn while one picture is exposed (rad); z: angle they
  // turn while a filmed picture is read out from top to bottom (rad, 0 for the eye); w: opacity.
  glm::vec4 blade{0.0f};
  // x: disc radius, y: hub radius (m, model units); z: blade width at the tip relative to the root;
  // w: number of blades.
  glm::vec4 geom{0.0f};
};
static_assert(sizeof(PropDiscExt) == 32);

// Resource: the one windscreen material of the current aircraft, and the scene root whose model space
// it uses. Present from the scene preparation until another aircraft is added.
struct WindscreenHandle {
  render::Handle<render::ExtendedMaterial> material;
  engine::Entity entity;
};

// The windscreen material made from the glass material it replaces: its colour, textures and
// roughness, a tenth of its opacity, little reflectance, blended, both faces drawn.
render::Handle<render::ExtendedMaterial> make_windscreen_material(const render::StandardMaterial& glass);

// The propeller-disc material: a dark, blended, double-sided base with the disc's geometry.
render::Handle<render::ExtendedMaterial> make_prop_disc_material(glm::vec4 geom);

// Sine of the sun's elevation at a geodetic latitude and longitude (radians).
double sun_elevation_sine(double lat_rad, double lon_rad, const sky::SunTime& time);

// The colour of the sunlight reaching a point at `height_m` above the ellipsoid when the sine of the
// sun's elevation is `s`: Rayleigh and aerosol extinction along the Kasten-Young air mass, fading to
// black from 0.5° above to 1° below the horizon. Each channel 0..1.
glm::vec3 sun_colour(double s, double height_m);

// Fills the windscreen's block: the model transform, the sunlight at the aircraft times the sun's
// visibility through the clouds, and the dirt. Does nothing without exactly one aircraft, a
// windscreen, or the scene root's world transform.
void update_windscreen(engine::SystemContext& ctx);

// Inserts CockpitFx (unless present), has the renderer build the two fragment stages before they are
// needed, and runs update_windscreen in PostUpdate after the transforms have been propagated.
class CockpitFxPlugin {
 public:
  std::string name() const { return "torvane::cockpit_fx::CockpitFxPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::cockpit_fx
