#!/usr/bin/env bash
# Installs the build tree BUILD into a scratch prefix and runs the installed programs from there
# on the bundled sample page, as a user would: the build tree hides missing files and entry
# points.
#   installed_programs.sh BUILD
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

mkdir -p "$work/in/sub"
cp "$src/samples/form.tif" "$work/in/a.tif"
cp "$src/samples/form.tif" "$work/in/sub/b.tif"

# rulox-batch on a local cluster of two workers, to completion (a hang is cut short, so that
# the worker processes it left do not hold the test open).
timeout -k 10 200 "$prefix/bin/rulox-batch" --workers 2 "$work/in" -o "$work/out"
test -s "$work/out/a.clean.tif"
test -s "$work/out/sub/b.clean.tif"
test "$(wc -l <"$work/out/manifest.jsonl")" -eq 2
echo "installed programs passed"
