#!/usr/bin/env bash
# Makes the Debian package rulox_VERSION_ARCH.deb: installs what the build needs, builds a
# Release build for the prefix /usr (no tests, no benchmarks) and packs it with CPack; prints
# the path of the package.
#   scripts/package.sh [--no-deps] [BUILD]
# BUILD is build/package by default. --no-deps installs nothing (the test suite's own use).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
deps=1
if [ "${1:-}" = --no-deps ]; then
  deps=0
  shift
fi
build=${1:-$src/build/package}
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ "$deps" -eq 1 ]; then
  bash "$src/scripts/deps.sh"
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DRULOX_SANITIZE=OFF -DRULOX_BUILD_TESTS=OFF -DRULOX_BUILD_BENCH=OFF -DRULOX_BUILD_DEMO=ON \
  -DRULOX_BUILD_PYTHON=ON "${launcher[@]}" >&2
cmake --build "$build" -j "$(nproc)" >&2
rm -f "$build"/rulox_*.deb
(cd "$build" && cpack -G DEB >&2)
# The path alone on the standard output: the build's messages went to the standard error.
ls "$build"/rulox_*.deb
