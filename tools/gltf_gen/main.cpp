// Writes the box-built test aircraft models below an asset folder:
//   torvane_gltf_gen [asset-folder]    (default "assets")
#include <cstdio>

#include "gltf_gen.hpp"

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "assets";
  if (!torvane::gltf_gen::write_aircraft_models(dir)) {
    std::fprintf(stderr, "could not write the models below %s\n", dir.string().c_str());
    return 1;
  }
  std::printf("wrote aircraft models below %s\n", dir.string().c_str());
  return 0;
}
