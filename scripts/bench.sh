#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks in release mode and runs them all: the engine
# beside the Leptonica recipe (time, stages, peak heap) and the rulox command beside tiffcp.
# Extra arguments go to both programs (e.g. --benchmark_filter=form).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRULOX_BUILD_BENCH=ON -DRULOX_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target rulox_bench rulox_cli_bench
"$build/bench/rulox_bench" "$@"
"$build/bench/rulox_cli_bench" "$@"
