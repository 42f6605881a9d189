// Look-up tables of the morphological anti-aliasing passes (smaa.hpp), computed at start-up from the
// geometry of the method; no data file.
//
// Area table. An edge run is a line of pixels that all differ from their neighbours on one side (a
// horizontal run: from the pixels below; a vertical run: from those to the left). At each end of the
// run a crossing edge (one pixel long, across the run's direction) may stand on the side of the run's
// own pixels ("near") or on the other side ("far"). The silhouette the jagged run stands for is rebuilt
// as a line at half a pixel from the run's edge towards the side of each end's crossing edge, falling
// to the edge itself in the middle of the run (or straight through to the other end's when the two
// crossing edges lie on opposite sides). A run end with no crossing edge, or with one on both sides
// (nothing tells which way the outline turns), leaves the line on the edge at that end.
// For a pixel d1 pixels from the run's first end and d2 from its last, the table holds what that line
// covers: x the share of the pixel that takes the colour across the edge, y the share of its
// neighbour across the edge that takes this pixel's colour.
//
// Diagonal runs are 45° staircases (each step one pixel across and one along). Their line runs
// through the middles of the staircase's edges, shifted by half a step towards the side where the
// staircase goes on straight at each end: "near" where it goes on along the run's edge direction
// beside the run's own pixels, "far" on the other. The table holds the same two shares, for the run's
// pixel and the pixel below it, from 16 × 16 sample points per pixel.
//
// Search table. The searches along a run read the edges texture with bilinear filtering at points
// that weigh four texels as 21, 7, 3 and 1 (in 32nds): the pixel next in the search on the run's
// row, the one after it, and the same two on the row across the edge. Each channel read so sums four
// bits to a value that tells them apart. The table turns the pair (crossing-edge sum, run-edge sum),
// at texel (32 × crossing, 32 × run), into how many of the two pixels still belong to the run: red
// for searches toward the run's first end (the crossing edge that stops the search lies in the nearer
// pixel), green toward its last end (it lies in the farther pixel, past the nearer one).
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>

#include "render/data_texture.hpp"

namespace torvane::render {

enum class SmaaEnd : uint8_t { None = 0, Near = 1, Far = 2, Both = 3 };

inline constexpr int kSmaaMaxDistance = 64;          // pixels to a run's end held by the area table
inline constexpr int kSmaaMaxDiagonalDistance = 16;  // the same along diagonal runs
inline constexpr int kSmaaSearchLevels = 32;         // the search sums come in 32nds

// The two shares of a pixel d1 pixels from the first end of a run and d2 from the last.
glm::vec2 smaa_area(SmaaEnd first, SmaaEnd last, int d1, int d2);
glm::vec2 smaa_diagonal_area(SmaaEnd first, SmaaEnd last, int d1, int d2);

// Two-channel tables, clamped to the edge. Area: the orthogonal shares at texel (e1 · 65 + d1,
// e2 · 65 + d2) for end codes e1, e2 (SmaaEnd) and distances d1, d2, and beside them, from x = 4 · 65,
// the diagonal ones at (e1 · 17 + d1, e2 · 17 + d2); shares as bytes of [0, 1]. Search: 33 × 33,
// each channel 0, 1 or 2 pixels as 0, 128 and 255.
DataTexture smaa_area_table();
DataTexture smaa_search_table();

}  // namespace torvane::render
