/*
 * Turns the elevation and imagery bytes of a map tile into vertices, indices and texture levels
 * ready for drawing. Both entry points, build_tile_with through a fetch callback and
 * build_tile_from_files from memory, decode elevation before imagery and end in assemble_tile.
 * There a HeightSampler maps tile coordinates onto the raster, which may belong to an ancestor
 * tile, and the mesh step samples it at each grid vertex before hanging the skirt. Mesh and index
 * code depend on one vertex layout: the grid row by row, then the skirt in the order of
 * skirt_ring.
 */
#include "terrain/terrain_build.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "world/geo.hpp"

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace torvane::terrain {

namespace {

// Longitude in radians of a fractional column `x` where `tiles` columns span the globe: 0 gives
// -pi, `tiles` gives +pi.
double mercator_lon(double x, double tiles) { return ((x / tiles) * 360.0 - 180.0) * geo::rad_per_deg; }

// C++ leaves a shift of a 32-bit value by 32 or more undefined, so those cases are answered with 0
// here.
uint32_t shift_down(uint32_t v, unsigned s) { return s >= 32 ? 0 : v >> s; }

// A fetch check that keeps what it decoded: the decoder's text when the file is unusable.
template <class T>
std::optional<std::string> keep_decoded(engine::Result<T> decoded, std::optional<T>& out) {
  // The returned text rejects the file and an empty optional accepts it; `out` is written only on
  // acceptance.
  if (!decoded) return decoded.error();
  out = std::move(*decoded);
  return std::nullopt;
}

TileData assemble_tile(const TileKey& key, const TileKey& elevation, const ElevationRaster& raster,
                       image::Image imagery) {
  TileData tile;
  build_tile_mesh(key, height_sampler(raster.heights, raster.n, key, elevation), tile);
  tile.width = imagery.width;
  tile.height = imagery.height;
  MipChain mips = mip_chain(std::move(imagery.pixels), imagery.width, imagery.height);
  tile.pixels = std::move(mips.pixels);
  tile.mip_count = mips.mip_count;
  return tile;
}

}  // namespace

// Each zoom step up halves column and row, so the ancestor is found by shifting. With max_zoom 15,
// a key of zoom 17 and x 70001 gives s = 2 and column 17500; a key at or below max_zoom comes back
// unchanged.
TileKey source_key(const TileKey& key, uint8_t max_zoom) {
  const uint8_t z = std::min(key.z, max_zoom);
  const unsigned s = unsigned(key.z - z);
  return TileKey{z, shift_down(key.x, s), shift_down(key.y, s)};
}

// ---- Elevation -------------------------------------------------------------------------------------

std::vector<float> decode_terrarium_heights(std::span<const uint8_t> rgb) {
  // For example the pixel (128, 10, 64) gives 32768 + 10 + 0.25 - 32768 = 10.25 m.
  std::vector<float> heights(rgb.size() / 3);
  for (size_t i = 0; i < heights.size(); ++i) {
    const float r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    // Exact in floats: B/256 has eight fractional bits and the sum needs at most 24 significant bits.
    const float h = (r * 256.0f + g) + b / 256.0f;
    heights[i] = h - 32768.0f;
  }
  return heights;
}

engine::Result<ElevationRaster> decode_elevation(std::span<const uint8_t> file) {
  auto image = image::decode(file, image::PixelFormat::rgb8);
  if (!image) return engine::Error{image.error()};
  // ElevationRaster holds a single side length `n`, which the sampler uses for both axes.
  if (image->width != image->height)
    return engine::Error{fmt::format("elevation image is {}x{} pixels, not square", image->width, image->height)};
  return ElevationRaster{image->width, decode_terrarium_heights(image->pixels)};
}

double HeightSampler::sample(double u, double v) const {
  // An empty or too short raster reads as height 0, so the indexing below stays within the span.
  if (n == 0 || raster.size() < size_t(n) * n) return 0.0;
  const double last = double(n - 1);
  // Raster values sit at pixel centres, hence the half pixel. With n = 256, scale 4, offset_x 1
  // and u = 0.5 this is 256 * 1.5 / 4 - 0.5 = 95.5, halfway between columns 95 and 96. Clamping
  // holds the edge value within the outer half pixel, and fmax turns a NaN into 0 before the cast
  // to an index.
  const double px = std::fmin(std::fmax(double(n) * ((offset_x + u) / scale) - 0.5, 0.0), last);
  const double py = std::fmin(std::fmax(double(n) * ((offset_y + v) / scale) - 0.5, 0.0), last);
  const double fx0 = std::floor(px), fy0 = std::floor(py);
  const size_t x0 = size_t(fx0), y0 = size_t(fy0);
  // On the last column or row both neighbours are the same pixel, so nothing past the raster is
  // read.
  const size_t x1 = std::min<size_t>(x0 + 1, n - 1), y1 = std::min<size_t>(y0 + 1, n - 1);
  const double fx = px - fx0, fy = py - fy0;
  auto at = [&](size_t col, size_t row) { return double(raster[row * n + col]); };
  const double h = (at(x1, y1) * fx + at(x0, y1) * (1.0 - fx)) * fy + (1.0 - fy) * (at(x1, y0) * fx + at(x0, y0) * (1.0 - fx));
  // The comparison is false for NaN, which therefore takes the 0 branch; std::max(h, 0.0) would
  // let it through.
  return h > 0.0 ? h : 0.0;
}

HeightSampler height_sampler(std::span<const float> raster, uint32_t n, const TileKey& key, const TileKey& elevation) {
  // A tile of zoom 17 at x 70001 over an elevation tile of zoom 15 at x 17500 gets scale 4 and
  // offset_x 70001 - 70000 = 1. The sampler only views the raster, so the heights must outlive it.
  const int s = std::max(0, int(key.z) - int(elevation.z));
  const double scale = std::ldexp(1.0, s);
  return HeightSampler{raster, n, scale, double(key.x) - double(elevation.x) * scale,
                       double(key.y) - double(elevation.y) * scale};
}

// ---- Imagery ---------------------------------------------------------------------------------------

MipChain mip_chain(std::vector<uint8_t> rgba, uint32_t width, uint32_t height) {
  // `rgba` must hold exactly width * height * 4 bytes: the size starts from the vector, while the
  // offsets below are computed from the dimensions.
  size_t total = rgba.size();
  uint32_t count = 1;
  // This pass only counts levels and bytes so that the buffer grows once. An image of 256 x 256
  // gets 9 levels; one of 4 x 2 gets 2, stopping at 2 x 1.
  for (uint32_t w = width, h = height; w >= 2 && h >= 2; ++count) {
    w /= 2;
    h /= 2;
    total += size_t(w) * h * 4;
  }
  rgba.resize(total);
  size_t from = 0;
  for (uint32_t w = width, h = height; w >= 2 && h >= 2;) {
    const uint32_t half_w = w / 2, half_h = h / 2;
    const size_t to = from + size_t(w) * h * 4;
    // Source and target are adjacent, disjoint ranges of the same buffer, which must not be
    // resized inside this loop. Stride 0 means tightly packed rows, and the linear colour space
    // averages the stored bytes without an sRGB conversion.
    stbir_resize_uint8_generic(rgba.data() + from, int(w), int(h), 0, rgba.data() + to, int(half_w), int(half_h), 0, 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    from = to;
    w = half_w;
    h = half_h;
  }
  return MipChain{std::move(rgba), count};
}

// ---- Mesh ------------------------------------------------------------------------------------------

glm::dvec3 tile_ecef(double lat_rad, double lon_rad, double height_m) {
  // The radius of curvature is scaled by 1 - e² only for the polar axis, which accounts for the
  // flattening of the ellipsoid.
  const double n = geo::prime_vertical_radius(lat_rad);
  const double cos_lat = std::cos(lat_rad);
  return {(n + height_m) * cos_lat * std::cos(lon_rad), (n + height_m) * cos_lat * std::sin(lon_rad),
          (n * geo::wgs84::one_minus_e2 + height_m) * std::sin(lat_rad)};
}

const std::array<uint32_t, kSkirtVertices>& skirt_ring() {
  // A local static is initialised once even when several threads arrive together, and is only read
  // afterwards, so workers can share it.
  static const std::array<uint32_t, kSkirtVertices> ring = [] {
    std::array<uint32_t, kSkirtVertices> r{};
    size_t a = 0;
    const uint32_t side = kGridSide, last = kGridSide - 1;
    // The four runs add 33 + 32 + 32 + 31 = 128 entries, each corner once. Corners land at
    // positions 0, 32, 64 and 96, all multiples of 8, so the coarsest level's step of 8 still
    // visits them.
    for (uint32_t c = 0; c <= last; ++c) r[a++] = c;                       // north, west to east
    for (uint32_t k = 1; k <= last; ++k) r[a++] = last + side * k;         // east, north to south
    for (uint32_t c = last; c-- > 0;) r[a++] = last * side + c;            // south, east to west
    for (uint32_t k = last - 1; k >= 1; --k) r[a++] = side * k;            // west, south to north
    return r;
  }();
  return ring;
}

double skirt_drop(uint8_t z, double center_lat_rad) {
  // Five percent of the tile's ground width plus 30 m: at the equator about 1987 m for zoom 10 and
  // about 45 m for zoom 17.
  return std::cos(center_lat_rad) * kEquatorLength / std::ldexp(1.0, z) * 0.05 + 30.0;
}

namespace {

// The lowest grid height along each side: north, east, south, west.
std::array<double, 4> side_floors(std::span<const float> heights) {
  std::array<double, 4> floors;
  floors.fill(std::numeric_limits<double>::infinity());
  const int last = kGridSide - 1;
  for (int k = 0; k <= last; ++k) {
    floors[0] = std::fmin(floors[0], heights[size_t(k)]);
    floors[1] = std::fmin(floors[1], heights[size_t(k * kGridSide + last)]);
    floors[2] = std::fmin(floors[2], heights[size_t(last * kGridSide + k)]);
    floors[3] = std::fmin(floors[3], heights[size_t(k * kGridSide)]);
  }
  return floors;
}

// The lowest floor of the sides a border vertex lies on.
double ring_floor(const std::array<double, 4>& floors, uint32_t g) {
  // A corner lies on two sides and takes the lower floor: vertex 32 compares north and east. An
  // interior vertex would get infinity, so only indices from skirt_ring belong here.
  const uint32_t r = g / kGridSide, c = g % kGridSide, last = kGridSide - 1;
  double floor = std::numeric_limits<double>::infinity();
  if (r == 0) floor = std::fmin(floor, floors[0]);
  if (c == last) floor = std::fmin(floor, floors[1]);
  if (r == last) floor = std::fmin(floor, floors[2]);
  if (c == 0) floor = std::fmin(floor, floors[3]);
  return floor;
}

}  // namespace

void grid_normals(std::span<const glm::dvec3> p, std::span<const glm::dvec3> up, std::span<glm::vec3> out) {
  const int last = kGridSide - 1;
  auto at = [&](int r, int c) { return p[size_t(r * kGridSide + c)]; };
  for (int r = 0; r <= last; ++r) {
    for (int c = 0; c <= last; ++c) {
      const size_t i = size_t(r * kGridSide + c);
      const glm::dvec3 south = at(std::min(r + 1, last), c) - at(std::max(r - 1, 0), c);
      const glm::dvec3 east = at(r, std::min(c + 1, last)) - at(r, std::max(c - 1, 0));
      // South cross east points away from the ground; swapping the operands would turn the normals
      // downwards. The border's shorter one-sided differences do no harm, as only the direction is
      // kept.
      const glm::dvec3 m = glm::cross(south, east);
      const double length = glm::length(m);
      // A zero length gives an infinite inverse, an infinite length gives 0 and NaN stays NaN; the
      // test below sends all three to `up`.
      const double inverse = 1.0 / length;
      out[i] = std::isfinite(inverse) && inverse > 0.0 ? glm::vec3(m / length) : glm::vec3(up[i]);
    }
  }
}

void build_tile_mesh(const TileKey& key, const HeightSampler& heights, TileData& out) {
  const double tiles = std::ldexp(1.0, key.z);
  const double center_lat = mercator_row_latitude(key.z, double(key.y) + 0.5);
  const double center_lon = mercator_lon(double(key.x) + 0.5, tiles);
  // Vertices are stored relative to this point because floats near the Earth's radius are 0.5 m
  // apart. Offsets are computed in double and narrowed only at the end.
  out.center = tile_ecef(center_lat, center_lon, heights.sample(0.5, 0.5));

  out.heights.assign(kGridVertices, 0.0f);
  out.positions.assign(kTileVertices, glm::vec3(0.0f));
  out.normals.assign(kTileVertices, glm::vec3(0.0f));
  out.uvs.assign(kTileVertices, glm::vec2(0.0f));
  out.indices.clear();
  out.indices.reserve(kTileIndices);

  std::vector<glm::dvec3> p(kGridVertices), up(kGridVertices);
  for (int r = 0; r < kGridSide; ++r) {
    for (int c = 0; c < kGridSide; ++c) {
      const size_t i = size_t(r * kGridSide + c);
      // Dividing by 32 puts the last row and column exactly on the tile's far edge, where the
      // adjoining tile computes the same latitude and longitude for its first.
      const double u = double(c) / 32.0, v = double(r) / 32.0;
      const double lat = mercator_row_latitude(key.z, double(key.y) + v);
      const double lon = mercator_lon(double(key.x) + u, tiles);
      const double h = heights.sample(u, v);
      out.heights[i] = float(h);
      p[i] = tile_ecef(lat, lon, h) - out.center;
      out.uvs[i] = glm::vec2(float(u), float(v));
      up[i] = geo::up_at(lat, lon);
    }
  }
  // Only the grid part is filled here; the skirt loop copies these normals, so it has to run
  // afterwards.
  grid_normals(p, up, std::span(out.normals).first(kGridVertices));

  for (size_t i = 0; i < size_t(kGridVertices); ++i) out.positions[i] = glm::vec3(p[i]);

  // The skirt hangs from every border vertex down to below the lowest point of its side, so that it
  // also closes the gap to a neighbour whose coarser edge runs straight past a hill of this one.
  const double drop = skirt_drop(key.z, center_lat);
  const auto floors = side_floors(out.heights);
  const auto& ring = skirt_ring();
  for (uint32_t a = 0; a < uint32_t(kSkirtVertices); ++a) {
    const uint32_t g = ring[a];
    // A border vertex at 500 m on a side whose lowest point is 200 m, with a drop of 45 m, hangs
    // 345 m down to 155 m. Along a side the skirt thus ends at one height, except where a corner
    // takes a lower floor.
    const double depth = double(out.heights[g]) - ring_floor(floors, g) + drop;
    out.positions[kGridVertices + a] = glm::vec3(p[g] - up[g] * depth);
    out.normals[kGridVertices + a] = out.normals[g];
    out.uvs[kGridVertices + a] = out.uvs[g];
  }
  append_tile_indices(0, out.indices);
}

void append_tile_indices(int level, std::vector<uint32_t>& out) {
  // Level 0 appends 6144 grid and 768 skirt indices; level 3, with step 8, appends 96 and 96. The
  // step must divide 32, or the grid would stop short of the far border. `out` is not cleared.
  const uint32_t step = 1u << level, side = kGridSide;
  for (uint32_t row = 0; row + step < side; row += step) {
    for (uint32_t col = 0; col + step < side; col += step) {
      const uint32_t i = row * side + col, down = step * side;
      out.insert(out.end(), {i, i + down, i + step, i + step, i + down, i + down + step});
    }
  }
  // The skirt follows the border as this level draws it, facing outwards: a gap at the border can only
  // be seen from the neighbour's side.
  const auto& ring = skirt_ring();
  for (uint32_t a = 0; a < uint32_t(kSkirtVertices); a += step) {
    // The remainder closes the ring: at step 8 the last segment runs from position 120 back to 0.
    const uint32_t b = (a + step) % kSkirtVertices;
    const uint32_t sa = kGridVertices + a, sb = kGridVertices + b;
    out.insert(out.end(), {ring[a], ring[b], sa, ring[b], sb, sa});
  }
}

// ---- Whole tile ------------------------------------------------------------------------------------

engine::Result<TileData> build_tile_from_files(const TileKey& key, const TileKey& elevation,
                                               std::span<const uint8_t> elevation_file,
                                               std::span<const uint8_t> imagery_file) {
  auto raster = decode_elevation(elevation_file);
  if (!raster) return engine::Error{raster.error()};
  auto imagery = image::decode(imagery_file, image::PixelFormat::rgba8);
  if (!imagery) return engine::Error{imagery.error()};
  // `elevation` must name the tile the elevation file covers, since the sampler's scale and
  // offsets come from it.
  return assemble_tile(key, elevation, *raster, std::move(*imagery));
}

engine::Result<TileData> build_tile_with(const TileKey& key, const TileSource& elevation_source,
                                         const TileSource& imagery_source, const TileFiles& files) {
  const TileKey elevation = source_key(key, elevation_source.max_zoom);
  std::optional<ElevationRaster> raster;
  // Decoding inside the check fills `raster`, so the bytes that fetch returns are used only to
  // detect failure and nothing is decoded again here.
  const auto elevation_file = files.fetch(elevation_source, elevation, [&](std::span<const uint8_t> file) {
    return keep_decoded(decode_elevation(file), raster);
  });
  // Returning here means a tile without elevation never requests its imagery.
  if (!elevation_file) return engine::Error{elevation_file.error()};

  const TileKey imagery = source_key(key, imagery_source.max_zoom);
  std::optional<image::Image> picture;
  const auto imagery_file = files.fetch(imagery_source, imagery, [&](std::span<const uint8_t> file) {
    return keep_decoded(image::decode(file, image::PixelFormat::rgba8), picture);
  });
  if (!imagery_file) return engine::Error{imagery_file.error()};
  // Both dereferences rely on `fetch` having run the check successfully before it reports success;
  // a replacement that skips the check would leave these optionals empty.
  return assemble_tile(key, elevation, *raster, std::move(*picture));
}

}  // namespace torvane::terrain
