// Tile files through the disk cache: "cache/<source>/<z>/<x>/<y>.<ext>" under the working directory,
// downloaded over HTTP(S) when missing. Runs on the tile workers only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.hpp"
#include "terrain/terrain.hpp"

namespace torvane::terrain {

using Bytes = std::vector<uint8_t>;

// The download URL of a tile: the source's template with {z}, {x} and {y} filled in.
std::string tile_url(const TileSource& source, const TileKey& key);
// "<name>/<z>/<x>/<y>.<ext>", relative to the cache root.
std::string tile_cache_path(const TileSource& source, const TileKey& key);

// Whether a tile file can be used: nothing when it can, the reason (usually the decoder's text) when
// not. Tile building checks by decoding, and keeps what it decoded.
using TileCheck = std::function<std::optional<std::string>(std::span<const uint8_t>)>;

// The tile's file from the cache, or downloaded and stored there. With a check, only a file that
// passes it is returned and the check's text is the error otherwise: a download that fails it is
// never stored, and a cached file that fails it is removed so that the tile's retry downloads it
// again.
engine::Result<Bytes> tile_url_and_fetch(const TileSource& source, const TileKey& key, const TileCheck& check = {});
engine::Result<Bytes> fetch_tile_cached(const std::string& url, const std::string& relative_path,
                                        const TileCheck& check = {});

// Removes a cached file that turned out not to decode, so that the tile's retry downloads it again.
void discard_cached_tile(const std::string& relative_path);

// Largest response body accepted (10 MiB); a longer one fails the download and is not cached.
inline constexpr size_t kMaxTileBytes = 10u * 1024u * 1024u;

// When a download gives up: connecting takes longer than `connect`, or fewer than
// `low_speed_bytes_per_second` arrive for `low_speed_time` on end. The defaults suit the public
// servers; tests shorten them.
struct FetchTimeouts {
  std::chrono::milliseconds connect{15000};
  uint32_t low_speed_bytes_per_second = 100;
  std::chrono::seconds low_speed_time{20};
};
void set_fetch_timeouts(const FetchTimeouts& timeouts);
FetchTimeouts fetch_timeouts();

// Number of downloads started by this process (cache hits do not count).
uint64_t tile_download_count();

// While it lives, downloads on the calling thread give up as soon as `stop` is requested: the tile
// workers hold one, so that stopping them never waits for a slow or stalled server.
class DownloadStopScope {
 public:
  explicit DownloadStopScope(std::stop_token stop);
  ~DownloadStopScope();
  DownloadStopScope(const DownloadStopScope&) = delete;
  DownloadStopScope& operator=(const DownloadStopScope&) = delete;

 private:
  std::stop_token previous_;
};

// The URL template held by the environment variable `setting` when it starts with "http://" or
// "https://"; `fallback` when the variable is not set, or (with one warning) when it holds anything
// else.
std::string tile_url_setting(const char* setting, std::string_view fallback);

}  // namespace torvane::terrain
