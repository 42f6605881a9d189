// The cockpit displays as a plugin: the avionics record (avionics_data.hpp), the two screens and their
// panel quads (screens.hpp), the terrain-awareness map (terrain_map.hpp), the primary flight display
// (pfd.hpp) and the multi-function display (mfd.hpp).
//
// Every frame, after the flight module's control reader, the chain
//   gather_data -> activate_screens -> {update_horizon, draw_pfd, draw_mfd, update_terrain_map}
// runs in Update; the last four only in the cockpit view of the C182 (in_cockpit). The screens are
// set up at start-up, and the panel quads are hung under the C182's full model whenever its scene is
// ready.
#pragma once

#include <string>

#include "engine/app.hpp"

namespace torvane::avionics {

class AvionicsPlugin {
 public:
  std::string name() const { return "torvane::avionics::AvionicsPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::avionics
