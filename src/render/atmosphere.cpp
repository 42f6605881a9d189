/*
 * Draws a planet's sky and the haze over the scene from lookup tables built with compute shaders,
 * and supplies the sky's ambient light and the sunlight that reaches the camera. Each view runs
 * three passes in order: the tables before the opaque pass, the sky behind the opaque geometry
 * after it, then the aerial perspective blended over that geometry. The passes share one
 * AtmosphereView per view, whose active flag tells the two later ones whether the first found
 * something to draw. Keys of the inputs spare tables that have not changed. The functions at the
 * end do part of the same optics on the CPU.
 */
#include "render/atmosphere.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "engine/messages.hpp"
#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/display_pass.hpp"
#include "render/gl.hpp"
#include "render/log.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/view_target.hpp"
#include "render/window.hpp"

namespace torvane::render {

using engine::App;
using engine::Entity;
using engine::GlobalTransform;
using engine::World;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Bindings of the atmosphere's own shaders (atmosphere_common.glsl and the passes' shaders); chosen
// apart from the standard material's so that nothing it expects bound is disturbed.
constexpr GLuint kParamsBinding = 10;
constexpr GLuint kTransmittanceUnit = 10, kMultiscatteringUnit = 11, kSkyViewUnit = 12, kDepthUnit = 13,
                 kAerialScatteringUnit = 14, kAerialTransmittanceUnit = 15;

constexpr uint32_t kMaxTableSide = 4096;
constexpr uint32_t kMaxSamples = 1024;
constexpr double kLimbDarkening = 0.6;  // as in sky.glsl

// AtmosphereParams of atmosphere_common.glsl, std140.
struct ParamsBlock {
  // rgb: scattering at the ground; w: the scale height over which it falls by a factor of e.
  glm::vec4 rayleigh;
  // Scattering, absorption, scale height and asymmetry, in that order.
  glm::vec4 mie;
  glm::vec4 ozone;
  // Bottom radius, top radius and half the ozone layer's width; w is unused.
  glm::vec4 radii;
  glm::vec4 ground_albedo;
  // xyz: unit vector toward the sun in render axes; w: the disc's full angular size, not its
  // radius.
  glm::vec4 sun_direction;
  glm::vec4 sun_illuminance;
  glm::vec4 camera;
  // xy: half the frustum's extent in tangents; z and w: near and far.
  glm::vec4 frustum;
  glm::vec4 aerial;
  glm::uvec4 samples;
  glm::vec4 viewport;
  // xyz: up at the camera; w: the angle from the zenith down to the horizon.
  glm::vec4 zenith;
  // xyz: the sun's direction flattened onto the horizontal, zero when it stands at the zenith or
  // nadir; w: cosine of the disc's radius, or 2 for no disc.
  glm::vec4 sun_azimuth;
  // rgb: luminance at the disc's centre; w: the disc's angular radius.
  glm::vec4 sun_disc;
  glm::mat4 world_from_view;
  glm::mat4 view_from_world;
  glm::vec4 frustum_center;  // xy: tangents of the view axis's offset from the frustum's centre
};
// Fifteen vectors of 16 bytes, two matrices of 64 and the last vector make 384. A field added here
// must be added to the shader's block in the same place.
static_assert(sizeof(ParamsBlock) == 384);

// SkyEnvironment of sky_environment.glsl, std140 (the SH part is written by the GPU).
struct EnvironmentBlock {
  glm::vec4 sh[9];
  // x: intensity; y: 1 while the light is on; z: the cube's last mip level.
  glm::vec4 params;
  glm::mat4 world_from_view;
};
static_assert(sizeof(EnvironmentBlock) == 224);
// Byte 144, just past the nine coefficients: CPU updates start here so that they leave the GPU's
// results alone.
constexpr GLintptr kEnvironmentParamsOffset = offsetof(EnvironmentBlock, params);

// Everything the transmittance and multiple-scattering tables depend on.
struct TableKey {
  // The camera and the sun are left out on purpose: neither enters these two tables, so moving
  // them costs no rebuild.
  float bottom = 0, top = 0;
  glm::vec3 albedo{0.0f};
  AtmosphereMedium medium;
  glm::uvec2 transmittance_size{0}, multiscattering_size{0};
  uint32_t transmittance_samples = 0, multiscattering_dirs = 0, multiscattering_samples = 0;
  bool operator==(const TableKey&) const = default;
};

uint32_t clamp_side(uint32_t v) { return std::clamp<uint32_t>(v, 2, kMaxTableSide); }
uint32_t clamp_samples(uint32_t v) { return std::clamp<uint32_t>(v, 1, kMaxSamples); }

// Sizes and counts the GPU can take: sides in [2, 4096], aerial slices at most 256, 1 to 1024
// samples, a positive finite aerial distance.
AtmosphereSettings sanitized(AtmosphereSettings s) {
  // The lower bound of 2 gives each table both ends of its range, as transmittance_lut_ray spreads
  // the texels over size - 1 steps.
  s.transmittance_lut_size = {clamp_side(s.transmittance_lut_size.x), clamp_side(s.transmittance_lut_size.y)};
  s.multiscattering_lut_size = {clamp_side(s.multiscattering_lut_size.x), clamp_side(s.multiscattering_lut_size.y)};
  s.sky_view_lut_size = {clamp_side(s.sky_view_lut_size.x), clamp_side(s.sky_view_lut_size.y)};
  s.aerial_view_lut_size = glm::clamp(s.aerial_view_lut_size, glm::uvec3(2), glm::uvec3(256));
  s.transmittance_lut_samples = clamp_samples(s.transmittance_lut_samples);
  s.multiscattering_lut_dirs = clamp_samples(s.multiscattering_lut_dirs);
  s.multiscattering_lut_samples = clamp_samples(s.multiscattering_lut_samples);
  s.sky_view_lut_samples = clamp_samples(s.sky_view_lut_samples);
  // Held lower than the other counts, since the aerial tables are computed anew in each frame that
  // draws a sky.
  s.aerial_view_lut_samples = std::clamp<uint32_t>(s.aerial_view_lut_samples, 1, 64);
  // The finite test comes first because a NaN distance would slip past the comparison with zero.
  if (!std::isfinite(s.aerial_view_lut_max_distance) || s.aerial_view_lut_max_distance <= 0.0f)
    s.aerial_view_lut_max_distance = AtmosphereSettings{}.aerial_view_lut_max_distance;
  return s;
}

