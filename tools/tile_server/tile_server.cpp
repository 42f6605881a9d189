/*
 * Serves generated map tiles over loopback HTTP and can misbehave on request, so that clients meet
 * failures they can repeat. A GET is logged, its path is split into an optional fault mode and a
 * tile address, and the mode decides how the answer goes out. Handlers run on the HTTP library's
 * pool threads while callers read the log from their own, so one mutex guards the log and the stop
 * flag. Construction binds the port before the listening thread starts; destruction wakes stalled
 * answers before it stops the server and joins that thread.
 */
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tile_gen.hpp"

namespace torvane::tile_server {

namespace {

// Both prefixes end in a slash, so what is left of a path begins with the first number. The URL
// builders use them too, which keeps templates and parsing in step.
constexpr std::string_view kElevationPrefix = "/elevation-tiles-prod/terrarium/";
constexpr std::string_view kImageryPrefix = "/ArcGIS/rest/services/World_Imagery/MapServer/tile/";
constexpr size_t kBigBody = 11u * 1024u * 1024u;
constexpr size_t kPaddedBody = 8u * 1024u * 1024u;
constexpr auto kStallTime = std::chrono::seconds(60);
constexpr auto kSlowTime = std::chrono::milliseconds(100);

// Accepts plain decimal digits only: a sign, a space, trailing text, an empty string or a value
// above 4294967295 gives nothing.
std::optional<uint32_t> number(std::string_view text) {
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// "a/b/c" → three numbers.
std::optional<std::array<uint32_t, 3>> three_numbers(std::string_view text) {
  std::array<uint32_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    // The last number takes the whole rest, so a fourth part as in "3/1/2/9" leaves "2/9", which
    // number() refuses.
    const size_t slash = i < 2 ? text.find('/') : text.size();
    if (slash == std::string_view::npos) return std::nullopt;
    const auto v = number(text.substr(0, slash));
    if (!v) return std::nullopt;
    out[size_t(i)] = *v;
    // After the last number slash + 1 is one past the end, so it is clamped; remove_prefix must
    // not exceed the length.
    text.remove_prefix(std::min(slash + 1, text.size()));
  }
  return out;
}

struct Tile {
  std::string bytes;
  std::string content_type;
};

// The tile a path names, or nothing when it names none.
std::optional<Tile> tile_for(std::string_view path) {
  bool elevation = false;
  if (path.starts_with(kElevationPrefix) && path.ends_with(".png")) {
    elevation = true;
    path.remove_prefix(kElevationPrefix.size());
    // The prefix ends in a slash and ".png" has none, so the two cannot overlap and four
    // characters are there to remove.
    path.remove_suffix(4);
  } else if (path.starts_with(kImageryPrefix)) {
    path.remove_prefix(kImageryPrefix.size());
  } else {
    return std::nullopt;
  }
  const auto n = three_numbers(path);
  if (!n) return std::nullopt;
  const uint32_t z = (*n)[0];
  // Imagery paths put the row before the column: "5/10/17" is z 5, y 10, x 17, while the same
  // elevation path is x 10, y 17.
  const uint32_t x = elevation ? (*n)[1] : (*n)[2];
  const uint32_t y = elevation ? (*n)[2] : (*n)[1];
  // A zoom level has 2^z tiles each way, so z = 3 allows 0 to 7. The zoom is tested first because
  // shifting a 32-bit value by 32 or more is undefined.
  if (z > 30 || x >= (1u << z) || y >= (1u << z)) return std::nullopt;
  const auto bytes = elevation ? elevation_png(uint8_t(z), x, y) : imagery_jpeg(uint8_t(z), x, y);
  return Tile{std::string(bytes.begin(), bytes.end()), elevation ? "image/png" : "image/jpeg"};
}

}  // namespace

struct TileServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards stopping and log; stopping_cv waits on it as well.
  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<ServedRequest> log;

