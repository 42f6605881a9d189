// The cloud density model: how much cloud (0 clear air .. 1) there is at a point of the drifting
// cloud frame. The CPU evaluates it for the cloud shadows and the sun's visibility; the cloud shaders
// evaluate the same model (cloud_lib.glsl) from the same fields and numbers, so shadows and dimming
// match the clouds that are drawn. The CPU model reads the weather map and the shape volume only.
//
// Cloud frame: east and north in metres from the anchor along the local east and north directions
// at the anchor's latitude and longitude, minus the wind drift; altitude above the WGS84 ellipsoid.
// East runs toward increasing x of both fields; north toward decreasing y of the weather map and
// decreasing z of the shape volume; the volume's y is altitude.
//
// Everything here is a pure function: safe on any number of threads at once.
#pragma once

#include <cstdint>
#include <span>

#include <glm/glm.hpp>

#include "clouds/clouds.hpp"

namespace torvane::clouds {

inline constexpr double kWeatherScale = 60'000.0;  // m per repeat of the weather map
inline constexpr double kShapeScale = 3'000.0;     // m per repeat of the shape volume
inline constexpr double kDetailScale = 600.0;      // m per repeat of the detail volume (shaders only)
inline constexpr double kShear = 0.4;              // horizontal shift per metre above the base, along the wind
inline constexpr float kCoverageEdge = 0.2f;       // half-width of the coverage threshold
inline constexpr float kTopGrowth = 0.45f;         // how much local cloud raises the tops
inline constexpr float kBottomRamp = 0.08f;        // fraction of the layer over which clouds fade in at the base
inline constexpr double kExtinction = double(0.056f);  // optical depth per metre at density 1

struct CloudParams {
  glm::dvec2 wind_direction{0.0};  // unit (east, north); zero without wind
  glm::dvec2 weather_offset{0.0};  // m
  double base = 0.0, top = 0.0;    // m
  float coverage = 0.0f;
  float type_bias = 0.0f;
};

// The unit wind direction, or (0, 0) when the wind has no usable length.
glm::dvec2 wind_direction(glm::dvec2 wind);

CloudParams cloud_params_from_settings(const CloudSettings& settings);

// East and north of an ECEF point in the cloud frame anchored at `anchor` and moved by `drift`.
glm::dvec2 cloud_frame_position(glm::dvec2 drift, glm::dvec3 anchor, glm::dvec3 point);

// Bilinear, wrapping sample of one channel (0 coverage, 1 type) of the weather map at map
// coordinates (u, v); one unit is one repeat.
float sample_weather_map(std::span<const std::uint8_t> weather, double u, double v, int channel);

// The shape texel at whole-number coordinates (wrapped into 0..127), as a fraction.
float fetch_shape_texel(std::span<const std::uint8_t> shape, double x, double y, double z);

// The density at (east, north, altitude) of the cloud frame.
float sample_cloud_density(std::span<const std::uint8_t> weather, std::span<const std::uint8_t> shape, double east,
                           double north, double altitude, const CloudParams& params);

}  // namespace torvane::clouds
