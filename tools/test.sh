#!/usr/bin/env bash
# Builds everything and runs the test suite. Tests that open a window get a virtual display when
# there is no real one. SANITIZE=1 builds and runs it under AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-sanitize/); the first report fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
build_dir=build
if [ "${SANITIZE:-0}" = 1 ]; then
  build_dir=build-sanitize
  # No leak check at exit: every process that opens a window ends with a few small blocks that the
  # GL driver and SDL's D-Bus set-up never free, and the driver is unloaded by then, so they cannot
  # even be named in a suppression list.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:detect_stack_use_after_return=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
# llvmpipe starts a thread per core for every GL context; a few suffice for tiny test windows.
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
ctest_cmd=(ctest --test-dir "$build_dir" --output-on-failure -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))")
if [ -n "${DISPLAY:-}" ]; then
  "${ctest_cmd[@]}"
else
  xvfb-run -a -s "-screen 0 1920x1080x24" "${ctest_cmd[@]}"
fi
