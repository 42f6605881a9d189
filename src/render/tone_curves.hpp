// Exposure and the tone curves, on the CPU. The same arithmetic runs on the GPU in
// assets/shaders/tone_curves.glsl; keep the two in step (a test compares them on ramps).
//
// Exposure: a camera at `ev100` records a scene luminance L (cd/m², linear) as
//   L / (1.2 · 2^ev100),
// so at EV100 13 a luminance of 1.2 · 2^13 ≈ 9830 cd/m² becomes 1.0 before the tone curve. A camera
// without an Exposure component counts as EV100 0 (factor 1/1.2).
//
// The curves take exposed linear Rec.709 RGB and return display-referred linear RGB in [0, 1]
// (the sRGB encoding comes later). Negative input counts as 0; every curve maps 0 to 0.
//   None               clamp to [0, 1]
//   Reinhard           x / (1 + x) per channel
//   ReinhardLuminance  rgb / (1 + Y) with Y the Rec.709 luminance: hue and saturation kept
//   AcesFitted         Stephen Hill's fit of the ACES reference and sRGB output transforms: the
//                      input matrix (sRGB to the fit's working space, with the reference transform's
//                      saturation folded in), the rational fit of the tone scale, and the output matrix
//   AgX                the AgX base transform with its default look (which changes nothing): inset
//                      matrix, log2 encoding over [-12.47393, +4.026069] stops (0.18 · 2^-10 …
//                      0.18 · 2^6.5), the published 6th-order polynomial fit of the sigmoid, the
//                      inverse of the inset matrix, and a 2.2 power back to linear
//   SomewhatBoringDisplayTransform
//                      luminance compressed with 1 - e^-x, hue kept; with rising brightness and
//                      chroma it blends toward the same curve per channel on a desaturated colour,
//                      so very bright light goes smoothly to white; peak 0.97
//   TonyMcMapface      an approximation, not the original look-up table: a neutral, hue-keeping
//                      curve on luminance, (Y + Y²/2) / (1 + Y + Y²/2) (a softer shoulder than the
//                      somewhat-boring transform), blended toward white by g³ of the compressed
//                      luminance g, then pulled toward grey of the same luminance just far enough
//                      to fit the display gamut (hue and luminance kept)
//   BlenderFilmic      an approximation of the "base contrast" look per channel: the same log2
//                      encoding over 16.5 stops around middle grey, a normalised logistic curve
//                      (slope 7, middle 0.64625: middle grey 0.18 lands on the display value 0.46,
//                      that is 0.18 again once decoded), then decoded from sRGB to linear
// Codes outside the seven curves behave as None.
#pragma once

#include <glm/vec3.hpp>

#include "render/camera.hpp"

namespace torvane::render {

// The factor 1 / (1.2 · 2^ev100).
float exposure_scale(float ev100);

// The curve applied to one exposed colour.
glm::vec3 tone_map(Tonemapping curve, glm::vec3 rgb);

// The sRGB transfer function and its inverse, for values in [0, 1].
float srgb_encode(float linear);
float srgb_decode(float encoded);

}  // namespace torvane::render
