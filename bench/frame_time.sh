#!/usr/bin/env bash
# Frame time of the running program over a fixed scene: the default start (the aircraft flying down
# the Inn valley from the same place in every run, under the chase camera) over the loopback tile
# server's valley, with a warm tile cache. Prints the BENCH lines of each run: frame-time mean and
# percentiles, per-pass CPU and GPU times, and per frame the triangles, draw calls, page faults and
# terrain tiles; then when the aircraft was placed on terrain.
#
# Usage: bench/frame_time.sh [WIDTHxHEIGHT] [RUNS]        (default 960x540, 1 run)
# Other settings come from the environment, for example TORVANE_GFX=low or TORVANE_PERF=noshadow.
# The tile cache is kept in $TORVANE_BENCH_DIR (default /tmp/torvane-frame-bench); when it is empty,
# a first run fills it and its figures are not printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
size="${1:-960x540}"
runs="${2:-1}"
dir="${TORVANE_BENCH_DIR:-/tmp/torvane-frame-bench}"
mkdir -p "$dir"
ln -sfn "$root/assets" "$dir/assets"

server_out="$(mktemp)"
"$root/build/tools/tile_server/torvane_tile_server" --port 0 > "$server_out" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$server_out"' EXIT
for _ in $(seq 50); do grep -q '^TORVANE_IMAGERY_URL=' "$server_out" && break; sleep 0.1; done
elevation="$(sed -n 's/^TORVANE_ELEVATION_URL=//p' "$server_out")"
imagery="$(sed -n 's/^TORVANE_IMAGERY_URL=//p' "$server_out")"
[ -n "$imagery" ] || { echo "the tile server did not start" >&2; exit 1; }

run_once() {
  local cmd=(env TORVANE_BENCH=1 TORVANE_WINDOW="$size" TORVANE_SHOT="$dir/end.png" TORVANE_SHOT_AT=18.5
             TORVANE_ELEVATION_URL="$elevation" TORVANE_IMAGERY_URL="$imagery" "$root/build/torvane")
  if [ -z "${DISPLAY:-}" ]; then cmd=(xvfb-run -a -s "-screen 0 1920x1080x24" "${cmd[@]}"); fi
  (cd "$dir" && "${cmd[@]}" 2>&1) | grep -E 'BENCH' | sed -E 's/^.*torvane::debug: //'
}

if [ ! -d "$dir/cache" ]; then
  echo "filling the tile cache in $dir ..."
  run_once > /dev/null
fi
for i in $(seq "$runs"); do
  echo "== run $i of $runs, $size${TORVANE_GFX:+, TORVANE_GFX=$TORVANE_GFX}, load $(cut -d' ' -f1-3 /proc/loadavg)"
  run_once
done
