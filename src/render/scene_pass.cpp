/*
 * Collects the visible meshes and lights of the camera's view once per frame, and draws them as an
 * opaque and a transparent pass. begin_frame drops the previous result, prepare runs collect at
 * most once after that, and the passes replay the sorted draw lists. collect stages each draw's
 * uniforms in one CPU array and records the offset in its DrawItem, so drawing is mostly binding
 * ranges, textures and programs. Depth is reversed throughout: near maps to 1, far to 0, and a
 * greater depth wins. The free functions above the pipeline hold the camera mathematics that
 * collect builds on, in double precision until values enter a uniform block.
 */
#include "render/scene_pass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/transform.hpp"
#include "render/camera.hpp"
#include "render/log.hpp"
#include "render/prepass.hpp"
#include "render/scene.hpp"
#include "render/atmosphere.hpp"
#include "render/scene_gpu.hpp"
#include "render/shadow_pass.hpp"
#include "render/sun.hpp"
#include "render/tone_curves.hpp"

namespace torvane::render {

using engine::Entity;
using engine::GlobalTransform;
using engine::World;

namespace {

// Binding points and texture units are an agreement with the shaders; changing a number here means
// changing it there too.
constexpr GLuint kViewBinding = 0;
constexpr GLuint kDrawBinding = 1;
constexpr GLuint kSunBinding = 2;
constexpr GLuint kMapsBinding = 4;
constexpr GLuint kShadowMapUnit = 1;
constexpr GLuint kLightTextureUnit = 2;
// Texture units of the material's maps, in the order of DrawItem::textures.
constexpr GLuint kMapUnits[ScenePipeline::kMapCount] = {0, 3, 4, 5, 7};
constexpr int kOpaqueParts = 4;  // scenes the opaque pass is handed to the rasteriser in

// The uniform blocks of standard_bindings.glsl and sun_light.glsl, std140.
struct ViewBlock {
  glm::vec4 sun_direction;  // view space, towards the light
  glm::vec4 sun_color;      // lux
  glm::vec4 ambient_color;  // cd/m²; w: the factor of display-referred colours
  glm::mat4 world_from_view;
  glm::vec4 viewport;       // width, height, 1 / width, 1 / height
};
// The blocks are copied byte for byte into uniform buffers. These assertions catch a member that
// changes the size, though not two members of equal size swapped.
static_assert(sizeof(ViewBlock) == 128);

struct SunBlock {
  glm::mat4 shadow_from_view[kMaxCascades];  // view space to (u, v, map depth)
  glm::mat4 light_texture_from_view;         // view space to the light's x / side, y / side
  // In the vectors with one value per cascade, component i belongs to cascade i.
  glm::vec4 cascade_near, cascade_far;       // view depth, metres
  glm::vec4 cascade_texel;                   // metres
  glm::vec4 cascade_depth_per_metre;
  glm::vec4 bias;     // depth bias (m), normal bias (texels)
  glm::uvec4 flags;   // cascade count, light texture on, 0, 0
  glm::vec4 light_texture_bound;  // view space: the texture applies where bound · (position, 1) <= 0
};
// The total holds only with four cascades: 4 matrices of 64 bytes, one more matrix, and seven
// vectors of 16 bytes make 432.
static_assert(sizeof(SunBlock) == 432);

struct DrawBlock {
  glm::mat4 clip_from_local;
  glm::mat4 view_from_local;
  glm::mat4 normal_from_local;  // the upper 3x3 is used
  glm::vec4 base_color;
  glm::vec4 emissive;  // rgb
  glm::vec4 material;  // metallic, perceptual roughness, reflectance, alpha cutoff
  glm::uvec4 flags;    // alpha mode (0 opaque, 1 mask, 2 blend), unlit (2: display-referred), double-sided, maps present
};
static_assert(sizeof(DrawBlock) == 256);

struct MapsBlock {
  glm::vec4 uv[2 * ScenePipeline::kMapCount];  // two rows of each map's texture transform
  glm::vec4 scales;                             // normal scale, occlusion strength
};
static_assert(sizeof(MapsBlock) == 176);

enum MapBit : uint32_t { kMetallicRoughnessBit = 1, kNormalBit = 2, kOcclusionBit = 4, kEmissiveBit = 8 };

// Row 0 gives u' and row 1 gives v' when multiplied by (u, v, 1). A quarter turn with unit scale
// and no offset yields u' = v and v' = -u. The first row's w tells whether the map reads the
// second coordinate set.
void put_uv_transform(MapsBlock& block, size_t map, const UvTransform& t) {
  const float c = std::cos(t.rotation), s = std::sin(t.rotation);
  block.uv[2 * map] = {c * t.scale.x, s * t.scale.y, t.offset.x, t.set == 1 ? 1.0f : 0.0f};
  block.uv[2 * map + 1] = {-s * t.scale.x, c * t.scale.y, t.offset.y, 0.0f};
}

// Rounds up to the next multiple: 176 becomes 256 at an alignment of 256 and 192 at 64. The
// alignment must not be zero.
GLint aligned(size_t size, GLint alignment) {
  return GLint((size + size_t(alignment) - 1) / size_t(alignment) * size_t(alignment));
}

// Whether a receiver (a bounding sphere in view space) may look up a texel that casters covered in
// this frame: its depth range reaches a cascade, and its texels there, widened by the filter and the
// normal offset, meet what casters drew. Anything else finds every lookup lit.
bool may_be_shadowed(const ShadowMaps& maps, const glm::dmat4& world_from_view, const glm::dvec3& center, double radius) {
  // When the sphere is not finite the answer is yes: that costs needless lookups, whereas a wrong
  // no would lose a shadow. The sum turns non-finite if any coordinate is.
  if (!std::isfinite(radius) || !std::isfinite(center.x + center.y + center.z)) return true;
  const double nearest = -center.z - radius, farthest = -center.z + radius;
  const glm::dvec4 world_center = world_from_view * glm::dvec4(center, 1.0);
  // Two texels plus the normal offset rounded up, so a normal bias of 1.5 texels widens the
  // rectangle by 4 on each side.
  const int reach = 2 + int(std::ceil(std::fmax(maps.normal_bias, 0.0f)));
  for (uint32_t i = 0; i < maps.count; ++i) {
    // The first cascade has no near test, so receivers in front of its near limit are still
    // checked against it.
    if (maps.cast[i].empty() || nearest > maps.ranges[i].far || (i > 0 && farthest < maps.ranges[i].near)) continue;
    const CascadeFit& fit = maps.fits[i];
    const glm::dvec4 p = fit.clip_from_world * world_center;
    // Converts metres to clip units, where the map is 2 wide. With 0.1 m texels on a map 1000
    // texels wide, a radius of 5 m becomes 0.1, which is 50 texels.
    TexelRect read = caster_texels(glm::dvec2(p), radius * (2.0 / (fit.texel_size * double(kShadowMapSize))));
    read = {read.x0 - reach, read.y0 - reach, read.x1 + reach, read.y1 + reach};
    if (!std::isfinite(p.x + p.y) || read.overlaps(maps.cast[i])) return true;
  }
  return false;
}

// Replaces the stats in place: a new value every frame, but the resource itself is not re-inserted.
void publish(World& world, const SceneStats& stats) {
  if (SceneStats* current = world.resource<SceneStats>()) *current = stats;
  else world.insert_resource(stats);
}

}  // namespace

// Gribb and Hartmann, for a depth range of [0, 1] reversed: near is z_clip <= w_clip, far is z_clip >= 0.
FrustumPlanes frustum_planes(const glm::dmat4& proj) {
  const glm::dmat4 t = glm::transpose(proj);  // rows of proj as columns
  // Each clip inequality, such as -w <= x, becomes a plane whose normal points into the frustum.
  // The order is left, right, bottom, top, near, far.
  FrustumPlanes planes = {t[3] + t[0], t[3] - t[0], t[3] + t[1], t[3] - t[1], t[3] - t[2], t[2]};
  // With unit normals, the plane equation gives a distance that outside_frustum can compare with a
  // radius.
  for (glm::dvec4& p : planes) p /= glm::length(glm::dvec3(p));
  return planes;
}

// True only if the sphere lies wholly behind one plane, so a sphere near a frustum corner may be
// kept although it is invisible. With near at 0.1, a centre at z = 2 is 2.1 behind the near plane,
// and a radius of 1 is culled. Non-finite bounds are kept.
bool outside_frustum(const FrustumPlanes& planes, const glm::dvec3& center, double radius) {
  if (!std::isfinite(radius) || !std::isfinite(center.x + center.y + center.z)) return false;
  for (const glm::dvec4& p : planes)
    if (glm::dot(glm::dvec3(p), center) + p.w < -radius) return true;
  return false;
}

// The length of the longest column, so a scale of (1, 3, 2) gives 3. collect multiplies a mesh's
// bounding radius by it.
double largest_axis_scale(const glm::dmat3& m) {
  return std::sqrt(std::max({glm::dot(m[0], m[0]), glm::dot(m[1], m[1]), glm::dot(m[2], m[2])}));
}

// Guards the divisions in the matrix functions: far - near, the tangent differences and the
// tangent of half the angle must all be finite and nonzero. Explicit tangents replace the field of
// view, which is then not checked.
bool usable_projection(const Projection& p) {
  if (!(std::isfinite(p.near) && std::isfinite(p.far) && p.near > 0.0f && p.far > p.near)) return false;
  if (p.tangents) {
    const FrustumTangents& t = *p.tangents;
    return std::isfinite(t.left) && std::isfinite(t.right) && std::isfinite(t.down) && std::isfinite(t.up) &&
           t.left < t.right && t.down < t.up;
  }
  return std::isfinite(p.fov_y) && p.fov_y > 0.0f && p.fov_y < 3.1415f;
}

// Edges of the view at distance 1. A vertical angle of 90 degrees at aspect 2 gives left -2, right
// 2, down -1, up 1; explicit tangents ignore the aspect.
FrustumTangents frustum_tangents(const Projection& p, double aspect) {
  if (p.tangents) return *p.tangents;
  const double up = std::tan(0.5 * double(p.fov_y));
  const double right = up * aspect;
  return {float(-right), float(right), float(-up), float(up)};
}

glm::dmat4 projection_matrix(const Projection& p, double aspect) {
  if (p.tangents) return reversed_z_frustum(*p.tangents, p.near, p.far);
  return reversed_z_perspective(p.fov_y, aspect, p.near, p.far);
}

glm::dmat4 reversed_z_frustum(const FrustumTangents& t, double near, double far) {
  const double l = t.left, r = t.right, d = t.down, u = t.up;
  glm::dmat4 m(0.0);
  // x_ndc = (2 x / -z - (r + l)) / (r - l), likewise y; depth as in reversed_z_perspective.
  m[0][0] = 2.0 / (r - l);
  m[1][1] = 2.0 / (u - d);
  // Off-centre term. With l = -1 and r = 3, both this and the x scale are 0.5, so at z = -1 the
  // edges x = -1 and x = 3 land on -1 and 1.
  m[2][0] = (r + l) / (r - l);
  m[2][1] = (u + d) / (u - d);
  m[2][2] = near / (far - near);
  m[2][3] = -1.0;
  m[3][2] = near * far / (far - near);
  return m;
}

// A plain material takes precedence over an extended one. The result is null when neither handle
// is set, and otherwise it is borrowed from the component's handle.
const StandardMaterial* base_material(World& world, Entity e) {
  if (const auto* m = world.get<MeshMaterial3d>(e); m && m->material) return m->material.get();
  if (const auto* m = world.get<ExtendedMaterial3d>(e); m && m->material) return &m->material->base;
  return nullptr;
}

glm::dmat4 jittered(const glm::dmat4& projection, const TemporalJitter* jitter, uint32_t width, uint32_t height) {
  if (!jitter || width == 0 || height == 0 || !std::isfinite(jitter->offset.x) || !std::isfinite(jitter->offset.y))
    return projection;
  // The offset is in pixels and the clip range is 2 wide, so 0.25 pixels at a width of 1000 shifts
  // by 0.0005.
  const glm::dvec3 shift(2.0 * jitter->offset.x / width, 2.0 * jitter->offset.y / height, 0.0);
  // Multiplying from the left adds the shift times w, which the perspective division turns into
  // the same screen offset at every depth.
  return glm::translate(glm::dmat4(1.0), shift) * projection;
}

// With near 1 and far 101, z = -1 gives depth 1, z = -2 gives 0.495 and z = -101 gives 0. The z
// terms equal those of reversed_z_frustum, so depths from both agree.
glm::dmat4 reversed_z_perspective(double fov_y, double aspect, double near, double far) {
  const double f = 1.0 / std::tan(0.5 * fov_y);
  glm::dmat4 m(0.0);
  m[0][0] = f / aspect;
  m[1][1] = f;
  // z_clip = (near z + near far) / (far - near), w_clip = -z: depth = near (far + z) / (-z (far - near)).
  m[2][2] = near / (far - near);
  m[2][3] = -1.0;
  m[3][2] = near * far / (far - near);
  return m;
}

// Creates the objects that outlive a frame. It returns the message when the standard program does
// not load, in which case nothing after that step exists; no value means success.
std::optional<std::string> ScenePipeline::init() {
  std::string error;
  if (auto failed = standard_.load("standard", "standard.vert", "standard.frag")) return failed;

  view_block_ = gl::create_buffer();
  glNamedBufferStorage(view_block_.id(), sizeof(ViewBlock), nullptr, GL_DYNAMIC_STORAGE_BIT);
  sun_block_ = gl::create_buffer();
  glNamedBufferStorage(sun_block_.id(), sizeof(SunBlock), nullptr, GL_DYNAMIC_STORAGE_BIT);
  // No storage is allocated yet, since the size needed is known only once collect has staged its
  // draws.
  draw_blocks_ = gl::create_buffer();
  draw_blocks_capacity_ = 0;

  extension_blocks_ = gl::create_buffer();
  extension_blocks_capacity_ = 0;

  // A uniform buffer range may start only at multiples of this device value. At 256, the draw
  // block takes 256 bytes, the maps block follows at 256 and one draw occupies 512; at 64, the
  // stride is 256 + 192 = 448.
  GLint alignment = 1;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  alignment_ = std::max(alignment, 1);
  block_stride_ = aligned(sizeof(DrawBlock), alignment_);
  maps_offset_ = block_stride_;
  block_stride_ += aligned(sizeof(MapsBlock), alignment_);

  // Bound for every map a material lacks, so that no unit is left with the texture of an earlier
  // draw.
  white_ = gl::create_texture(GL_TEXTURE_2D);
  glTextureStorage2D(white_.id(), 1, GL_SRGB8_ALPHA8, 1, 1);
  const uint8_t white[4] = {255, 255, 255, 255};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTextureSubImage2D(white_.id(), 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
  white_sampler_ = gl::create_sampler();
  glSamplerParameteri(white_sampler_.id(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(white_sampler_.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  // Stands in when the frame has no shadow map. The shadow unit then still holds a depth array
  // with comparison on, which a shadow sampler in the shader requires. A receiver in front of the
  // far depth stored here passes the comparison.
  no_shadows_ = gl::create_texture(GL_TEXTURE_2D_ARRAY);
  glTextureStorage3D(no_shadows_.id(), 1, GL_DEPTH_COMPONENT32F, 1, 1, 1);
  const float far_side = kFarDepth;
  glTextureSubImage3D(no_shadows_.id(), 0, 0, 0, 0, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &far_side);
  glTextureParameteri(no_shadows_.id(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(no_shadows_.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTextureParameteri(no_shadows_.id(), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTextureParameteri(no_shadows_.id(), GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
  return std::nullopt;
}

// Builds the frame's uniforms and draw lists and returns whether there is a usable camera. The
// steps depend on each other: camera matrices first, then the lights, whose flags select program
// variants, then the objects. The lists are appended to, so prepare clears them beforehand.
bool ScenePipeline::collect(PassContext& ctx) {
  const ShadowMaps* shadows = shadows_;
  World& world = ctx.world;
  SceneStats stats;

  // The camera.
  const Entity camera = ctx.camera;
  if (camera.is_null() || !world.get<Projection>(camera) || !world.get<GlobalTransform>(camera)) {
    // Publishing on the early returns too replaces the last frame's counts with fresh ones.
    publish(world, stats);
    return false;
  }
  Projection& projection = *world.get<Projection>(camera);
  const float aspect = float(ctx.target.width()) / float(ctx.target.height());
  // Written and marked as changed only when it differs, so change detection does not see a new
  // projection every frame.
  if (projection.aspect != aspect) {
    projection.aspect = aspect;
    world.set_changed<Projection>(camera);
  }
  if (!usable_projection(projection)) {
    if (!warned_projection_)
      log().warn("camera projection unusable (fov {} rad, near {} m, far {} m)", projection.fov_y, projection.near, projection.far);
    warned_projection_ = true;
    publish(world, stats);
    return false;
  }
  // Resetting the flag lets a projection that breaks again later be reported again, with one
  // warning for each run of unusable frames.
  warned_projection_ = false;

  // The matrix is widened to double before inversion. World positions far from the origin then
  // mostly cancel in double precision, and only the view-relative result is rounded to float.
  const glm::dmat4 view = glm::inverse(glm::dmat4(world.get<GlobalTransform>(camera)->matrix));
  projection_ = projection_matrix(projection, aspect);
  const FrustumPlanes planes = frustum_planes(projection_);
  // Draws go through the jittered projection (temporal anti-aliasing); motion vectors and the sky use
  // the plain one.
  const glm::dmat4 proj = jittered(projection_, world.get<TemporalJitter>(camera), ctx.target.width(), ctx.target.height());
  const MipBias* mip_bias = world.get<MipBias>(camera);
  lod_bias_ = mip_bias && std::isfinite(mip_bias->value) ? mip_bias->value : 0.0f;
  camera_ = camera;
  view_ = view;

  // The lights, in view space.
  ViewBlock view_block{};
  SunBlock sun_block{};
  uint32_t suns = 0;
  const auto sun = find_sun(world, &suns);
  if (suns > 1 && !warned_suns_) log().warn("{} sun lights; none of them shines", suns);
  warned_suns_ = suns > 1;
  const glm::dmat4 world_from_view(world.get<GlobalTransform>(camera)->matrix);
  // Neutral textures first: begin binds these three whatever the sun turns out to provide.
  light_texture_ = white_.id();
  light_sampler_ = white_sampler_.id();
  shadow_texture_ = no_shadows_.id();
  if (sun) {
    // The 3x3 part leaves out the camera's position, because a direction must only be rotated. The
    // sign turns the light's travel direction into the one towards it.
    const glm::dvec3 to_light = glm::normalize(glm::dmat3(view) * -sun->direction);
    view_block.sun_direction = glm::vec4(glm::vec3(to_light), 0.0f);
    // The sunlight that reaches the scene through the atmosphere (1 without one).
    const SunIrradiance* irradiance = world.resource<SunIrradiance>();
    const glm::vec3 through_air = irradiance ? irradiance->transmittance : glm::vec3(1.0f);
    view_block.sun_color = glm::vec4(sun->illuminance * through_air, 0.0f);

    if (shadows && shadows->count > 0) {
      // Map texture coordinates from clip space: [-1, 1] to [0, 1] across; depth as it is.
      glm::dmat4 uv_from_clip(1.0);
      // Halving and adding 0.5 takes -1 to 0 and 1 to 1.
      uv_from_clip[0][0] = uv_from_clip[1][1] = 0.5;
      uv_from_clip[3] = glm::dvec4(0.5, 0.5, 0.0, 1.0);
      for (uint32_t i = 0; i < shadows->count; ++i) {
        const CascadeFit& fit = shadows->fits[i];
        // Read from right to left: view space to world, to the cascade's clip space, to map
        // coordinates. The product is formed in double and rounded once.
        sun_block.shadow_from_view[i] = glm::mat4(uv_from_clip * fit.clip_from_world * world_from_view);
        sun_block.cascade_near[int(i)] = float(shadows->ranges[i].near);
        sun_block.cascade_far[int(i)] = float(shadows->ranges[i].far);
        sun_block.cascade_texel[int(i)] = float(fit.texel_size);
        sun_block.cascade_depth_per_metre[int(i)] = float(fit.depth_per_metre);
      }
      sun_block.bias = {shadows->depth_bias, shadows->normal_bias, 0.0f, 0.0f};
      sun_block.flags.x = shadows->count;
      shadow_texture_ = shadows->texture;
    }

    if (sun->texture && sun->texture->image) {
      const double side = sun->texture->size;
      const glm::dmat4 light_from_world = glm::inverse(sun->world_from_light);
      const glm::dmat4 light_from_view = light_from_world * world_from_view;
      // Divides the light-space position by the texture's size, so one unit is one repetition. A
      // size of zero or a singular light matrix gives non-finite elements, which the test below
      // rejects.
      const glm::dmat4 texture_from_view = glm::scale(glm::dmat4(1.0), glm::dvec3(1.0 / side)) * light_from_view;
      const glm::mat4 m(texture_from_view);
      // A plane maps with the transpose: bound · (light_from_view p) = (transpose(light_from_view) bound) · p.
      const glm::vec4 bound(glm::transpose(light_from_view) * glm::dvec4(sun->texture->bound));
      bool finite = std::isfinite(side) && side > 0.0;
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) finite = finite && std::isfinite(m[c][r]);
      if (finite) {
        set_light_texture(*sun->texture->image);
        if (light_view_) {
          sun_block.light_texture_from_view = m;
          sun_block.light_texture_bound = bound;
          sun_block.flags.y = 1;
        }
      }
    }
  }
  if (const AmbientLight* ambient = world.resource<AmbientLight>())
    view_block.ambient_color = glm::vec4(ambient->color * ambient->brightness, 0.0f);
  // Display-referred surfaces (screens) show their colour on the display as it is: they are undone
  // from the camera's exposure here, which the tone mapping applies again.
  const Exposure* exposure = world.get<Exposure>(camera);
  view_block.ambient_color.w = exposure ? 1.0f / exposure_scale(exposure->ev100) : 1.0f;
  view_block.world_from_view = glm::mat4(world_from_view);
  view_block.viewport = {float(ctx.target.width()), float(ctx.target.height()), 1.0f / float(ctx.target.width()),
                         1.0f / float(ctx.target.height())};
  // Both blocks start as zeros and are written every frame. Without a sun, that leaves a cascade
  // count of 0 and the light texture off.
  glNamedBufferSubData(view_block_.id(), 0, sizeof view_block, &view_block);
  glNamedBufferSubData(sun_block_.id(), 0, sizeof sun_block, &sun_block);

  // extension_program builds a shader on its first request. Asking for the listed ones here brings
  // that forward, before a material that uses them is drawn.
  if (const auto* shaders = world.resource<MaterialShaders>())
    for (const std::string& stem : shaders->fragment_shaders) extension_program(stem);

  // The standard program a draw uses leaves out the sun's shadow lookups where no shadow can fall.
  const auto shadowed = [&](const glm::dvec3& center, double radius) {
    // The cascade count is nonzero only if `shadows` was set above, so the short circuit also
    // protects the dereference.
    return sun_block.flags.x > 0 && may_be_shadowed(*shadows, world_from_view, center, radius);
  };
  // These two members must be set before the first object is added, because standard_program reads
  // them when it chooses a variant.
  light_textured_ = sun_block.flags.y != 0;
  sky_lit_ = world.has<SkyEnvironmentLight>(camera);
  const bool motion = wants_motion_vectors(world, camera);

  // The objects.
  staging_.clear();
  extension_staging_.clear();
  // Turns one entity into a DrawItem plus its staged uniforms, or returns early if it is hidden,
  // has no usable mesh or lies outside the view.
  const auto add = [&](Entity e, Mesh3d& mesh3d, const StandardMaterial& material, const ExtendedMaterial* extension,
                       GlobalTransform& transform) {
    // An entity without the visibility component counts as visible.
    if (const auto* visibility = world.get<engine::InheritedVisibility>(e); visibility && !visibility->visible) return;
    if (!mesh3d.mesh) return;
    const GpuMesh& mesh = upload(*mesh3d.mesh);
    if (!mesh.valid() || mesh.count == 0) return;

    const glm::dmat4 view_from_local = view * glm::dmat4(transform.matrix);
    const glm::dmat3 linear(view_from_local);
    const double scale = largest_axis_scale(linear);
    const glm::dvec3 center = glm::dvec3(view_from_local * glm::dvec4(glm::dvec3(mesh.center), 1.0));
    // The mesh is uploaded before this test because its bounding sphere is computed during the
    // upload. The planes are in view space, like the centre.
    if (outside_frustum(planes, center, double(mesh.radius) * scale)) {
      ++stats.culled;
      return;
    }

    DrawItem item;
    item.entity = e;
    item.vertex_array = mesh.vertex_array.id();
    const IndexRange range = draw_range(mesh, world.get<MeshLod>(e));
    item.first = range.first;
    item.count = GLsizei(range.count);
    item.indexed = mesh.indexed;
    // The order is shared with `transforms` below and with kMapUnits: index i means the same map
    // in all three.
    const Handle<Image>* maps[kMapCount] = {&material.base_color_texture, &material.metallic_roughness_texture,
                                            &material.normal_map_texture, &material.occlusion_texture,
                                            &material.emissive_texture};
    uint32_t present = 0;
    for (size_t i = 0; i < kMapCount; ++i) {
      item.textures[i] = white_.id();
      item.samplers[i] = white_sampler_.id();
      if (!*maps[i]) continue;
      const GpuImage& image = upload(**maps[i]);
      // An image that could not be uploaded leaves the white texture in place and its bit unset.
      if (!image.valid()) continue;
      item.textures[i] = image.texture.id();
      item.samplers[i] = image.sampler.id();
      // The base colour has no bit, so map i sets bit i - 1: the normal map, index 2, sets the
      // value 2.
      if (i > 0) present |= 1u << (i - 1);
    }
    item.double_sided = material.double_sided;
    const double determinant = glm::determinant(linear);
    // A negative determinant means that the transform flips handedness and with it the winding of
    // the triangles.
    item.mirrored = determinant < 0.0;
    item.depth_bias = material.depth_bias;
    item.distance = -center.z;
    // Taken before the array grows, so it is the start of this draw's blocks. An offset stays
    // valid when resizing moves the array; a pointer would not.
    item.block_offset = GLintptr(staging_.size());

    DrawBlock block{};
    block.clip_from_local = glm::mat4(proj * view_from_local);
    block.view_from_local = glm::mat4(view_from_local);
    // The inverse transpose keeps normals perpendicular under uneven scaling. A flattened
    // transform has no inverse, so its linear part is used as it is rather than filling the block
    // with non-finite values.
    block.normal_from_local = glm::mat4(glm::mat3(determinant != 0.0 ? glm::transpose(glm::inverse(linear)) : linear));
    block.base_color = material.base_color;
    block.emissive = glm::vec4(material.emissive, 0.0f);
    block.material = {material.metallic, material.perceptual_roughness, material.reflectance, material.alpha_cutoff};
    block.flags = {uint32_t(material.alpha_mode), material.unlit ? (material.display_referred ? 2u : 1u) : 0u,
                   material.double_sided ? 1u : 0u, present};
    MapsBlock maps_block{};
    const UvTransform* transforms[kMapCount] = {&material.base_color_uv, &material.metallic_roughness_uv,
                                                &material.normal_map_uv, &material.occlusion_uv, &material.emissive_uv};
    for (size_t i = 0; i < kMapCount; ++i) put_uv_transform(maps_block, i, *transforms[i]);
    maps_block.scales = {material.normal_scale, material.occlusion_strength, 0.0f, 0.0f};
    // Grows by the aligned stride and not by the block sizes, so the next draw starts at an offset
    // GL accepts.
    staging_.resize(staging_.size() + size_t(block_stride_));
    std::memcpy(staging_.data() + item.block_offset, &block, sizeof block);
    std::memcpy(staging_.data() + item.block_offset + maps_offset_, &maps_block, sizeof maps_block);

    if (extension) {
      item.program = extension_program(extension->fragment_shader);  // it reads the flags from the block
      if (item.program != 0 && !extension->uniform.empty()) {
        item.extension_offset = GLintptr(extension_staging_.size());
        item.extension_size = GLsizeiptr(extension->uniform.size());
        extension_staging_.insert(extension_staging_.end(), extension->uniform.begin(), extension->uniform.end());
        // Pads to the alignment after the data, while extension_size keeps the unpadded length for
        // binding.
        extension_staging_.resize(size_t(aligned(extension_staging_.size(), alignment_)));
      }
    }
    // Reached by standard materials and by extended ones whose program failed or is absent. Draws
    // that use an extension program get no motion program here.
    if (item.program == 0) {
      DrawVariant variant;
      variant.shadowed = shadowed(center, double(mesh.radius) * scale);
      variant.colored = mesh.colored;
      variant.second_uv = std::any_of(std::begin(transforms), std::end(transforms), [](const UvTransform* t) { return t->set == 1; });
      item.program = standard_program(block.flags, variant);
      // Set only after the normal program has been chosen, so the second request differs from the
      // first in nothing but motion.
      variant.motion = true;
      if (motion && material.alpha_mode != AlphaMode::Blend) item.motion_program = standard_program(block.flags, variant);
    }
    item.masked = material.alpha_mode == AlphaMode::Mask;
    (material.alpha_mode == AlphaMode::Blend ? transparent_ : opaque_).push_back(item);
  };
  world.query<Mesh3d, MeshMaterial3d, GlobalTransform>().each(
      [&](Entity e, Mesh3d& mesh, MeshMaterial3d& material, GlobalTransform& transform) {
        if (material.material) add(e, mesh, *material.material, nullptr, transform);
      });
  // Excluding entities that also have the plain material keeps them from being drawn twice.
  world.query<Mesh3d, ExtendedMaterial3d, GlobalTransform>().without<MeshMaterial3d>().each(
      [&](Entity e, Mesh3d& mesh, ExtendedMaterial3d& material, GlobalTransform& transform) {
        if (material.material) add(e, mesh, material.material->base, material.material.get(), transform);
      });

  // Both staging arrays are complete by now; the items refer to them by offset, so the sorting
  // below does not disturb them.
  gl::stream_to_buffer(extension_blocks_.id(), extension_blocks_capacity_, extension_staging_);
  gl::stream_to_buffer(draw_blocks_.id(), draw_blocks_capacity_, staging_);
  // Nearest first, so the depth test can reject hidden fragments early. The distance is that of
  // the bounding sphere's centre along the view axis. record_opaque pairs motion blocks with items
  // by their index in this order.
  std::sort(opaque_.begin(), opaque_.end(), [](const DrawItem& a, const DrawItem& b) { return a.distance < b.distance; });
  // Farthest first, because blending needs what lies behind a surface to be drawn already.
  std::sort(transparent_.begin(), transparent_.end(), [](const DrawItem& a, const DrawItem& b) { return a.distance > b.distance; });
  stats.drawn = uint32_t(opaque_.size() + transparent_.size());
  publish(world, stats);
  return true;
}

void ScenePipeline::set_light_texture(Image& image) {
  const GpuImage& gpu = upload(image);
  if (!gpu.valid()) return;
  // The source is held weakly: once it is gone, lock returns null and no longer equals the image's
  // state, so the view is made anew. Otherwise the existing view is reused from frame to frame.
  if (light_source_.lock() != image.gpu || !light_view_) {
    // Views need names that were never bound.
    GLuint view = 0;
    glGenTextures(1, &view);
    // The view shares the texture's memory and covers all its levels, but reads them as plain
    // RGBA8, so an sRGB image is sampled without decoding.
    glTextureView(view, GL_TEXTURE_2D, gpu.texture.id(), GL_RGBA8, 0, gpu.levels, 0, 1);
    light_view_.reset(view);
    light_source_ = image.gpu;
  }
  light_texture_ = light_view_.id();
  light_sampler_ = gpu.sampler.id();
}

// Maps a draw's flags to a specialised program, built when its key is first asked for. Zero is
// returned only for a motion variant that did not build.
GLuint ScenePipeline::standard_program(const glm::uvec4& flags, const DrawVariant& variant) {
  // Clamping and masking keep each value within its bits of the key: two for alpha mode, two for
  // unlit, four for the maps.
  const uint32_t alpha = std::min(flags.x, 3u), unlit = std::min(flags.y, 3u), maps = flags.w & 15u;
  const bool lit = unlit == 0, motion = variant.motion;
  // Lighting options are dropped for unlit surfaces, so these do not multiply into variants that
  // would render the same.
  const bool shadows = lit && variant.shadowed, textured = lit && light_textured_, sky = lit && sky_lit_;
  // Every define passed below needs its own bits here, or two different programs would share a
  // key. A lit, masked, double-sided draw with maps 3 gives 1 + 16 + 96 = 113, and 625 with
  // shadows.
  const uint64_t key = alpha | unlit << 2 | (flags.z != 0 ? 1u : 0u) << 4 | maps << 5 | uint64_t(shadows) << 9 |
                       uint64_t(textured) << 10 | uint64_t(sky) << 11 | uint64_t(motion) << 12 |
                       uint64_t(variant.colored) << 13 | uint64_t(variant.second_uv) << 14;
  const GLuint program = standard_.get(key, [&] {
    return shader_define_unsigned("DRAW_ALPHA_MODE", alpha) + shader_define_unsigned("DRAW_UNLIT", unlit) +
           shader_define_unsigned("DRAW_DOUBLE_SIDED", flags.z != 0 ? 1 : 0) + shader_define_unsigned("DRAW_MAPS", maps) +
           shader_define("DRAW_VERTEX_COLOR", variant.colored) + shader_define("DRAW_SECOND_UV", variant.second_uv) +
           shader_define("SUN_SHADOWS", shadows) + shader_define("SUN_LIGHT_TEXTURE", textured) +
           shader_define("SKY_LIGHT", sky) + shader_define("MOTION", motion);
  });
  // A variant that does not build (logged once) leaves the draw to the program that reads the flags,
  // and the motion vectors to the prepass.
  return program != 0 || motion ? program : standard_.base();
}

GLuint ScenePipeline::extension_program(const std::string& fragment_shader) {
  auto found = extension_programs_.find(fragment_shader);
  if (found != extension_programs_.end()) return found->second.id();
  // The entry is inserted before building, so a failure is remembered as well and later calls
  // return from the lookup above.
  gl::Program& program = extension_programs_[fragment_shader];
  std::string error;
  // Extensions replace only the fragment stage; they share the standard vertex shader with its
  // attributes and transforms.
  auto vertex = gl::load_shader_source("standard.vert", error);
  auto fragment = vertex ? gl::load_shader_source(fragment_shader, error) : std::nullopt;
  if (fragment) {
    auto built = gl::build_program(fragment_shader, *vertex, *fragment);
    if (built.program) program = std::move(built.program);
    else error = built.error;
  }
  // A broken extension is reported once; its materials are then drawn as their base.
  if (!program) log().warn("material shader {}: {}; drawing its materials as standard ones", fragment_shader, error);
  return program.id();
}

// Sets the state common to all draws of a pass, without assuming anything about what ran before.
// Blending and depth writes are left to the caller, and end undoes what the draws change.
void ScenePipeline::begin(PassContext& ctx, GLuint program, bool scene_motion) const {
  if (scene_motion) ctx.target.bind_scene_motion();
  else ctx.target.bind();
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  glUseProgram(program);
  glBindBufferBase(GL_UNIFORM_BUFFER, kViewBinding, view_block_.id());
  glBindBufferBase(GL_UNIFORM_BUFFER, kSunBinding, sun_block_.id());
  glBindTextureUnit(kShadowMapUnit, shadow_texture_);
  // A sampler object would override the texture's own parameters, among them the depth comparison,
  // so none may be bound here.
  glBindSampler(kShadowMapUnit, 0);
  glBindTextureUnit(kLightTextureUnit, light_texture_);
  glBindSampler(kLightTextureUnit, light_sampler_);
  set_default_vertex_attributes();
  // Must match the program GL has in use, because draw_material skips the switch when the two are
  // equal.
  current_program_ = program;
}

// Binds one item's uniform ranges, maps and raster state, then draws it. The program and the pass
// state must already be set by begin or draw_material.
void ScenePipeline::draw(const DrawItem& item) const {
  glBindBufferRange(GL_UNIFORM_BUFFER, kDrawBinding, draw_blocks_.id(), item.block_offset, sizeof(DrawBlock));
  glBindBufferRange(GL_UNIFORM_BUFFER, kMapsBinding, draw_blocks_.id(), item.block_offset + maps_offset_, sizeof(MapsBlock));
  for (size_t i = 0; i < kMapCount; ++i) {
    glBindTextureUnit(kMapUnits[i], item.textures[i]);
    glBindSampler(kMapUnits[i], item.samplers[i]);
    // The camera's mip bias; samplers are shared, so every draw sets its own.
    if (item.samplers[i]) glSamplerParameterf(item.samplers[i], GL_TEXTURE_LOD_BIAS, lod_bias_);
  }
  if (item.double_sided) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // A mirroring transform turns counter-clockwise triangles clockwise.
    glFrontFace(item.mirrored ? GL_CW : GL_CCW);
  }
  // The factor is zero, so the offset is constant and does not grow with slope. As nearer means
  // greater depth here, a positive bias pulls the surface towards the camera. The state is set for
  // every draw since the previous item may have left it on.
  if (item.depth_bias != 0.0f) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0.0f, item.depth_bias);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  glBindVertexArray(item.vertex_array);
  draw_triangles(item.indexed, item.first, item.count);
  counts_.add(item.count);
}

void ScenePipeline::draw_material(const DrawItem& item, GLuint program) const {
  // Zero means that no special program exists; the base program reads the flags from the draw
  // block instead.
  if (program == 0) program = standard_.base();
  if (program != current_program_) {
    glUseProgram(program);
    current_program_ = program;
  }
  // Items without extension data leave the binding as it was.
  if (item.extension_size > 0)
    glBindBufferRange(GL_UNIFORM_BUFFER, kMaterialExtensionBinding, extension_blocks_.id(), item.extension_offset,
                      item.extension_size);
  draw(item);
}

// Returns the context to a neutral state. Samplers left on the units would override the parameters
// of textures that later passes bind there.
void ScenePipeline::end() const {
  glBindVertexArray(0);
  for (GLuint unit : kMapUnits) glBindSampler(unit, 0);
  glBindSampler(kLightTextureUnit, 0);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_GREATER);
  glUseProgram(0);
}

// True for an empty list as well. A single item without a motion program, such as one drawn with
// an extension shader, makes it false.
bool ScenePipeline::can_write_motion() const {
  return std::all_of(opaque_.begin(), opaque_.end(), [](const DrawItem& item) { return item.motion_program != 0; });
}

// Must run before the frame's first prepare, which otherwise returns the earlier frame's lists.
// The prepass marks are reset too, so record_opaque falls back to plain depth writing without
// motion.
void ScenePipeline::begin_frame() {
  prepared_ = false;
  depth_prepassed_ = false;
  motion_blocks_ = 0;
}

bool ScenePipeline::prepare(PassContext& ctx) {
  if (prepared_) return ready_;
  // Set before collecting, so a failed attempt is remembered as well: later callers in the frame
  // get false without a second try or warning.
  prepared_ = true;
  opaque_.clear();
  transparent_.clear();
  camera_ = engine::Entity::null();
  ready_ = collect(ctx);
  return ready_;
}

void ScenePipeline::record_opaque(PassContext& ctx) {
  // Motion is written only if the blocks have been supplied for this frame and the target has a
  // framebuffer for them.
  const bool motion = motion_blocks_ != 0 && ctx.target.scene_motion_framebuffer() != 0;
  if (!prepare(ctx) || opaque_.empty()) return;
  begin(ctx, standard_.base(), motion);
  // After a depth prepass the buffer already holds these very depths.
  glDepthFunc(depth_prepassed_ ? GL_GEQUAL : GL_GREATER);
  glDepthMask(depth_prepassed_ ? GL_FALSE : GL_TRUE);
  glDisable(GL_BLEND);
  // begin opens the colour mask of attachment 0 only, so the motion attachment needs its own.
  if (motion) glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // A tiled software rasteriser starts on a scene only once it is flushed: handing the pass over in
  // a few parts lets the first ones be rasterised while the rest are still being submitted.
  int64_t total = 0;
  // Summed in 64 bits, since each count alone may come close to the 32-bit limit.
  for (const DrawItem& item : opaque_) total += item.count;
  // At least 1, because a part of zero would keep the loop that advances next_flush from ending.
  const int64_t part = std::max<int64_t>(total / kOpaqueParts, 1);
  int64_t submitted = 0, next_flush = part;
  for (size_t i = 0; i < opaque_.size(); ++i) {
    if (motion) {
      // Block i belongs to opaque_[i], so the blocks must have been laid out in the sorted order.
      glBindBufferRange(GL_UNIFORM_BUFFER, kMotionBlockBinding, motion_blocks_, GLintptr(i) * motion_stride_, kMotionBlockSize);
      draw_material(opaque_[i], opaque_[i].motion_program);
    } else {
      draw_material(opaque_[i], opaque_[i].program);
    }
    submitted += opaque_[i].count;
    // With 1000 indices a part is 250: a first item of 600 causes one flush and moves the next
    // mark to 750. Nothing is flushed after the last item.
    if (submitted >= next_flush && i + 1 < opaque_.size()) {
      glFlush();
      while (next_flush <= submitted) next_flush += part;
    }
  }
  end();
}

// Draws the list left by the last prepare without calling it, so the frame must already have been
// prepared.
void ScenePipeline::record_transparent(PassContext& ctx) {
  if (transparent_.empty()) return;
  begin(ctx, standard_.base());
  // Surfaces are still tested against the opaque depth, but they do not hide each other; their
  // order comes from the sort in collect.
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Colour is weighted by the source alpha, while alpha itself accumulates as coverage: 0.5 over
  // 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  for (const DrawItem& item : transparent_) draw_material(item, item.program);
  end();
}

}  // namespace torvane::render
