// Generated map tiles and a loopback HTTP server that serves them, so the terrain streaming can be
// flown and tested without the public tile servers.
//
// The landscape is one smooth analytic height function (terrain_height): an Alpine valley running
// east-north-east through Innsbruck (47.26 N, 11.39 E) with its floor near 580 m, walled by ridges
// of 1800 to 2500 m, fading within 150 km into rolling lowland; far away the lowland dips below sea
// level. Elevation tiles are Terrarium-encoded PNGs of it, imagery tiles are JPEGs coloured from
// height and slope (meadow, forest, rock, snow, water) with hill shading and a faint grid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::tile_server {

inline constexpr int kTileSize = 256;

struct LatLon {
  double lat = 0.0;  // degrees, north positive
  double lon = 0.0;  // degrees, east positive
};

// Height above sea level in metres.
double terrain_height(double lat_deg, double lon_deg);

// Web-Mercator position of the centre of pixel (px, py) of tile (z, x, y); py = 0 is the top row.
LatLon pixel_center(uint8_t z, uint32_t x, uint32_t y, int px, int py);

// 256 x 256 RGB PNG; each pixel holds the height at its centre as h = R*256 + G + B/256 - 32768.
std::vector<uint8_t> elevation_png(uint8_t z, uint32_t x, uint32_t y);
// 256 x 256 RGB JPEG.
std::vector<uint8_t> imagery_jpeg(uint8_t z, uint32_t x, uint32_t y);

struct ServedRequest {
  std::string path;
  std::string user_agent;
};

// An HTTP server on 127.0.0.1 serving
//   GET /elevation-tiles-prod/terrarium/{z}/{x}/{y}.png               (elevation, image/png)
//   GET /ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x} (imagery, image/jpeg)
// and, for testing failures, any of these paths behind "/fault/<mode>":
//   404, 500    that status
//   stall       headers and a few bytes of the tile, then nothing for 60 s (or until the server stops)
//   slow        the tile, after 100 ms (keeps clients busy with many requests in flight)
//   big         an 11 MiB body with its Content-Length
//   bigstream   an 11 MiB body in chunks, length not announced
//   truncated   the first half of the tile
//   notimage    status 200 with an HTML page
//   padded      the tile followed by zero bytes up to 8 MiB (a large file within the size limit)
// Runs on its own threads from construction to destruction. Constructing one sets SIGPIPE to be
// ignored in the whole process, so that clients hanging up mid-body do not end it.
class TileServer {
 public:
  // Port 0 picks a free port. Throws std::runtime_error when the port cannot be bound.
  explicit TileServer(uint16_t port = 0);
  ~TileServer();
  TileServer(const TileServer&) = delete;
  TileServer& operator=(const TileServer&) = delete;

  uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  // URL templates with {z}, {x} and {y}; with a fault mode, routed through "/fault/<mode>".
  std::string elevation_url(std::string_view fault = {}) const;
  std::string imagery_url(std::string_view fault = {}) const;

  // Requests received so far, in arrival order.
  uint64_t request_count() const;
  std::vector<ServedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvane::tile_server
