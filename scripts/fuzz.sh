#!/usr/bin/env bash
# Fuzzes one target with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer:
#
#     scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is one of the programs of tests/fuzz (load, handle, engine_raw, engine_page, context, options, roundtrip).
# Builds with clang in build/fuzz, starts from the saved corpus tests/fuzz/corpus/TARGET and
# keeps the new inputs it finds in build/fuzz/corpus/TARGET, so a later run goes on from
# there. An input that fails is saved in build/fuzz/findings/TARGET/ and ends the run with
# status 1; replay it with `build/fuzz/tests/fuzz/fuzz_TARGET FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if [ ! -d "tests/fuzz/corpus/$target" ]; then
  echo "$0: no fuzz target '$target' (see tests/fuzz/corpus/)" >&2
  exit 2
fi

bash scripts/deps.sh clang libclang-rt-14-dev

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRULOX_SANITIZE=ON -DRULOX_FUZZ=ON >/dev/null
cmake --build "$build" --target "fuzz_$target" -j "$(nproc)"

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus" "tests/fuzz/corpus/$target"
