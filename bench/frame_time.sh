#!/usr/bin/env bash
# Frame time of the running program: runs torvane for 20 s with TORVANE_BENCH under a virtual
# display and prints its BENCH lines (frame-time percentiles and per-pass CPU and GPU times).
# Usage: bench/frame_time.sh [WIDTHxHEIGHT]   (default 960x540)
set -euo pipefail
cd "$(dirname "$0")/.."
size="${1:-960x540}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
run=(env TORVANE_BENCH=1 TORVANE_WINDOW="$size" TORVANE_SHOT="$out/end.png" TORVANE_SHOT_AT=18.5 build/torvane)
if [ -z "${DISPLAY:-}" ]; then run=(xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"); fi
"${run[@]}" | grep -E 'BENCH' | sed -E 's/^.*torvane::debug: //'
