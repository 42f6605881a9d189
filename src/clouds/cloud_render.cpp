#include "clouds/cloud_render.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/log.hpp"
#include "engine/numeric.hpp"
#include "engine/time.hpp"
#include "render/atmosphere.hpp"
#include "render/camera.hpp"
#include "render/display_pass.hpp"
#include "render/gl.hpp"
#include "render/scene_pass.hpp"
#include "render/texture_cache.hpp"
#include "render/view_target.hpp"

namespace torvane::cloud_render {

namespace {

using render::PassContext;
namespace gl = render::gl;

constexpr const char* kMarchPass = "cloud_march";
constexpr const char* kTemporalPass = "cloud_temporal";
constexpr const char* kCompositePass = "cloud_composite";

// Texture units and the uniform binding of the cloud shaders (cloud_common.glsl, cloud_lib.glsl).
constexpr GLuint kFrameBinding = 0;
constexpr GLuint kDepthUnit = 1, kWeatherUnit = 2, kShapeUnit = 3, kDetailUnit = 4, kTransmittanceUnit = 5, kSkyViewUnit = 6;
constexpr GLuint kColorUnit = 1, kDistUnit = 2, kHistoryUnit = 3;        // temporal
constexpr GLuint kAccumulatedUnit = 9, kCompositeDistUnit = 10;         // composite

std::shared_ptr<spdlog::logger> log() { return engine::logger("torvane::cloud_render"); }

gl::Sampler make_sampler(GLint wrap) {
  gl::Sampler s = gl::create_sampler();
  for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) glSamplerParameteri(s.id(), axis, wrap);
  glSamplerParameteri(s.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(s.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameterf(s.id(), GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(s.id(), GL_TEXTURE_MAX_LOD, 32.0f);
  return s;
}

void bind(GLuint unit, GLuint texture, GLuint sampler) {
  glBindTextureUnit(unit, texture);
  glBindSampler(unit, sampler);
}

// The view this frame: its textures and its uniform, ready for the three passes.
struct ViewFrame {
  bool ready = false;
  bool multisampled = false;  // depth, scene colour and motion have several samples per pixel
  bool checkerboard = false;  // half of the texels are marched this frame
  glm::uvec2 size{0}, low{0}, marched{0};  // view, accumulation, march image
  std::vector<glm::ivec4> composite_bands;  // the parts of the view the composite draws
  std::vector<glm::ivec4> temporal_bands;   // the parts of the accumulation the temporal pass draws
  GLuint color = 0, march_dist = 0, dist = 0, history_read = 0, history_write = 0;
  GLuint depth = 0, motion = 0, scene_color = 0;  // the images the scene passes draw into
  GLuint weather = 0, shape = 0, detail = 0, transmittance = 0, sky_view = 0;
};

// What a view keeps: its reduced-resolution textures (and with them its history) and this frame's
// inputs of the three passes.
struct CloudViewState {
  render::TextureCache textures;
  ViewFrame frame;
};

// The renderer's state of the clouds shared by all views (a resource).
struct CloudRenderer {
  bool initialised = false, usable = false;
  gl::Program march, temporal, composite;
  gl::Program temporal_checkerboard;  // the temporal pass of frames that march half of the texels
  // Variants for multisampled views (cloud_depth.glsl), built when the first such view has clouds.
  gl::Program march_multisample, composite_multisample;
  bool multisample_tried = false;
  gl::Buffer frame_block;
  gl::Sampler repeat_sampler, clamp_sampler;
  gl::Framebuffer march_target, temporal_target, composite_target;
  gl::VertexArray empty;

  void init();
  bool multisample_ready();
  void prepare(PassContext& ctx, CloudViewState& state);
  void draw_march(const ViewFrame& view) const;
  void draw_temporal(const ViewFrame& view) const;
  void draw_composite(const ViewFrame& view) const;
};


void CloudRenderer::init() {
  initialised = true;
  std::optional<std::string> error;
  std::string library_error;
  // The two library files are pulled into the passes' shaders; a missing one is reported by name.
  for (const char* library : {"cloud_common", "cloud_lib", "cloud_depth"})
    if (!error && !gl::load_shader_source(library, library_error)) error = library_error;
  if (!error) error = render::gl::load_program("cloud_march", march);
  if (!error) error = render::gl::load_program("cloud_temporal", temporal);
  if (!error) error = render::gl::load_program("cloud_temporal", temporal_checkerboard, "#define CHECKERBOARD\n");
  if (!error) error = render::gl::load_program("cloud_composite", composite);
  if (!error) error = check_cloud_frame_layout(march.id());
  if (error) {
    log()->warn("cloud shaders unusable, no clouds are drawn: {}", *error);
    return;
  }
  frame_block = gl::create_buffer();
  glNamedBufferStorage(frame_block.id(), sizeof(CloudFrame), nullptr, GL_DYNAMIC_STORAGE_BIT);
  repeat_sampler = make_sampler(GL_REPEAT);
  clamp_sampler = make_sampler(GL_CLAMP_TO_EDGE);
  march_target = gl::create_framebuffer();
  temporal_target = gl::create_framebuffer();
  composite_target = gl::create_framebuffer();
  empty = gl::create_vertex_array();
  usable = true;
}

bool CloudRenderer::multisample_ready() {
  if (!multisample_tried) {
    multisample_tried = true;
    constexpr std::string_view kDefine = "#define MULTISAMPLE\n";
    std::optional<std::string> error = render::gl::load_program("cloud_march", march_multisample, kDefine);
    if (!error) error = render::gl::load_program("cloud_composite", composite_multisample, kDefine);
    if (error) log()->warn("cloud shaders for multisampled views unusable, such views draw no clouds: {}", *error);
  }
  return march_multisample && composite_multisample;
}

void CloudRenderer::prepare(PassContext& ctx, CloudViewState& state) {
  ViewFrame& view = state.frame;
  view = {};
  state.textures.begin_frame();
  engine::World& world = ctx.world;
  const engine::Entity camera = ctx.camera;
  if (camera.is_null()) return;
  const CloudFrame* found = world.get<CloudFrame>(camera);
  CloudTextures* fields = world.resource<CloudTextures>();
  const render::AtmosphereTextures* air = world.resource<render::AtmosphereTextures>();
  if (!found || !fields || !fields->weather || !fields->shape || !fields->detail || !air || !air->transmittance ||
      !air->sky_view)
    return;
  if (!initialised) init();
  if (!usable) return;
  const GLuint weather = render::upload(*fields->weather).texture.id();
  const GLuint shape = render::upload(*fields->shape).texture.id();
  const GLuint detail = render::upload(*fields->detail).texture.id();
  if (!weather || !shape || !detail || !ctx.target.depth() || !ctx.target.drawn_motion()) return;
  view.multisampled = ctx.target.samples() > 1;
  if (view.multisampled && !multisample_ready()) return;

  CloudFrame frame = *found;
  view.size = {ctx.target.width(), ctx.target.height()};
  view.low = cloud_texture_size(view.size, frame.temporal.z);
  const std::uint64_t frame_count = world.resource<engine::Time>() ? world.resource<engine::Time>()->frame_count : 0;
  const HistoryNames names = history_names(frame_count);
  auto get = [&](const char* label, GLenum format) {
    return state.textures.get({0, label, view.low.x, view.low.y, format});
  };
  // The march images, large enough for a march of every texel.
  const glm::uvec2 march_full = march_image_size(marched_size(view.low, false));
  auto get_march = [&](const char* label, GLenum format) {
    return state.textures.get({0, label, march_full.x, march_full.y, format});
  };
  const auto color = get_march("cloud_color", GL_RGBA16F), march_dist = get_march("cloud_dist", GL_RGBA32F);
  const auto dist = get("cloud_dist_filled", GL_RG32F);
  const auto read = get(names.read, GL_RGBA16F), write = get(names.write, GL_RGBA16F);
  // A history that was just made holds nothing to blend with (nor to fill a checkerboard from).
  if (read.fresh || write.fresh) frame.temporal.x = frame.temporal.w = 0.0f;
  view.checkerboard = frame.temporal.w > 0.0f;
  view.marched = march_image_size(marched_size(view.low, view.checkerboard));
  const render::TemporalJitter* jitter = world.get<render::TemporalJitter>(camera);
  frame.jitter = jitter_for(jitter ? std::optional(jitter->offset) : std::nullopt, view.size);
  glNamedBufferSubData(frame_block.id(), 0, sizeof frame, &frame);
  view.composite_bands = composite_bands(frame, view.size);
  view.temporal_bands = temporal_bands(view.composite_bands, view.size, view.low);

  view.color = color.id;
  view.march_dist = march_dist.id;
  view.dist = dist.id;
  view.history_read = read.id;
  view.history_write = write.id;
  // Before "resolve": a multisampled view's clouds go into its multisampled images.
  view.depth = ctx.target.depth();
  view.motion = ctx.target.drawn_motion();
  view.scene_color = ctx.target.drawn_color();
  view.weather = weather;
  view.shape = shape;
  view.detail = detail;
  view.transmittance = air->transmittance;
  view.sky_view = air->sky_view;
  view.ready = true;
}

// Common state of a full-screen cloud draw into `framebuffer`.
void begin_draw(GLuint framebuffer, glm::uvec2 size, GLuint program, GLuint block, GLuint vao) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, GLsizei(size.x), GLsizei(size.y));
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  // Earlier passes may leave dual-source blend factors, which a draw into two targets must not have.
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(program);
  glBindBufferRange(GL_UNIFORM_BUFFER, kFrameBinding, block, 0, sizeof(CloudFrame));
  glBindVertexArray(vao);
}

// Draws the full-screen triangle, or only its `parts` (x, y, width, height) when given, and restores
// the state the next pass expects.
void end_draw(std::initializer_list<GLuint> units, const std::vector<glm::ivec4>* parts = nullptr) {
  if (parts) {
    glEnable(GL_SCISSOR_TEST);
    for (const glm::ivec4& part : *parts) {
      glScissor(part.x, part.y, part.z, part.w);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
  } else {
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  glDisable(GL_SCISSOR_TEST);
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  for (GLuint unit : units) glBindSampler(unit, 0);
}

void bind_fields(const ViewFrame& v, GLuint repeat, GLuint clamp) {
  bind(kDepthUnit, v.depth, 0);
  bind(kWeatherUnit, v.weather, repeat);
  bind(kShapeUnit, v.shape, repeat);
  bind(kDetailUnit, v.detail, repeat);
  bind(kTransmittanceUnit, v.transmittance, clamp);
  bind(kSkyViewUnit, v.sky_view, clamp);
}

// Points the framebuffer's two colour outputs at two textures.
void attach_pair(GLuint fb, GLuint first, GLuint second) {
  glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0, first, 0);
  glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT1, second, 0);
  const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glNamedFramebufferDrawBuffers(fb, 2, buffers);
}

void CloudRenderer::draw_march(const ViewFrame& view) const {
  const GLuint fb = march_target.id();
  attach_pair(fb, view.color, view.march_dist);
  // No clear: the draw writes every texel of the viewport, and nothing reads the image beyond it. A
  // clear would be a scene of its own, flushed by the wait for the depth the draw samples.
  begin_draw(fb, view.marched, (view.multisampled ? march_multisample : march).id(), frame_block.id(), empty.id());
  bind_fields(view, repeat_sampler.id(), clamp_sampler.id());
  end_draw({kWeatherUnit, kShapeUnit, kDetailUnit, kTransmittanceUnit, kSkyViewUnit});
}

void CloudRenderer::draw_temporal(const ViewFrame& view) const {
  const GLuint fb = temporal_target.id();
  attach_pair(fb, view.history_write, view.dist);
  begin_draw(fb, view.low, (view.checkerboard ? temporal_checkerboard : temporal).id(), frame_block.id(), empty.id());
  bind(kColorUnit, view.color, clamp_sampler.id());
  bind(kDistUnit, view.march_dist, 0);
  bind(kHistoryUnit, view.history_read, clamp_sampler.id());
  end_draw({kColorUnit, kHistoryUnit}, &view.temporal_bands);
  // The texels outside the bands hold no cloud. They are cleared after the draw, not before: a clear
  // before it would be flushed as a scene of its own by the wait for the march the draw samples.
  // One clear of both targets per rectangle (a scissored clear is a draw here).
  GLfloat clear_color[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_color);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glEnable(GL_SCISSOR_TEST);
  for (const glm::ivec4& part : uncovered_parts(view.temporal_bands, view.low)) {
    glScissor(part.x, part.y, part.z, part.w);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
}

void CloudRenderer::draw_composite(const ViewFrame& view) const {
  const GLuint fb = composite_target.id();
  attach_pair(fb, view.scene_color, view.motion);
  begin_draw(fb, view.size, (view.multisampled ? composite_multisample : composite).id(), frame_block.id(), empty.id());
  // Premultiplied clouds over the scene; their motion by their opacity; destination alpha kept.
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparatei(0, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glBlendFuncSeparatei(1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  bind_fields(view, repeat_sampler.id(), clamp_sampler.id());
  bind(kAccumulatedUnit, view.history_write, clamp_sampler.id());
  bind(kCompositeDistUnit, view.dist, 0);
  end_draw({kWeatherUnit, kShapeUnit, kDetailUnit, kTransmittanceUnit, kSkyViewUnit, kAccumulatedUnit},
           &view.composite_bands);
}

void record(PassContext& ctx, void (CloudRenderer::*draw)(const ViewFrame&) const, bool first) {
  CloudRenderer* renderer = ctx.world.resource<CloudRenderer>();
  if (!renderer || !ctx.state) return;
  CloudViewState& state = ctx.view_state<CloudViewState>();
  if (first) renderer->prepare(ctx, state);
  if (state.frame.ready) (renderer->*draw)(state.frame);
}

}  // namespace

glm::uvec2 cloud_texture_size(glm::uvec2 view, float divisor) {
  std::uint32_t d = engine::saturating_cast<std::uint32_t>(double(divisor));
  if (d == 0) d = 1;
  return {std::max(1u, (view.x + d - 1) / d), std::max(1u, (view.y + d - 1) / d)};
}

glm::uvec2 marched_size(glm::uvec2 low, bool checkerboard) {
  return checkerboard ? glm::uvec2((low.x + 1) / 2, low.y) : low;
}

glm::uvec2 march_image_size(glm::uvec2 marched) {
  constexpr std::uint32_t kBlock = 4, kTile = 64, kTileBlocks = kTile / kBlock;
  const std::uint32_t blocks = ((marched.x + kBlock - 1) / kBlock) * ((marched.y + kBlock - 1) / kBlock);
  const std::uint32_t per_column = (blocks + kMarchTiles - 1) / kMarchTiles;
  return {kMarchTiles * kTile, std::max(1u, (per_column + kTileBlocks - 1) / kTileBlocks) * kBlock};
}

HistoryNames history_names(std::uint64_t frame) {
  if (frame % 2 == 0) return {"cloud_history_1", "cloud_history_2"};
  return {"cloud_history_2", "cloud_history_1"};
}

std::vector<glm::ivec4> composite_bands(const CloudFrame& frame, glm::uvec2 view) {
  const glm::ivec2 size(std::max(view.x, 1u), std::max(view.y, 1u));
  const double radius = frame.planet.z, altitude = frame.cloud_pos.z;
  if (!(altitude > 0.0 && altitude < frame.layer.x)) return {{0, 0, size.x, size.y}};
  // Rays closer than this to the centre's direction meet the ground (a convex cone); the slack
  // covers the rounding of the shaders' own test.
  constexpr double kSlack = 1e-4;  // rad
  const glm::dvec3 down = -glm::normalize(glm::dvec3(frame.camera) + glm::dvec3(0.0, radius, 0.0));
  const double cos_cone = std::cos(std::asin(radius / (radius + altitude)) - kSlack);
  const glm::dmat4 world_from_clip(frame.world_from_clip);
  auto ground = [&](double x, double y) {
    const glm::dvec4 p = world_from_clip * glm::dvec4(x / size.x * 2.0 - 1.0, y / size.y * 2.0 - 1.0, 1.0, 1.0);
    return p.w > 0.0 && glm::dot(glm::normalize(glm::dvec3(p) / p.w), down) > cos_cone;
  };
  // A pixel takes the accumulation's texels within one of its own, and those texels the marched
  // ones within one of theirs; a marched texel's ray passes its centre, moved by the jitter (under
  // a pixel). So a pixel keeps the view when the rays within 3 texels and 2 pixels of it meet the
  // ground. A rectangle's rays lie in the cone when its corners' do.
  const double margin = 3.0 * std::max(double(frame.temporal.z), 1.0) + 2.0;
  constexpr int kStep = 32;  // pixels a side of the squares tested
  std::vector<glm::ivec4> bands;
  for (int y = 0; y < size.y; y += kStep) {
    const int height = std::min(kStep, size.y - y);
    int first = size.x, end = 0;
    for (int x = 0; x < size.x; x += kStep) {
      const int width = std::min(kStep, size.x - x);
      const double x0 = x - margin, x1 = x + width + margin, y0 = y - margin, y1 = y + height + margin;
      if (ground(x0, y0) && ground(x1, y0) && ground(x0, y1) && ground(x1, y1)) continue;
      first = std::min(first, x);
      end = x + width;
    }
    if (first < end) bands.push_back({first, y, end - first, height});
  }
  return bands;
}

std::vector<glm::ivec4> temporal_bands(const std::vector<glm::ivec4>& composite, glm::uvec2 view, glm::uvec2 low) {
  const glm::dvec2 size(std::max(view.x, 1u), std::max(view.y, 1u)), texels(std::max(low.x, 1u), std::max(low.y, 1u));
  // A pixel reads the texels within 1.5 texels of its centre; two texels (in pixels) leave room.
  const glm::dvec2 margin = 2.0 * size / texels;
  std::vector<glm::ivec4> bands;
  for (const glm::ivec4& b : composite) {
    const glm::dvec2 from = glm::floor((glm::dvec2(b.x, b.y) - margin) * texels / size);
    const glm::dvec2 to = glm::ceil((glm::dvec2(b.x + b.z, b.y + b.w) + margin) * texels / size);
    const glm::ivec2 start(glm::clamp(from, glm::dvec2(0.0), texels)), end(glm::clamp(to, glm::dvec2(0.0), texels));
    if (start.x < end.x && start.y < end.y) bands.push_back({start, end - start});
  }
  return bands;
}

std::vector<glm::ivec4> uncovered_parts(const std::vector<glm::ivec4>& parts, glm::uvec2 size) {
  const int width = int(size.x), height = int(size.y);
  // Rows between consecutive top or bottom edges of the parts are covered alike.
  std::vector<int> edges{0, height};
  for (const glm::ivec4& p : parts)
    for (int y : {p.y, p.y + p.w}) edges.push_back(std::clamp(y, 0, height));
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<glm::ivec4> result;
  std::vector<glm::ivec2> spans;  // covered [from, to) of the rows
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const int y0 = edges[i], y1 = edges[i + 1];
    spans.clear();
    for (const glm::ivec4& p : parts)
      if (p.y <= y0 && p.y + p.w >= y1 && p.z > 0) spans.push_back({std::clamp(p.x, 0, width), std::clamp(p.x + p.z, 0, width)});
    std::sort(spans.begin(), spans.end(), [](glm::ivec2 a, glm::ivec2 b) { return a.x < b.x; });
    int x = 0;
    // A gap that continues one of the rows below grows that rectangle.
    auto gap = [&](int to) {
      if (to <= x) return;
      for (glm::ivec4& r : result)
        if (r.x == x && r.z == to - x && r.y + r.w == y0) {
          r.w = y1 - r.y;
          return;
        }
      result.push_back({x, y0, to - x, y1 - y0});
    };
    for (const glm::ivec2& span : spans) {
      gap(span.x);
      x = std::max(x, span.y);
    }
    gap(width);
  }
  return result;
}

glm::vec4 jitter_for(std::optional<glm::vec2> offset_px, glm::uvec2 view) {
  if (!offset_px) return glm::vec4(0.0f);
  return {offset_px->x / float(std::max(view.x, 1u)), offset_px->y / float(std::max(view.y, 1u)), 0.0f, 0.0f};
}

std::optional<std::string> check_cloud_frame_layout(unsigned program) {
  const GLuint block = glGetUniformBlockIndex(program, "CloudFrame");
  if (block == GL_INVALID_INDEX) return "no uniform block CloudFrame";
  GLint size = 0;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
  if (size != GLint(sizeof(CloudFrame))) return fmt::format("CloudFrame is {} bytes, expected {}", size, sizeof(CloudFrame));
  for (const CloudFrameMember& member : kCloudFrameMembers) {
    const std::string name = std::string("CloudFrame.") + member.name;
    const char* names[1] = {name.c_str()};
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, names, &index);
    if (index == GL_INVALID_INDEX) return fmt::format("CloudFrame has no member {}", member.name);
    GLint offset = -1;
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
    if (offset != GLint(member.offset))
      return fmt::format("CloudFrame.{} at byte {}, expected {}", member.name, offset, member.offset);
  }
  return std::nullopt;
}

void CloudRenderPlugin::build(engine::App& app) {
  auto* passes = app.world.resource<render::RenderPasses>();
  if (!passes) return;  // no renderer: the main world's side works alone
  app.world.insert_resource(CloudRenderer{});
  passes->add_before(render::kMainTransparentPass,
                     {kMarchPass, [](PassContext& ctx) { record(ctx, &CloudRenderer::draw_march, true); }});
  passes->add_before(render::kMainTransparentPass,
                     {kTemporalPass, [](PassContext& ctx) { record(ctx, &CloudRenderer::draw_temporal, false); }});
  passes->add_before(render::kMainTransparentPass,
                     {kCompositePass, [](PassContext& ctx) { record(ctx, &CloudRenderer::draw_composite, false); }});
}

}  // namespace torvane::cloud_render
