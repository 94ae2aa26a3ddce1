#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (run as root: again
# as a throwaway user who is not root); then the threaded cases under
# ThreadSanitizer and the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer. The first failing stage fails the run; the last
# summary counts the whole suite. Each stage's time is printed after it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# stage NAME COMMAND...: runs the command and prints how long it took.
stage() {
  local name="$1" started=$SECONDS
  shift
  "$@"
  echo "--- stage $name: $((SECONDS - started)) s"
}
suite() { (cd "$root/build" && ctest --output-on-failure -j "$(nproc)" --timeout 300); }

stage install "$root/scripts/install-deps.sh"
stage build "$root/scripts/build.sh"
stage suite suite
# As root, again as a user who is not: a test that needs root fails here.
[ "$(id -u)" -ne 0 ] || stage suite-as-user bash "$root/scripts/test-as-user.sh"
stage tsan bash "$root/scripts/tsan.sh"
stage asan bash "$root/scripts/asan.sh"
