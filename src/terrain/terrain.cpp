#include "terrain/terrain.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>

#include "engine/log.hpp"
#include "engine/transform.hpp"
#include "world/geo.hpp"
#include "render/camera.hpp"
#include "render/scene.hpp"
#include "render/scene_pass.hpp"
#include "render/window.hpp"
#include "terrain/terrain_build.hpp"
#include "terrain/terrain_fetch.hpp"

namespace torvane::terrain {
namespace {

constexpr TileKey kRoot{0, 0, 0};
constexpr double kTileReliefAllowance = 3000.0;  // m
constexpr double kViewMargin = 0.1;              // radians around the view that count as in it

std::shared_ptr<spdlog::logger> terrain_log() { return engine::logger("torvane::terrain"); }

// Uploads a finished tile as image, mesh and material and queues its entity; the entity id is valid
// at once.
engine::Entity spawn_tile(engine::Commands& commands, const TileKey& key, TileData&& data) {
  auto image = std::make_shared<render::Image>();
  image->width = data.width;
  image->height = data.height;
  image->mip_count = data.mip_count;
  image->pixels = std::move(data.pixels);
  image->sampler = render::Sampler{.linear = true, .clamp_to_edge = true, .min_lod = 0.0f, .max_lod = 32.0f,
                                   .max_anisotropy = 8.0f};

  auto mesh = std::make_shared<render::Mesh>();
  mesh->positions = std::move(data.positions);
  mesh->normals = std::move(data.normals);
  mesh->uvs = std::move(data.uvs);
  mesh->indices = std::move(data.indices);
  // The coarser levels of detail, after the finest, on the same vertices.
  mesh->lods.push_back({0, uint32_t(mesh->indices.size())});
  for (int level = 1; level < kTileLods; ++level) {
    const uint32_t first = uint32_t(mesh->indices.size());
    append_tile_indices(level, mesh->indices);
    mesh->lods.push_back({first, uint32_t(mesh->indices.size()) - first});
  }

  auto material = std::make_shared<render::StandardMaterial>();
  material->base_color_texture = std::move(image);
  material->perceptual_roughness = 1.0f;
  material->reflectance = 0.1f;
  // Only the upper side is ever seen: the skirts close every gap from the side it can be seen from.
  material->double_sided = false;

  return commands.spawn(engine::Name{fmt::format("tile {}/{}/{}", unsigned(key.z), key.x, key.y)},
                        render::Mesh3d{std::move(mesh)}, render::MeshMaterial3d{std::move(material)}, render::MeshLod{},
                        engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Hidden,
                        engine::InheritedVisibility{false}, geo::GeoPos{data.center}, render::NotShadowCaster{});
}

void intake(engine::Commands& commands, Terrain& terrain, std::chrono::steady_clock::time_point now) {
  while (true) {
    auto received = terrain.results.try_recv();
    if (!received) break;
    TileResult& result = *received;
    // Saturating: a result nobody asked for must not wrap the count and stall every later request.
    if (terrain.in_flight > 0) --terrain.in_flight;
    auto [it, inserted] = terrain.tiles.try_emplace(result.key, TilePending{});
    // A tile replaced while loaded would otherwise leave its entity behind for good.
    if (auto* old = std::get_if<TileLoaded>(&it->second)) commands.despawn(old->entity);
    if (!result.outcome) {
      terrain_log()->warn("tile {} failed: {}", result.key, result.outcome.error());
      it->second = TileFailed{terrain.frame, now};
      continue;
    }
    TileData& data = *result.outcome;
    TileLoaded loaded;
    loaded.heights = std::move(data.heights);
    loaded.center = data.center;
    loaded.last_used = terrain.frame;
    loaded.ready_frame = terrain.frame + kReadyDelay;
    if (data.positions.size() >= size_t(kGridVertices))
      loaded.lod_errors = tile_lod_errors(std::span(data.positions).first(kGridVertices));
    loaded.entity = spawn_tile(commands, result.key, std::move(data));
    it->second = std::move(loaded);
  }
}

void traverse(Terrain& terrain, const TerrainView& view, TerrainScratch& s, std::chrono::steady_clock::time_point now) {
  const uint64_t frame = terrain.frame;
  const double detail = terrain.detail * view.detail_scale;
  const double pixels_per_radian = kReferencePixelsPerRadian * view.detail_scale;
  s.stack.clear();
  s.shown.clear();
  s.wanted.clear();
  s.stack.emplace_back(kRoot, true);
  while (!s.stack.empty()) {
    const auto [k, showable] = s.stack.back();
    s.stack.pop_back();
    auto it = terrain.tiles.find(k);
    if (it == terrain.tiles.end()) {
      s.wanted.emplace_back(0.0, k);
      continue;
    }
    if (auto* f = std::get_if<TileFailed>(&it->second)) {
      if (retry_due(*f, frame, now)) s.wanted.emplace_back(0.0, k);
      continue;
    }
    auto* tile = std::get_if<TileLoaded>(&it->second);
    if (!tile) continue;  // pending
    tile->last_used = frame;
    const double size = tile_ground_size(k);
    const double d = tile_distance(size, tile->center, view.position);
    const bool in_view = tile_in_view(view, tile->center, size);
    if (!tile_wants_split(k.z, size, d, in_view ? detail : std::min(detail, kOutOfViewDetail))) {
      if (showable) s.shown.emplace(k, tile_lod(tile->lod_errors, d, pixels_per_radian));
      continue;
    }
    const auto children = k.children();
    bool all_ready = true;
    for (const TileKey& c : children) {
      auto ci = terrain.tiles.find(c);
      const auto* child = ci == terrain.tiles.end() ? nullptr : std::get_if<TileLoaded>(&ci->second);
      all_ready = all_ready && child && child->ready_frame <= frame;
    }
    if (showable && all_ready) {
      for (const TileKey& c : children) s.stack.emplace_back(c, true);
      continue;
    }
    // The children that are missing are asked for. Those already loaded are walked too, though they
    // are not shown yet, so that what they will want is asked for ahead of their turn.
    for (const TileKey& c : children) {
      auto ci = terrain.tiles.find(c);
      if (ci == terrain.tiles.end()) {
        s.wanted.emplace_back(d, c);
      } else if (auto* f = std::get_if<TileFailed>(&ci->second); f && retry_due(*f, frame, now)) {
        s.wanted.emplace_back(d, c);
      } else if (std::holds_alternative<TileLoaded>(ci->second)) {
        s.stack.emplace_back(c, false);
      }
    }
    if (showable) s.shown.emplace(k, tile_lod(tile->lod_errors, d, pixels_per_radian));
  }
}

// The walk reaches a zoom level per frame at best: a tile's children are asked for once it has
// loaded. Over ground not loaded yet, such as at the start or after a jump, the zoom the aircraft
// is placed on would come a dozen frames late. So the tiles over the point below the camera are asked
// for all at once, down as far as the refinement rule is expected to go. A tile not loaded yet has no
// centre; the point of the ellipsoid below the camera stands in for it, which errs toward refining
// less than the walk will, and the detail is the one outside the view.
void ask_for_ground_below(const Terrain& terrain, const TerrainView& view, TerrainScratch& s,
                          std::chrono::steady_clock::time_point now) {
  const geo::Geodetic below = geo::ecef_to_geodetic(view.position);
  const std::optional<glm::dvec2> unit = mercator_unit(below.lat_deg, below.lon_deg);
  if (!unit) return;
  const glm::dvec3 sea_level = geo::ellipsoid_point(below.lat_deg * geo::rad_per_deg, below.lon_deg * geo::rad_per_deg);
  const double detail = std::min(terrain.detail * view.detail_scale, kOutOfViewDetail);
  for (uint8_t z = 0; z <= kMaxQueryZoom; ++z) {
    const TileKey k = tile_point(*unit, z).key;
    const double size = tile_ground_size(k);
    double distance = tile_distance(size, sea_level, view.position);
    auto it = terrain.tiles.find(k);
    if (it == terrain.tiles.end()) {
      s.wanted.emplace_back(distance, k);
    } else if (const auto* tile = std::get_if<TileLoaded>(&it->second)) {
      distance = tile_distance(size, tile->center, view.position);
    } else if (const auto* failed = std::get_if<TileFailed>(&it->second)) {
      // Nothing below a failed tile can be shown before it loads.
      if (retry_due(*failed, terrain.frame, now)) s.wanted.emplace_back(distance, k);
      return;
    }
    if (!tile_wants_split(z, size, distance, detail)) return;
  }
}

void dispatch(Terrain& terrain, TerrainScratch& s) {
  // Distances are never NaN (tile_distance), so `<` is a total order here.
  std::stable_sort(s.wanted.begin(), s.wanted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [distance, key] : s.wanted) {
    if (terrain.in_flight >= kMaxInFlight) break;
    // The walk and the ground below the camera can both ask for a tile; it is sent once.
    if (auto it = terrain.tiles.find(key); it != terrain.tiles.end() && std::holds_alternative<TilePending>(it->second))
      continue;
    terrain.tiles[key] = TilePending{};
    ++terrain.in_flight;
    // Without any worker left the entry stays pending; nothing else to do about it.
    (void)terrain.requests.send(key);
  }
}

}  // namespace

// ---- workers and plugin ----

TerrainPlugin::TerrainPlugin() : builder_(build_tile) {}

void run_tile_worker(const engine::Receiver<TileKey>& requests, const engine::Sender<TileResult>& results,
                     const TileBuilder& build) {
  while (auto key = requests.recv()) {
    // An exception leaving a detached thread would end the program; it fails the tile instead.
    auto outcome = [&]() -> engine::Result<TileData> {
      try {
        return build(*key);
      } catch (const std::exception& e) {
        return engine::Error{e.what()};
      }
    }();
    if (!results.send(TileResult{*key, std::move(outcome)})) return;
  }
}

void terrain_tile_worker(engine::Receiver<TileKey> requests, engine::Sender<TileResult> results) {
  run_tile_worker(requests, results, build_tile);
}

TileWorkers::TileWorkers(const engine::Receiver<TileKey>& requests, const engine::Sender<TileResult>& results,
                         const TileBuilder& build, int count)
    : requests_(requests) {
  for (int i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([rx = requests, tx = results, build](std::stop_token stop) {
        const DownloadStopScope downloads(std::move(stop));
        run_tile_worker(rx, tx, build);
      });
    } catch (const std::system_error& e) {
      terrain_log()->warn("could not start tile worker {}: {}", i + 1, e.what());
    }
  }
  if (threads_.empty()) terrain_log()->warn("no tile worker is running; no terrain will load");
}

