// The tone curves: exposed linear Rec.709 RGB in, display-referred linear RGB in [0, 1] out.
// The CPU copy in src/render/tone_curves.cpp runs the same arithmetic and documents each curve;
// keep the two in step. Curve codes are those of the camera's Tonemapping component.

const uint TONEMAP_NONE = 1u;
const uint TONEMAP_REINHARD = 2u;
const uint TONEMAP_REINHARD_LUMINANCE = 3u;
const uint TONEMAP_ACES_FITTED = 4u;
const uint TONEMAP_AGX = 5u;
const uint TONEMAP_SOMEWHAT_BORING = 6u;
const uint TONEMAP_TONY_MCMAPFACE = 7u;
const uint TONEMAP_BLENDER_FILMIC = 8u;

const vec3 TONEMAP_LUMA = vec3(0.2126, 0.7152, 0.0722);

vec3 srgb_encode(vec3 linear) {
  const vec3 low = linear * 12.92;
  const vec3 high = 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055;
  return mix(high, low, lessThanEqual(linear, vec3(0.0031308)));
}

vec3 srgb_decode(vec3 encoded) {
  const vec3 low = encoded / 12.92;
  const vec3 high = pow((encoded + 0.055) / 1.055, vec3(2.4));
  return mix(high, low, lessThanEqual(encoded, vec3(0.04045)));
}

vec3 tonemap_log_encode(vec3 v) {
  const float lo = -12.47393, hi = 4.026069;
  return (clamp(log2(max(v, vec3(1e-10))), lo, hi) - lo) / (hi - lo);
}

vec3 tonemap_reinhard(vec3 c) { return c / (1.0 + c); }

vec3 tonemap_reinhard_luminance(vec3 c) { return c / (1.0 + dot(c, TONEMAP_LUMA)); }

vec3 tonemap_aces_fitted(vec3 c) {
  // Rows, applied as rgb * m.
  const mat3 to_fit = mat3(vec3(0.59719, 0.35458, 0.04823), vec3(0.07600, 0.90834, 0.01566), vec3(0.02840, 0.13383, 0.83777));
  const mat3 from_fit = mat3(vec3(1.60475, -0.53108, -0.07367), vec3(-0.10208, 1.10813, -0.00605), vec3(-0.00327, -0.07276, 1.07602));
  const vec3 v = c * to_fit;
  const vec3 a = v * (v + 0.0245786) - 0.000090537;
  const vec3 b = v * (0.983729 * v + 0.4329510) + 0.238081;
  return (a / b) * from_fit;
}

vec3 tonemap_agx(vec3 c) {
  // Columns, applied as m * rgb.
  const mat3 inset = mat3(vec3(0.842479062253094, 0.0423282422610123, 0.0423756549057051),
                          vec3(0.0784335999999992, 0.878468636469772, 0.0784336),
                          vec3(0.0792237451477643, 0.0791661274605434, 0.879142973793104));
  const mat3 outset = mat3(vec3(1.196879005120174, -0.05289685175745618, -0.05297163551444381),
                           vec3(-0.09802088114013681, 1.151903129904173, -0.09804345011712415),
                           vec3(-0.0990297440797205, -0.09896117684484336, 1.1510736726411614));
  const vec3 x = tonemap_log_encode(inset * c);
  const vec3 x2 = x * x, x4 = x2 * x2;
  const vec3 s = 15.5 * x4 * x2 - 40.14 * x4 * x + 31.96 * x4 - 6.868 * x2 * x + 0.4298 * x2 + 0.1191 * x - 0.00232;
  return pow(max(outset * s, vec3(0.0)), vec3(2.2));
}

vec3 tonemap_somewhat_boring(vec3 c) {
  const float y = dot(c, TONEMAP_LUMA);
  const vec2 chroma = vec2(dot(c, vec3(-0.1146, -0.3854, 0.5)), dot(c, vec3(0.5, -0.4542, -0.0458)));
  const float bt = 1.0 - exp(-length(chroma) * 2.4);
  float desaturation = max((bt - 0.7) * 0.8, 0.0);
  desaturation *= desaturation;
  const vec3 desaturated = mix(c, vec3(y), desaturation);
  const vec3 by_luminance = c * max(0.0, (1.0 - exp(-y)) / max(1e-5, y));
  const vec3 by_channel = 1.0 - exp(-desaturated);
  return mix(by_luminance, by_channel, by_channel * by_channel) * 0.97;
}

vec3 tonemap_tony_approximation(vec3 c) {
  const float y = dot(c, TONEMAP_LUMA);
  if (y <= 0.0) return vec3(0.0);
  const float q = y + 0.5 * y * y;
  const float g = q / (1.0 + q);
  vec3 t = c * (g / y);
  t = mix(t, vec3(g), g * g * g);
  const float peak = max(t.r, max(t.g, t.b));
  if (peak > 1.0) t = mix(t, vec3(g), (peak - 1.0) / (peak - g));
  return t;
}

vec3 tonemap_filmic(vec3 c) {
  const float k = 7.0, m = 0.64625;
  const float s0 = 1.0 / (1.0 + exp(k * m)), s1 = 1.0 / (1.0 + exp(-k * (1.0 - m)));
  const vec3 l = clamp((log2(max(c, vec3(1e-10)) / 0.18) + 10.0) / 16.5, 0.0, 1.0);
  const vec3 s = 1.0 / (1.0 + exp(-k * (l - m)));
  return srgb_decode((s - s0) / (s1 - s0));
}

vec3 tone_map(uint curve, vec3 rgb) {
  const vec3 c = max(rgb, vec3(0.0));
  vec3 result = c;
  switch (curve) {
    case TONEMAP_REINHARD: result = tonemap_reinhard(c); break;
    case TONEMAP_REINHARD_LUMINANCE: result = tonemap_reinhard_luminance(c); break;
    case TONEMAP_ACES_FITTED: result = tonemap_aces_fitted(c); break;
    case TONEMAP_AGX: result = tonemap_agx(c); break;
    case TONEMAP_SOMEWHAT_BORING: result = tonemap_somewhat_boring(c); break;
    case TONEMAP_TONY_MCMAPFACE: result = tonemap_tony_approximation(c); break;
    case TONEMAP_BLENDER_FILMIC: result = tonemap_filmic(c); break;
    default: break;  // TONEMAP_NONE and unknown codes
  }
  return clamp(result, 0.0, 1.0);
}
