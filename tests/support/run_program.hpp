// Runs the torvane executable as a child process with extra environment variables, for tests of the
// whole program. Output goes to files so that large logs cannot block the child.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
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

// `env` adds or replaces variables (a value of std::nullopt removes the variable). The child runs in
// `cwd` and is killed after `timeout_s`. A sanitizer report on its standard error fails the test.
ProgramResult run_program(const std::map<std::string, std::optional<std::string>>& env,
                          const std::filesystem::path& cwd, double timeout_s, const WhileRunning& while_running = {});

// A fresh, empty directory under the system's temporary folder.
std::filesystem::path fresh_dir(const std::string& name);

// Width and height from a PNG file's header, or nothing when it is not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::filesystem::path& file);

bool have_display();

}  // namespace torvane::test