TileWorkers::~TileWorkers() {
  for (auto& thread : threads_) thread.request_stop();
  requests_.close();
  threads_.clear();  // joins
}

void TerrainPlugin::build(engine::App& app) {
  auto [request_tx, request_rx] = engine::make_channel<TileKey>();
  auto [result_tx, result_rx] = engine::make_channel<TileResult>();
  Terrain terrain;
  terrain.workers = std::make_unique<TileWorkers>(request_rx, result_tx, builder_, kTileWorkers);
  // The plugin's own receiving end of the requests and sending end of the results go when this
  // function returns, so that the workers hold all of them.
  terrain.requests = std::move(request_tx);
  terrain.results = std::move(result_rx);
  app.insert_resource(std::move(terrain));
  app.add_system(engine::Label::Update, engine::system("torvane::terrain::update_terrain", update_terrain));
}

// ---- per-frame system ----

double mercator_row_latitude(uint8_t z, double row) {
  return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * row / std::ldexp(1.0, z))));
}

double tile_ground_size(const TileKey& key) {
  return std::cos(mercator_row_latitude(key.z, double(key.y) + 0.5)) * kEquatorLength / std::ldexp(1.0, key.z);
}

double tile_distance(double ground_size, glm::dvec3 center, glm::dvec3 camera) {
  const double d = glm::distance(camera, center) - 0.71 * ground_size;
  return d >= 1.0 ? d : 1.0;  // NaN fails the test too
}

