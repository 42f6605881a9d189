/*
 * Draws shapes, sprites and line groups into images with one shader program and one projection per
 * camera. record() gathers the active cameras, sets the blend and sRGB state once for all of them,
 * then finds each camera's framebuffers with target_for(), clears, draws and, when multisampled,
 * resolves. draw_camera() sorts its items by z and ends with draw_lines(), which turns segments
 * and text strokes into triangles in one shared, growing buffer. init() has to succeed first,
 * since it creates the program, the line buffer and the unit square the draws use.
 */
#include "render/camera_2d.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/transform.hpp"
#include "render/log.hpp"
#include "render/scene_gpu.hpp"

namespace torvane::render {

using engine::Entity;
using engine::GlobalTransform;
using engine::World;

namespace {

constexpr GLint kClipFromLocal = 0, kTint = 1, kTextured = 2;
constexpr GLuint kImageUnit = 0;

// Pixels of a w x h image (origin at the centre, y up) to clip space, with the top row of the image
// landing on GL's row 0: images keep row 0 at the top, rendered ones too. Depth is always 0.
glm::mat4 clip_from_pixels(uint32_t width, uint32_t height) {
  // For a 200 x 100 image, x = 100 maps to 1 and y = 50, the top edge, maps to -1, which is GL's
  // row 0. The zeroed z scale keeps a large z from clipping a shape; z only decides the drawing
  // order.
  glm::mat4 m(1.0f);
  m[0][0] = 2.0f / float(width);
  m[1][1] = -2.0f / float(height);
  m[2][2] = 0.0f;
  return m;
}

// One mesh draw of one camera. The pointers are borrowed from handles held by components and the
// pipeline, so an item must not outlive the draw_camera() call that made it.
struct DrawItem {
  float z;
  glm::mat4 local_to_pixels;
  Mesh* mesh;  // the shape's mesh, or the unit square of a sprite
  glm::vec4 color;
  Image* image;  // sprites only
};

// An entity without the visibility component counts as visible.
bool visible(World& world, Entity e) {
  const auto* v = world.get<engine::InheritedVisibility>(e);
  return !v || v->visible;
}

RenderLayers layers_of(World& world, Entity e) {
  const RenderLayers* l = world.get<RenderLayers>(e);
  return l ? *l : RenderLayers{};
}

}  // namespace

Handle<Image> render_target_image(uint32_t width, uint32_t height) {
  auto image = std::make_shared<Image>();
  image->width = width;
  image->height = height;
  image->mip_count = 1;
  // Four bytes per pixel; widening to size_t first keeps the product from wrapping at 32 bits.
  image->pixels.assign(size_t(width) * height * 4, 0);
  return image;
}

Mesh rectangle(float width, float height) {
  const float x = 0.5f * width, y = 0.5f * height;
  Mesh m;
  m.positions = {{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}};
  m.normals.assign(4, glm::vec3(0, 0, 1));
  m.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};  // the top edge shows the image's first row
  // Counter-clockwise seen from +Z, matching the normals. The y flip of clip_from_pixels()
  // reverses this on the way to the image.
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

std::optional<std::string> Camera2dPipeline::init() {
  if (auto error = gl::load_program("canvas_2d", program_)) return error;

  line_buffer_ = gl::create_buffer();
  line_capacity_ = 0;
  line_vao_ = gl::create_vertex_array();
  const GLuint vao = line_vao_.id();
  // Only the layout is fixed here. The buffer and its stride are attached by draw_lines() when it
  // first allocates storage, which the capacity of 0 forces on the first non-empty draw.
  glVertexArrayAttribFormat(vao, 0, 2, GL_FLOAT, GL_FALSE, GLuint(offsetof(Vertex, position)));
  glVertexArrayAttribFormat(vao, kColorAttribute, 4, GL_FLOAT, GL_FALSE, GLuint(offsetof(Vertex, color)));
  for (GLuint a : {0u, kColorAttribute}) {
    glVertexArrayAttribBinding(vao, a, 0);
    glEnableVertexArrayAttrib(vao, a);
  }
  unit_square_ = std::make_shared<Mesh>(rectangle(1.0f, 1.0f));

  auto font = StrokeFont::load(kDefaultStrokeFont);
  // A missing font is not an error of init(): font_ stays empty and draw_lines() skips the texts
  // but still draws the segments.
  if (font) font_ = std::move(*font);
  else log().warn("stroke font: {}; texts of 2D drawings are left out", font.error());
  return std::nullopt;
}

// Finds or makes the framebuffers for this image and sample count, null when the image has no
// usable texture or a framebuffer is incomplete. The pointer goes into targets_, so it holds only
// until the next call, which may erase or reallocate.
Camera2dPipeline::Target* Camera2dPipeline::target_for(Image& image, uint32_t samples) {
  const GpuImage& gpu = upload(image);
  if (!gpu.valid() || gpu.levels < 1) return nullptr;
  // Targets of images that are gone go too.
  std::erase_if(targets_, [](const Target& t) { return t.image.expired(); });
  // The match is on the GPU state, not the Image, so an image that gets a new GPU state gets new
  // framebuffers too.
  for (Target& t : targets_)
    if (t.image.lock() == image.gpu && t.samples == samples) return &t;

  Target t;
  t.image = image.gpu;
  t.samples = samples;
  t.resolve = gl::create_framebuffer();
  glNamedFramebufferTexture(t.resolve.id(), GL_COLOR_ATTACHMENT0, gpu.texture.id(), 0);
  if (glCheckNamedFramebufferStatus(t.resolve.id(), GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return nullptr;
  if (samples > 1) {
    t.multisample_color = gl::create_texture(GL_TEXTURE_2D_MULTISAMPLE);
    glTextureStorage2DMultisample(t.multisample_color.id(), GLsizei(samples), GL_SRGB8_ALPHA8, GLsizei(image.width),
                                  GLsizei(image.height), GL_TRUE);
    t.multisample = gl::create_framebuffer();
    glNamedFramebufferTexture(t.multisample.id(), GL_COLOR_ATTACHMENT0, t.multisample_color.id(), 0);
    if (glCheckNamedFramebufferStatus(t.multisample.id(), GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return nullptr;
  }
  targets_.push_back(std::move(t));
  return &targets_.back();
}

void Camera2dPipeline::record(World& world) {
  struct Active {
    Entity entity;
    int order;
  };
  std::vector<Active> cameras;
  world.query<Camera2d>().each([&](Entity e, Camera2d& c) {
    // Cameras without a target are dropped here, which lets the later steps dereference
    // camera.target unchecked.
    if (c.active && c.target) cameras.push_back({e, c.order});
  });
  if (cameras.empty()) return;
  std::stable_sort(cameras.begin(), cameras.end(), [](const Active& a, const Active& b) { return a.order < b.order; });

  GLint max_samples = 1;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  glDisable(GL_DEPTH_TEST);
  // The projection mirrors y and so reverses the winding; with culling on, faces could vanish.
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_FRAMEBUFFER_SRGB);
  // The colour mask, the scissor test and sRGB encoding also act on clears, so they are set before
  // the first camera is cleared.
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Alpha has its own factors so that it accumulates as coverage: 0.5 drawn over an opaque 1.0
  // gives 0.5 + 1.0 * 0.5 = 1.0. With the colour factors it would give 0.75 and leave the image
  // partly transparent.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(program_.id());

  for (const Active& a : cameras) {
    const Camera2d& camera = *world.get<Camera2d>(a.entity);
    Image& image = *camera.target;
    // 0 becomes 1, and a request for 8 where the driver allows 4 becomes 4.
    const uint32_t samples = std::clamp<uint32_t>(camera.msaa_samples, 1, uint32_t(std::max(max_samples, 1)));
    Target* target = target_for(image, samples);
    if (!target) continue;
    const GLuint draw_fbo = samples > 1 ? target->multisample.id() : target->resolve.id();
    glBindFramebuffer(GL_FRAMEBUFFER, draw_fbo);
    glViewport(0, 0, GLsizei(image.width), GLsizei(image.height));
    glClearNamedFramebufferfv(draw_fbo, GL_COLOR, 0, glm::value_ptr(camera.clear_color));
    draw_camera(world, camera, layers_of(world, a.entity));
    if (samples > 1) {
      const GLint w = GLint(image.width), h = GLint(image.height);
      // Averages the samples into the image; a multisample resolve cannot scale, so both
      // rectangles have the same size.
      glBlitNamedFramebuffer(draw_fbo, target->resolve.id(), 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }

  glUseProgram(0);
  glBindVertexArray(0);
  glBindSampler(kImageUnit, 0);
  glDisable(GL_BLEND);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_DEPTH_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Camera2dPipeline::draw_camera(World& world, const Camera2d& camera, RenderLayers layers) {
  const glm::mat4 clip = clip_from_pixels(camera.target->width, camera.target->height);
  std::vector<DrawItem> items;
  world.query<Mesh2d, MeshMaterial2d, GlobalTransform>().each(
      [&](Entity e, Mesh2d& mesh, MeshMaterial2d& material, GlobalTransform& transform) {
        if (!mesh.mesh || !material.material || !visible(world, e) || !layers_of(world, e).intersects(layers)) return;
        items.push_back({transform.matrix[3].z, transform.matrix, mesh.mesh.get(), material.material->color, nullptr});
      });
  world.query<Sprite, GlobalTransform>().each([&](Entity e, Sprite& sprite, GlobalTransform& transform) {
    if (!sprite.image || !visible(world, e) || !layers_of(world, e).intersects(layers)) return;
    // The scale goes on the right, so the unit square takes its pixel size before the entity's own
    // rotation and translation. The sort key below is the translation's z, which the size does not
    // touch.
    const glm::mat4 m = transform.matrix * glm::scale(glm::mat4(1.0f), glm::vec3(sprite.size, 1.0f));
    items.push_back({transform.matrix[3].z, m, unit_square_.get(), sprite.color, sprite.image.get()});
  });
  // Stable, so items of equal z keep the order they were collected in, all shapes before all
  // sprites.
  std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.z < b.z; });

  set_default_vertex_attributes();  // white where a mesh carries no vertex colour
  for (const DrawItem& item : items) {
    const GpuMesh& mesh = upload(*item.mesh);
    if (!mesh.valid() || mesh.count == 0) continue;
    bool textured = false;
    if (item.image) {
      const GpuImage& image = upload(*item.image);
      if (!image.valid()) continue;
      glBindTextureUnit(kImageUnit, image.texture.id());
      glBindSampler(kImageUnit, image.sampler.id());
      textured = true;
    }
    glProgramUniformMatrix4fv(program_.id(), kClipFromLocal, 1, GL_FALSE, glm::value_ptr(clip * item.local_to_pixels));
    glProgramUniform4fv(program_.id(), kTint, 1, glm::value_ptr(item.color));
    glProgramUniform1i(program_.id(), kTextured, textured ? 1 : 0);
    glBindVertexArray(mesh.vertex_array.id());
    if (mesh.indexed) glDrawElements(GL_TRIANGLES, mesh.count, GL_UNSIGNED_INT, nullptr);
    else glDrawArrays(GL_TRIANGLES, 0, mesh.count);
  }
  draw_lines(world, layers, clip);
}

void Camera2dPipeline::draw_lines(World& world, RenderLayers layers, const glm::mat4& clip_from_pixels) {
  LineGroups* groups = world.resource<LineGroups>();
  if (!groups) return;
  vertices_.clear();
  // Appends a segment as two triangles, extended by half the width at both ends so that joined
  // segments leave fewer gaps. From (0, 0) to (10, 0) with width 2, along is (1, 0) and across (0,
  // 1), so the quad spans x from -1 to 11 and y from -1 to 1.
  auto quad = [&](glm::vec2 a, glm::vec2 b, float width, glm::vec4 color) {
    const glm::vec2 d = b - a;
    const float length = std::sqrt(glm::dot(d, d));
    // Guards the division below. The negated test also rejects NaN, and a segment of no length
    // draws nothing, not even a dot.
    if (!(length > 1e-6f) || !std::isfinite(length)) return;
    const glm::vec2 along = d * (0.5f * width / length);
    const glm::vec2 across(-along.y, along.x);
    const glm::vec2 p0 = a - along + across, p1 = a - along - across, p2 = b + along + across, p3 = b + along - across;
    vertices_.insert(vertices_.end(), {{p0, color}, {p1, color}, {p2, color}, {p2, color}, {p1, color}, {p3, color}});
  };
  for (auto& [id, group] : groups->all()) {
    if (!group.config.enabled || !group.config.layers.intersects(layers)) continue;
    const float width = group.config.width;
    for (const LineSegment& s : group.segments()) quad(s.a, s.b, width, s.color);
    if (!font_) continue;
    for (const StrokeText& t : group.texts())
      for (const auto& [a, b] : text_strokes(*font_, t.text, t.position, t.angle, t.size, t.align)) quad(a, b, width, t.color);
  }
  if (vertices_.empty()) return;

  const size_t bytes = vertices_.size() * sizeof(Vertex);
  // Growth at least doubles, so slowly rising line counts reallocate rarely: from 1000 bytes, a
  // need of 1200 allocates 2000.
  if (bytes > line_capacity_) {
    line_capacity_ = std::max(bytes, 2 * line_capacity_);
    glNamedBufferData(line_buffer_.id(), GLsizeiptr(line_capacity_), nullptr, GL_STREAM_DRAW);
    glVertexArrayVertexBuffer(line_vao_.id(), 0, line_buffer_.id(), 0, sizeof(Vertex));
  } else {
    // The old content may still be in use by a previous camera's draw; discarding it lets the
    // driver hand out fresh storage instead of waiting.
    glInvalidateBufferData(line_buffer_.id());
  }
  glNamedBufferSubData(line_buffer_.id(), 0, GLsizeiptr(bytes), vertices_.data());
  glProgramUniformMatrix4fv(program_.id(), kClipFromLocal, 1, GL_FALSE, glm::value_ptr(clip_from_pixels));
  const glm::vec4 white(1.0f);
  // The tint still holds the last item's colour, so it is reset to leave the lines' vertex colours
  // unchanged.
  glProgramUniform4fv(program_.id(), kTint, 1, glm::value_ptr(white));
  glProgramUniform1i(program_.id(), kTextured, 0);
  glBindVertexArray(line_vao_.id());
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices_.size()));
}

void add_line_groups(engine::App& app) {
  app.init_resource<LineGroups>();
  // Clearing waits for the end of the frame because several cameras may draw the same groups.
  app.add_hook(engine::Hook::AfterFrame, [](engine::App& a) {
    if (auto* groups = a.world.resource<LineGroups>()) groups->clear();
  });
}

}  // namespace torvane::render
