#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole suite there; any report fails the run (both
# sanitizers stop the program at the first one, LeakSanitizer reports when it
# ends, with status 23). The options, and LeakSanitizer's suppressions for
# outside libraries (tests/support/defaults/leak_suppressions.txt), come from
# the test programs, which hand them to the programs they start. The tests'
# time limits are scaled up in this tree (MAROLVENTA_TEST_TIME_SCALE).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAROLVENTA_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j "$(nproc)"
cd "$root/build-asan"
ctest --output-on-failure -j "$(nproc)" --timeout 900
