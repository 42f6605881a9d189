// Drives the settings window of an application through the GUI library's own input: the pointer is
// moved over the window to find a control by its label, then pressed and released; numbers are typed
// into sliders after a Ctrl+click. Runs headless (the GUI without a window).
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "engine/app.hpp"
#include "render/gui.hpp"

namespace torvane::test {

class PanelDriver {
 public:
  static constexpr int kEnterKey = 13;

  explicit PanelDriver(engine::App& app) : app_(app) {}

  ImGuiContext& context() { return app_.world.resource<render::Gui>()->context(); }

  // One frame of the app with the pointer at `at`.
  void frame(ImVec2 at = {-100.0f, -100.0f}, bool down = false, bool ctrl = false) {
    ImGui::SetCurrentContext(&context());
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = down;
    io.KeyCtrl = ctrl;
    io.MouseDoubleClickTime = 0.0f;
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    app_.update();
    ImGui::SetCurrentContext(&context());
  }

  // A point on the control with this label in the named window ("torvane", or the open combo list when
  // `window` is empty), found by moving the pointer down the window; fails the test when there is none.
  std::optional<ImVec2> find(const std::string& label, const std::string& window = "torvane") {
    if (auto at = locate(label, window)) return at;
    ADD_FAILURE() << "no control \"" << label << "\" in " << (window.empty() ? "the combo list" : window);
    return std::nullopt;
  }

  // Whether the window shows a control with this label.
  bool shows(const std::string& label, const std::string& window = "torvane") { return locate(label, window).has_value(); }

  std::optional<ImVec2> locate(const std::string& label, const std::string& window) {
    for (int pass = 0; pass < 2; ++pass) {
      ImGuiWindow* w = window.empty() ? open_combo() : window_named(window);
      if (!w) {
        frame();
        continue;
      }
      const ImGuiID id = w->GetID(label.c_str());
      const ImVec2 min = w->InnerRect.Min, max = w->InnerRect.Max;
      for (float x : {min.x + 12.0f, min.x + (max.x - min.x) * 0.5f}) {
        for (float y = min.y + 2.0f; y < max.y; y += 4.0f) {
          frame({x, y});
          if (GImGui->HoveredId == id) return ImVec2{x, y};
        }
      }
    }
    return std::nullopt;
  }

  bool click(const std::string& label, const std::string& window = "torvane") {
    const auto at = find(label, window);
    if (!at) return false;
    press(*at);
    return true;
  }

  void press(ImVec2 at, bool ctrl = false) {
    frame(at, false, ctrl);
    frame(at, true, ctrl);
    frame(at, false, ctrl);
  }

  // Opens the combo box and chooses the entry.
  void choose(const std::string& combo, const std::string& entry) {
    if (!click(combo)) return;
    click(entry, "");
    frame();
  }

  // Ctrl+click on the slider, type the text, press Enter.
  void type_into(const std::string& slider, const std::string& text) {
    const auto at = find(slider);
    if (!at) return;
    press(*at, true);
    ImGui::SetCurrentContext(&context());
    ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
    frame();
    ImGui::GetIO().KeysDown[kEnterKey] = true;
    frame();
    ImGui::GetIO().KeysDown[kEnterKey] = false;
    frame();
  }

  // Opens a collapsed section.
  void open(const std::string& section) {
    click(section);
  }

 private:
  // The window of that name, or the first whose name starts with it (child windows carry a suffix).
  static ImGuiWindow* window_named(const std::string& name) {
    if (ImGuiWindow* w = ImGui::FindWindowByName(name.c_str())) return w;
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string(w->Name).rfind(name, 0) == 0) return w;
    return nullptr;
  }
  static ImGuiWindow* open_combo() {
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string(w->Name).rfind("##Combo_", 0) == 0) return w;
    return nullptr;
  }

  engine::App& app_;
};

}  // namespace torvane::test
