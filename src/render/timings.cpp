#include "render/timings.hpp"

#include "engine/diagnostics.hpp"

namespace torvane::render {

void record_timing(engine::World& world, std::string_view path, double milliseconds) {
  world.init_resource<engine::DiagnosticsStore>().record(path, milliseconds);
}

std::string pass_timing_path(std::string_view pass, std::string_view what) {
  std::string path = "render/";
  path += pass;
  path += '/';
  path += what;
  return path;
}

namespace {
constexpr GLuint64 kImplausibleGpuPassNs = 60'000'000'000ull;  // one minute
}  // namespace

void GpuPassTimer::collect(const std::function<void(double)>& sink) {
  // Queries finish in the order they were issued: start at the oldest and stop at the first that is
  // not ready.
  for (size_t i = 0; i < kRingSize; ++i) {
    Slot& slot = slots_[(next_ + i) % kRingSize];
    if (!slot.in_flight) continue;
    GLint available = GL_FALSE;
    glGetQueryObjectiv(slot.query.id(), GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) break;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(slot.query.id(), GL_QUERY_RESULT, &ns);
    slot.in_flight = false;
    // The software rasteriser sometimes reports the first pass of a frame as minutes or hours long;
    // no pass takes that long, so such a reading is dropped rather than averaged in.
    if (ns > kImplausibleGpuPassNs) continue;
    sink(double(ns) * 1e-6);
  }
}

bool GpuPassTimer::begin() {
  Slot& slot = slots_[next_];
  if (slot.in_flight) return false;
  if (!slot.query) slot.query = gl::create_query(GL_TIME_ELAPSED);
  glBeginQuery(GL_TIME_ELAPSED, slot.query.id());
  slot.in_flight = true;
  active_ = true;
  return true;
}

void GpuPassTimer::end() {
  if (!active_) return;
  glEndQuery(GL_TIME_ELAPSED);
  active_ = false;
  next_ = (next_ + 1) % kRingSize;
}

bool GpuPassTimer::pending() const {
  for (const Slot& s : slots_)
    if (s.in_flight) return true;
  return false;
}

}  // namespace torvane::render
