#!/usr/bin/env bash
# Configures and builds torvane, its tests and benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# JOBS limits the parallel compilers (ninja picks one per core otherwise).
ninja -C build ${JOBS:+-j "$JOBS"}
