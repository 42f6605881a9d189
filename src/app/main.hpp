// Application assembly: the start-up environment turned into one configured application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/app.hpp"
#include "flight/flight_state.hpp"
#include "render/window.hpp"

namespace torvane::main {

inline constexpr const char* kStartUsage = "TORVANE_START needs 5 numbers: lat,lon,alt,heading,speed";

struct StartupConfig {
  flight::StartPosition start{47.2602, 11.43, 2000.0, 262.0, 50.0};
  bool start_malformed = false;  // TORVANE_START was set but did not give exactly five numbers
  double utc_hour = 13.0;
  bool record = false;           // fixed 1/60 s frame clock
  std::optional<std::pair<uint32_t, uint32_t>> window_size;
  bool vsync_off = false;
  bool vr = false;
};

// The start position from TORVANE_START's value: pieces between commas, trimmed; pieces that are not
// numbers are dropped; exactly five numbers within the earth's ranges (latitude within ±90°, altitude
// from -1000 m to 100 km, speed up to 1000 m/s either way) replace the defaults, anything else keeps
// them and reports `malformed`.
inline constexpr double kMaxStartLat = 90.0;
inline constexpr double kMinStartAlt = -1000.0;
inline constexpr double kMaxStartAlt = 100'000.0;
inline constexpr double kMaxStartSpeed = 1000.0;
struct StartParse {
  flight::StartPosition start;
  bool malformed;
};
StartParse parse_start(const std::optional<std::string>& value);
double parse_utc(const std::optional<std::string>& value);
// "<width>x<height>", each side an unsigned decimal of 1 to 16384.
std::optional<std::pair<uint32_t, uint32_t>> parse_window(const std::optional<std::string>& value);

// Reads every start-up variable.
StartupConfig read_startup_config();

// The window the configuration asks for.
render::WindowSettings window_settings(const StartupConfig& config);

// Adds the program's own module plugins in their fixed order.
void add_own_plugins(engine::App& app);

// Builds the whole application from the configuration (window, plugins, start resources,
// diagnostics systems). Writes nothing to standard error; the caller reports `start_malformed`.
void build_app(engine::App& app, const StartupConfig& config);

// The program: returns the process exit status.
int run();

}  // namespace torvane::main
