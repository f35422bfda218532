#!/usr/bin/env bash
# Builds the engine as Rulox.dll for 32-bit and 64-bit Windows with the mingw-w64 cross
# compilers, and checks both DLLs.
#
#   scripts/windows-build.sh OUTDIR
#
# Leaves OUTDIR/win32/Rulox.dll and OUTDIR/win64/Rulox.dll, each with its import library
# Rulox.lib, and OUTDIR/include/rulox/rulox.h. Checks, failing on the first that does not hold:
#   - each DLL exports exactly what engine/rulox.def lists, by undecorated name at its ordinal;
#   - the 32-bit functions are stdcall: decorated NAME@BYTES in the import library and in the
#     DLL's own symbols, and every return pops BYTES of arguments;
#   - each DLL imports only the system's DLLs (no mingw runtime DLL);
#   - a caller built against each import library imports the functions by their plain names;
#   - under Wine, a 64-bit Windows program loads the 64-bit DLL, binds it by ordinal and gets
#     byte for byte what the Linux build makes of a ruled page, with direction bits 1, 2 and 3;
#     and the 64-bit caller built against the import library cleans a page.
# The Linux results come from the directory RULOX_WINDOWS_REFERENCE when set (the test suite
# writes it with windows_reference), otherwise from a Linux build made here.
#
# Needs mingw-w64 and wine64 (`scripts/deps.sh mingw-w64 wine64` installs them); installs
# nothing itself. Exits 0 when every check passes, 1 when one fails, and 77 when the cross
# tools are missing.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
build="$out/build"
mkdir -p "$build"

fail() {
  echo "windows-build: FAILED: $*" >&2
  exit 1
}

# Runs a command with its output in a log, shown only when it fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "$* (log: $log)"
  fi
}

# ---- Tools -----------------------------------------------------------------------------------

cross_tools=(i686-w64-mingw32-g++ i686-w64-mingw32-objdump i686-w64-mingw32-nm
  x86_64-w64-mingw32-g++ x86_64-w64-mingw32-gcc x86_64-w64-mingw32-objdump)
