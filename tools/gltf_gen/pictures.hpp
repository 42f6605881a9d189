// Pictures for our aircraft models, drawn by program: every one is a function of its arguments, so
// the models come out the same on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gltf_gen.hpp"

namespace torvane::gltf_gen {

// The picture a description line asks for: its kind and its arguments (numbers, or words for text).
// Kinds:
//   panel_lines SIZE              normal map of sheet-metal seams with rivets along them (one tile)
//   camouflage SIZE R G B R G B   two colours (sRGB bytes) in smooth blotches
//   roundel SIZE R G B FRAC ...   rings from the outside in: colour and outer radius (share of the half-size)
//   text WIDTH HEIGHT R G B WORD… white-on-transparent letters (A-Z, 0-9, '-', '.') in the colour given
//   gauges SIZE                   three round instruments (airspeed, attitude, altimeter) on transparency
//   shade SIZE                    occlusion ramp: dark at the bottom (v = 1), light at the top
//   scuffs SIZE                   metallic-roughness map of worn metal
//   tread SIZE                    normal map of a tyre tread
//   glow SIZE                     a round lamp glow for an emissive map
// Returns an empty picture (width 0) with `error` filled in when the kind or its arguments are wrong.
ImageDesc make_picture(const std::string& kind, const std::vector<std::string>& args, std::string& error);

}  // namespace torvane::gltf_gen
