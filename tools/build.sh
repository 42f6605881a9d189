#!/usr/bin/env bash
# Configures and builds torvane, its tests and benchmarks into build/, or with SANITIZE=1 under
# AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SANITIZE:-0}" = 1 ]; then
  build_dir=build-sanitize sanitize=ON
else
  build_dir=build sanitize=OFF
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_SANITIZE=$sanitize >/dev/null
# JOBS limits the parallel compilers (ninja picks one per core otherwise).
ninja -C "$build_dir" ${JOBS:+-j "$JOBS"}
