// glTF scenes load on a thread: tests run frames until every requested scene has come back.
#pragma once

#include <chrono>
#include <thread>

#include "engine/app.hpp"
#include "render/gltf.hpp"

namespace torvane::test {

// Runs one frame, then more until no scene root is loading any more (or a minute has passed, so that a
// lost load fails the test's own expectations instead of hanging it).
inline void update_until_scenes_loaded(engine::App& app) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  app.update();
  while (app.world.query<render::SceneLoading>().count() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    app.update();
  }
}

}  // namespace torvane::test
