// Shader files for a test: a scratch working directory with assets/shaders/, where the loader looks
// first (the library files still come from the source tree).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace torvane::test {

// A scratch working directory with assets/shaders/ for shader files of a test; the previous working
// directory comes back and the files go, whatever happens.
class ScratchShaders {
 public:
  explicit ScratchShaders(const std::string& name)
      : previous_(std::filesystem::current_path()),
        dir_(std::filesystem::temp_directory_path() / ("torvane_" + name + "." + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_ / "assets" / "shaders");
    std::filesystem::current_path(dir_);
  }
  ~ScratchShaders() {
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void write(const char* name, const char* text) const { std::ofstream(dir_ / "assets" / "shaders" / name) << text; }

 private:
  std::filesystem::path previous_, dir_;
};

}  // namespace torvane::test
