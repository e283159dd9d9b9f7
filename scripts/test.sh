#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit, in-process server and end-to-end tests),
# then the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build build/default -j "$jobs"
ctest --preset default -j "$jobs"
cmake --preset sanitize >/dev/null
cmake --build build/sanitize -j "$jobs" --target unit_tests
ctest --preset sanitize -j "$jobs"
