#include "clouds/cloud_density.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "clouds/cloud_noise.hpp"
#include "engine/numeric.hpp"
#include "world/geo.hpp"

namespace torvane::clouds {

namespace {

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The remainder of q divided by 1, in [0, 1). The same number as fmod's remainder, plus 1 when it is
// negative: both are the exact q - floor(q), rounded once; floor is far cheaper than fmod.
double frac(double q) { return q - std::floor(q); }

// Indices mostly lie in the field already; the divisions only for those that do not.
int wrap_index(long long i, int n) { return i >= 0 && i < n ? int(i) : int(((i % n) + n) % n); }

}  // namespace

glm::dvec2 wind_direction(glm::dvec2 wind) {
  const double inverse = 1.0 / std::sqrt(wind.x * wind.x + wind.y * wind.y);
  if (!(std::isfinite(inverse) && inverse > 0.0)) return glm::dvec2(0.0);
  return wind * inverse;
}

CloudParams cloud_params_from_settings(const CloudSettings& settings) {
  const CoveragePreset& row = coverage_preset(settings.preset);
  CloudParams p;
  p.wind_direction = wind_direction(settings.wind);
  p.weather_offset = settings.weather_offset;
  p.base = settings.base;
  p.top = settings.top;
  p.coverage = row.coverage;
  p.type_bias = row.type_bias;
  return p;
}

glm::dvec2 cloud_frame_position(glm::dvec2 drift, glm::dvec3 anchor, glm::dvec3 point) {
  const geo::Geodetic g = geo::ecef_to_geodetic(anchor);
  const double lat = g.lat_deg * geo::rad_per_deg, lon = g.lon_deg * geo::rad_per_deg;
  const glm::dvec3 d = point - anchor;
  const double east = std::cos(lon) * d.y - std::sin(lon) * d.x - drift.x;
  const double north = std::cos(lat) * d.z - std::sin(lat) * std::cos(lon) * d.x - std::sin(lat) * std::sin(lon) * d.y - drift.y;
  return {east, north};
}

namespace {

// Both channels of the weather map at (u, v), bilinear and repeating.
glm::vec2 sample_weather(std::span<const std::uint8_t> weather, double u, double v) {
  const float x = float(frac(u) * kWeatherSize - 0.5), y = float(frac(v) * kWeatherSize - 0.5);
  const float x0 = std::floor(x), y0 = std::floor(y);
  const float fx = x - x0, fy = y - y0;
  const int n = int(kWeatherSize);
  const long long column = engine::saturating_cast<long long>(x0), row = engine::saturating_cast<long long>(y0);
  const int c0 = wrap_index(column, n), c1 = wrap_index(column + 1, n);
  const int r0 = wrap_index(row, n), r1 = wrap_index(row + 1, n);
  glm::vec2 result;
  for (int channel = 0; channel < 2; ++channel) {
    auto at = [&](int column, int row) { return float(weather[2 * (size_t(column) + size_t(n) * size_t(row)) + size_t(channel)]) / 255.0f; };
    const float top = lerp(at(c0, r0), at(c1, r0), fx);
    const float bottom = lerp(at(c0, r1), at(c1, r1), fx);
    result[channel] = lerp(top, bottom, fy);
  }
  return result;
}

}  // namespace

float sample_weather_map(std::span<const std::uint8_t> weather, double u, double v, int channel) {
  return sample_weather(weather, u, v)[channel];
}

float fetch_shape_texel(std::span<const std::uint8_t> shape, double x, double y, double z) {
  const int n = int(kVolumeSize);
  const int ix = wrap_index(engine::saturating_cast<long long>(x), n);
  const int iy = wrap_index(engine::saturating_cast<long long>(y), n);
  const int iz = wrap_index(engine::saturating_cast<long long>(z), n);
  return float(shape[size_t(ix) + size_t(n) * size_t(iy) + size_t(n) * size_t(n) * size_t(iz)]) / 255.0f;
}

float sample_cloud_density(std::span<const std::uint8_t> weather, std::span<const std::uint8_t> shape, double e,
                           double n, double a, const CloudParams& p) {
  const float h = float((a - p.base) / (p.top - p.base));
  if (!(h >= 0.0f && h <= 1.0f)) return 0.0f;

  const double u = (e + p.weather_offset.x) / kWeatherScale;
  const double v = (n + p.weather_offset.y) / -kWeatherScale;
  const glm::vec2 w = sample_weather(weather, u, v);
  const float mask = smoothstep(1.0f - p.coverage - kCoverageEdge, 1.0f - p.coverage + kCoverageEdge, w[0]);
  if (mask <= 0.0f) return 0.0f;
  const float type = std::clamp(w[1] + p.type_bias, 0.0f, 1.0f);

  // The shape leans downwind with height.
  const double s = (a - p.base) * kShear;
  const double X = frac((e - p.wind_direction.x * s) / kShapeScale) * kVolumeSize - 0.5;
  const double Y = frac(a / kShapeScale) * kVolumeSize - 0.5;
  const double Z = frac((n - p.wind_direction.y * s) / -kShapeScale) * kVolumeSize - 0.5;
  const double X0 = std::floor(X), Y0 = std::floor(Y), Z0 = std::floor(Z);
  const float fx = float(X - X0), fy = float(Y - Y0), fz = float(Z - Z0);
  // The two columns, rows and slices of the cell, wrapped once (the corners lie within a texel of
  // the volume, so the next index is the next integer).
  constexpr int side = int(kVolumeSize);
  auto pair = [](double i0) {
    const long long i = engine::saturating_cast<long long>(i0);
    return std::array<size_t, 2>{size_t(wrap_index(i, side)), size_t(wrap_index(i + 1, side))};
  };
  const auto xs = pair(X0), ys = pair(Y0), zs = pair(Z0);
  auto texel = [&](int dx, int dy, int dz) {
    return float(shape[xs[dx] + size_t(side) * ys[dy] + size_t(side) * size_t(side) * zs[dz]]) / 255.0f;
  };
  float along_y[2][2];  // [z][y] after the lerp along x
  for (int dz = 0; dz < 2; ++dz)
    for (int dy = 0; dy < 2; ++dy) along_y[dz][dy] = lerp(texel(0, dy, dz), texel(1, dy, dz), fx);
  const float sh = lerp(lerp(along_y[0][0], along_y[0][1], fy), lerp(along_y[1][0], along_y[1][1], fy), fz);

  // Height profile: low, middle and tall clouds by type; denser cloud grows higher tops.
  const float g = mask * sh * kTopGrowth;
  const float ramp = smoothstep(0.0f, kBottomRamp, h);
  const float low = smoothstep(0.0f, 0.05f, h) * (1.0f - smoothstep(0.1f, 0.2f, h));
  const float middle = ramp * (1.0f - smoothstep(0.55f * (0.15f + g), 0.15f + g, h));
  const float tall = ramp * (1.0f - smoothstep(0.7f * (0.55f + g), 0.55f + g, h));
  const float profile = type < 0.5f ? lerp(low, middle, 2.0f * type) : lerp(middle, tall, 2.0f * (type - 0.5f));

  // Thin weather keeps only the densest cores.
  const float d = std::clamp((sh * profile - (1.0f - mask)) / (1.0f - (1.0f - mask)), 0.0f, 1.0f);
  return d * mask;
}

}  // namespace torvane::clouds
