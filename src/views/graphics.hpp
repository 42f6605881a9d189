// Rendering quality settings: terrain detail, sky environment light, cloud resolution, anti-aliasing,
// sun shadows and bloom, and the name of the preset they form.
//
// TORVANE_GFX picks a preset ("low", "medium", "ultra"; anything else is high). TORVANE_PERF may hold
// the switch-off words "noshadow", "nobloom", "noenv" and "notaa" anywhere in its text.
// `apply_graphics` pushes the settings into the terrain, the sun light and the simulator camera;
// `fallback_ambient` lights the scene with a flat sky colour while the environment light is off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/app.hpp"

namespace torvane::graphics {

enum class GraphicsPreset : std::uint8_t { Low = 0, Medium = 1, High = 2, Ultra = 3, Custom = 4 };
enum class AntiAliasing : std::uint8_t { Taa = 0, Smaa = 1, Fxaa = 2, Off = 3 };

// Resource. The default values are the high preset.
struct Graphics {
  double terrain_detail = 3.0;        // terrain split factor
  std::uint32_t env_map_size = 64;    // cube face edge of the sky environment light; 0 = none
  std::uint8_t cloud_resolution = 2;  // 0 a quarter, 1 a third, 2 half the view
  GraphicsPreset preset = GraphicsPreset::High;
  AntiAliasing anti_aliasing = AntiAliasing::Taa;
  bool shadows = true;
  bool bloom = true;
  bool operator==(const Graphics&) const = default;
};

// The values of a preset (Custom gives the high values); `preset` is set to the argument.
Graphics preset_values(GraphicsPreset preset);
// The first of Low, Medium, High, Ultra whose values all equal those of `g` (ignoring g.preset),
// Custom when none does.
GraphicsPreset detect_preset(const Graphics& g);
// The settings for the given TORVANE_GFX and TORVANE_PERF values (nullopt = unset).
Graphics graphics_from(const std::optional<std::string>& gfx, const std::optional<std::string>& perf);
// The settings from the environment.
Graphics read_graphics_env();

class GraphicsPlugin {
 public:
  std::string name() const { return "torvane::graphics::GraphicsPlugin"; }
  void build(engine::App& app);
};

void apply_graphics(engine::SystemContext& ctx);
void fallback_ambient(engine::SystemContext& ctx);

}  // namespace torvane::graphics
