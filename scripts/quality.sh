#!/usr/bin/env bash
# Installs what the build needs, builds the quality tool and prints its table: line ink removed,
# text ink kept (overall and within 2 pixels of a rule) and ink added, per drawn page and on
# average, for the exact engine, the enhanced mode and Leptonica's open-and-subtract.
# Arguments go to the tool: --seed N draws other variants of the pages, --save DIR writes every
# page, its layers and every result as PBM files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRULOX_BUILD_TESTS=OFF -DRULOX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target rulox_quality >/dev/null
"$build/bench/quality/rulox_quality" "$@"
