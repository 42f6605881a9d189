// Small widgets of the settings window over the GUI library: sliders that keep their range and refuse
// values that are not numbers, combo boxes over tables of entries, hover texts, and the copy-edit-write
// of a resource that marks it changed only when a value changed.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "engine/world.hpp"

namespace torvane::ui::widgets {

template <class T>
struct Entry {
  const char* label;
  T value;
  const char* hover = nullptr;
};

inline void hover_text(const char* text) {
  if (text && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// A slider on a 32-bit or 64-bit float within [lo, hi]. Values typed in (Ctrl+click) are clamped; a value
// that is not a number leaves `v` as it was. Returns true when `v` changed.
template <class F>
bool slider(const char* label, F& v, F lo, F hi, const char* format = "%.2f", ImGuiSliderFlags flags = 0) {
  static_assert(std::is_same_v<F, float> || std::is_same_v<F, double>);
  F edited = v;
  constexpr ImGuiDataType type = std::is_same_v<F, float> ? ImGuiDataType_Float : ImGuiDataType_Double;
  if (!ImGui::SliderScalar(label, type, &edited, &lo, &hi, format, flags | ImGuiSliderFlags_AlwaysClamp)) return false;
  if (!std::isfinite(edited)) return false;
  edited = std::clamp(edited, lo, hi);
  if (edited == v) return false;
  v = edited;
  return true;
}

// A combo box showing `preview` and listing `entries`; choosing one stores its value. Returns true when
// an entry was chosen (also the current one).
template <class T>
bool combo(const char* label, const char* preview, std::span<const Entry<T>> entries, T& value) {
  bool chosen = false;
  if (ImGui::BeginCombo(label, preview)) {
    for (const Entry<T>& e : entries) {
      if (ImGui::Selectable(e.label, e.value == value)) {
        value = e.value;
        chosen = true;
      }
      hover_text(e.hover);
    }
    ImGui::EndCombo();
  }
  return chosen;
}

// The label of the entry holding `value`, or `fallback`.
template <class T>
const char* label_of(std::span<const Entry<T>> entries, const T& value, const char* fallback = "?") {
  for (const Entry<T>& e : entries)
    if (e.value == value) return e.label;
  return fallback;
}

// Lets `draw` edit a copy of the resource T and writes it back, marking it changed, only when the copy
// differs. Does nothing when the resource is missing.
template <class T, class Draw>
void edit(engine::World& world, Draw&& draw) {
  const T* current = world.resource<T>();
  if (!current) return;
  T copy = *current;
  draw(copy);
  world.set_resource_if_changed(copy);
}

}  // namespace torvane::ui::widgets