find_wine() {
  wine=$(command -v wine64 || true)
  [ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || return 1
  wineserver=$(command -v wineserver64 || command -v wineserver || true)
  [ -n "$wineserver" ] || { [ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64; }
}
for t in "${cross_tools[@]}"; do
  command -v "$t" >/dev/null || {
    echo "windows-build: SKIPPED: $t is missing (scripts/deps.sh mingw-w64 wine64 installs it)" >&2
    exit 77
  }
done
find_wine || {
  echo "windows-build: SKIPPED: wine64 is missing (scripts/deps.sh mingw-w64 wine64 installs it)" >&2
  exit 77
}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# ---- The DLLs --------------------------------------------------------------------------------

# The cross compilers' prefix for each output folder; the toolchain files take its first part.
declare -A triple=([win32]=i686-w64-mingw32 [win64]=x86_64-w64-mingw32)

for arch in win32 win64; do
  echo "windows-build: building $arch/Rulox.dll"
  quietly "$build/$arch.log" cmake -S "$src" -B "$build/$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-${triple[$arch]%%-*}.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DRULOX_BUILD_TOOLS=OFF -DRULOX_BUILD_TESTS=OFF "${launcher[@]}"
  quietly "$build/$arch.log" cmake --build "$build/$arch" --target rulox -j "$(nproc)"
  mkdir -p "$out/$arch"
  cp "$build/$arch/engine/Rulox.dll" "$build/$arch/engine/Rulox.lib" "$out/$arch/"
done
mkdir -p "$out/include/rulox"
cp "$src/engine/rulox.h" "$out/include/rulox/"

# ---- Export tables ---------------------------------------------------------------------------

# The table the DLLs must have, from rulox.def: "ORDINAL NAME" lines in ordinal order.
expected=$(awk '
  /^[ \t]*(;|$)/ { next }
  toupper($1) == "EXPORTS" { exports = 1; next }
  !exports { next }
  NF == 2 && $1 ~ /^[A-Za-z_][A-Za-z0-9_]*$/ && $2 ~ /^@[0-9]+$/ { print substr($2, 2), $1; next }
  { print "unreadable line in rulox.def: " $0 > "/dev/stderr"; bad = 1 }
  END { exit bad }' "$src/engine/rulox.def" | sort -n) || fail "engine/rulox.def cannot be read"
[ -z "$(cut -d' ' -f1 <<<"$expected" | uniq -d)" ] || fail "rulox.def gives an ordinal twice"
[ -z "$(cut -d' ' -f2 <<<"$expected" | sort | uniq -d)" ] || fail "rulox.def gives a name twice"
for entry in "1 RX_Init" "2 RX_Done" "3 RX_Run" "5 RX_GetRemoveLinesImage" \
  "6 TV_DestroyRemoveLinesImage"; do
  grep -qx "$entry" <<<"$expected" || fail "rulox.def lacks ordinal $entry"
done
! grep -q '^4 ' <<<"$expected" || fail "rulox.def assigns ordinal 4, which stays unassigned"

# The export table as objdump reads it: "ORDINAL NAME" for every name, and "ORDINAL -" for an
# entry point without a name; forwarders are reported as "ORDINAL forwarder".
read_exports() {
  awk '
    /^Export Address Table -- Ordinal Base/ { base = $NF; eat = 1; next }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    /^[ \t]*$/ { eat = 0; names = 0; next }
    eat && /Forwarder RVA/ { match($0, /\+base\[ *[0-9]+\]/); print substr($0, RSTART + 6, RLENGTH - 7) + 0, "forwarder"; next }
    eat && /Export RVA/ { match($0, /\+base\[ *[0-9]+\]/); ordinals[substr($0, RSTART + 6, RLENGTH - 7) + 0] = 1; next }
    names { gsub(/[][]/, " "); named[$1 + base] = $2; next }
    END {
      for (o in ordinals) print o, (o in named ? named[o] : "-")
      for (o in named) if (!(o in ordinals)) print o, named[o] " (no entry point)"
    }' | sort -n
}

declare -A rva
for arch in win32 win64; do
  objdump=${triple[$arch]}-objdump
  dll="$out/$arch/Rulox.dll"
  headers=$("$objdump" -p "$dll") || fail "$objdump cannot read $dll"
  exports=$(read_exports <<<"$headers")
  echo "windows-build: export table of $arch/Rulox.dll (ordinal name):"
  sed 's/^/    /' <<<"$exports"
  [ "$exports" = "$expected" ] || {
    diff <(echo "$expected") <(echo "$exports") >&2 || true
    fail "$arch/Rulox.dll does not export exactly what rulox.def lists (< expected, > found)"
  }

  imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers")
  echo "windows-build: $arch/Rulox.dll imports:" $imports
  while read -r name; do
    shopt -s nocasematch
    [[ $name =~ ^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$ ]] ||
      fail "$arch/Rulox.dll imports $name, which Windows does not ship"
    shopt -u nocasematch
  done <<<"$imports"

  if [ $arch = win32 ]; then
    base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$headers")
    while read -r ordinal r; do
      rva[$ordinal]=$r
    done < <(awk '/^Export Address Table -- Ordinal Base/ { eat = 1; next } /^[ \t]*$/ { eat = 0 }
      eat { match($0, /\+base\[ *[0-9]+\]/); print substr($0, RSTART + 6, RLENGTH - 7) + 0, $(NF - 2) }' <<<"$headers")
  fi
done

# ---- Calling convention of the 32-bit DLL ----------------------------------------------------

dll="$out/win32/Rulox.dll"
lib_symbols=$(i686-w64-mingw32-nm "$out/win32/Rulox.lib")
dll_symbols=$(i686-w64-mingw32-nm --defined-only "$dll")
code=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$dll")
echo "windows-build: stdcall entry points of win32/Rulox.dll (import library symbol, DLL symbol):"
while read -r ordinal name; do
  decorated=$(awk -v n="_$name" '$2 == "T" && index($3, n "@") == 1 && substr($3, length(n) + 2) ~ /^[0-9]+$/ { print substr($3, 2) }' <<<"$lib_symbols")
  [ -n "$decorated" ] || fail "the 32-bit import library has no stdcall symbol for $name"
  grep -q " I __imp__$decorated\$" <<<"$lib_symbols" || fail "Rulox.lib has no __imp__$decorated"
  address=$(awk -v s="_$decorated" '$3 == s && ($2 == "T" || $2 == "t") { print $1 }' <<<"$dll_symbols")
  [ -n "$address" ] || fail "win32/Rulox.dll has no function _$decorated"
  [ $((16#$address)) -eq $((16#$base + 16#${rva[$ordinal]})) ] ||
    fail "ordinal $ordinal of win32/Rulox.dll is not the function _$decorated"
  bytes=${decorated##*@}
  # Every return of the function removes its arguments: ret $BYTES (a plain ret for none).
  rets=$(awk -v f="<_$decorated>:" '$2 == f { inside = 1; next } / <.*>:$/ { inside = 0 }
    inside && $2 == "ret" { print ($3 == "" ? "$0x0" : $3) }' <<<"$code" | sort -u)
  [ -z "$rets" ] || [ "$rets" = "\$0x$(printf '%x' "$bytes")" ] ||
    fail "_$decorated returns with $(echo $rets), not ret \$$bytes"
  echo "    $ordinal $name: $decorated, _$decorated at 0x$address, ret ${rets:-(tail call only)}"
done <<<"$expected"

# ---- Callers built against the import libraries ---------------------------------------------

# tests/install/app.c calls every function of rulox.h.
for arch in win32 win64; do
  caller="$build/caller-$arch.exe"
  quietly "$build/caller-$arch.log" "${triple[$arch]}-gcc" -std=c11 -O2 -Wall -Wextra -Werror -static \
    -I"$out/include" "$src/tests/install/app.c" -L"$out/$arch" -lRulox -o "$caller"
  bound=$("${triple[$arch]}-objdump" -p "$caller" | awk '/DLL Name:/ { dll = $3; next } /^[ \t]*$/ { dll = "" }
    dll == "Rulox.dll" && $1 ~ /^[0-9a-f]+$/ { print $3 }' | sort | tr '\n' ' ')
  echo "windows-build: a caller linked with $arch/Rulox.lib imports from Rulox.dll: $bound"
  [ "$bound" = "$(cut -d' ' -f2 <<<"$expected" | sort | tr '\n' ' ')" ] ||
    fail "a caller linked with $arch/Rulox.lib does not import every function by name"
done
cp "$out/win64/Rulox.dll" "$build/"

# ---- The 64-bit DLL at work under Wine -------------------------------------------------------

reference=${RULOX_WINDOWS_REFERENCE:-}
if [ -z "$reference" ]; then
  echo "windows-build: building the Linux reference"
  quietly "$build/linux.log" cmake -S "$src" -B "$build/linux" -DCMAKE_BUILD_TYPE=Release \
    -DRULOX_BUILD_TOOLS=OFF -DRULOX_BUILD_TESTS=ON -DRULOX_BUILD_BENCH=OFF "${launcher[@]}"
  quietly "$build/linux.log" cmake --build "$build/linux" --target windows_reference -j "$(nproc)"
  reference="$build/reference"
  "$build/linux/tests/windows/windows_reference" "$reference" || fail "windows_reference failed"
fi
[ -f "$reference/page.dib" ] || fail "no reference page in $reference"

echo "windows-build: building the Windows check program"
check="$build/dll_check.exe"
quietly "$build/dll_check.log" x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror -static \
  -I"$src/engine" "$src/tests/windows/dll_check.c" -o "$check"

# Wine's own drive Z: is the root of this file system.
windows_path() {
  local p=${1//\//\\}
  echo "Z:$p"
}

# A scratch Wine prefix (several hundred megabytes), removed afterwards; no display is needed.
export WINEPREFIX="$build/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
trap '"$wineserver" -k >/dev/null 2>&1; "$wineserver" -w >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
echo "windows-build: starting Wine in $WINEPREFIX"
quietly "$build/wineboot.log" timeout 600 "$wine" wineboot --init

table=()
while read -r ordinal name; do
  table+=("$name=$ordinal")
done <<<"$expected"
echo "windows-build: running the 64-bit check under Wine"
timeout 300 "$wine" "$(windows_path "$check")" "$(windows_path "$out/win64/Rulox.dll")" \
  "$(windows_path "$reference")" "${table[@]}" || fail "the Windows check of win64/Rulox.dll"
timeout 300 "$wine" "$(windows_path "$build/caller-win64.exe")" ||
  fail "the caller linked with win64/Rulox.lib"
echo "windows-build: all checks passed; DLLs in $out/win32 and $out/win64"
