// What the named log targets print while the object lives, one "level|message" line per record.
#pragma once

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "engine/log.hpp"

namespace torvane::test {

// One sink is shared by the named loggers and writes into this object's own text_, so the object
// has to stay where it was built.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets)
      : targets_(std::move(targets)), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
    sink_->set_pattern("%l|%v");
    // Sinks the logger already has stay in place. A target named twice would record each of its
    // messages twice.
    for (const auto& t : targets_) engine::logger(t)->sinks().push_back(sink_);
  }
  ~LogCapture() {
    for (const auto& t : targets_) std::erase(engine::logger(t)->sinks(), sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return text_.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
      // For an empty line or one of nothing but '\r' the search gives npos, and npos + 1 wraps to
      // 0, so the whole line is erased.
      line.erase(line.find_last_not_of('\r') + 1);
      out.push_back(line);
    }
    return out;
  }
  // How often `needle` occurs in the captured text.
  size_t count(std::string_view needle) const {
    const std::string s = text();
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
    return n;
  }
  bool has(std::string_view needle) const { return count(needle) > 0; }

 private:
  std::vector<std::string> targets_;
  // Declared before sink_, which keeps a reference to it, so it is built first and destroyed last.
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace torvane::test
