// Retained text nodes over the view: blocks of text with a background, placed by offsets from the
// window's edges in logical pixels (the flight-data overlay, the key legend, the attribution line).
//
// A node is an entity with `ScreenText`; it is drawn while its `Visibility` is not hidden (and, when the
// entity has one, its `InheritedVisibility` says visible). Texts are drawn with DejaVu Sans Mono, so
// columns made of spaces line up, onto the window after "present" and under the GUI. Without a window
// nodes live on but nothing is drawn.
#pragma once

#include <optional>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "engine/app.hpp"

namespace torvane::render {

struct ScreenText {
  std::string text;
  float font_size = 15.0f;              // logical pixels
  glm::vec4 colour{1.0f};               // sRGB with alpha
  glm::vec4 background{0.0f};           // sRGB with alpha, behind the padded text block
  // Offsets of the block's outer edges from the window's edges; a block has one horizontal and one
  // vertical anchor (left wins over right, top over bottom; none is left or top at 0).
  std::optional<float> left, right, top, bottom;
  glm::vec4 padding{0.0f};              // left, right, top, bottom
};

// Where a block of `content` size (text without padding) goes in a window of `window` size, all in
// logical pixels: the top-left corner of the padded block.
glm::vec2 screen_text_origin(const ScreenText& node, glm::vec2 content, glm::vec2 window);

// Font used for screen text.
std::string screen_text_font_path();

// Installs the "screen_text" pass (when there is a window). Add after RenderPlugin; adding it again is
// harmless through App::has_plugin checks by the caller.
class ScreenTextPlugin {
 public:
  std::string name() const { return "torvane::render::ScreenTextPlugin"; }
  void build(engine::App& app);
};

}  // namespace torvane::render
