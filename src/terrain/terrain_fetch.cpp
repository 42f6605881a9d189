#include "terrain/terrain_fetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/env.hpp"
#include "engine/log.hpp"

namespace torvane::terrain {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserAgent = "torvane/0.1 (prototype)";
const fs::path kCacheRoot = "cache";

constexpr std::string_view kElevationUrl =
    "https://s3.amazonaws.com/elevation-tiles-prod/terrarium/{z}/{x}/{y}.png";
constexpr std::string_view kImageryUrl =
    "https://server.arcgisonline.com/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}";

// --- settings ------------------------------------------------------------------------------------

std::mutex g_timeouts_mutex;
FetchTimeouts g_timeouts;

std::atomic<uint64_t> g_downloads{0};
// Tells the temporary files of concurrent writers apart (together with the process id).
std::atomic<uint64_t> g_writers{0};

// Set on the tile workers (DownloadStopScope): their downloads end once a stop is requested.
thread_local std::stop_token t_download_stop;

// --- the shared HTTP client ----------------------------------------------------------------------

// DNS answers and TLS sessions are shared by every worker's handle; open connections stay with the
// handle that made them (each worker keeps its own handle, so its connections are reused), because
// this libcurl's shared connection cache is not safe for handles running in several threads at
// once. Created on first use and kept for the life of the process, so that no handle of any thread
// ever outlives it.
struct SharedClient {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<SharedClient*>(user)->locks[size_t(data)].lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<SharedClient*>(user)->locks[size_t(data)].unlock();
}

SharedClient* shared_client() {
  static SharedClient* const client = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* c = new SharedClient;
    c->share = curl_share_init();
    if (c->share) {
      curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, lock_shared);
      curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, unlock_shared);
      curl_share_setopt(c->share, CURLSHOPT_USERDATA, c);
      curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return c;
  }();
  return client;
}

struct Body {
  Bytes bytes;
  bool too_long = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (n > kMaxTileBytes - body->bytes.size()) {
    body->too_long = true;
    return 0;  // fails the transfer
  }
  body->bytes.insert(body->bytes.end(), data, data + n);
  return n;
}

// libcurl calls this at least once a second during a transfer, also while no byte arrives; a non-zero
// answer ends the transfer at once.
int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// One handle per worker thread, reused for all its downloads so that it keeps its buffers.
class WorkerHandle {
 public:
  WorkerHandle() : shared_(shared_client()), curl_(curl_easy_init()) {
    if (!curl_) return;
    curl_easy_setopt(curl_, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxTileBytes));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
    // The handle lives on one thread, so the address of that thread's stop token stays valid.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &t_download_stop);
  }
  ~WorkerHandle() {
    if (curl_) curl_easy_cleanup(curl_);
  }
  WorkerHandle(const WorkerHandle&) = delete;
  WorkerHandle& operator=(const WorkerHandle&) = delete;

  engine::Result<Bytes> get(const std::string& url) {
    if (!curl_) return engine::Error{fmt::format("{}: could not create an HTTP client", url)};
    if (t_download_stop.stop_requested()) return engine::Error{fmt::format("{}: download stopped", url)};
    const FetchTimeouts limits = fetch_timeouts();
    Body body;
    error_[0] = '\0';
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect.count()));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, long(limits.low_speed_bytes_per_second));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, long(limits.low_speed_time.count()));
    g_downloads.fetch_add(1, std::memory_order_relaxed);
    const CURLcode code = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
    if (code == CURLE_OK) return std::move(body.bytes);

    std::string text;
    if (code == CURLE_HTTP_RETURNED_ERROR) {
      long status = 0;
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
      text = fmt::format("HTTP status {}", status);
    } else if (body.too_long || code == CURLE_FILESIZE_EXCEEDED) {
      text = fmt::format("response body longer than {} bytes", kMaxTileBytes);
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      text = "download stopped";
    } else if (error_[0] != '\0') {
      text = error_;
    } else {
      text = curl_easy_strerror(code);
    }
    return engine::Error{fmt::format("{}: {}", url, text)};
  }

 private:
  SharedClient* shared_;
  CURL* curl_;
  char error_[CURL_ERROR_SIZE] = {};
};

// --- the cache -----------------------------------------------------------------------------------

// The whole file, or nothing when it cannot be read as a regular file.
std::optional<Bytes> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Bytes bytes;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    bytes.reserve(size_t(st.st_size));
    std::array<uint8_t, 65536> buffer;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      bytes.insert(bytes.end(), buffer.data(), buffer.data() + n);
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

