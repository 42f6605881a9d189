// The moving part of the multi-function display, redrawn every frame from the avionics record: the
// engine strip on the left (tachometer, six bar gauges, flap setting) and, over the terrain-map
// sprite, a north-up navigation page (range ring, flown track, the runway of LOWI, ground-track vector,
// ownship, north arrow, title, header and the map's colour legend).
//
// The map is north up, centred on the aircraft at (75, -20), 25.43956 m per pixel (10 NM over the
// 728 px height of the map window x -362..512, y -384..344).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "cockpit/avionics_data.hpp"
#include "render/line_groups.hpp"

namespace torvane::avionics {

inline constexpr glm::vec2 kMapCentre{75.0f, -20.0f};
inline constexpr double kMapMetresPerDisplayPixel = 25.43956;
// The runway of LOWI: from its reference point ±1000 m along this horizontal direction (081 true).
inline constexpr glm::dvec3 kLowiRunwayDirection{-0.30692515532052084, 0.9457935485770859, 0.10616737964854163};

// A point on the ellipsoid (degrees) in map pixels, for the aircraft at (ref_lat, ref_lon).
glm::vec2 map_to_pixel(double lat, double lon, double ref_lat, double ref_lon);
// Strictly inside the map window.
bool in_map_window(glm::vec2 p);

// The map pixels of the track points that lie inside the window, oldest first.
std::vector<glm::vec2> track_points_chain(const std::deque<std::pair<double, double>>& history, double ref_lat, double ref_lon);
// For each distance t: the point origin + t * 2000 m * direction (ECEF), dropped onto the ellipsoid, in
// map pixels, inside the window or not.
std::vector<glm::vec2> project_map_polyline(std::initializer_list<double> distances, glm::dvec3 origin, glm::dvec3 direction,
                                            double ref_lat, double ref_lon);

// One engine-strip gauge around the baseline y: label and value text above a bar from x -500 to
// -374, a green band from `green_from` to `green_to` and a pointer at the value limited to the scale.
void draw_bar_gauge(render::LineGroup& lines, float y, const std::string& label, float value, float min, float max,
                    float green_from, float green_to, const std::string& value_text);

void draw_mfd(const AvionicsData& data, render::LineGroup& lines);

}  // namespace torvane::avionics
