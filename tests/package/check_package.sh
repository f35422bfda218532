#!/usr/bin/env bash
# Makes the Debian package with scripts/package.sh in BUILD and checks it without installing it:
# its name, control fields and contents (dpkg-deb), lintian, that apt can resolve its
# dependencies (apt-get --simulate), and the programs, libraries and Python package of its
# extracted tree, run from there. COMMAND is the suite's own rulox: the packaged one must clean
# the sample page to the same bytes.
#   check_package.sh BUILD VERSION COMMAND
set -euo pipefail
build=$1
version=$2
command=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
unset PYTHONPATH

deb=$(bash "$src/scripts/package.sh" --no-deps "$build" | tail -n 1)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$(basename "$deb")" = "rulox_${version}_${arch}.deb" ] || fail "the package is named $deb"
echo "$deb: $(du -k "$deb" | cut -f1) KiB"

# Control fields. A field's package names, without their versions, one a line.
names() { dpkg-deb -f "$deb" "$1" | tr ',|' '\n\n' | sed -E 's/^ *//; s/[ (].*//'; }
for field in Package:rulox "Version:$version" "Architecture:$arch" Section:graphics; do
  [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "${field%%:*} is not ${field#*:}"
done
for p in libc6 libstdc++6 libtiff6 libpng16-16 libjpeg62-turbo libqt6widgets6 libqt6printsupport6 \
  python3 python3-numpy python3-pil; do
  names Depends | grep -qx "$p" || fail "Depends lacks $p: $(dpkg-deb -f "$deb" Depends)"
done
for p in ocrmypdf python3-distributed; do
  names Recommends | grep -qx "$p" || fail "Recommends lacks $p"
done
# The extension is built for one minor version of the interpreter: the package says which.
py=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
dpkg-deb -f "$deb" Depends | grep -qF "python3 (>= $py~)" || fail "Depends does not bind python3 $py"

# Contents: everything under /usr, the files each front end needs, no compiled Python.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's,^\./,/,; s,/$,,' | grep -v '^/$' >"$work/contents"
if grep -v '^/usr' "$work/contents"; then fail "files outside /usr"; fi
if grep -E '\.py[co]$|__pycache__' "$work/contents"; then fail "compiled Python in the package"; fi
lib=/usr/lib/$multiarch
site=/usr/lib/python3/dist-packages/rulox
for f in /usr/bin/rulox /usr/bin/rulox-batch /usr/bin/RuloxDemo \
  /usr/share/applications/ruloxdemo.desktop /usr/share/icons/hicolor/32x32/apps/ruloxdemo.png \
  $lib/librulox.so $lib/librulox.so.0 $lib/libimagekit.so.0 $lib/libglobalmem.so.0 \
  /usr/include/rulox/rulox.h /usr/include/rulox/imagekit.h /usr/include/rulox/kit_error.h \
  $lib/pkgconfig/rulox.pc $lib/cmake/Rulox/RuloxConfig.cmake $lib/cmake/Rulox/RuloxTargets.cmake \
  $site/__init__.py $site/_version.py $site/batch.py $site/ocrmypdf_plugin.py $site/py.typed \
  /usr/share/doc/rulox/copyright /usr/share/doc/rulox/changelog.gz; do
  grep -qx "$f" "$work/contents" || fail "the package lacks $f"
done
grep -qE "^$site/_rulox\.cpython-.*\.so$" "$work/contents" || fail "the package lacks the extension"
# Removal cleans the compiled files an import may have written beside the modules.
dpkg-deb -e "$deb" "$work/control"
grep -q '^[[:space:]]*py3clean -p rulox$' "$work/control/prerm" || fail "prerm does not run py3clean"

# Lintian: warnings are accepted, errors are not.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || {
  cat "$work/lintian"
  fail "lintian finds errors"
}
cat "$work/lintian"

# apt can install it here: every dependency resolves (a simulation installs nothing).
apt-get install --simulate "$deb" >"$work/apt" 2>&1 || { cat "$work/apt"; fail "apt-get cannot install it"; }
grep -q "^Inst rulox " "$work/apt" || fail "apt-get would not install rulox"

# The extracted tree: each program and library run from there.
root=$work/root
dpkg-deb -x "$deb" "$root"
export LD_LIBRARY_PATH=$root$lib
"$root/usr/bin/rulox" --version | grep -qF "$version" || fail "rulox --version does not say $version"
"$root/usr/bin/rulox" -o "$work/form.deb.tif" "$src/samples/form.tif"
"$command" -o "$work/form.suite.tif" "$src/samples/form.tif"
cmp "$work/form.deb.tif" "$work/form.suite.tif" || fail "the packaged rulox cleans the sample otherwise"
if ldd "$root/usr/bin/RuloxDemo" | grep 'not found'; then
  fail "RuloxDemo misses libraries"
fi
QT_QPA_PLATFORM=offscreen "$root/usr/bin/RuloxDemo" --check "$src/samples/form.tif" ||
  fail "the packaged RuloxDemo cannot open the sample"

# The Python package, imported by Debian's interpreter from the package's dist-packages alone,
# cleans the sample as the command does; rulox-batch finds it beside itself.
PYTHONPATH=$root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - \
  "$root" "$version" "$src/samples/form.tif" "$work/form.py.tif" <<'PY'
import sys
root, version, page, out = sys.argv[1:]
import rulox
import rulox.ocrmypdf_plugin
assert rulox.__file__.startswith(root), rulox.__file__
assert rulox.__version__ == version, rulox.__version__
rulox.clean_file(page, out)
PY
cmp "$work/form.py.tif" "$work/form.suite.tif" || fail "the packaged Python package cleans the sample otherwise"
PYTHONDONTWRITEBYTECODE=1 "$root/usr/bin/rulox-batch" --help >/dev/null

# The desktop entry is valid and names the packaged program and icon, a 32 x 32 PNG.
entry=$root/usr/share/applications/ruloxdemo.desktop
desktop-file-validate "$entry"
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$root/usr/bin/$program" ] || fail "the desktop entry runs $program, not in the package"
/usr/bin/python3 - "$root/usr/share/icons/hicolor/32x32/apps/$icon.png" <<'PY'
import sys
from PIL import Image
with Image.open(sys.argv[1]) as icon:
    assert icon.format == "PNG" and icon.size == (32, 32), (icon.format, icon.size)
    assert icon.convert("RGBA").getextrema()[3][1] == 255, "the icon is blank"
PY

# The headers, pkg-config and CMake files build callers that run against the packaged libraries.
cc "$src/tests/install/app.c" $(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_PATH=$root$lib/pkgconfig \
  pkg-config --cflags --libs rulox) -o "$work/caller-pc"
"$work/caller-pc"
cmake -S "$src/tests/install" -B "$work/caller" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/caller" >/dev/null
"$work/caller/caller"
"$work/caller/kit_caller"
echo "package check passed"
