// What the render benchmarks share: a window with per-pass timings, the timings read back, and the
// scenes they draw.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/transform.hpp"
#include "render/render_plugin.hpp"
#include "render/scene.hpp"
#include "render/timings.hpp"

namespace torvane::bench {

// Adds the renderer with a window of that size (scale factor 1, no vsync), the transforms and the
// per-pass timings to `app`. Without a display the benchmark is marked skipped and false comes back.
inline bool open_bench_window(benchmark::State& state, engine::App& app, uint32_t width, uint32_t height) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("DISPLAY is not set");
    return false;
  }
  render::WindowSettings window;
  window.width = width;
  window.height = height;
  window.scale_factor_override = 1.0;
  window.vsync = false;
  app.add_plugin(render::RenderPlugin{window});
  app.add_plugin(engine::TransformPlugin{});
  app.insert_resource(render::RenderTimingEnabled{});
  return true;
}

// A pass's time ("elapsed_cpu" or "elapsed_gpu") averaged over the recent frames, ms; 0 when it was
// not measured.
inline double pass_ms(engine::App& app, const std::string& pass, const char* kind) {
  const auto* d = app.world.resource<engine::DiagnosticsStore>()->get(render::pass_timing_path(pass, kind));
  return d ? d->average().value_or(0.0) : 0.0;
}

// A terrain-like tile: 33 x 33 vertices over 32 m, texture coordinates across it.
inline render::Handle<render::Mesh> tile_mesh() {
  auto mesh = std::make_shared<render::Mesh>();
  constexpr int n = 33;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      mesh->positions.push_back({float(x) - 16.0f, 0.0f, float(y) - 16.0f});
      mesh->normals.push_back({0, 1, 0});
      mesh->uvs.push_back({float(x) / (n - 1), float(y) / (n - 1)});
    }
  for (uint32_t y = 0; y + 1 < n; ++y)
    for (uint32_t x = 0; x + 1 < n; ++x) {
      const uint32_t i = y * n + x;
      mesh->indices.insert(mesh->indices.end(), {i, i + n, i + n + 1, i, i + n + 1, i + 1});
    }
  return mesh;
}

// `count` tiles, each with a 64 x 64 texture of its own, in rows of `per_row` on the ground in front of
// and around the origin.
inline void spawn_textured_tiles(engine::App& app, int64_t count, int64_t per_row) {
  const auto mesh = tile_mesh();
  for (int64_t i = 0; i < count; ++i) {
    auto image = std::make_shared<render::Image>();
    image->width = image->height = 64;
    image->pixels.assign(64 * 64 * 4, uint8_t(i));
    auto material = std::make_shared<render::StandardMaterial>();
    material->base_color_texture = image;
    const float x = float(i % per_row) * 32.0f - float(per_row) * 16.0f, z = -float(i / per_row) * 32.0f - 16.0f;
    app.world.spawn_with(engine::Transform{{x, 0, z}}, engine::GlobalTransform{}, engine::InheritedVisibility{},
                         render::Mesh3d{mesh}, render::MeshMaterial3d{material});
  }
}

// A wall of 16 x 16 quads of `material` facing a camera at the origin, 10 to 16 m away.
inline void spawn_quad_wall(engine::App& app, const render::Handle<render::StandardMaterial>& material) {
  auto mesh = std::make_shared<render::Mesh>();
  mesh->positions = {{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  mesh->indices = {0, 2, 3, 0, 3, 1};
  for (int i = 0; i < 256; ++i)
    app.world.spawn_with(engine::Transform{{float(i % 16) - 7.5f, float(i / 16) - 7.5f, -10.0f - float(i % 7)}},
                         engine::GlobalTransform{}, engine::InheritedVisibility{}, render::Mesh3d{mesh},
                         render::MeshMaterial3d{material});
}

}  // namespace torvane::bench
