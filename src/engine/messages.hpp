// Messages: typed, double-buffered queues. A message lives for two frame updates, so a reader that
// runs once per frame sees each message exactly once whatever the order of writer and reader.
#pragma once

#include <cstdint>
#include <vector>

namespace torvane::engine {

template <class T>
class Messages {
 public:
  void send(T value) { current_.push_back({next_id_++, std::move(value)}); }

  // Drops the older buffer; called once per frame by the app.
  void update() {
    previous_ = std::move(current_);
    current_.clear();
  }

  // Calls fn(const T&) for every message with an id at or after `cursor`, then moves the cursor.
  template <class Fn>
  void read(uint64_t& cursor, Fn&& fn) const {
    for (const auto* buf : {&previous_, &current_}) {
      for (const auto& m : *buf) {
        if (m.id >= cursor) fn(m.value);
      }
    }
    cursor = next_id_;
  }

  bool empty() const { return previous_.empty() && current_.empty(); }
  void clear() {
    previous_.clear();
    current_.clear();
  }

 private:
  struct Entry {
    uint64_t id;
    T value;
  };
  std::vector<Entry> previous_, current_;
  uint64_t next_id_ = 0;
};

}  // namespace torvane::engine
