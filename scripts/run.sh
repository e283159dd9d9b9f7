#!/usr/bin/env bash
# Builds the service and runs it with its defaults in the current directory (HOST, PORT and
# VOSTREND_MODE from the environment, if set). Standard output carries the service's lines only:
# what installing and building print goes to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build/default" --target vostrend_api >&2
exec "$root/build/default/service/vostrend_api"
