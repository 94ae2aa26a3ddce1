#!/usr/bin/env bash
# Runs the benchmark U-Net with the same weights on the same 640 x 640 tile in
# the OpenCL engine, in PyTorch and in OpenCV DNN (from PyTorch's ONNX
# export), and prints the time per tile of each, the engine's time relative
# to each, and the largest difference between the outputs.
#
#   bench/compare_cpu_libraries.sh [BUILD_DIR]
#
# THREADS (default: all cores) is the thread count of every library; REPEAT
# (default 5) the number of timed runs, of which the median counts.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${1:-$source_dir/build-bench}"
threads="${THREADS:-$(nproc)}"
repeat="${REPEAT:-5}"
python=/usr/bin/python3  # Debian's interpreter: the packages below are installed for it
tolerance=1e-4           # largest difference relative to the output's largest magnitude

# The comparison's own packages; the project never needs them.
packages=(python3-numpy python3-torch libopenblas0-pthread python3-opencv)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$source_dir" -B "$build_dir" -DMAROLVENTA_BENCH=ON -DMAROLVENTA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target unet-bench -j"$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# PoCL's CPU device takes its thread count from these (by PoCL version).
engine_line="$(POCL_CPU_MAX_CU_NUM="$threads" POCL_MAX_PTHREAD_COUNT="$threads" \
  "$build_dir/bench/unet-bench" --export "$work" --repeat "$repeat" | grep 'engine seconds per tile')"
engine="${engine_line##*: }"
echo "Engine (OpenCL) seconds per tile: $engine"

# PyTorch with OpenBLAS at the same thread count, without the machine's
# OpenBLAS overrides (for this run only).
torch_out="$(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS="$threads" OMP_NUM_THREADS="$threads" \
  PYTHONPATH="$here" "$python" -W ignore "$here/compare_cpu_libraries.py" torch "$work" "$threads" "$repeat" 2>/dev/null)"
opencv_out="$(PYTHONPATH="$here" "$python" "$here/compare_cpu_libraries.py" opencv "$work" "$threads" "$repeat")"
echo "$torch_out"
echo "$opencv_out"

value() { grep "$1" <<<"$2" | sed -E "s/.*$1: ([^ ,)]+).*/\1/"; }
torch="$(value 'seconds per tile' "$torch_out")"
opencv="$(value 'seconds per tile' "$opencv_out")"
"$python" - "$engine" "$torch" "$opencv" "$threads" <<'PY'
import sys
engine, torch, opencv = map(float, sys.argv[1:4])
print("threads: %s" % sys.argv[4])
print("engine / PyTorch time per tile: %.2f" % (engine / torch))
print("engine / OpenCV DNN time per tile: %.2f" % (engine / opencv))
PY

status=0
for out in "$torch_out" "$opencv_out"; do
  relative="$(value 'relative' "$out")"
  if ! "$python" -c "import sys; sys.exit(0 if float('$relative') <= $tolerance else 1)"; then
    echo "Outputs differ beyond the tolerance ($relative > $tolerance)" >&2
    status=1
  fi
done
exit $status