bool tile_wants_split(uint8_t z, double ground_size, double distance, double detail) {
  return z <= kMaxSplitZoom && ground_size * detail > distance;
}

void update_terrain(engine::SystemContext& ctx) {
  Terrain* terrain = ctx.world.resource<Terrain>();
  if (!terrain) return;
  const geo::GeoPos* camera = nullptr;
  int cameras = 0;
  engine::Entity camera_entity;
  ctx.world.query<render::Camera3d, geo::GeoPos>().each(
      [&](engine::Entity e, render::Camera3d&, geo::GeoPos& pos) {
        camera = &pos;
        camera_entity = e;
        ++cameras;
      });
  if (cameras != 1) return;
  const auto* rotation = ctx.world.get<geo::GeoRot>(camera_entity);
  const auto* window = ctx.world.resource<render::WindowState>();
  const TerrainView view = terrain_view(camera->ecef, rotation ? &rotation->q : nullptr,
                                        ctx.world.get<render::Projection>(camera_entity), window ? double(window->height) : 0.0);
  update_terrain_at(ctx.world, ctx.commands, *terrain, view, ctx.local<TerrainScratch>(), std::chrono::steady_clock::now());
}

bool retry_due(const TileFailed& failed, uint64_t frame, std::chrono::steady_clock::time_point now) {
  return frame > failed.failed_frame + kRetryAfter || now - failed.failed_at >= kRetryAfterTime;
}

