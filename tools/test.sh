#!/usr/bin/env bash
# Builds everything and runs the test suite. Tests that open a window get a virtual display when
# there is no real one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
# llvmpipe starts a thread per core for every GL context; a few suffice for tiny test windows.
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
ctest_cmd=(ctest --test-dir build --output-on-failure -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))")
if [ -n "${DISPLAY:-}" ]; then
  "${ctest_cmd[@]}"
else
  xvfb-run -a -s "-screen 0 1920x1080x24" "${ctest_cmd[@]}"
fi
