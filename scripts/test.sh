#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit, in-process server and end-to-end tests),
# then all of them again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"
# Formatting first: any difference from .clang-format fails the run, naming file and line.
# Tracked files deleted from the work tree are skipped.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t listed < <(git ls-files '*.cpp' '*.hpp')
else
  mapfile -t listed < <(find base http web service bench tests -type f \
                          \( -name '*.cpp' -o -name '*.hpp' \) | sort)
fi
cxx_files=()
for f in "${listed[@]}"; do
  if [[ -f $f ]]; then cxx_files+=("$f"); fi
done
if ((${#cxx_files[@]})); then clang-format-14 --dry-run --Werror "${cxx_files[@]}"; fi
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
