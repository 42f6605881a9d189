// The bindings file: where it lives, reading it at start-up and writing it after every change.
//
// The file is meant to be edited by hand as well, so nothing the reader could not make sense of is ever
// thrown away: a file that cannot be read, is not UTF-8 or holds lines the reader skipped is renamed
// aside ("joystick.cfg.bak", then ".bak.2", …) before the first save replaces it. The writer never
// writes a line the reader would skip, so a file of ours is never kept aside. Every save goes
// to a new file in the same folder that is renamed over the old one only once it is complete.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "engine/env.hpp"
#include "engine/log.hpp"
#include "controls/joystick.hpp"

namespace torvane::joystick {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "torvane::joystick";
// A bindings file holds a few dozen short lines; anything this large is not one.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
// How many skipped lines are warned about one by one.
constexpr size_t kMaxProblemWarnings = 8;

std::string shown(const fs::path& p) { return printable_name(p.string()); }

// Fields of `rest` split at single spaces; the last of at most `n` fields keeps the remaining text.
std::vector<std::string_view> fields(std::string_view rest, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const size_t space = rest.find(' ');
    if (space == rest.npos) break;
    out.push_back(rest.substr(0, space));
    rest.remove_prefix(space + 1);
  }
  out.push_back(rest);
  return out;
}

// Shortest text that reads back to the same 32-bit value, without exponent: 0.03, 0.25, 1, 0.
std::string number_text(float v) {
  char buf[128];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// What reading the file at `path` gave: its text, or why there is none.
struct FileRead {
  enum class Kind { Missing, Text, Unusable, NotAFile } kind = Kind::Missing;
  std::string text;    // Text
  std::string reason;  // Unusable
};

FileRead read_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) return {};
  if (!fs::is_regular_file(st)) return {FileRead::Kind::NotAFile, {}, "it is not a regular file"};
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return {FileRead::Kind::Unusable, {}, ec.message()};
  if (size > kMaxFileBytes) return {FileRead::Kind::Unusable, {}, fmt::format("it is too large ({} bytes)", size)};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {FileRead::Kind::Unusable, {}, std::generic_category().message(errno)};
  std::string text;
  char chunk[4096];
  while (in && text.size() <= kMaxFileBytes) {
    in.read(chunk, sizeof chunk);
    text.append(chunk, size_t(in.gcount()));
  }
  if (in.bad()) return {FileRead::Kind::Unusable, {}, "read error"};
  if (text.size() > kMaxFileBytes) return {FileRead::Kind::Unusable, {}, "it is too large"};
  if (!engine::is_valid_utf8(text)) return {FileRead::Kind::Unusable, {}, "it is not UTF-8 text"};
  return {FileRead::Kind::Text, std::move(text), {}};
}

