// Builds the simulator's aircraft models from their descriptions:
//   torvane_gltf_gen [description-folder [asset-folder]]
// (defaults: the models/ folder beside this tool's source, and the source tree's assets/). The files
// it writes are the ones committed under assets/aircraft; the build target `aircraft_models` runs it.
#include <cstdio>

#include "aircraft_desc.hpp"

int main(int argc, char** argv) {
  const std::filesystem::path descriptions = argc > 1 ? argv[1] : TORVANE_MODEL_DESCRIPTIONS;
  const std::filesystem::path assets = argc > 2 ? argv[2] : TORVANE_ASSET_DIR;
  std::string error;
  if (!torvane::gltf_gen::write_shipped_models(descriptions, assets, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("wrote the aircraft models below %s\n", assets.string().c_str());
  return 0;
}
