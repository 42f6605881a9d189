/*
 * Draws the joystick settings window and applies what the user changes in it. Each frame it lists
 * the connected devices, then draws the sliders, the capture prompt or status, the two binding
 * grids and the reset button. A "Bind" button only starts a capture in the settings; run_capture
 * completes it in a later step. Edits to sliders or bindings are gathered in one flag, and the
 * settings are saved once at the end if it is set. All drawing needs the given ImGui context to be
 * current, which a scope object ensures.
 */
#include "controls/joystick_window.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace torvane::joystick {

namespace {

const ImVec4 kPromptColour{1.0f, 1.0f, 0.0f, 1.0f};
const ImVec2 kGridCellPadding{3.0f, 1.5f};  // 6 points between columns, 3 between rows
const ImVec2 kBarSize{36.0f, 8.0f};
// Counted in characters, not bytes.
constexpr size_t kShortNameLength = 14;

// Makes `ui` current while the window draws, and restores the previous context after.
class UseContext {
 public:
  // The old context is read in the initialiser, before the body replaces it; it may be null, and
  // is then restored as null.
  explicit UseContext(ImGuiContext& ui) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(&ui); }
  ~UseContext() { ImGui::SetCurrentContext(previous_); }
  // A copy would restore the context a second time, possibly too early.
  UseContext(const UseContext&) = delete;
  UseContext& operator=(const UseContext&) = delete;

 private:
  // Not owned, only put back.
  ImGuiContext* previous_;
};

// Passing the end explicitly means the view needs no terminating zero, and a percent sign is drawn
// as it is.
void text(std::string_view s) { ImGui::TextUnformatted(s.data(), s.data() + s.size()); }

void dimmed_text(std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  text(s);
  ImGui::PopStyleColor();
}

void hover_text(const std::string& s) {
  // Refers to the item drawn last, so this must directly follow the item it explains. The "%s"
  // keeps percent signs in device names from being read as formats.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.c_str());
}

// 1. The connected devices with their kind; hovering one lists its axes.
void draw_devices(const std::vector<const JoyDevice*>& connected) {
  if (connected.empty()) {
    text("No joystick, yoke or pedals found.");
    return;
  }
  for (const JoyDevice* device : connected) {
    text(fmt::format("• {} ({})", device->name, kind_word(classify_device(device->name))));
    // Tests the device line just drawn.
    if (!ImGui::IsItemHovered()) continue;
    std::string lines;
    for (const auto& [axis, state] : device->axes) {
      if (!lines.empty()) lines += '\n';
      lines += fmt::format("{} {:+.2f}", axis, state.value);
    }
    ImGui::SetTooltip("%s", lines.c_str());
  }
}

// 3. The capture prompt with its cancel button, or the status line.
void draw_capture_or_status(JoySettings& s) {
  if (const auto* axis = std::get_if<CaptureAxis>(&s.capture)) {
    const std::string_view prompt = axis_capture_prompt(axis->action);
    ImGui::PushStyleColor(ImGuiCol_Text, kPromptColour);
    text(prompt);
    ImGui::PopStyleColor();
  } else if (const auto* button = std::get_if<CaptureButton>(&s.capture)) {
    ImGui::PushStyleColor(ImGuiCol_Text, kPromptColour);
    text(fmt::format("Press the button for “{}”", action_label(button->action)));
    ImGui::PopStyleColor();
  }
  // Asked again after the prompt, as both kinds of capture share one button. Cancelling here
  // leaves the status text alone, unlike Escape, which sets "Cancelled".
  if (capturing(s.capture)) {
    if (ImGui::Button("Cancel (Esc)")) s.capture = CaptureNone{};
  } else if (!s.status.empty()) {
    text(s.status);
  }
}

