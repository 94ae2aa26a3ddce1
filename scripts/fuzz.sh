#!/usr/bin/env bash
# Builds one libFuzzer target with clang into build-fuzz/ and runs it.
#   scripts/fuzz.sh [TARGET] [SECONDS] [JOBS]   (defaults: loader, 600, 0)
# TARGET: loader (network files), plan (sizing and buffer plan of a loaded
# network), settings (settings file reader), image (image file loading of the
# image handler and the stand-in host), descriptor (stand-in host's recorded
# descriptors).
# Findings land in build-fuzz/findings/TARGET/; the corpus grows in
# build-fuzz/corpus/TARGET/, seeded with small real files.
# JOBS above 0 runs libFuzzer's fork mode with that many child processes: a
# crash does not end the run, so every crashing input of the run is kept.
set -euo pipefail
target="${1:-loader}"
seconds="${2:-600}"
jobs="${3:-0}"
case "$jobs" in
  ''|*[!0-9]*) echo "JOBS must be a number" >&2; exit 2 ;;
esac
case "$target" in
  loader|plan) max_len=4096 ;;
  settings|descriptor) max_len=8192 ;;
  image) max_len=16384 ;;
  *) echo "unknown fuzz target '$target' (loader, plan, settings, image, descriptor)" >&2; exit 2 ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" clang libclang-rt-dev
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DMAROLVENTA_FUZZ=ON -DMAROLVENTA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "fuzz_$target" fuzz_seeds
corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
# A leak is a finding too. LeakSanitizer passes over what outside libraries
# keep to the end (the image library's Photoshop writer drops its table of RLE
# row sizes; the OpenCL driver's compiler), as in the sanitizer tests.
export LSAN_OPTIONS="suppressions=\"$root/tests/support/defaults/leak_suppressions.txt\":print_suppressions=0"
# The runtime's watch on dynamic thread-local blocks misreads some of them
# and can end the leak check itself with a crash (see the tests' defaults).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
"$build/tests/fuzz/fuzz_seeds" "$target" "$corpus"
cd "$findings"
# The fuzzing home keeps settings, log and program cache out of the user's.
export HOME="$build/home" XDG_CONFIG_HOME= XDG_CACHE_HOME=
mkdir -p "$HOME"
fork=()
[ "$jobs" -gt 0 ] && fork=(-fork="$jobs" -ignore_crashes=1)
POCL_KERNEL_CACHE=0 "$build/tests/fuzz/fuzz_$target" \
  -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=4096 "${fork[@]}" "$corpus"
