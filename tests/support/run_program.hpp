// Runs the torvane executable as a child process with extra environment variables, for tests of the
// whole program. Output goes to files so that large logs cannot block the child.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace torvane::test {

struct ProgramResult {
  int exit_status = -1;  // -1 when the child did not exit normally or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Called about every 50 ms while the child runs, with its process id and the seconds since it started.
using WhileRunning = std::function<void(pid_t, double)>;

using Environment = std::map<std::string, std::optional<std::string>>;

// A run is killed after this long. It only guards against a program that hangs: on a busy machine a
// run of a few simulated seconds can take minutes of wall time.
inline constexpr double kRunDeadline = 300.0;

// In a run's environment: a fixed frame clock of 1/60 s (a recording that would start only long after
// the run has ended). What happens at a given time then happens after that many frames, so a machine
// too busy to draw quickly gives the work on other threads (tiles, model loads) more wall time, never less.
inline const Environment::value_type kFrameClock{"TORVANE_RECORD", "unused:100000:1"};

// `env` adds or replaces variables (a value of std::nullopt removes the variable). Tile servers that
// `env` does not name are a closed port on the loopback address, so that no run reaches out to the
// network: every tile fails at once and the aircraft waits for terrain. The child runs in `cwd` and is
// killed after kRunDeadline. A sanitizer report on its standard error fails the test.
ProgramResult run_program(const Environment& env, const std::filesystem::path& cwd, const WhileRunning& while_running = {});

// A fresh, empty directory under the system's temporary folder.
std::filesystem::path fresh_dir(const std::string& name);

// A fresh working directory for runs of the program: the source tree's assets/ linked in as a whole,
// or only the named folders of it.
std::filesystem::path program_dir(const std::string& name, std::initializer_list<const char*> asset_folders = {});

// Width and height from a PNG file's header, or nothing when it is not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::filesystem::path& file);

bool have_display();

}  // namespace torvane::test
