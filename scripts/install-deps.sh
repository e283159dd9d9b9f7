#!/usr/bin/env bash
# Installs, from Debian 12's packages, whatever the build and the tests need and is missing.
set -euo pipefail
# tzdata: the zone files that TZ names (a minimal image may lack them). clang-14 and
# libclang-rt-14-dev: libFuzzer and the sanitizers for the fuzz targets. clang-format: the
# formatting check of the tests (clang-format-14).
packages=(g++ cmake ninja-build libboost1.81-dev libboost-context1.81-dev libutf8proc-dev libgtest-dev
          libbenchmark-dev tzdata clang-14 libclang-rt-14-dev clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
