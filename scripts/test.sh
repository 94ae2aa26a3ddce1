#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the threaded
# cases under ThreadSanitizer and the whole suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer. The first failing stage fails the run; the
# last summary counts the whole suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
bash "$root/scripts/tsan.sh"
bash "$root/scripts/asan.sh"