TerrainView terrain_view(glm::dvec3 position, const glm::dquat* orientation, const render::Projection* projection,
                         double height_px) {
  TerrainView view;
  view.position = position;
  if (!projection || !render::usable_projection(*projection)) return view;
  const render::FrustumTangents t = render::frustum_tangents(*projection, projection->aspect);
  if (height_px > 0.0) view.detail_scale = height_px / double(t.up - t.down) / kReferencePixelsPerRadian;
  if (orientation) {
    double widest = 0.0;
    for (double x : {t.left, t.right})
      for (double y : {t.down, t.up}) widest = std::max(widest, std::hypot(x, y));
    view.forward = glm::normalize(*orientation * glm::dvec3(0.0, 0.0, -1.0));
    view.cone_half_angle = std::atan(widest);
  }
  return view;
}

bool tile_in_view(const TerrainView& view, glm::dvec3 center, double ground_size) {
  if (!(view.cone_half_angle < std::numbers::pi)) return true;
  // A sphere around the tile with room for the relief it may hold.
  const double radius = 0.75 * ground_size + kTileReliefAllowance;
  const glm::dvec3 to_tile = center - view.position;
  const double distance = glm::length(to_tile);
  if (!(distance > radius)) return true;
  const double off_axis = std::acos(std::clamp(glm::dot(to_tile / distance, view.forward), -1.0, 1.0));
  return off_axis - std::asin(radius / distance) <= view.cone_half_angle + kViewMargin;
}

uint8_t tile_lod(const std::array<float, kTileLods>& errors, double distance, double pixels_per_radian) {
  for (int level = kTileLods - 1; level > 0; --level)
    if (double(errors[size_t(level)]) * pixels_per_radian <= kLodPixelError * distance) return uint8_t(level);
  return 0;
}

std::array<float, kTileLods> tile_lod_errors(std::span<const glm::vec3> grid) {
  std::array<float, kTileLods> errors{};
  if (grid.size() < size_t(kGridVertices)) return errors;
  auto at = [&](int r, int c) { return grid[size_t(r * kGridSide + c)]; };
  for (int level = 1; level < kTileLods; ++level) {
    const int step = 1 << level;
    float worst = 0.0f;
    for (int r0 = 0; r0 + step < kGridSide; r0 += step) {
      for (int c0 = 0; c0 + step < kGridSide; c0 += step) {
        // The coarse cell's two triangles share the diagonal from its north-east to its south-west corner.
        const glm::vec3 nw = at(r0, c0), ne = at(r0, c0 + step), sw = at(r0 + step, c0), se = at(r0 + step, c0 + step);
        for (int r = r0; r <= r0 + step; ++r) {
          for (int c = c0; c <= c0 + step; ++c) {
            const float fx = float(c - c0) / float(step), fy = float(r - r0) / float(step);
            const glm::vec3 drawn = fx + fy <= 1.0f ? nw + fx * (ne - nw) + fy * (sw - nw)
                                                    : se + (1.0f - fx) * (sw - se) + (1.0f - fy) * (ne - se);
            worst = std::max(worst, glm::length(at(r, c) - drawn));
          }
        }
      }
    }
    errors[size_t(level)] = std::max(worst, errors[size_t(level - 1)]);
  }
  return errors;
}

void update_terrain_at(engine::World& world, engine::Commands& commands, Terrain& terrain, const TerrainView& view,
                       TerrainScratch& s, std::chrono::steady_clock::time_point now) {
  ++terrain.frame;
  intake(commands, terrain, now);
  traverse(terrain, view, s, now);
  ask_for_ground_below(terrain, view, s, now);
  dispatch(terrain, s);

  const uint64_t frame = terrain.frame;
  uint64_t loaded = 0, failed = 0;
  uint8_t max_zoom = 0;
  s.evict.clear();
  for (auto& [key, state] : terrain.tiles) {
    if (std::holds_alternative<TileFailed>(state)) {
      ++failed;
      continue;
    }
    auto* tile = std::get_if<TileLoaded>(&state);
    if (!tile) continue;
    ++loaded;
    const auto shown = s.shown.find(key);
    if (shown != s.shown.end()) {
      max_zoom = std::max(max_zoom, key.z);
      if (auto* lod = world.get<render::MeshLod>(tile->entity); lod && lod->level != shown->second) {
        lod->level = shown->second;
        world.set_changed<render::MeshLod>(tile->entity);
      }
    }
    const auto wanted = shown != s.shown.end() ? engine::Visibility::Inherited : engine::Visibility::Hidden;
    if (auto* vis = world.get<engine::Visibility>(tile->entity); vis && *vis != wanted) {
      *vis = wanted;
      world.set_changed<engine::Visibility>(tile->entity);
    }
    if (key.z >= kMinEvictZoom && frame >= tile->last_used && frame - tile->last_used >= kEvictAge)
      s.evict.emplace_back(key, tile->entity);
  }
  for (const auto& [key, entity] : s.evict) {
    commands.despawn(entity);
    terrain.tiles.erase(key);
  }

  terrain.loaded = loaded;
  terrain.shown = s.shown.size();
  terrain.loading = terrain.in_flight;
  terrain.failed = failed;
  terrain.max_zoom = max_zoom;
}

