#!/usr/bin/env bash
# Configures and builds the project into build/: every target, or only those
# named with --target (other arguments go to cmake when it configures).
#   scripts/build.sh [--target NAME]... [CMAKE_ARGUMENTS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
targets=()
configure=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ] && [ $# -ge 2 ]; then
    targets+=(--target "$2")
    shift 2
  else
    configure+=("$1")
    shift
  fi
done
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
cmake --build "$root/build" -j "$(nproc)" "${targets[@]}"