// The first of "<name>.bak", "<name>.bak.2", … that does not exist yet.
std::optional<fs::path> free_backup_name(const fs::path& path) {
  for (int i = 1; i <= 1000; ++i) {
    fs::path candidate = path;
    candidate += i == 1 ? std::string(".bak") : ".bak." + std::to_string(i);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

// Writes `text` to a new file beside `path` and renames it over `path`. Returns the error text.
std::optional<std::string> replace_file(const fs::path& path, const std::string& text) {
  static std::mt19937_64 rng{std::random_device{}()};
  fs::path temp;
  std::FILE* f = nullptr;
  for (int attempt = 0; attempt < 16 && !f; ++attempt) {
    temp = path;
    temp += fmt::format(".tmp-{:016x}", rng());
    f = std::fopen(temp.c_str(), "wbx");  // exclusive: never reuse another writer's file
  }
  if (!f) return std::generic_category().message(errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int write_errno = errno;
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (!written || !closed) {
    fs::remove(temp, ec);
    return std::generic_category().message(written ? errno : write_errno);
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec.message();
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> joystick_config_path() {
  if (auto v = engine::env_var("TORVANE_JOYCFG")) return fs::path(*v);
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
    base = xdg;
  else if (auto home = engine::env_var("HOME"))
    base = fs::path(*home) / ".config";
  else
    return std::nullopt;
  return base / "torvane" / "joystick.cfg";
}

JoySettings load_joystick_config(std::string_view file_text, std::vector<std::string>* problems) {
  JoySettings s;
  const auto problem = [&](size_t line_no, const std::string& what) {
    if (problems) problems->push_back(fmt::format("line {}: {}", line_no, what));
  };
  size_t line_no = 0;
  for (std::string_view line : engine::split(file_text, '\n')) {
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = engine::trim_ws(line);
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    const std::string_view keyword = line.substr(0, space);
    const std::string_view rest = space == line.npos ? std::string_view{} : line.substr(space + 1);
    if (space == line.npos) {
      problem(line_no, fmt::format("\"{}\" has no value", printable_name(line)));
    } else if (keyword == "deadzone" || keyword == "expo") {
      const bool dz = keyword == "deadzone";
      // No range check: whatever finite value the window stored must survive a restart.
      const auto v = engine::parse_f32(engine::trim_ws(rest));
      if (v)
        (dz ? s.deadzone : s.expo) = *v;
      else
        problem(line_no, fmt::format("{} \"{}\" is not a finite number", keyword, printable_name(rest)));
    } else if (keyword == "device") {
      s.known_devices.insert(std::string(rest));
    } else if (keyword == "axis" || keyword == "default") {
      const auto f = fields(rest, 4);
      const auto action = f.size() == 4 ? parse_axis_action(f[0]) : std::nullopt;
      if (!action) {
        problem(line_no, fmt::format("\"{}\" is not <action> <axis> <0|1> <device>", printable_name(line)));
        continue;
      }
      AxisBinding b{*action, std::string(f[3]), std::string(f[1]), f[2] == "1"};
      (keyword == "axis" ? s.axes : s.defaults).push_back(std::move(b));
    } else if (keyword == "button") {
      const auto f = fields(rest, 3);
      const auto action = f.size() == 3 ? parse_button_action(f[0]) : std::nullopt;
      if (!action) {
        problem(line_no, fmt::format("\"{}\" is not <action> <button> <device>", printable_name(line)));
        continue;
      }
      s.buttons.push_back(ButtonBinding{*action, std::string(f[2]), std::string(f[1])});
    } else {
      problem(line_no, fmt::format("unknown keyword \"{}\"", printable_name(keyword)));
    }
  }
  return s;
}

std::string joystick_config_text(const JoySettings& s) {
  // A blank device name would be trimmed off its line on reading, and the line skipped.
  const auto writable = [](const std::string& device) { return !engine::trim_ws(device).empty(); };
  std::string out = fmt::format("deadzone {}\nexpo {}\n", number_text(s.deadzone), number_text(s.expo));
  for (const std::string& d : s.known_devices)
    if (writable(d)) out += fmt::format("device {}\n", printable_name(d));
  const auto axis_line = [&](std::string_view keyword, const AxisBinding& b) {
    if (!writable(b.device)) return;
    out += fmt::format("{} {} {} {} {}\n", keyword, action_word(b.action), printable_name(b.axis), b.inverted ? 1 : 0,
                       printable_name(b.device));
  };
  for (const AxisBinding& b : s.axes) axis_line("axis", b);
  for (const AxisBinding& b : s.defaults) axis_line("default", b);
  for (const ButtonBinding& b : s.buttons)
    if (writable(b.device))
      out += fmt::format("button {} {} {}\n", action_word(b.action), printable_name(b.button), printable_name(b.device));
  return out;
}

JoySettings read_joystick_config() {
  const auto path = joystick_config_path();
  if (!path) return {};
  const FileRead file = read_file(*path);
  if (file.kind == FileRead::Kind::Missing) return {};
  const auto log = engine::logger(kTarget);
  if (file.kind == FileRead::Kind::NotAFile) {
    log->warn("could not read joystick bindings {}: {}; using the default bindings, which cannot be saved there",
              shown(*path), file.reason);
    return {};
  }
  if (file.kind == FileRead::Kind::Unusable) {
    log->warn("could not read joystick bindings {}: {}; using the default bindings, the file is kept aside at the "
              "next save",
              shown(*path), file.reason);
    return {};
  }
  std::vector<std::string> problems;
  JoySettings s = load_joystick_config(file.text, &problems);
  for (size_t i = 0; i < problems.size() && i < kMaxProblemWarnings; ++i)
    log->warn("joystick bindings {}: skipped {}", shown(*path), problems[i]);
  if (problems.size() > kMaxProblemWarnings)
    log->warn("joystick bindings {}: skipped {} more lines", shown(*path), problems.size() - kMaxProblemWarnings);
  return s;
}

void save_joystick_config(const JoySettings& settings) {
  const auto found = joystick_config_path();
  if (!found) return;
  const auto log = engine::logger(kTarget);
  fs::path path = *found;
  std::error_code ec;
  // A link is followed, so that a bindings file kept elsewhere stays where it is.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    const fs::path target = fs::weakly_canonical(path, ec);
    if (!ec) path = target;
  }
  const auto fail = [&](const std::string& why) { log->warn("could not save {}: {}", shown(path), why); };
  if (!path.has_filename()) return fail("the path names no file");

  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }

  const FileRead old = read_file(path);
  if (old.kind == FileRead::Kind::NotAFile) return fail(old.reason);
  std::vector<std::string> problems;
  if (old.kind == FileRead::Kind::Text) load_joystick_config(old.text, &problems);
  if (old.kind == FileRead::Kind::Unusable || !problems.empty()) {
    const auto backup = free_backup_name(path);
    if (!backup) return fail("no free name to keep the old file under");
    fs::rename(path, *backup, ec);
    if (ec) return fail("the old file could not be kept aside: " + ec.message());
    log->warn("kept the joystick bindings {} that could not be read in full as {}", shown(path), shown(*backup));
  }

  if (auto error = replace_file(path, joystick_config_text(settings))) return fail(*error);
  log->info("saved joystick bindings to {}", shown(path));
}

}  // namespace torvane::joystick
