/*
 * Prepares a directory, starts the program in it with a controlled environment, and collects what
 * it printed and how it ended. The environment is built in full before the fork, the child
 * redirects its output into two files in its working directory, and the parent polls until the
 * child ends or the deadline passes. The files are read back only once the child has been reaped,
 * so the result holds all that it wrote.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace torvane::test {

namespace {
// A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

// The process id keeps test processes running side by side apart. Calling again with the same name
// in one process wipes the earlier directory.
std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("torvane-test-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path program_dir(const std::string& name, std::initializer_list<const char*> asset_folders) {
  const auto dir = fresh_dir(name);
  const auto assets = std::filesystem::path(TORVANE_TEST_DIR).parent_path() / "assets";
  if (asset_folders.size() == 0) {
    std::filesystem::create_directory_symlink(assets, dir / "assets");
  } else {
    // Here assets/ is a real directory, so folders that are not named do not exist for the
    // program.
    std::filesystem::create_directories(dir / "assets");
    for (const char* folder : asset_folders) std::filesystem::create_directory_symlink(assets / folder, dir / "assets" / folder);
  }
  return dir;
}

// Tells only that the variable is set; no connection is tried.
bool have_display() { return std::getenv("DISPLAY") != nullptr; }

ProgramResult run_program(const Environment& env, const std::filesystem::path& cwd, const WhileRunning& while_running) {
  // These defaults go in first, so that `env` can replace or remove them below.
  std::map<std::string, std::string> vars{{"TORVANE_ELEVATION_URL", "http://127.0.0.1:9/{z}/{x}/{y}.png"},
                                          {"TORVANE_IMAGERY_URL", "http://127.0.0.1:9/{z}/{y}/{x}"}};
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // The first '=' ends the name, so "A=b=c" gives A the value "b=c".
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    // Start from a clean slate of our own variables so that the caller's shell cannot leak in.
    if (kv.rfind("TORVANE_", 0) == 0) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> flat;
  for (const auto& [k, v] : vars) flat.push_back(k + "=" + v);
  // These pointers refer into the strings of `flat`, which must not change until execve.
  std::vector<char*> envp;
  for (auto& s : flat) envp.push_back(s.data());
  envp.push_back(nullptr);

  const auto out_file = cwd / "stdout.txt";
  const auto err_file = cwd / "stderr.txt";
  ProgramResult r;
  const pid_t pid = fork();
  // The child leaves through _exit, which runs none of the exit handlers or stream flushes
  // inherited from the test process.
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    char* argv[] = {const_cast<char*>(TORVANE_BINARY), nullptr};
    execve(TORVANE_BINARY, argv, envp.data());
    _exit(127);
  }
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration<double>(kRunDeadline);
  int status = 0;
  while (true) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so that no zombie remains.
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    if (while_running)
      while_running(pid, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A child ended by a signal keeps the -1.
  if (!r.timed_out && WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  r.out = slurp(out_file);
  r.err = slurp(err_file);
  // In a sanitizer build a report fails the test whatever it expects of the run, also when the report
  // came too late (a thread still running during exit) to change the exit status.
  if (r.err.find("Sanitizer:") != std::string::npos || r.err.find("runtime error:") != std::string::npos)
    ADD_FAILURE() << "the program's run has a sanitizer report:\n" << r.err;
  return r;
}

std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  unsigned char h[24];
  // The size sits at the end of the first 24 bytes: width at 16, height at 20, both big-endian.
  // Bytes 0, 0, 1, 0 give 256.
  if (!f.read(reinterpret_cast<char*>(h), 24)) return std::nullopt;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(sig, sig + 8, h)) return std::nullopt;
  auto be32 = [&](int o) { return uint32_t(h[o]) << 24 | uint32_t(h[o + 1]) << 16 | uint32_t(h[o + 2]) << 8 | h[o + 3]; };
  return std::pair{be32(16), be32(20)};
}

}  // namespace torvane::test
