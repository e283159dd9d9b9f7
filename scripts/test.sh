#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit, in-process server and end-to-end tests),
# then all of them again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"
jobs=$(nproc)
cmake --preset default >/dev/null
cmake --build build/default -j "$jobs"
ctest --preset default -j "$jobs"
cmake --preset sanitize >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
# The libFuzzer targets (clang), each for a short fixed run over its seed corpus.
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
