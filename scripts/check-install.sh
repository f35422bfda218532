#!/usr/bin/env bash
# Builds and installs the engine and the image kit into a scratch prefix, then builds a caller
# of the engine outside the tree twice, with pkg-config and with find_package(Rulox), and a
# caller of the kit with find_package(Rulox), and runs them.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DRULOX_BUILD_TESTS=OFF \
  -DRULOX_BUILD_DEMO=OFF -DRULOX_BUILD_BENCH=OFF -DRULOX_BUILD_PYTHON=OFF \
  -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
cmake --install "$work/build" >/dev/null

prefix="$work/prefix"
libdir=$(find "$prefix" -name 'librulox.so*' -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
export LD_LIBRARY_PATH="$libdir"

cc "$src/tests/install/app.c" $(pkg-config --cflags --libs rulox) -o "$work/caller-pc"
"$work/caller-pc"

cmake -S "$src/tests/install" -B "$work/caller" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/caller" >/dev/null
"$work/caller/caller"
"$work/caller/kit_caller"

# Only the functions of rulox.h are exported.
exports=$(nm -D --defined-only "$libdir/librulox.so" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
expected="RX_Done RX_GetRemoveLinesImage RX_GetRemovedLines RX_Init RX_Run RX_RunWithOptions TV_DestroyRemoveLinesImage "
if [ "$exports" != "$expected" ]; then
  echo "unexpected exports: $exports"
  exit 1
fi
echo "install check passed"
