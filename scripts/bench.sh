#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks in release mode and runs them all: the engine
# beside the Leptonica recipe (time, stages, peak heap), the rulox command beside tiffcp, the
# Python package beside the engine, and rulox-batch beside the command. Extra arguments go to the
# two C++ programs (e.g. --benchmark_filter=form).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRULOX_BUILD_BENCH=ON -DRULOX_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target rulox_bench rulox_cli_bench _rulox rulox
# The engine's benchmarks run nine times each, their repetitions mixed in a random order, and
# the ratios take the medians: on a shared machine the speed drifts from minute to minute, and
# mixing keeps the pages of a ratio under the same conditions. Later arguments override these.
"$build/bench/rulox_bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 "$@"
"$build/bench/rulox_cli_bench" "$@"
PYTHONPATH="$build/python" RULOX_BUILD="$build" /usr/bin/python3 bench/bench_python.py
PYTHONPATH="$build/python" RULOX_BUILD="$build" /usr/bin/python3 bench/bench_batch.py
