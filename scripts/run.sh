#!/usr/bin/env bash
# Installs what the build needs, builds a Release build, cleans the bundled sample page and
# puts it beside the original in out/form-before-after.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRULOX_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target rulox_cli rulox_side_by_side

out=out
mkdir -p "$out"
"$build/cli/rulox" -o "$out/form.clean.tif" samples/form.tif
"$build/samples/rulox_side_by_side" samples/form.tif "$out/form.clean.tif" "$out/form-before-after.png"
echo "$(pwd)/$out"
