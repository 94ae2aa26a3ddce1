#!/usr/bin/env bash
# Cold and warm start of the engine: tessaron-run on the benchmark U-Net over
# one 640 x 640 tile, and photohost with Pellaro on a 512 x 512 portrait.
# Cold runs start with empty caches (the engine's compiled-program cache and
# PoCL's own kernel cache); the warm run follows at once with both filled.
#
#   bench/start_time.sh [BUILD_DIR]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${1:-$source_dir/build-bench}"
python=/usr/bin/python3  # Debian's interpreter with python3-opencv (bench/compare_cpu_libraries.sh installs it)

cmake -S "$source_dir" -B "$build_dir" -DMAROLVENTA_BENCH=ON -DMAROLVENTA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target unet-bench tessaron-run photohost plugin_pellaro -j"$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build_dir/bench/unet-bench" --export "$work" --repeat 1 >/dev/null
"$python" - "$work/portrait.png" <<'PY'
import sys
import numpy as np
import cv2
h = w = 512
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
face = ((x - w / 2) / (w * 0.3)) ** 2 + ((y - h * 0.45) / (h * 0.35)) ** 2 < 1
img = np.empty((h, w, 3), np.float32)
img[:] = (0.35, 0.3, 0.25)  # BGR
img[face] = (0.55, 0.65, 0.85)
cv2.imwrite(sys.argv[1], (img * 255).astype(np.uint8))
PY

# Seconds of one command's wall time, to the millisecond.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  local ms=$(((end - start) / 1000000))
  printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}

start_times() {
  local name="$1"
  shift
  local caches="$work/caches-$name"
  mkdir -p "$caches"
  local cold warm
  cold=$(XDG_CACHE_HOME="$caches" POCL_CACHE_DIR="$caches/pocl" seconds "$@")
  warm=$(XDG_CACHE_HOME="$caches" POCL_CACHE_DIR="$caches/pocl" seconds "$@")
  printf '%s: cold %.2f s, warm %.2f s\n' "$name" "$cold" "$warm"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
start_times "tessaron-run, bench U-Net, 640 x 640" \
  "$build_dir/tools/tessaron-run" "$work/unet.cnn" "$work/tile.npy" "$work/out.npy"
start_times "photohost, Pellaro, 512 x 512" \
  "$build_dir/bin/photohost" --plugin "$build_dir/bundles/Marolventa Pellaro.plugin" --in "$work/portrait.png" \
  --out "$work/result.png"
