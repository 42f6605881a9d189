// VR headset views.
#pragma once

namespace torvane::vr {

// True when TORVANE_VR is set to anything but "0" (an empty value is a request too). Read anew on
// every call.
bool vr_requested();

}  // namespace torvane::vr