  void handle(const httplib::Request& request, httplib::Response& response) {
    {
      // The path is logged whole, fault prefix included, and before any answer is chosen, so
      // refused requests count too. The lock ends with this block and is not held while a tile is
      // made.
      std::lock_guard lock(mutex);
      log.push_back({request.path, request.get_header_value("User-Agent")});
    }
    std::string_view path = request.path;
    std::string_view mode;
    if (path.starts_with("/fault/")) {
      path.remove_prefix(7);
      // "/fault/slow/a/b" gives mode "slow" and path "/a/b". With no second slash the mode is the
      // whole rest and the path is empty.
      const size_t slash = path.find('/');
      mode = path.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    // Answered before the path is parsed, so these two modes work for any address.
    if (mode == "404" || mode == "500") {
      response.status = mode == "404" ? 404 : 500;
      response.set_content(mode == "404" ? "no such tile\n" : "server error\n", "text/plain");
      return;
    }
    auto tile = tile_for(path);
    // The other modes need a valid tile address, even those that send none of the tile, and an
    // unknown mode is a 404 as well.
    if (!tile || !(mode.empty() || mode == "stall" || mode == "slow" || mode == "big" || mode == "bigstream" ||
                   mode == "truncated" || mode == "notimage" || mode == "padded")) {
      response.status = 404;
      response.set_content("no such tile\n", "text/plain");
      return;
    }
    if (mode.empty()) {
      response.set_content(std::move(tile->bytes), tile->content_type.c_str());
    } else if (mode == "slow") {
      std::this_thread::sleep_for(kSlowTime);
      response.set_content(std::move(tile->bytes), tile->content_type.c_str());
    } else if (mode == "truncated") {
      tile->bytes.resize(tile->bytes.size() / 2);
      response.set_content(std::move(tile->bytes), tile->content_type.c_str());
    } else if (mode == "padded") {
      // The max keeps a tile that is already larger from being cut.
      tile->bytes.resize(std::max(tile->bytes.size(), kPaddedBody), '\0');
      response.set_content(std::move(tile->bytes), tile->content_type.c_str());
    } else if (mode == "notimage") {
      response.set_content(
          "<!DOCTYPE html><html><body><h1>Service unavailable</h1></body></html>\n", "text/html");
    } else if (mode == "big") {
      response.set_content(std::string(kBigBody, 'x'), "application/octet-stream");
    } else if (mode == "bigstream") {
      // The provider is called again and again after handle() has returned, so its byte count
      // lives on the heap.
      auto sent = std::make_shared<size_t>(0);
      response.set_chunked_content_provider("application/octet-stream",
                                            [sent](size_t, httplib::DataSink& sink) {
                                              const std::string block(64 * 1024, 'x');
                                              // 176 blocks of 64 KiB make exactly 11 MiB; the next
                                              // call ends the body.
                                              if (*sent >= kBigBody) {
                                                sink.done();
                                                return true;
                                              }
                                              *sent += block.size();
                                              return sink.write(block.data(), block.size());
                                            });
    } else {  // stall: announce the whole tile, send a few bytes, then nothing
      // The provider outlives this call and must own the bytes. Their full size is announced, so
      // the client keeps waiting for the rest.
      auto bytes = std::make_shared<std::string>(std::move(tile->bytes));
      response.set_content_provider(bytes->size(), tile->content_type.c_str(),
                                    [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset == 0) return sink.write(bytes->data(), 16);
                                      std::unique_lock lock(mutex);
                                      // The predicate ends the wait at once if the server is
                                      // already stopping, and ignores spurious wake-ups.
                                      stopping_cv.wait_for(lock, kStallTime,
                                                           [this] { return stopping; });
                                      return false;  // breaks the connection off
                                    });
    }
  }
};

TileServer::TileServer(uint16_t port) : impl_(std::make_unique<Impl>()) {
  // A client that hangs up mid-body must not end the process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  Impl& impl = *impl_;
  // Each connection holds a thread while it is kept alive; a large pool keeps many parallel clients
  // from queueing behind idle connections, and a short keep-alive lets the server stop quickly.
  impl.server.new_task_queue = [] { return new httplib::ThreadPool(48); };
  impl.server.set_keep_alive_timeout(1);
  impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle(request, response);
  });
  // Binding happens on the caller's thread, so a failure can be thrown from here while there is no
  // thread to join yet.
  if (port == 0) {
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) throw std::runtime_error("tile server: cannot bind a port on 127.0.0.1");
  } else {
    if (!impl.server.bind_to_port("127.0.0.1", port))
      throw std::runtime_error("tile server: cannot bind 127.0.0.1:" + std::to_string(port));
    impl.port = port;
  }
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TileServer::~TileServer() {
  {
    // Set under the mutex so that a stalled handler cannot miss the change between testing the
    // flag and going to sleep. Without this step the join below could wait out the full stall
    // time.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

uint16_t TileServer::port() const { return uint16_t(impl_->port); }

std::string TileServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string TileServer::elevation_url(std::string_view fault) const {
  std::string url = base_url();
  if (!fault.empty()) url += "/fault/" + std::string(fault);
  return url + std::string(kElevationPrefix) + "{z}/{x}/{y}.png";
}

std::string TileServer::imagery_url(std::string_view fault) const {
  std::string url = base_url();
  if (!fault.empty()) url += "/fault/" + std::string(fault);
  return url + std::string(kImageryPrefix) + "{z}/{y}/{x}";
}

uint64_t TileServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

// Returns a copy, so the caller can walk it while new requests arrive.
std::vector<ServedRequest> TileServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

}  // namespace torvane::tile_server
