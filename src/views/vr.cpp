#include "views/vr.hpp"

#include "engine/env.hpp"

namespace torvane::vr {

bool vr_requested() {
  auto v = engine::env_var("TORVANE_VR");
  return v && *v != "0";
}

}  // namespace torvane::vr
