// Off-screen 2D cameras: flat drawings rendered into images, such as instrument screens that a 3D
// material then shows.
//
// A camera is an entity with `Camera2d`; it renders, at the start of every frame in which it is active
// and before any 3D camera (timed as "camera_2d"), into its target image (an sRGB `Image` of the renderer, row 0 at the
// top like every image, so the material that shows it and a screenshot of it see it upright). Several
// cameras render in ascending `order`. The projection is orthographic with one unit per image pixel
// and the origin at the centre of the image, x to the right, y up.
//
// What a camera draws, all on its render layers (RenderLayers, line_groups.hpp; layer 0 without one)
// and visible (InheritedVisibility, when present):
//   shapes   Mesh2d + MeshMaterial2d: a mesh in the XY plane under its GlobalTransform, in a flat colour;
//   sprites  Sprite: an image stretched over a rectangle centred on its GlobalTransform;
// drawn in ascending z of their GlobalTransform (later entities in front on ties), blended with
// their colour's alpha; then the line groups (line_groups.hpp) whose layers meet the camera's, on top.
// Colours are linear and blended in linear light; the image stores them sRGB-encoded. Multisampled
// cameras render into a multisample buffer that is resolved into the image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "render/gl.hpp"
#include "render/line_groups.hpp"
#include "render/scene.hpp"
#include "render/view_target.hpp"

namespace torvane::render {

inline constexpr const char* kCamera2dPass = "camera_2d";

struct Camera2d {
  Handle<Image> target;  // the image rendered into; its size is the camera's size
  int order = 0;
  bool active = true;
  uint32_t msaa_samples = 1;
  glm::vec4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};  // linear
};

struct ColorMaterial {
  glm::vec4 color{1.0f};  // linear, alpha blends
};

struct Mesh2d {
  Handle<Mesh> mesh;
};
struct MeshMaterial2d {
  Handle<ColorMaterial> material;
};

struct Sprite {
  Handle<Image> image;
  glm::vec2 size{1.0f};    // pixels
  glm::vec4 color{1.0f};   // linear tint
};

// An image the 2D cameras can render into: width x height, one level, every byte zero.
Handle<Image> render_target_image(uint32_t width, uint32_t height);

// A rectangle of the given size centred on the origin, in the XY plane facing +Z.
Mesh rectangle(float width, float height);

// The drawing of every active 2D camera, once per frame (a member of the renderer's state).
class Camera2dPipeline {
 public:
  // Builds assets/shaders/canvas_2d.glsl and loads the stroke font (without which texts are not drawn;
  // a warning says so). Returns the reason when the shader fails.
  std::optional<std::string> init();
  void record(engine::World& world);

 private:
  struct Target {
    std::weak_ptr<GpuImage> image;  // the target this was made for
    uint32_t samples = 1;
    gl::Framebuffer resolve, multisample;
    gl::Texture multisample_color;
  };
  struct Vertex {
    glm::vec2 position;
    glm::vec4 color;
  };

  Target* target_for(Image& image, uint32_t samples);
  void draw_camera(engine::World& world, const Camera2d& camera, RenderLayers layers);
  void draw_lines(engine::World& world, RenderLayers layers, const glm::mat4& clip_from_pixels);

  gl::Program program_;
  gl::Buffer line_buffer_;
  gl::VertexArray line_vao_;
  size_t line_capacity_ = 0;
  Handle<Mesh> unit_square_;
  std::vector<Vertex> vertices_;
  std::vector<Target> targets_;
  std::optional<StrokeFont> font_;
};

// Inserts LineGroups and empties every line group after each frame, drawn or not. Called by the render
// plugin after it has installed its frame hook.
void add_line_groups(engine::App& app);

}  // namespace torvane::render
