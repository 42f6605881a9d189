// Settings of the cockpit image effects.
#pragma once

namespace torvane::cockpit_fx {

// Resource.
struct CockpitFx {
  float windscreen_dirt = 1.5f;  // dirt on the windscreen, 0 to 4
  bool prop_filmed = true;       // draw the propeller as a camera films it rather than as the eye sees it
  bool lens_distortion = true;   // distort the cockpit view like a wide-angle lens
  bool operator==(const CockpitFx&) const = default;
};

}  // namespace torvane::cockpit_fx
