// A terrain-like tile for the render benchmarks: 33 x 33 vertices over 32 m, texture coordinates
// across it.
#pragma once

#include <memory>

#include "render/scene.hpp"

namespace torvane::bench {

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

}  // namespace torvane::bench
