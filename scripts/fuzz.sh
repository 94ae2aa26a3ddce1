#!/usr/bin/env bash
# Builds the network-file loader's libFuzzer target with clang and runs it.
#   scripts/fuzz.sh [SECONDS]   (default 600)
# Findings land in build-fuzz/findings/; the corpus grows in build-fuzz/corpus/.
set -euo pipefail
seconds="${1:-600}"
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" clang libclang-rt-dev
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DMAROLVENTA_FUZZ=ON -DMAROLVENTA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_loader fuzz_loader_seeds
mkdir -p "$build/corpus" "$build/findings"
"$build/tests/fuzz/fuzz_loader_seeds" "$build/corpus"
cd "$build/findings"
ASAN_OPTIONS=detect_leaks=0 POCL_KERNEL_CACHE=0 "$build/tests/fuzz/fuzz_loader" \
  -max_total_time="$seconds" -detect_leaks=0 -max_len=4096 -rss_limit_mb=4096 "$build/corpus"