// 4. One row per axis action: label, bindings with bar, invert and remove, then "Bind" and "+".
// Returns true when a binding was inverted or removed.
bool draw_axis_grid(JoySettings& s, const JoyDevices& devices, bool capture_running) {
  // Clicks are only noted during the loop and applied after it; erasing inside would shift the
  // indices and invalidate the reference `b`.
  std::optional<size_t> toggle, remove;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, kGridCellPadding);
  if (ImGui::BeginTable("joy_axes", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (const AxisAction action : kAxisActions) {
      // Every row has the same button labels, so the action number keeps their ImGui ids apart;
      // the binding's index does the same within a row.
      ImGui::PushID(int(action));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      text(action_label(action));

      ImGui::TableNextColumn();
      bool any = false;
      for (size_t i = 0; i < s.axes.size(); ++i) {
        const AxisBinding& b = s.axes[i];
        if (b.action != action) continue;
        any = true;
        ImGui::PushID(int(i));
        // A binding whose device is away or has not reported the axis stays editable but is drawn
        // dimmed.
        const bool live = device_axis_value(devices, b.device, b.axis).has_value();
        ImGui::ProgressBar(axis_bar_fill(devices, b), kBarSize, "");
        ImGui::SameLine();
        const std::string label = fmt::format("{} · {}", short_device_name(b.device), b.axis);
        if (live) {
          text(label);
        } else {
          dimmed_text(label);
        }
        hover_text(b.device);
        ImGui::SameLine();
        // Without a size, the selectable would stretch over the rest of the cell and cover the
        // button after it.
        if (ImGui::Selectable("inv", b.inverted, 0, ImGui::CalcTextSize("inv"))) toggle = i;
        hover_text("Invert");
        ImGui::SameLine();
        if (ImGui::SmallButton("x")) remove = i;
        hover_text("Remove");
        ImGui::PopID();
      }
      if (!any) dimmed_text("(keys)");

      ImGui::TableNextColumn();
      // Prevents a second capture from replacing the one in progress.
      ImGui::BeginDisabled(capture_running);
      // False replaces the action's bindings and true, for "+", adds to them. The empty baselines
      // are filled by the first run of the capture, so movement counts from then on.
      if (ImGui::SmallButton("Bind")) s.capture = CaptureAxis{action, false, {}};
      hover_text("Replace with the next control you move");
      ImGui::SameLine();
      if (ImGui::SmallButton("+")) s.capture = CaptureAxis{action, true, {}};
      hover_text("Add another axis");
      ImGui::EndDisabled();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();

  // Inverting comes before erasing, while both indices are still valid.
  if (toggle) s.axes[*toggle].inverted = !s.axes[*toggle].inverted;
  if (remove) s.axes.erase(s.axes.begin() + std::ptrdiff_t(*remove));
  return toggle || remove;
}

// 6. One row per button action: label, bindings with remove, then "Bind". Returns true on a removal.
bool draw_button_grid(JoySettings& s, bool capture_running) {
  // Applied after the loop, for the same reason as in the axis grid.
  std::optional<size_t> remove;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, kGridCellPadding);
  if (ImGui::BeginTable("joy_buttons", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (const ButtonAction action : kButtonActions) {
      ImGui::PushID(int(action));
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      text(action_label(action));

      ImGui::TableNextColumn();
      bool any = false;
      for (size_t i = 0; i < s.buttons.size(); ++i) {
        const ButtonBinding& b = s.buttons[i];
        if (b.action != action) continue;
        any = true;
        ImGui::PushID(int(i));
        text(fmt::format("{} · {}", short_device_name(b.device), b.button));
        hover_text(b.device);
        ImGui::SameLine();
        if (ImGui::SmallButton("x")) remove = i;
        hover_text("Remove");
        ImGui::PopID();
      }
      if (!any) dimmed_text("—");

      ImGui::TableNextColumn();
      ImGui::BeginDisabled(capture_running);
      // True makes "Bind" add a button instead of replacing the others, so this grid needs no "+".
      if (ImGui::SmallButton("Bind")) s.capture = CaptureButton{action, true};
      ImGui::EndDisabled();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();

  if (remove) s.buttons.erase(s.buttons.begin() + std::ptrdiff_t(*remove));
  return remove.has_value();
}

}  // namespace

std::string short_device_name(std::string_view device_name) {
  // Count characters by their first bytes (every byte that is not a UTF-8 continuation byte).
  size_t chars = 0;
  for (size_t i = 0; i < device_name.size(); ++i) {
    if ((static_cast<unsigned char>(device_name[i]) & 0xC0) == 0x80) continue;
    // Reached only at the first byte of a fifteenth character, so a name of exactly 14 stays whole
    // and the cut never splits a character.
    if (chars == kShortNameLength) return std::string(device_name.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(device_name);
}

std::string_view axis_capture_prompt(AxisAction action) {
  // The asked direction decides the sign: find_axis_move marks the axis inverted when its value
  // falls, so each prompt must name the movement that should count as positive.
  switch (action) {
    case AxisAction::Aileron:
      return "Move the stick or yoke fully RIGHT";
    case AxisAction::Elevator:
      return "PULL the stick or yoke fully back (nose up)";
    case AxisAction::Rudder:
      return "Push the RIGHT pedal fully (or twist the stick right)";
    case AxisAction::Throttle:
      return "Move the throttle from idle to FULL";
    case AxisAction::Brake:
      break;
  }
  return "Press the toe brake fully";
}

float axis_bar_fill(const JoyDevices& devices, const AxisBinding& binding) {
  const std::optional<AxisState> state = device_axis_value(devices, binding.device, binding.axis);
  if (!state) return 0.0f;
  const float v = state->value;
  // Maps -1 … 1 to 0 … 1: a value of 0.5 fills 0.75 of the bar, or 0.25 when inverted.
  const float fill = binding.inverted ? (1.0f - v) / 2.0f : (1.0f + v) / 2.0f;
  return fill >= 0.0f ? std::min(fill, 1.0f) : 0.0f;  // NaN gives 0
}

bool joystick_config_window(ImGuiContext& ui, JoySettings& s, const JoyDevices& devices) {
  // Must come before any ImGui call and live until the function returns.
  UseContext use(ui);
  std::vector<const JoyDevice*> connected;
  for (const JoyDevice& d : devices.list)
    if (d.connected) connected.push_back(&d);

  draw_devices(connected);

  bool changed = false;
  // The slider edits a copy, and the setter then decides whether the setting really changed.
  float deadzone = s.deadzone;
  if (ImGui::SliderFloat("Dead zone", &deadzone, 0.0f, 0.2f)) changed |= set_deadzone(s, deadzone);
  float expo = s.expo;
  if (ImGui::SliderFloat("Response curve", &expo, 0.0f, 1.0f)) changed |= set_expo(s, expo);

  draw_capture_or_status(s);
  // Read after the prompt is drawn, so a cancel in this frame enables the grid buttons at once.
  const bool capture_running = capturing(s.capture);

  // The |= always evaluates its right side; a short-circuiting || would leave the grid undrawn
  // once something had changed.
  changed |= draw_axis_grid(s, devices, capture_running);
  ImGui::Separator();
  changed |= draw_button_grid(s, capture_running);

  if (ImGui::Button("Reset to defaults")) {
    s.axes.clear();
    s.buttons.clear();
    s.defaults.clear();
    // Forgetting the devices is what brings their defaults back, through the block below for
    // connected ones and through apply_defaults for those that appear later.
    s.known_devices.clear();
    s.status = "Defaults restored";
    changed = true;
  }
  hover_text("Default bindings for the connected devices");

  if (!changed) return false;
  // Filled in before saving, so the file already holds the defaults. Marking the names as known
  // keeps apply_defaults from adding the same bindings again.
  if (s.known_devices.empty()) {
    for (const JoyDevice* device : connected) {
      auto [axes, buttons] = default_bindings(device->name);
      s.known_devices.insert(device->name);
      // Axes wait in `defaults` until apply_defaults sees them reported; buttons work immediately.
      s.defaults.insert(s.defaults.end(), axes.begin(), axes.end());
      s.buttons.insert(s.buttons.end(), buttons.begin(), buttons.end());
    }
  }
  save_joystick_config(s);
  return true;
}

}  // namespace torvane::joystick
