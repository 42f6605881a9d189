/*
 * Compresses exposed linear colour into the display range. tone_map() drops negative channels,
 * sends the colour through the helper for the chosen curve and clamps the result, so the helpers
 * count on non-negative input and may leave [0, 1] slightly. They keep no state; the caller
 * applies exposure_scale() beforehand, as no curve does it.
 */
#include "render/tone_curves.hpp"

#include <cmath>

#include <glm/common.hpp>
#include <glm/exponential.hpp>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

namespace torvane::render {

namespace {

using glm::mat3;
using glm::vec2;
using glm::vec3;

const vec3 kLuma(0.2126f, 0.7152f, 0.0722f);

// Row-vector products (rgb * m) apply the rows of m, written here row by row.
const mat3 kAcesIn(vec3(0.59719f, 0.35458f, 0.04823f), vec3(0.07600f, 0.90834f, 0.01566f), vec3(0.02840f, 0.13383f, 0.83777f));
const mat3 kAcesOut(vec3(1.60475f, -0.53108f, -0.07367f), vec3(-0.10208f, 1.10813f, -0.00605f),
                    vec3(-0.00327f, -0.07276f, 1.07602f));

// Column by column, applied as m * rgb.
const mat3 kAgxInset(vec3(0.842479062253094f, 0.0423282422610123f, 0.0423756549057051f),
                     vec3(0.0784335999999992f, 0.878468636469772f, 0.0784336f),
                     vec3(0.0792237451477643f, 0.0791661274605434f, 0.879142973793104f));
const mat3 kAgxOutset(vec3(1.196879005120174f, -0.05289685175745618f, -0.05297163551444381f),
                      vec3(-0.09802088114013681f, 1.151903129904173f, -0.09804345011712415f),
                      vec3(-0.0990297440797205f, -0.09896117684484336f, 1.1510736726411614f));
constexpr float kLogMin = -12.47393f, kLogMax = 4.026069f;

// Maps the stops between kLogMin and kLogMax to [0, 1]. The floor of 1e-10 keeps log2 away from
// zero; 0.18 gives (-2.474 + 12.474) / 16.5 ≈ 0.606.
vec3 log_encode(vec3 v) { return (glm::clamp(glm::log2(glm::max(v, vec3(1e-10f))), kLogMin, kLogMax) - kLogMin) / (kLogMax - kLogMin); }

vec3 reinhard(vec3 c) { return c / (1.0f + c); }

vec3 reinhard_luminance(vec3 c) { return c / (1.0f + glm::dot(c, kLuma)); }

vec3 aces_fitted(vec3 c) {
  const vec3 v = c * kAcesIn;
  // For black this is slightly negative; the clamp in tone_map() brings it back to 0.
  const vec3 a = v * (v + 0.0245786f) - 0.000090537f;
  const vec3 b = v * (0.983729f * v + 0.4329510f) + 0.238081f;
  return (a / b) * kAcesOut;
}

vec3 agx(vec3 c) {
  const vec3 x = log_encode(kAgxInset * c);
  const vec3 x2 = x * x, x4 = x2 * x2;
  const vec3 s = 15.5f * x4 * x2 - 40.14f * x4 * x + 31.96f * x4 - 6.868f * x2 * x + 0.4298f * x2 + 0.1191f * x - 0.00232f;
  // The polynomial gives -0.00232 at x = 0 and the outset matrix has negative entries, so values
  // are floored at 0 before pow, which is undefined for a negative base.
  return glm::pow(glm::max(kAgxOutset * s, vec3(0.0f)), vec3(2.2f));
}

vec3 boring_curve(vec3 v) { return 1.0f - glm::exp(-v); }

vec3 somewhat_boring(vec3 c) {
  const float y = glm::dot(c, kLuma);
  const vec2 chroma(glm::dot(c, vec3(-0.1146f, -0.3854f, 0.5f)), glm::dot(c, vec3(0.5f, -0.4542f, -0.0458f)));
  const float bt = 1.0f - std::exp(-glm::length(chroma) * 2.4f);
  // Starts only once bt passes 0.7, a chroma length of about 0.5, and stays below (0.3 · 0.8)² ≈
  // 0.058 after squaring.
  float desaturation = glm::max((bt - 0.7f) * 0.8f, 0.0f);
  desaturation *= desaturation;
  const vec3 desaturated = glm::mix(c, vec3(y), desaturation);
  // Scales the colour so that its luminance becomes 1 - e^-y; the 1e-5 floor avoids dividing by
  // zero for black.
  const vec3 by_luminance = c * glm::max(0.0f, (1.0f - std::exp(-y)) / glm::max(1e-5f, y));
  const vec3 by_channel = boring_curve(desaturated);
  return glm::mix(by_luminance, by_channel, by_channel * by_channel) * 0.97f;
}

vec3 tony_approximation(vec3 c) {
  const float y = glm::dot(c, kLuma);
  if (y <= 0.0f) return vec3(0.0f);
  const float q = y + 0.5f * y * y;
  const float g = q / (1.0f + q);
  vec3 t = c * (g / y);
  t = glm::mix(t, vec3(g), g * g * g);
  const float peak = glm::max(t.r, glm::max(t.g, t.b));
  // The weight brings the largest channel to exactly 1: with g = 0.6 and peak = 1.4 it is 0.4 /
  // 0.8 = 0.5, and the midpoint of 1.4 and 0.6 is 1. As g stays below 1, the divisor is positive.
  if (peak > 1.0f) t = glm::mix(t, vec3(g), (peak - 1.0f) / (peak - g));
  return t;
}

vec3 filmic(vec3 c) {
  const float k = 7.0f, m = 0.64625f;
  // The logistic's values at l = 0 and l = 1; subtracting s0 and dividing by the span makes the
  // encoded range run from exactly 0 to 1.
  const float s0 = 1.0f / (1.0f + std::exp(k * m)), s1 = 1.0f / (1.0f + std::exp(-k * (1.0f - m)));
  const vec3 l = glm::clamp((glm::log2(glm::max(c, vec3(1e-10f)) / 0.18f) + 10.0f) / 16.5f, 0.0f, 1.0f);
  const vec3 s = 1.0f / (1.0f + glm::exp(-k * (l - m)));
  const vec3 encoded = (s - s0) / (s1 - s0);
  return {srgb_decode(encoded.r), srgb_decode(encoded.g), srgb_decode(encoded.b)};
}

}  // namespace

float exposure_scale(float ev100) { return 1.0f / (1.2f * std::exp2(ev100)); }

float srgb_encode(float linear) {
  return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float srgb_decode(float encoded) {
  return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

vec3 tone_map(Tonemapping curve, vec3 rgb) {
  const vec3 c = glm::max(rgb, vec3(0.0f));
  // Starting from the input lets None and unlisted codes fall through to the final clamp alone.
  vec3 out = c;
  switch (curve) {
    case Tonemapping::None: break;
    case Tonemapping::Reinhard: out = reinhard(c); break;
    case Tonemapping::ReinhardLuminance: out = reinhard_luminance(c); break;
    case Tonemapping::AcesFitted: out = aces_fitted(c); break;
    case Tonemapping::AgX: out = agx(c); break;
    case Tonemapping::SomewhatBoringDisplayTransform: out = somewhat_boring(c); break;
    case Tonemapping::TonyMcMapface: out = tony_approximation(c); break;
    case Tonemapping::BlenderFilmic: out = filmic(c); break;
  }
  return glm::clamp(out, 0.0f, 1.0f);
}

}  // namespace torvane::render
