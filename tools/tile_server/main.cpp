// Serves generated elevation and imagery tiles on 127.0.0.1 until interrupted:
//
//   torvane_tile_server [--port N]
//
// Port 0 (the default) picks a free port. Prints the address and the settings that point the
// simulator at it.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "tile_gen.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: torvane_tile_server [--port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) return usage();
    } else {
      return usage();
    }
  }

  // Block the stop signals in every thread, then wait for them here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    torvane::tile_server::TileServer server(static_cast<uint16_t>(port));
    std::printf("listening on %s\n", server.base_url().c_str());
    std::printf("TORVANE_ELEVATION_URL=%s\n", server.elevation_url().c_str());
    std::printf("TORVANE_IMAGERY_URL=%s\n", server.imagery_url().c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    std::printf("stopping after %llu requests\n",
                static_cast<unsigned long long>(server.request_count()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "torvane_tile_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
