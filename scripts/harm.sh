#!/usr/bin/env bash
# Installs what the build needs, builds the Python package and runs the "no harm" judgement
# (bench/quality/harm.py): pages of many classes drawn at random from many seeds, cleaned by the
# exact engine and by the enhanced mode, the worst page of each class printed; --real judges
# the real pages of ../shared/data/real. Arguments go to the tool (--help lists them), e.g.
#   scripts/harm.sh --classes barcodes,figures --seeds 0-19 --no-ocr
# Another build of the package is judged by running the tool with it first on PYTHONPATH:
#   PYTHONPATH=OTHER/build/release/python python3 bench/quality/harm.py ...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRULOX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target _rulox >/dev/null
PYTHONPATH="$PWD/$build/python" exec /usr/bin/python3 bench/quality/harm.py "$@"
