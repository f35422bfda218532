#!/usr/bin/env bash
# Installs the build tree BUILD into a scratch prefix and runs every installed program from
# there on the bundled sample page, as a user would: the build tree hides missing files, entry
# points and a package that imports only beside its build. Each check that fails says which.
#   installed_programs.sh BUILD DEMO    (DEMO: 1 when the build has RuloxDemo, else 0)
set -euo pipefail
build=$1
demo=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
sample="$src/samples/form.tif"

fail() {
    echo "installed programs: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
package=$(find "$prefix" -path '*/rulox/__init__.py' -printf '%h\n' | head -n 1)
[ -n "$package" ] || fail "no rulox package under the prefix"
# Python finds the package of the prefix and nothing of the build tree.
python_env=(env -u PYTHONPATH "PYTHONPATH=$(dirname "$package")" PYTHONNOUSERSITE=1)

# rulox on the sample page.
"$prefix/bin/rulox" -q -o "$work/form.clean.tif" "$sample" || fail "rulox failed on the sample"
[ -s "$work/form.clean.tif" ] || fail "rulox wrote no output"

# The package with /usr/bin/python3, from the prefix alone.
found=$("${python_env[@]}" /usr/bin/python3 -c 'import rulox; print(rulox.__file__)') ||
    fail "/usr/bin/python3 cannot import the installed rulox package"
[ "$found" = "$package/__init__.py" ] || fail "rulox imported from $found, not from the prefix"

# rulox-batch on a local cluster of two workers, to completion (a hang is cut short, so that
# the worker processes it left do not hold the test open).
mkdir -p "$work/in/sub"
cp "$sample" "$work/in/a.tif"
cp "$sample" "$work/in/sub/b.tif"
"${python_env[@]}" timeout -k 10 200 "$prefix/bin/rulox-batch" --workers 2 "$work/in" \
    -o "$work/out" || fail "rulox-batch failed"
for output in a.clean.tif sub/b.clean.tif; do
    cmp -s "$work/out/$output" "$work/form.clean.tif" ||
        fail "rulox-batch's $output is not the rulox command's output"
done
[ "$(wc -l <"$work/out/manifest.jsonl")" -eq 2 ] || fail "rulox-batch's manifest is not 2 lines"

# RuloxDemo opens the page, draws it and quits, without a display.
if [ "$demo" = 1 ]; then
    QT_QPA_PLATFORM=offscreen timeout -k 10 60 "$prefix/bin/RuloxDemo" --check "$sample" ||
        fail "RuloxDemo --check failed to open the sample"
    if QT_QPA_PLATFORM=offscreen timeout -k 10 60 "$prefix/bin/RuloxDemo" --check \
        "$work/none.tif" 2>/dev/null; then
        fail "RuloxDemo --check opened a file that does not exist"
    fi
else
    echo "RuloxDemo is not built: not checked"
fi

# OCRmyPDF with the installed plugin, on the upper part of the sample as a one-page PDF.
"${python_env[@]}" /usr/bin/python3 - "$sample" "$work/form.pdf" <<'EOF' || fail "no PDF made"
import sys
from PIL import Image

page = Image.open(sys.argv[1])
page.crop((0, 0, page.width, page.height // 4)).save(sys.argv[2], resolution=300)
EOF
"${python_env[@]}" timeout -k 10 200 /usr/bin/python3 -m ocrmypdf --plugin rulox.ocrmypdf_plugin \
    -q -l eng --optimize 0 --jobs 1 --sidecar "$work/form.txt" "$work/form.pdf" \
    "$work/form.ocr.pdf" || fail "ocrmypdf with the installed plugin failed"
grep -qi 'sample form' "$work/form.txt" ||
    fail "ocrmypdf with the installed plugin did not read the form's title"
echo "installed programs passed"
