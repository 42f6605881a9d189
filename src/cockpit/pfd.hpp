// The moving part of the primary flight display, redrawn every frame from the avionics record: pitch
// ladder, roll scale and slip indicator, aircraft symbol, airspeed tape with its colour bands,
// altitude tape, vertical-speed scale, compass card with heading, track, turn-rate trend and bearing
// pointer, and the texts of the top and bottom bars. The filled shapes under it (backgrounds,
// attitude background, compass disc) are the screen's own (screens.hpp).
//
// Screen frame: pixels of the 1024 x 768 image, origin at the centre, x right, y up. Values beyond the
// scales are clamped or left out; values that are not numbers leave out what they would place and
// print as dashes.
#pragma once

#include <glm/glm.hpp>

#include "cockpit/avionics_data.hpp"
#include "render/line_groups.hpp"

namespace torvane::avionics {

inline constexpr glm::vec2 kCompassCentre{0.0f, -262.0f};

void draw_pfd(const AvionicsData& data, render::LineGroup& lines);

// One colour band of the airspeed tape: three vertical lines at x, x + 1.5 and x + 3 from the tape
// position of `from` to that of `to` (knots), clamped to the tape.
void draw_speed_band(float ias, float pixels_per_knot, render::LineGroup& lines, float from, float to, float x,
                     glm::vec4 color);

}  // namespace torvane::avionics
