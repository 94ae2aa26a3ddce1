#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (run as root: again
# as a throwaway user who is not root); then the threaded cases under
# ThreadSanitizer and the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer. The first failing stage fails the run; the last
# summary counts the whole suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
# As root, again as a user who is not: a test that needs root fails here.
[ "$(id -u)" -ne 0 ] || bash "$root/scripts/test-as-user.sh"
bash "$root/scripts/tsan.sh"
bash "$root/scripts/asan.sh"