// Requires a shell of positive thickness: the radii are divided by and subtracted from each other
// in the ray formulas below.
bool valid_atmosphere(const Atmosphere& a) {
  return std::isfinite(a.bottom_radius) && std::isfinite(a.top_radius) && a.bottom_radius > 0.0f &&
         a.top_radius > a.bottom_radius;
}

// Allocates immutable storage, so a table that changes size has to be replaced by a new texture.
// The depth in size.z counts for 3D targets alone; a cube target gets its six faces from the 2D
// call. Clamped edges keep one end of a table from filtering into the other.
gl::Texture create_table(GLenum target, GLenum format, glm::uvec3 size, GLsizei levels = 1) {
  gl::Texture texture = gl::create_texture(target);
  if (target == GL_TEXTURE_3D) glTextureStorage3D(texture.id(), levels, format, GLsizei(size.x), GLsizei(size.y), GLsizei(size.z));
  else glTextureStorage2D(texture.id(), levels, format, GLsizei(size.x), GLsizei(size.y));
  glTextureParameteri(texture.id(), GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
  glTextureParameteri(texture.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(texture.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(texture.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTextureParameteri(texture.id(), GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  return texture;
}

// Rounds up so that a partly filled last group still runs: 200 texels in groups of 8 take 25
// groups, 201 take 26.
GLuint groups(uint32_t n, uint32_t size) { return GLuint((n + size - 1) / size); }

// What one frame renders from.
struct Frame {
  Entity camera = Entity::null();
  // The pointers in this record are borrowed from the world and are used only while record_tables
  // runs.
  const Atmosphere* atmosphere = nullptr;
  AtmosphereMedium medium;
  AtmosphereSettings settings;
  glm::dvec3 camera_position{0.0};  // from the planet centre, render axes
  glm::dmat3 world_from_view{1.0};
  const Projection* projection = nullptr;
  FrustumTangents tangents;
  bool sun = false;
  // Stays a valid unit vector without a sun, so the direction arithmetic in record_tables needs no
  // special case.
  glm::dvec3 to_sun{0.0, 1.0, 0.0};
  glm::vec3 sun_illuminance{0.0f};  // lux outside the atmosphere
  float disc_size = 0.0f, disc_intensity = 0.0f;
  // Null when the camera asks for no environment light, which switches the view's light off.
  const SkyEnvironmentLight* environment = nullptr;
};

// The tables and buffers of one view (kept in its ViewState): each camera has its own sky view,
// aerial perspective and environment light, and its own copy of the tables they are built from.
struct AtmosphereView {
  gl::Buffer params, environment;
  gl::Texture transmittance, multiscattering, sky_view, aerial_scattering, aerial_transmittance;
  gl::Texture cube;
  AtmosphereSettings sizes;  // of the textures above
  bool have_tables = false;
  // Empty means the first two tables hold nothing usable and must be computed before they are
  // read.
  std::optional<TableKey> table_key;
  std::optional<SkyState> sky;  // what the sky-view table and the environment light were made for
  uint32_t cube_size = 0;
  uint32_t cube_drawn_size = 0;  // of the cube the light was last made in; 0: none
  bool environment_on = true;  // forces the first disable to write zeros
  // Written by record_tables and read by the two passes that follow it in the same frame.
  bool active = false;         // this frame has a sky to draw
  std::optional<glm::ivec4> sun_disc;  // the pixels the sun's disc can cover this frame (sun_disc_pixels)
};

// Holds the programs shared by all views as one world resource; everything that depends on a
// camera lives in AtmosphereView instead. For each view record_tables has to run first, because
// the other two methods draw from the tables, buffers and flag it leaves behind.
class AtmosphereRenderer {
 public:
  std::optional<std::string> init();
  void record_tables(PassContext& ctx);
  void record_sky(PassContext& ctx);
  void record_aerial_perspective(PassContext& ctx);

 private:
  std::optional<Frame> gather(World& world, Entity camera);
  static void ensure_buffers(AtmosphereView& view);
  static void ensure_tables(AtmosphereView& view, const AtmosphereSettings& s);
  static void bind_common(const AtmosphereView& view);
  void update_environment(AtmosphereView& view, const Frame& frame, bool sky_changed);
  static void disable_environment(AtmosphereView& view);
  void begin_fullscreen(PassContext& ctx, const AtmosphereView& view, const gl::Program& program) const;

  gl::Program transmittance_program_, multiscattering_program_, sky_view_program_, aerial_view_program_,
      environment_sh_program_, environment_cube_program_, sky_program_, sky_without_disc_program_, aerial_perspective_program_,
      aerial_perspective_multisample_program_;  // per sample, on a multisampled view
  // Bound in place of a view's own cube when it has none, so the sampler reads black.
  gl::Texture black_cube_;
  // Core profile OpenGL refuses to draw without a vertex array bound, even when the shader takes
  // no attributes.
  gl::VertexArray empty_vao_;
  // Each is set while its condition lasts and cleared when it ends, so a lasting problem is logged
  // once and a returning one again.
  bool warned_atmospheres_ = false, warned_atmosphere_ = false;
};

// Builds all programs and the shared objects, returning the first error message or nothing on
// success. A failure leaves the object half built, and add_atmosphere then drops it.
std::optional<std::string> AtmosphereRenderer::init() {
  struct Compute {
    gl::Program* program;
    const char* stem;
    const char* define;
  };
  const Compute computes[] = {
      {&transmittance_program_, "atmosphere_transmittance", nullptr},
      {&multiscattering_program_, "atmosphere_multiscattering", nullptr},
      {&sky_view_program_, "atmosphere_sky_view", nullptr},
      {&aerial_view_program_, "atmosphere_aerial_view", nullptr},
      {&environment_sh_program_, "atmosphere_environment", "SH_PROJECTION"},
      {&environment_cube_program_, "atmosphere_environment", nullptr},
  };
  for (const Compute& c : computes) {
    auto built = gl::build_compute_program(c.stem, c.define);
    if (!built.program) return built.error;
    *c.program = std::move(built.program);
  }
  struct Fullscreen {
    gl::Program* program;
    const char* stem;
    const char* define;
  };
  // The sky is built twice from one source: the variant without the disc covers the screen and the
  // full one only the few pixels near the sun.
  const Fullscreen fullscreens[] = {{&sky_program_, "sky", ""},
                                    {&sky_without_disc_program_, "sky", "#define SUN_DISC 0\n"},
                                    {&aerial_perspective_program_, "aerial_perspective", ""},
                                    {&aerial_perspective_multisample_program_, "aerial_perspective", "#define MULTISAMPLE\n"}};
  for (const Fullscreen& f : fullscreens)
    if (auto error = gl::load_program(f.stem, *f.program, f.define)) return error;

  black_cube_ = gl::create_texture(GL_TEXTURE_CUBE_MAP);
  glTextureStorage2D(black_cube_.id(), 1, GL_RGBA16F, 1, 1);
  // Six faces of one texel with four half-float channels; all-zero bits are 0.0 in that format.
  const uint16_t black[6 * 4] = {};
  glTextureSubImage3D(black_cube_.id(), 0, 0, 0, 0, 1, 1, 6, GL_RGBA, GL_HALF_FLOAT, black);
  empty_vao_ = gl::create_vertex_array();
  // Global context state: lets filtering cross the cube's face edges, which would show as seams in
  // the small mip levels.
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  return std::nullopt;
}

void AtmosphereRenderer::ensure_buffers(AtmosphereView& view) {
  // Both buffers are made together, so the first one's existence speaks for the second.
  if (view.params) return;
  view.params = gl::create_buffer();
  glNamedBufferStorage(view.params.id(), sizeof(ParamsBlock), nullptr, GL_DYNAMIC_STORAGE_BIT);
  view.environment = gl::create_buffer();
  // Starting from zeros, the environment block adds no light until update_environment has filled
  // it.
  const EnvironmentBlock zero{};
  glNamedBufferStorage(view.environment.id(), sizeof(EnvironmentBlock), &zero, GL_DYNAMIC_STORAGE_BIT);
  // The zeros are already in the buffer, so a disable before the first update need not send them
  // again.
  view.environment_on = false;
}

// Collects what one view renders from, or returns nothing when there is no atmosphere, its radii
// are unusable, or the camera is missing, has an unusable projection or a degenerate transform. A
// missing sun is not a failure: the frame then comes back with sun false and no illuminance.
std::optional<Frame> AtmosphereRenderer::gather(World& world, Entity camera) {
  Frame frame;
  Entity atmosphere_entity = Entity::null();
  int atmospheres = 0;
  world.query<Atmosphere>().each([&](Entity e, Atmosphere&) {
    // Keeps the first entity but goes on counting, because the warning gives the total.
    if (atmospheres++ == 0) atmosphere_entity = e;
  });
  if (atmospheres > 1 && !warned_atmospheres_) log().warn("{} atmosphere entities; the first one is rendered", atmospheres);
  warned_atmospheres_ = atmospheres > 1;
  if (atmospheres == 0) return std::nullopt;
  frame.atmosphere = world.get<Atmosphere>(atmosphere_entity);
  if (!valid_atmosphere(*frame.atmosphere)) {
    if (!warned_atmosphere_)
      log().warn("atmosphere with bottom radius {} m and top radius {} m is not drawn", frame.atmosphere->bottom_radius,
                 frame.atmosphere->top_radius);
    warned_atmosphere_ = true;
    return std::nullopt;
  }
  warned_atmosphere_ = false;
  if (const auto* medium = world.get<AtmosphereMedium>(atmosphere_entity)) frame.medium = *medium;

  // The view's camera.
  if (camera.is_null()) return std::nullopt;
  frame.camera = camera;
  frame.projection = world.get<Projection>(frame.camera);
  if (!frame.projection || !usable_projection(*frame.projection)) return std::nullopt;
  if (const auto* settings = world.get<AtmosphereSettings>(frame.camera)) frame.settings = *settings;
  frame.settings = sanitized(frame.settings);
  frame.environment = world.get<SkyEnvironmentLight>(frame.camera);

  const glm::dmat4 camera_matrix(world.get<GlobalTransform>(frame.camera)->matrix);
  // Divides any scale out of the camera's axes, leaving the unit columns that let record_tables
  // invert the matrix by transposing it. The negated comparison also rejects a NaN length.
  for (int i = 0; i < 3; ++i) {
    const double length = glm::length(glm::dvec3(camera_matrix[i]));
    if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
    frame.world_from_view[i] = glm::dvec3(camera_matrix[i]) / length;
  }
  const double bottom = frame.atmosphere->bottom_radius;
  const PlanetFrame* planet = world.resource<PlanetFrame>();
  // Render space has its origin above the planet's centre on the Y axis, at the bottom radius plus
  // the origin's altitude. With a bottom of 6,360,000 m, an origin altitude of 500 m and a camera
  // at y = 20, the height from the centre is 6,360,520 m. Doubles keep the small offset exact
  // beside the large radius.
  frame.camera_position = glm::dvec3(camera_matrix[3]) + glm::dvec3(0.0, bottom + (planet ? planet->origin_altitude : 0.0), 0.0);
  const double r = glm::length(frame.camera_position);
  if (!std::isfinite(r)) return std::nullopt;
  // On the ground at the least (and straight above the centre when at the centre).
  if (r < bottom + 1.0) frame.camera_position = r > 0.0 ? frame.camera_position * ((bottom + 1.0) / r) : glm::dvec3(0.0, bottom + 1.0, 0.0);

  // The sun: the light travels along the entity's -Z axis.
  world.query<SunLight, GlobalTransform>().each([&](Entity e, SunLight& light, GlobalTransform& transform) {
    // The loop cannot be left early, so later suns are passed over here. A sun with a degenerate
    // transform does not set the flag, which leaves the place to the next one.
    if (frame.sun) return;
    const glm::dvec3 z(transform.matrix[2]);
    const double length = glm::length(z);
    if (!(length > 0.0) || !std::isfinite(length)) return;
    frame.sun = true;
    frame.to_sun = z / length;
    frame.sun_illuminance = light.color * light.illuminance;
    const SunDisk* disk = world.get<SunDisk>(e);
    // Without a SunDisk the default size still applies, since sun_transmittance needs it to fade
    // the light at the horizon; the zero intensity below is what keeps the disc from being drawn.
    frame.disc_size = disk ? disk->angular_size : SunDisk{}.angular_size;
    frame.disc_intensity = disk ? disk->intensity : 0.0f;
  });
  return frame;
}

// Creates the textures that are missing or have changed size. A new texture has undefined
// contents, so the key that vouched for the old one is dropped with it and record_tables fills it
// again.
void AtmosphereRenderer::ensure_tables(AtmosphereView& view, const AtmosphereSettings& s) {
  const bool first = !view.have_tables;
  if (first || s.transmittance_lut_size != view.sizes.transmittance_lut_size) {
    view.transmittance = create_table(GL_TEXTURE_2D, GL_RGBA32F, glm::uvec3(s.transmittance_lut_size, 1));
    view.table_key.reset();
  }
  if (first || s.multiscattering_lut_size != view.sizes.multiscattering_lut_size) {
    view.multiscattering = create_table(GL_TEXTURE_2D, GL_RGBA32F, glm::uvec3(s.multiscattering_lut_size, 1));
    view.table_key.reset();
  }
  if (first || s.sky_view_lut_size != view.sizes.sky_view_lut_size) {
    view.sky_view = create_table(GL_TEXTURE_2D, GL_RGBA32F, glm::uvec3(s.sky_view_lut_size, 1));
    view.sky.reset();
  }
  // No key to drop here: these two are recomputed in each frame that reaches them.
  if (first || s.aerial_view_lut_size != view.sizes.aerial_view_lut_size) {
    view.aerial_scattering = create_table(GL_TEXTURE_3D, GL_RGBA32F, s.aerial_view_lut_size);
    view.aerial_transmittance = create_table(GL_TEXTURE_3D, GL_RGBA32F, s.aerial_view_lut_size);
  }
  view.sizes = s;
  view.have_tables = true;
}

void AtmosphereRenderer::bind_common(const AtmosphereView& view) {
  glBindBufferBase(GL_UNIFORM_BUFFER, kParamsBinding, view.params.id());
  glBindTextureUnit(kTransmittanceUnit, view.transmittance.id());
  glBindTextureUnit(kMultiscatteringUnit, view.multiscattering.id());
  glBindTextureUnit(kSkyViewUnit, view.sky_view.id());
  // Sampler object 0 lets each texture's own filter and wrap settings apply, whatever sampler was
  // left on the unit.
  for (GLuint unit : {kTransmittanceUnit, kMultiscatteringUnit, kSkyViewUnit}) glBindSampler(unit, 0);
}

// Turns a view's light off. The zeros are sent once and not again until the light has been on;
// dropping the cube makes record_tables bind the black one.
void AtmosphereRenderer::disable_environment(AtmosphereView& view) {
  if (view.environment_on) {
    const EnvironmentBlock zero{};
    glNamedBufferSubData(view.environment.id(), 0, sizeof zero, &zero);
    view.environment_on = false;
  }
  view.cube.reset();
  view.cube_size = 0;
  // With no drawn size on record, switching the light on again remakes it even under an unchanged
  // sky.
  view.cube_drawn_size = 0;
}

// Keeps the view's ambient light current. Intensity and camera rotation are written on each call,
// while the costly coefficients and cube are remade only for a new sky or a new cube size.
void AtmosphereRenderer::update_environment(AtmosphereView& view, const Frame& frame, bool sky_changed) {
  view.environment_on = true;
  const uint32_t size = std::clamp<uint32_t>(frame.environment->size, 1, kMaxEnvironmentCubeSize);
  if (size != view.cube_size) {
    // Counts a full mip chain down to one texel: a size of 8 gives sides 8, 4, 2 and 1, so four
    // levels, and last_level below becomes 3.
    GLsizei levels = 1;
    while ((size >> levels) > 0) ++levels;
    view.cube = create_table(GL_TEXTURE_CUBE_MAP, GL_RGBA16F, glm::uvec3(size, size, 1), levels);
    view.cube_size = size;
  }
  float last_level = 0.0f;
  for (uint32_t s = size; s > 1; s >>= 1) last_level += 1.0f;
  // Must match EnvironmentBlock from params to its end: 16 + 64 = 80 bytes, which with the 144
  // before them fill the block's 224.
  struct {
    glm::vec4 params;
    glm::mat4 world_from_view;
  } tail{{std::isfinite(frame.environment->intensity) ? frame.environment->intensity : 0.0f, 1.0f, last_level, 0.0f},
         glm::mat4(glm::mat3(frame.world_from_view))};
  glNamedBufferSubData(view.environment.id(), kEnvironmentParamsOffset, sizeof tail, &tail);
  // The light itself lies in render axes and only changes with the sky.
  if (!sky_changed && size == view.cube_drawn_size) return;
  // Recorded apart from cube_size, which tells only that the texture exists and not that light was
  // drawn into it.
  view.cube_drawn_size = size;

  glUseProgram(environment_sh_program_.id());
  // The uniform buffer the materials read is bound here as a storage buffer, so the GPU writes the
  // coefficients in place.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, view.environment.id());
  glDispatchCompute(1, 1, 1);
  glUseProgram(environment_cube_program_.id());
  const GLint level_location = glGetUniformLocation(environment_cube_program_.id(), "level");
  for (GLint level = 0; (size >> level) > 0; ++level) {
    const uint32_t side = size >> level;
    glUniform1i(level_location, level);
    // A layered binding exposes all six faces of the level at once; the dispatch below covers them
    // with its third count.
    glBindImageTexture(0, view.cube.id(), level, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    glDispatchCompute(groups(side, 8), groups(side, 8), 6);
  }
  // The coefficients are read next through a uniform block and the cube through a sampler, hence
  // one bit for each.
  glMemoryBarrier(GL_UNIFORM_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
}

// Prepares everything the later passes of this view read: gather, textures, parameter block, then
// the tables in the order they depend on each other, and last the environment light and the sun's
// irradiance. On a frame with nothing to draw it switches the environment off and returns with the
// view inactive.
void AtmosphereRenderer::record_tables(PassContext& ctx) {
  World& world = ctx.world;
  AtmosphereView& view = ctx.view_state<AtmosphereView>();
  ensure_buffers(view);
  // Cleared before the early return below, or the sky and haze passes would go on drawing last
  // frame's view.
  view.active = false;
  const std::optional<Frame> found = gather(world, ctx.camera);
  if (!found) {
    disable_environment(view);
    // Bound even without a sky, so that shaders reading these slots get this view's zeros and not
    // another view's light.
    glBindBufferBase(GL_UNIFORM_BUFFER, kSkyEnvironmentBinding, view.environment.id());
    glBindTextureUnit(kSkyEnvironmentCubeUnit, black_cube_.id());
    // Without an atmosphere the sunlight arrives unchanged; without a camera the last value stays.
    if (!world.query<Atmosphere>().count()) world.set_resource_if_changed(SunIrradiance{});
    return;
  }
  const Frame& frame = *found;
  const Atmosphere& atmosphere = *frame.atmosphere;
  const AtmosphereSettings& s = frame.settings;
  ensure_tables(view, s);

  const FrustumTangents t = frustum_tangents(*frame.projection, double(ctx.target.width()) / double(ctx.target.height()));
  const double r = glm::length(frame.camera_position);
  ParamsBlock block{};
  const AtmosphereMedium& m = frame.medium;
  block.rayleigh = glm::vec4(m.rayleigh_scattering, m.rayleigh_scale_height);
  block.mie = {m.mie_scattering, m.mie_absorption, m.mie_scale_height, m.mie_asymmetry};
  block.ozone = glm::vec4(m.ozone_absorption, m.ozone_center_altitude);
  // The minimum width of 1 avoids a division by zero and repeats the one in extinction_at, so that
  // CPU and GPU work with the same layer.
  block.radii = {atmosphere.bottom_radius, atmosphere.top_radius, 0.5f * std::max(m.ozone_width, 1.0f), 0.0f};
  block.ground_albedo = glm::vec4(atmosphere.ground_albedo, 0.0f);
  block.sun_direction = glm::vec4(glm::vec3(frame.to_sun), frame.disc_size);
  block.sun_illuminance = glm::vec4(frame.sun ? frame.sun_illuminance : glm::vec3(0.0f), frame.disc_intensity);
  block.camera = glm::vec4(glm::vec3(frame.camera_position), float(r));
  // Half extents go here and the centre below, so an off-axis frustum works too: tangents from
  // -0.5 to 1.0 give a half width of 0.75 and a centre of 0.25.
  block.frustum = {0.5f * (t.right - t.left), 0.5f * (t.up - t.down), frame.projection->near, frame.projection->far};
  block.frustum_center = {0.5f * (t.right + t.left), 0.5f * (t.up + t.down), 0.0f, 0.0f};
  block.aerial = {s.aerial_view_lut_max_distance, float(s.aerial_view_lut_samples), float(s.aerial_view_lut_size.z), 0.0f};
  block.samples = {s.transmittance_lut_samples, s.multiscattering_lut_dirs, s.multiscattering_lut_samples, s.sky_view_lut_samples};
  block.viewport = {float(ctx.target.width()), float(ctx.target.height()), kMaxSkyLuminance, 0.0f};
  const glm::dvec3 up = frame.camera_position / r;
  // On the ground the horizon lies 90 degrees from the zenith. At twice the bottom radius the
  // arcsine of 0.5 is 30 degrees, which puts it at 150, that is 60 below the horizontal.
  block.zenith = glm::vec4(glm::vec3(up), float(kPi - std::asin(std::clamp(double(atmosphere.bottom_radius) / r, 0.0, 1.0))));
  // Removes the part along up, leaving the sun's horizontal direction. Its length nears zero with
  // the sun overhead, where normalising would divide by almost nothing.
  const glm::dvec3 sun_horizontal = frame.to_sun - up * glm::dot(frame.to_sun, up);
  const double horizontal_length = glm::length(sun_horizontal);
  const double radius = 0.5 * double(frame.disc_size);
  const bool disc = frame.sun && radius > 0.0 && radius < kPi && frame.disc_intensity > 0.0f;
  // No cosine reaches 2, so a comparison with it fails for any view ray and no disc appears.
  block.sun_azimuth = glm::vec4(horizontal_length > 1e-9 ? glm::vec3(sun_horizontal / horizontal_length) : glm::vec3(0.0f),
                                disc ? float(std::cos(radius)) : 2.0f);
  if (disc) {
    // The centre's luminance that, limb darkened, gives the disc the sun's illuminance times its intensity.
    const double solid_angle = 2.0 * kPi * (1.0 - std::cos(radius));
    // The solid angle is 2π(1 - cos radius), and limb darkening lowers the disc's mean to 1 - 0.6
    // / 3 = 0.8 of its centre. A radius of 0.005 rad gives about 7.85e-5 sr, so each lux becomes
    // about 15,900 units of luminance at the centre.
    block.sun_disc = glm::vec4(frame.sun_illuminance * float(frame.disc_intensity / (solid_angle * (1.0 - kLimbDarkening / 3.0))),
                               float(radius));
  }
  // The view outlives the frame, so the box of an earlier frame has to go when the disc is
  // switched off.
  view.sun_disc.reset();
  if (disc)
    view.sun_disc = sun_disc_pixels(glm::transpose(frame.world_from_view) * frame.to_sun, radius, t, ctx.target.width(),
                                    ctx.target.height());
  block.world_from_view = glm::mat4(glm::mat3(frame.world_from_view));
  // For a pure rotation the transpose is the inverse.
  block.view_from_world = glm::transpose(block.world_from_view);
  glNamedBufferSubData(view.params.id(), 0, sizeof block, &block);
  bind_common(view);

  // Built from the settings after clamping, so two requests that clamp to the same values share
  // one set of tables.
  TableKey key{atmosphere.bottom_radius, atmosphere.top_radius, atmosphere.ground_albedo, m, s.transmittance_lut_size,
               s.multiscattering_lut_size, s.transmittance_lut_samples, s.multiscattering_lut_dirs, s.multiscattering_lut_samples};
  if (view.table_key != key) {
    view.sky.reset();  // made from the old tables
    glUseProgram(transmittance_program_.id());
    glBindImageTexture(0, view.transmittance.id(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
    glDispatchCompute(groups(s.transmittance_lut_size.x, 8), groups(s.transmittance_lut_size.y, 8), 1);
    // The multiple-scattering shader samples the table just written; without the barrier it could
    // read texels that are not there yet.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    glUseProgram(multiscattering_program_.id());
    glBindImageTexture(0, view.multiscattering.id(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
    // One work group for each texel, unlike the other tables, whose groups are counted in blocks
    // of 8.
    glDispatchCompute(s.multiscattering_lut_size.x, s.multiscattering_lut_size.y, 1);
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    view.table_key = key;
  }

  // The sky seen from the camera changes slowly with its altitude and the sun's height: its table is
  // drawn again only when they have moved enough to show.
  const SkyState sky{r - double(atmosphere.bottom_radius), glm::dot(up, frame.to_sun),
                     frame.sun ? frame.sun_illuminance : glm::vec3(0.0f), glm::vec3(up), glm::vec3(block.sun_azimuth),
                     s.sky_view_lut_samples};
  const bool sky_new = !view.sky || sky_changed(*view.sky, sky);
  if (sky_new) {
    glUseProgram(sky_view_program_.id());
    glBindImageTexture(0, view.sky_view.id(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
    glDispatchCompute(groups(s.sky_view_lut_size.x, 8), groups(s.sky_view_lut_size.y, 8), 1);
    // Stored only when the table is redrawn, so slow drift adds up against the last drawn sky.
    // Storing it each frame would let a steady creep stay below the thresholds for good.
    view.sky = sky;
  }
  // Unlike the sky view, this table has no reuse test: it follows the camera's frustum, which
  // changes with each turn of the view.
  glUseProgram(aerial_view_program_.id());
  glBindImageTexture(0, view.aerial_scattering.id(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA32F);
  glBindImageTexture(1, view.aerial_transmittance.id(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA32F);
  glDispatchCompute(groups(s.aerial_view_lut_size.x, 8), groups(s.aerial_view_lut_size.y, 8), 1);
  // Covers the sky-view dispatch as well, which has no barrier of its own, before the environment
  // shaders and the screen passes sample either result.
  glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);

  if (frame.environment) update_environment(view, frame, sky_new);
  else disable_environment(view);
  glUseProgram(0);
  glBindBufferBase(GL_UNIFORM_BUFFER, kSkyEnvironmentBinding, view.environment.id());
  glBindTextureUnit(kSkyEnvironmentCubeUnit, view.cube ? view.cube.id() : black_cube_.id());
  glBindSampler(kSkyEnvironmentCubeUnit, 0);

  // Left at its defaults when there is no sun.
  SunIrradiance irradiance;
  if (frame.sun) {
    const double mu_sun = glm::dot(frame.camera_position / r, frame.to_sun);
    // Evaluated on the CPU at the camera's position, so the direct light on the scene dims and
    // reddens with the same medium the tables use.
    irradiance.transmittance = glm::vec3(sun_transmittance(atmosphere, m, r, mu_sun, frame.disc_size));
    irradiance.illuminance = frame.sun_illuminance * irradiance.transmittance;
  }
  world.set_resource_if_changed(irradiance);

  AtmosphereTextures textures{view.transmittance.id(),       view.multiscattering.id(), view.sky_view.id(),
                              view.aerial_scattering.id(),   view.aerial_transmittance.id(), view.cube.id(),
                              view.environment.id()};
  // One resource serves all views, so after several of them it names the textures of the one
  // recorded last.
  if (AtmosphereTextures* current = world.resource<AtmosphereTextures>()) *current = textures;
  else world.insert_resource(textures);
  // Set last, once every table and binding the later passes rely on is in place.
  view.active = true;
}

// Sets the state the screen-filling draws share and rebinds the tables, since the passes in
// between may have used the same units. The framebuffer chosen here stays only for the
// multisampled haze; the other callers bind their own afterwards. Depth testing and blending are
// left for the caller to set.
void AtmosphereRenderer::begin_fullscreen(PassContext& ctx, const AtmosphereView& view, const gl::Program& program) const {
  glBindFramebuffer(GL_FRAMEBUFFER, ctx.target.color_framebuffer());
  glViewport(0, 0, GLsizei(ctx.target.width()), GLsizei(ctx.target.height()));
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  // The shader's linear values have to reach the target without sRGB encoding.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(program.id());
  bind_common(view);
  glBindTextureUnit(kDepthUnit, ctx.target.depth());
  glBindSampler(kDepthUnit, 0);
  glBindVertexArray(empty_vao_.id());
}

// Draws the sky into the pixels the opaque pass left empty, then draws it again with the sun's
// disc inside a small scissor box. The depth function, depth writes and motion mask are put back
// afterwards for the passes that follow.
void AtmosphereRenderer::record_sky(PassContext& ctx) {
  const AtmosphereView& view = ctx.view_state<AtmosphereView>();
  if (!view.active) return;
  begin_fullscreen(ctx, view, sky_without_disc_program_);
  // The depth test picks the pixels where nothing was drawn, the sky's triangle lying at the far
  // plane: the others are passed over before any shading. Where the opaque pass drew into the
  // framebuffer with the motion image, the sky draws into that one too, the motion image masked: a
  // tiled software rasteriser then goes on with the opaque pass's scene instead of starting another.
  const GLuint scene_motion = ctx.target.scene_motion_framebuffer();
  // The mask of draw buffer 1 is read back and restored as found, not assumed to be fully open.
  GLboolean motion_mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  if (scene_motion != 0) {
    ctx.target.bind_scene_motion();
    glGetBooleani_v(GL_COLOR_WRITEMASK, 1, motion_mask);
    glColorMaski(1, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // A dual-source blend function left set (the aerial perspective's) is an error with two draw
    // buffers even while blending is off.
    glBlendFunc(GL_ONE, GL_ZERO);
  } else {
    ctx.target.bind();
  }
  glEnable(GL_DEPTH_TEST);
  // Equality with the far plane's value holds only where no geometry wrote a depth.
  glDepthFunc(GL_EQUAL);
  // With depth writes off the buffer still holds the far value, so the second draw passes the same
  // equality test.
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // The sun's disc: the same sky again, with the disc, over the pixels it can cover.
  if (view.sun_disc) {
    const glm::ivec4 r = *view.sun_disc;
    // The box from sun_disc_pixels limits the second draw. With blending off it replaces the sky
    // already there, so nothing is added twice.
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x, r.y, r.z, r.w);
    // Only the program changes; the textures and the parameter block bound by begin_fullscreen
    // stay valid for it.
    glUseProgram(sky_program_.id());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_SCISSOR_TEST);
  }
  if (scene_motion != 0) glColorMaski(1, motion_mask[0], motion_mask[1], motion_mask[2], motion_mask[3]);
  // Greater is the resting depth function here, since nearer surfaces have larger depth values.
  glDepthFunc(GL_GREATER);
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glBindVertexArray(0);
  glUseProgram(0);
}

// Blends the haze between the camera and the geometry over the finished scene, using the two
// aerial tables. Single-sampled views let the depth test skip the sky; multisampled ones run a
// shader variant without that test.
void AtmosphereRenderer::record_aerial_perspective(PassContext& ctx) {
  const AtmosphereView& view = ctx.view_state<AtmosphereView>();
  if (!view.active) return;
  const bool multisampled = ctx.target.samples() > 1;
  begin_fullscreen(ctx, view, multisampled ? aerial_perspective_multisample_program_ : aerial_perspective_program_);
  glBindTextureUnit(kAerialScatteringUnit, view.aerial_scattering.id());
  glBindTextureUnit(kAerialTransmittanceUnit, view.aerial_transmittance.id());
  for (GLuint unit : {kAerialScatteringUnit, kAerialTransmittanceUnit}) glBindSampler(unit, 0);
  if (!multisampled) {
    // The depth test, its triangle lying at the far plane, passes over the sky's pixels before any
    // shading (llvmpipe runs the rest of a shader after a discard). The depth buffer is only read,
    // by the test and by the shader.
    glBindFramebuffer(GL_FRAMEBUFFER, ctx.target.framebuffer());
    glEnable(GL_DEPTH_TEST);
    // Depth is reversed, so the far plane has the smallest value: the triangle passes where
    // something nearer was drawn and fails on sky pixels, whose depth equals its own.
    glDepthFunc(GL_LESS);
    // The shader samples this depth buffer while it is attached, which OpenGL defines only as long
    // as nothing writes to it.
    glDepthMask(GL_FALSE);
  }
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Dual-source blending: the first output is the light added, the second scales what is already
  // there. A scene value of 0.8 behind a transmittance of 0.5 with 0.1 of scattered light becomes
  // 0.1 + 0.8 · 0.5 = 0.5. The target's alpha is kept.
  glBlendFuncSeparate(GL_ONE, GL_SRC1_COLOR, GL_ZERO, GL_ONE);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisable(GL_BLEND);
  if (!multisampled) {
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
  }
  glBindVertexArray(0);
  glUseProgram(0);
}

// Null when the program runs without a window, in which case the passes do nothing.
AtmosphereRenderer* renderer(World& world) { return world.resource<AtmosphereRenderer>(); }

}  // namespace

// Registers the three passes and creates the renderer, which needs the RenderPasses resource to
// exist already. The tables go before the opaque pass because its materials read the environment
// light they produce.
void add_atmosphere(App& app) {
  RenderPasses& passes = *app.world.resource<RenderPasses>();
  passes.add_before(kMainOpaquePass, {kAtmospherePass, [](PassContext& ctx) {
                                        if (auto* r = renderer(ctx.world)) r->record_tables(ctx);
                                      }});
  passes.add_after(kMainOpaquePass, {kSkyPass, [](PassContext& ctx) {
                                       if (auto* r = renderer(ctx.world)) r->record_sky(ctx);
                                     }});
  passes.add_after(kSkyPass, {kAerialPerspectivePass, [](PassContext& ctx) {
                                if (auto* r = renderer(ctx.world)) r->record_aerial_perspective(ctx);
                              }});
  // Created before the window test, so code that reads the sunlight finds the resource in a run
  // without a window too.
  app.init_resource<SunIrradiance>();
  if (!app.world.has_resource<Window>()) return;
  AtmosphereRenderer pipeline;
  if (auto error = pipeline.init()) {
    log().error("atmosphere shaders: {}", *error);
    // A shader failure ends the program with exit code 1 instead of running on without a sky.
    app.world.resource<engine::Messages<engine::AppExit>>()->send(engine::AppExit::error(1));
    return;
  }
  app.world.insert_resource(std::move(pipeline));
}

// ---- CPU ----

bool sky_changed(const SkyState& before, const SkyState& now) {
  // The distance between two unit vectors is close to the angle between them in radians when that
  // angle is small.
  auto turned = [](glm::vec3 a, glm::vec3 b) { return double(glm::length(a - b)) > kSkyAngleStep; };
  // Measures the change against the brighter of the two. Two black suns differ by 0, which is not
  // greater than 0, so they count as unchanged.
  auto relative = [](glm::vec3 a, glm::vec3 b) {
    return double(glm::length(a - b)) > kSkyIlluminanceStep * double(std::fmax(glm::length(a), glm::length(b)));
  };
  // A NaN anywhere (a broken camera) counts as a change, so nothing stale is kept for it.
  return !(std::fabs(now.altitude - before.altitude) <= kSkyAltitudeStep + kSkyAltitudeFraction * std::fabs(before.altitude)) ||
         !(std::fabs(now.sun_zenith_cos - before.sun_zenith_cos) <= kSkyAngleStep) ||
         relative(before.sun_illuminance, now.sun_illuminance) || turned(before.zenith, now.zenith) ||
         turned(before.sun_azimuth, now.sun_azimuth) || now.samples != before.samples;
}

// Finds the pixel box, as x, y, width and height, that holds the sun's disc, for the scissor in
// record_sky. The direction is in view axes, with the camera looking along -Z. It projects points
// on a cone around the sun and takes their bounds; it returns nothing when the disc is out of view
// and the whole target when no tight box can be trusted to hold it.
std::optional<glm::ivec4> sun_disc_pixels(const glm::dvec3& to_sun, double radius, const FrustumTangents& t,
                                          uint32_t width, uint32_t height) {
  const glm::ivec4 whole(0, 0, int(width), int(height));
  // A cone a little wider than the disc, its rim sampled finely enough that the box of the samples'
  // images holds the image of the whole rim, once padded.
  const double cone = 1.1 * radius + 1e-4;
  // A cone of 90 degrees or more has no bounded image. Written as negations, the tests send NaN
  // here as well.
  if (!(cone < 0.5 * kPi) || !(radius >= 0.0)) return whole;
  const glm::dvec3 axis = glm::normalize(to_sun);
  // The helper axis switches to Y when the sun lies near X, where the cross product would shrink
  // toward zero and could not be normalised.
  const glm::dvec3 side =
      glm::normalize(glm::cross(axis, std::abs(axis.x) < 0.9 ? glm::dvec3(1.0, 0.0, 0.0) : glm::dvec3(0.0, 1.0, 0.0)));
  const glm::dvec3 other = glm::cross(axis, side);
  // The edges between 32 samples cut in to cos(π/32), about 0.995 of the cone's radius. With the
  // cone 1.1 times as wide as the disc, they still pass outside its rim.
  constexpr int kRim = 32;
  glm::dvec2 lo(std::numeric_limits<double>::infinity()), hi(-std::numeric_limits<double>::infinity());
  int behind = 0;
  for (int i = 0; i < kRim; ++i) {
    const double phi = 2.0 * kPi * i / kRim;
    const glm::dvec3 d = std::cos(cone) * axis + std::sin(cone) * (std::cos(phi) * side + std::sin(phi) * other);
    // At or behind the camera's plane there is no image; dividing by -z would mirror the point
    // onto the screen.
    if (d.z >= 0.0) {
      ++behind;
      continue;
    }
    if (d.z > -1e-3) return whole;  // almost in the camera's plane: its image runs off to infinity
    // The pixel this direction passes through: the shader's ray is (tangent x, tangent y, -1).
    const glm::dvec2 tangent(d.x / -d.z, d.y / -d.z);
    // Maps the frustum's tangents linearly to pixels: from -1 to 1 across 800 pixels, a tangent of
    // 0 lands at 400.
    const glm::dvec2 pixel((tangent.x - t.left) / (t.right - t.left) * width, (tangent.y - t.down) / (t.up - t.down) * height);
    lo = glm::min(lo, pixel);
    hi = glm::max(hi, pixel);
  }
  if (behind == kRim) return std::nullopt;
  // The rim crosses the camera's plane, so its image is unbounded and the samples in front do not
  // limit it.
  if (behind > 0) return whole;
  constexpr double kPad = 2.0;  // pixels
  // Pads, rounds outward and clips to the target: a rim from 100.3 to 110.6 gives 98 to 113, a
  // width of 15.
  const glm::dvec2 from = glm::max(glm::floor(lo - kPad), glm::dvec2(0.0));
  const glm::dvec2 to = glm::min(glm::ceil(hi + kPad), glm::dvec2(width, height));
  // Empty after clipping means the disc lies beside the screen, and record_sky then skips the
  // second draw.
  if (!(from.x < to.x) || !(from.y < to.y)) return std::nullopt;
  return glm::ivec4(int(from.x), int(from.y), int(to.x - from.x), int(to.y - from.y));
}

// Light lost per metre at an altitude, for each colour channel: the sum of the three constituents,
// each scaled by its density there. Altitudes below the ground count as zero, so the exponentials
// do not exceed 1.
glm::dvec3 extinction_at(const AtmosphereMedium& m, double altitude) {
  const double h = std::max(altitude, 0.0);
  const double rayleigh = std::exp(-h / m.rayleigh_scale_height);
  const double mie = std::exp(-h / m.mie_scale_height);
  // A tent that is 1 at the layer's centre and 0 half a width away. With a centre of 25 km and a
  // width of 30 km, 32.5 km gives 1 - 7.5 / 15 = 0.5.
  const double ozone = std::max(0.0, 1.0 - std::abs(h - m.ozone_center_altitude) / (0.5 * std::max(m.ozone_width, 1.0f)));
  return glm::dvec3(m.rayleigh_scattering) * rayleigh + (double(m.mie_scattering) + m.mie_absorption) * mie +
         glm::dvec3(m.ozone_absorption) * ozone;
}

// Fraction of light that survives from radius r to the top of the atmosphere along a ray whose
// cosine to the zenith is mu. It sums the extinction over equal steps and takes the exponential; a
// ray that meets the ground gives zero, and a sample count of 0 is treated as 1.
glm::dvec3 transmittance_to_top(const Atmosphere& a, const AtmosphereMedium& m, double r, double mu, uint32_t samples) {
  const double bottom = a.bottom_radius, top = a.top_radius;
  r = std::clamp(r, bottom, top);
  mu = std::clamp(mu, -1.0, 1.0);
  // A downward ray hits the ground when its quadratic against the bottom sphere has a real root.
  // An upward one cannot, as the camera is never below that sphere after the clamp.
  if (mu < 0.0 && r * r * (mu * mu - 1.0) + bottom * bottom >= 0.0) return glm::dvec3(0.0);
  // The far root against the top sphere. Straight up it reduces to top - r.
  const double d = -r * mu + std::sqrt(std::max(r * r * (mu * mu - 1.0) + top * top, 0.0));
  const uint32_t n = std::max(samples, 1u);
  const double dt = d / n;
  glm::dvec3 depth(0.0);
  for (uint32_t i = 0; i < n; ++i) {
    // Sampling the middle of each step follows the falling density better than sampling its start.
    const double t = (i + 0.5) * dt;
    // The law of cosines gives the distance from the planet's centre after t metres, so the
    // ground's curvature is included.
    depth += extinction_at(m, std::sqrt(t * t + 2.0 * r * mu * t + r * r) - bottom) * dt;
  }
  return glm::exp(-depth);
}

// Transmittance toward the sun, faded by the share of the disc above the horizon so that sunlight
// dies away smoothly at sunset instead of switching off.
glm::dvec3 sun_transmittance(const Atmosphere& a, const AtmosphereMedium& m, double r, double mu_sun, double angular_size) {
  const double bottom = a.bottom_radius;
  r = std::clamp(r, bottom, double(a.top_radius));
  // Elevation of the sun's centre and of the horizon (below the horizontal when above the ground).
  const double elevation = std::asin(std::clamp(mu_sun, -1.0, 1.0));
  // Zero on the ground and lower with height: at twice the bottom radius it is -60 degrees.
  const double horizon = -std::acos(std::clamp(bottom / r, 0.0, 1.0));
  const double size = std::max(angular_size, 1e-6);
  // The share grows linearly with elevation: 0.5 with the centre on the horizon, 0 half a disc
  // below it and 1 half a disc above.
  const double visible = std::clamp((elevation - horizon) / size + 0.5, 0.0, 1.0);
  if (visible == 0.0) return glm::dvec3(0.0);
  // Along the ray just above the horizon while the disc sets.
  const double mu = std::max(mu_sun, std::sin(horizon) + 1e-9);
  return transmittance_to_top(a, m, r, mu) * visible;
}

// Gives the radius and zenith cosine that a texel of the transmittance table stands for. Rows run
// from the ground to the top; columns run from the shortest way out, straight up, to the longest,
// grazing the horizon, so no texel is spent on rays that hit the ground.
TransmittanceRay transmittance_lut_ray(const Atmosphere& a, glm::uvec2 size, glm::uvec2 texel) {
  const double bottom = a.bottom_radius, top = a.top_radius;
  const double x_mu = size.x > 1 ? double(texel.x) / (size.x - 1) : 0.0;
  const double x_r = size.y > 1 ? double(texel.y) / (size.y - 1) : 0.0;
  // The distance from the ground to the top sphere along a horizontal ray; rho below is the
  // distance from the texel's radius to its horizon.
  const double H = std::sqrt(top * top - bottom * bottom);
  const double rho = H * x_r;
  const double r = std::sqrt(rho * rho + bottom * bottom);
  const double d_min = top - r, d_max = rho + H;
  const double d = d_min + x_mu * (d_max - d_min);
  // Solves the distance formula for the cosine: d = top - r gives 1, and d = rho + H gives -rho /
  // r, the horizon. In the first column at the top d is 0, where the quotient is undefined and
  // straight up is used.
  const double mu = d <= 0.0 ? 1.0 : std::clamp((H * H - rho * rho - d * d) / (2.0 * r * d), -1.0, 1.0);
  return {r, mu};
}

}  // namespace torvane::render