// ---- ground-height queries ----

std::optional<glm::dvec2> mercator_unit(double lat_deg, double lon_deg) {
  if (!std::isfinite(lat_deg) || !std::isfinite(lon_deg)) return std::nullopt;
  if (lon_deg < -180.0 || lon_deg >= 180.0) {
    double w = std::fmod(lon_deg + 180.0, 360.0);
    if (w < 0.0) w += 360.0;
    if (w >= 360.0) w -= 360.0;
    lon_deg = w - 180.0;
  }
  const double phi = std::clamp(lat_deg, -kMaxMercatorLat, kMaxMercatorLat) * geo::rad_per_deg;
  const double x = (lon_deg + 180.0) / 360.0;
  const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0;
  return glm::dvec2(x, y);
}

TilePoint tile_point(glm::dvec2 unit, uint8_t z) {
  z = std::min<uint8_t>(z, 31);
  const double t = std::ldexp(1.0, z);  // a power of two: the products below are exact
  const double x = unit.x * t, y = unit.y * t;
  const double last = t - 1.0;
  const double col = std::clamp(std::floor(x), 0.0, last);
  const double row = std::clamp(std::floor(y), 0.0, last);
  return {TileKey{z, uint32_t(col), uint32_t(row)}, x, y};
}

std::optional<TilePoint> tile_point_at(double lat_deg, double lon_deg, uint8_t z) {
  auto unit = mercator_unit(lat_deg, lon_deg);
  if (!unit) return std::nullopt;
  return tile_point(*unit, z);
}

namespace {

const TileLoaded* loaded_tile(const Terrain& terrain, const TileKey& key) {
  auto it = terrain.tiles.find(key);
  return it == terrain.tiles.end() ? nullptr : std::get_if<TileLoaded>(&it->second);
}

bool ready_at(const Terrain& terrain, glm::dvec2 unit, uint8_t z) {
  const TileLoaded* tile = loaded_tile(terrain, tile_point(unit, z).key);
  return tile && terrain.frame >= tile->ready_frame;
}

}  // namespace

std::optional<double> terrain_height_at(const Terrain& terrain, double lat_deg, double lon_deg) {
  const auto unit = mercator_unit(lat_deg, lon_deg);
  if (!unit) return std::nullopt;
  for (int z = kMaxQueryZoom; z >= 0; --z) {
    const TilePoint p = tile_point(*unit, uint8_t(z));
    const TileLoaded* tile = loaded_tile(terrain, p.key);
    if (!tile || tile->heights.size() != size_t(kGridVertices)) continue;
    constexpr double kLastCell = 31.999999999;
    const double gx = std::clamp((p.x - double(p.key.x)) * 32.0, 0.0, kLastCell);
    const double gy = std::clamp((p.y - double(p.key.y)) * 32.0, 0.0, kLastCell);
    const double c = std::floor(gx), r = std::floor(gy);
    const double tx = gx - c, ty = gy - r;
    const float* h = tile->heights.data() + size_t(r) * kGridSide + size_t(c);
    const double nw = h[0], ne = h[1], sw = h[kGridSide], se = h[kGridSide + 1];
    return (se * tx + sw * (1.0 - tx)) * ty + (1.0 - ty) * (ne * tx + nw * (1.0 - tx));
  }
  return std::nullopt;
}

bool tile_loaded_at_zoom(const Terrain& terrain, double lat_deg, double lon_deg, uint8_t z) {
  const auto unit = mercator_unit(lat_deg, lon_deg);
  return unit && ready_at(terrain, *unit, z);
}

uint8_t finest_loaded_zoom(const Terrain& terrain, double lat_deg, double lon_deg) {
  const auto unit = mercator_unit(lat_deg, lon_deg);
  if (!unit) return 0;
  for (int z = kMaxQueryZoom; z > 0; --z)
    if (ready_at(terrain, *unit, uint8_t(z))) return uint8_t(z);
  return 0;
}

}  // namespace torvane::terrain