bool write_all(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// A whole decimal number, or nothing.
std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Temporary files are named "<row>.<process id>.<writer>.part". One whose process has ended was left
// by a process killed between its write and its rename ("<row>.part" is never a live writer's name
// either); one of a running process, this one included, may still be being written.
bool stale_temporary(std::string_view name, std::string_view stem) {
  if (name.size() < stem.size() + 5 || !name.starts_with(stem) || !name.ends_with(".part")) return false;
  const std::string_view writer = name.substr(stem.size(), name.size() - stem.size() - 5);
  if (writer.empty()) return true;
  const size_t dot = writer.find('.', 1);
  if (writer[0] != '.' || dot == std::string_view::npos) return false;
  const auto pid = decimal(writer.substr(1, dot - 1));
  if (!pid || !decimal(writer.substr(dot + 1)) || *pid == 0 || *pid > uint64_t(INT32_MAX) ||
      pid_t(*pid) == ::getpid())
    return false;
  return ::kill(pid_t(*pid), 0) != 0 && errno == ESRCH;
}

void remove_stale_temporaries(const fs::path& path) {
  const std::string stem = path.stem().string();
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!stale_temporary(it->path().filename().string(), stem)) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    engine::logger("torvane::terrain")->debug("removed the stale temporary file {}", it->path().string());
  }
}

// Writes the file under a name of its own in the target folder, then renames it into place, so the
// final name only ever holds a complete file even when several workers store the same tile at once.
// Temporary files of the tile that a killed process left behind go first. Failures leave the cache as
// it was; the next request of the tile downloads again.
void store(const fs::path& path, const Bytes& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    engine::logger("torvane::terrain")
        ->debug("cannot create {}: {}", path.parent_path().string(), ec.message());
    return;
  }
  remove_stale_temporaries(path);
  const fs::path temp =
      path.parent_path() / fmt::format("{}.{}.{}.part", path.stem().string(), ::getpid(),
                                       g_writers.fetch_add(1, std::memory_order_relaxed));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    engine::logger("torvane::terrain")
        ->debug("cannot store {}: {}", path.string(), std::strerror(errno));
    return;
  }
  const bool written = write_all(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    engine::logger("torvane::terrain")
        ->debug("cannot store {}: {}", path.string(), std::strerror(errno));
    ::unlink(temp.c_str());
  }
}

std::string fill_template(std::string_view pattern, const TileKey& key) {
  std::string url(pattern);
  const std::pair<std::string_view, std::string> fields[] = {
      {"{z}", std::to_string(unsigned(key.z))},
      {"{x}", std::to_string(key.x)},
      {"{y}", std::to_string(key.y)},
  };
  for (const auto& [placeholder, value] : fields) {
    for (size_t at = url.find(placeholder); at != std::string::npos;
         at = url.find(placeholder, at + value.size()))
      url.replace(at, placeholder.size(), value);
  }
  return url;
}

}  // namespace

std::string tile_url_setting(const char* setting, std::string_view fallback) {
  const auto value = engine::env_var(setting);
  if (!value) return std::string(fallback);
  if (value->starts_with("http://") || value->starts_with("https://")) return *value;
  engine::logger("torvane::terrain")
      ->warn("{} = \"{}\" is not an http or https URL template; using {}", setting, *value,
             fallback);
  return std::string(fallback);
}

const TileSource& elevation_source() {
  static const TileSource source{
      "terrarium", tile_url_setting("TORVANE_ELEVATION_URL", kElevationUrl), "png", 15};
  return source;
}

const TileSource& imagery_source() {
  static const TileSource source{"esri_world_imagery",
                                 tile_url_setting("TORVANE_IMAGERY_URL", kImageryUrl), "jpg", 19};
  return source;
}

void set_fetch_timeouts(const FetchTimeouts& timeouts) {
  std::lock_guard lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

FetchTimeouts fetch_timeouts() {
  std::lock_guard lock(g_timeouts_mutex);
  return g_timeouts;
}

uint64_t tile_download_count() { return g_downloads.load(std::memory_order_relaxed); }

std::string tile_url(const TileSource& source, const TileKey& key) {
  return fill_template(source.url, key);
}

std::string tile_cache_path(const TileSource& source, const TileKey& key) {
  return fmt::format("{}/{}/{}/{}.{}", source.name, unsigned(key.z), key.x, key.y, source.ext);
}

DownloadStopScope::DownloadStopScope(std::stop_token stop) : previous_(std::exchange(t_download_stop, std::move(stop))) {}

DownloadStopScope::~DownloadStopScope() { t_download_stop = std::move(previous_); }

engine::Result<Bytes> tile_url_and_fetch(const TileSource& source, const TileKey& key, const TileCheck& check) {
  return fetch_tile_cached(tile_url(source, key), tile_cache_path(source, key), check);
}

engine::Result<Bytes> fetch_tile_cached(const std::string& url, const std::string& relative_path,
                                        const TileCheck& check) {
  const fs::path path = kCacheRoot / relative_path;
  if (auto cached = read_file(path)) {
    if (auto unusable = check ? check(*cached) : std::nullopt) {
      discard_cached_tile(relative_path);
      return engine::Error{std::move(*unusable)};
    }
    return std::move(*cached);
  }

  thread_local WorkerHandle handle;
  auto downloaded = handle.get(url);
  if (!downloaded) return downloaded;
  // A damaged body never takes the tile's name, so a crash cannot leave it for the next run.
  if (auto unusable = check ? check(*downloaded) : std::nullopt) return engine::Error{std::move(*unusable)};
  store(path, *downloaded);
  return downloaded;
}

void discard_cached_tile(const std::string& relative_path) {
  std::error_code ec;
  fs::remove(kCacheRoot / relative_path, ec);
}

}  // namespace torvane::terrain
