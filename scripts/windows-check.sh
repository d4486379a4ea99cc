#!/usr/bin/env bash
# Cross-builds facetgrade.dll for 64-bit and 32-bit Windows with MinGW-w64,
# checks the DLLs' export tables, and grades reference stones through the DLL
# under Wine with a small C host program, comparing the 88 result bytes with
# the expected ones.
#
#   scripts/windows-check.sh [--no-install]
#
# Steps, for each of win64 (build-win64/) and win32 (build-win32/):
#   1. install (apt-get, as root or with sudo): the MinGW-w64 compilers, wine64
#      and, where i386 packages can be enabled, wine32;  --no-install skips it
#   2. build the DLL (library only; the tests, the tool and the benchmarks are
#      not built) with cmake/toolchains/mingw-w64-*.cmake
#   3. export check: `objdump -p` must list exactly SetStone_n, GetGrade_n,
#      GetErrorCode and GetGradingSystemCode, undecorated (no leading "_", no
#      "@N"); the DLL must not depend on MinGW runtime DLLs (libstdc++, libgcc,
#      libwinpthread), since the runtime is linked in statically
#   4. build tools/windows/host_test.c
#   5. run under Wine (WINEDEBUG=-all, a private prefix in the build directory,
#      no display needed): every stone in STONES below, with mode 0 and host
#      grades 0, compared with "resultHex", "return", "errorCode" and
#      "gradingSystemCode" of tests/data/golden/<stone>.grade.json; plus three
#      calls that exercise the arguments (host grades 3 and 5 echoed at offsets
#      68 and 64, mode 2 giving grading system 300, a missing file giving 400)
#
# Outcome of a comparison:
#   MATCH    the 88 bytes are identical
#   DIFFER   some bytes differ but every published value agrees: the four
#            deductions to 2 decimals, every integer field and grade, the
#            return value and both codes.  The differing fields are listed
#            with the size of the difference; this is reported, not failed.
#   FAIL     a published value differs.  The script fails.
#
# Exit status: 0 when both DLLs built with the right exports and no comparison
# FAILed; 1 otherwise.  When Wine cannot run programs of a bitness on this
# machine (not installed, or no 32-bit Wine), that bitness's run step is
# skipped with a message and does not fail the script; the export check still
# counts.
set -uo pipefail

cd "$(dirname "$0")/.."
ROOT=$(pwd)

STONES=(round-55-33-41.stl princess-110.stl)
EXPORTS=(GetErrorCode GetGrade_n GetGradingSystemCode SetStone_n)
WINE_TIMEOUT=300  # seconds for one Wine run (one grading takes a few seconds)

INSTALL=1
for arg in "$@"; do
  case "$arg" in
    --no-install) INSTALL=0 ;;
    -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows-check: unknown argument $arg" >&2; exit 2 ;;
  esac
done

SUMMARY=()
FAILED=0
note() { SUMMARY+=("$*"); echo "== $*"; }
fail() { FAILED=1; note "FAIL: $*"; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# ---- 1. install ---------------------------------------------------------------
if [ "$INSTALL" -eq 1 ]; then
  echo "== installing the cross compilers and Wine"
  packages=(cmake ninja-build python3
            gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64
            gcc-mingw-w64-i686 g++-mingw-w64-i686 wine64)
  missing=()
  for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    { $SUDO apt-get update -q && $SUDO apt-get install -y -q "${missing[@]}"; } ||
      echo "windows-check: apt-get could not install ${missing[*]}" >&2
  fi
  # 32-bit Wine needs the i386 architecture.  If that does not work out, the
  # 32-bit run step is skipped below.
  if ! installed wine32:i386; then
    added_i386=0
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $SUDO dpkg --add-architecture i386 && added_i386=1
    fi
    if { $SUDO apt-get update -q && $SUDO apt-get install -y -q wine32:i386; }; then
      note "wine32 installed"
    else
      echo "windows-check: wine32 could not be installed; 32-bit runs will be skipped" >&2
      if [ "$added_i386" -eq 1 ] && [ -z "$(dpkg-query -W -f='${Package}:${Architecture}\n' 2>/dev/null | grep ':i386$')" ]; then
        $SUDO dpkg --remove-architecture i386 || true
      fi
    fi
  fi
fi

command -v python3 >/dev/null || { echo "windows-check: python3 is needed" >&2; exit 1; }
GENERATOR=()
command -v ninja >/dev/null && GENERATOR=(-G Ninja)

# ---- helpers ------------------------------------------------------------------
# Names in the DLL's export name table, one a line.
export_names() {
  "$1" -p "$2" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
    inside && /^[[:space:]]*$/ { inside = 0 }
    inside && /\[[[:space:]]*[0-9]+\]/ { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }'
}

# The Wine loader that runs programs of the given bitness, or nothing.
wine_for() {
  if [ "$1" = 64 ]; then
    if [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64
    elif command -v wine64 >/dev/null; then command -v wine64
    elif command -v wine >/dev/null; then command -v wine
    fi
  else
    if [ -x /usr/lib/wine/wine ]; then echo /usr/lib/wine/wine
    elif command -v wine >/dev/null; then command -v wine
    fi
  fi
}

# compare_result OUTPUT GOLDEN_JSON: prints the comparison and exits 0 (MATCH),
# 1 (DIFFER, published values agree) or 2 (FAIL).
compare_result() {
  python3 - "$1" "$2" <<'PY'
import json, math, struct, sys

out_path, golden_path = sys.argv[1], sys.argv[2]
FIELDS = [  # name, struct code, offset
    ("midBandDeduction", "d", 0), ("dispersionDeduction", "d", 8),
    ("lostRayDeduction", "d", 16), ("highBandDeduction", "d", 24),
    ("crownAngleFlag", "i", 32), ("reserved", "i", 36),
    ("pavilionTableGrade", "d", 40), ("weightRatioGrade", "d", 48),
    ("girdleGrade", "i", 56), ("culetGrade", "i", 60),
    ("hostGrade2", "i", 64), ("hostGrade1", "i", 68),
    ("lightGrade", "i", 72), ("proportionGrade", "i", 76),
    ("hostGradeMax", "i", 80), ("overallGrade", "i", 84),
]

def decode(hexText):
    raw = bytes.fromhex(hexText)
    assert len(raw) == 88, "the result record is %d bytes, not 88" % len(raw)
    return {n: struct.unpack_from("<" + c, raw, o)[0] for n, c, o in FIELDS}

def ulps(a, b):
    ia = struct.unpack("<q", struct.pack("<d", a))[0]
    ib = struct.unpack("<q", struct.pack("<d", b))[0]
    if ia < 0: ia = -(1 << 63) - ia
    if ib < 0: ib = -(1 << 63) - ib
    return abs(ia - ib)

got = {}
for line in open(out_path, encoding="utf-8", errors="replace"):
    line = line.strip()
    if "=" in line and line.split("=", 1)[0] in ("return", "errorCode", "gradingSystemCode", "resultHex"):
        key, value = line.split("=", 1)
        got[key] = value
golden = json.load(open(golden_path))

if "resultHex" not in got or len(got["resultHex"]) != 176:
    print("   FAIL: the host program printed no 88-byte result")
    sys.exit(2)

published_differs = False
for key, want in (("return", "true" if golden["return"] else "false"),
                  ("errorCode", str(golden["errorCode"])),
                  ("gradingSystemCode", str(golden["gradingSystemCode"]))):
    if got.get(key) != want:
        print("   %s: got %s, expected %s" % (key, got.get(key), want))
        published_differs = True

if got["resultHex"] == golden["resultHex"]:
    if published_differs:
        sys.exit(2)
    print("   all 88 bytes match")
    sys.exit(0)

g, w = decode(got["resultHex"]), decode(golden["resultHex"])
for name, code, offset in FIELDS:
    a, b = g[name], w[name]
    if struct.pack("<" + code, a) == struct.pack("<" + code, b):
        continue
    if code == "d":
        two = lambda x: "nan" if math.isnan(x) else "%.2f" % x
        agree = two(a) == two(b)
        print("   %-20s @%2d: got %r, expected %r, difference %.3g (%d ulp); 2-decimal values %s (%s vs %s)"
              % (name, offset, a, b, a - b, ulps(a, b), "agree" if agree else "DIFFER", two(a), two(b)))
    else:
        agree = False
        print("   %-20s @%2d: got %d, expected %d, difference %d" % (name, offset, a, b, a - b))
    published_differs = published_differs or not agree
sys.exit(2 if published_differs else 1)
PY
}

# check_fields OUTPUT key=value...: the named fields of the host program's
# output must have the given values.
check_fields() {
  local out=$1; shift
  local ok=0 kv key want have
  for kv in "$@"; do
    key=${kv%%=*}; want=${kv#*=}
    have=$(tr -d '\r' <"$out" | grep -m1 "^$key=" | cut -d= -f2 | cut -d' ' -f1)
    if [ "$have" != "$want" ]; then echo "   $key: got '$have', expected '$want'"; ok=1; fi
  done
  return $ok
}

# ---- 2. to 5., per bitness ------------------------------------------------------
for bits in 64 32; do
  if [ "$bits" = 64 ]; then triple=x86_64-w64-mingw32; toolchain=mingw-w64-x86_64.cmake
  else triple=i686-w64-mingw32; toolchain=mingw-w64-i686.cmake; fi
  build=$ROOT/build-win$bits
  logs=$build/windows-check
  mkdir -p "$logs"
  echo
  echo "==================== win$bits ===================="

  # 2. the DLL
  echo "== building facetgrade.dll (win$bits), log: $logs/build.log"
  if ! { cmake -S "$ROOT" -B "$build" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$toolchain" \
           -DFACETGRADE_BUILD_TESTS=OFF -DFACETGRADE_BUILD_CLI=OFF -DFACETGRADE_BUILD_BENCH=OFF &&
         cmake --build "$build" --target facetgrade -j"$(nproc)"; } >"$logs/build.log" 2>&1; then
    tail -30 "$logs/build.log"
    fail "win$bits: the DLL did not build (see $logs/build.log)"
    continue
  fi
  dll=""
  for name in facetgrade.dll libfacetgrade.dll; do
    [ -f "$build/$name" ] && { dll=$build/$name; break; }
  done
  if [ -z "$dll" ]; then fail "win$bits: the build made no facetgrade.dll"; continue; fi
  note "win$bits: built $(basename "$dll") ($(stat -c %s "$dll") bytes)"

  # 3. exports and dependencies
  mapfile -t names < <(export_names "$triple-objdump" "$dll" | sort)
  want=$(printf '%s\n' "${EXPORTS[@]}" | sort)
  have=$(printf '%s\n' "${names[@]}")
  if [ "$have" = "$want" ]; then
    note "win$bits: exports OK: ${names[*]}"
  else
    fail "win$bits: exports are [${names[*]}], expected exactly [${EXPORTS[*]}]"
  fi
  deps=$("$triple-objdump" -p "$dll" | awk '/DLL Name:/ { print $3 }' | sort -u | tr '\n' ' ')
  if echo "$deps" | grep -qiE 'libstdc|libgcc|libwinpthread'; then
    fail "win$bits: the DLL needs MinGW runtime DLLs: $deps"
  else
    note "win$bits: the DLL imports only $deps"
  fi

  # 4. the host program
  host=$build/host_test.exe
  if ! "$triple-gcc" -std=c11 -O2 -Wall -Wextra -ffp-contract=off -I "$ROOT/include" \
       "$ROOT/tools/windows/host_test.c" -o "$host" >"$logs/host.log" 2>&1; then
    cat "$logs/host.log"
    fail "win$bits: host_test.exe did not build"
    continue
  fi

  # 5. the runs.  The DLL is staged as facetgrade.dll beside the host program
  # and the stones, so that every path the program sees is relative.
  run=$build/windows-run
  rm -rf "$run"; mkdir -p "$run"
  cp "$dll" "$run/facetgrade.dll"; cp "$host" "$run/"
  for s in "${STONES[@]}"; do cp "$ROOT/tests/data/golden/$s" "$run/"; done

  wine=$(wine_for "$bits")
  if [ -z "$wine" ]; then
    note "win$bits: SKIPPED the runs: Wine is not installed"
    continue
  fi
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX=$build/wine-prefix
  if [ "$bits" = 32 ] && [ -x /usr/lib/wine/wine ]; then export WINEARCH=win32; else export WINEARCH=win64; fi
  if [ -d "$WINEPREFIX" ] && ! grep -qs "#arch=$WINEARCH" "$WINEPREFIX/system.reg"; then rm -rf "$WINEPREFIX"; fi
  # Probe: without arguments the host program prints its usage and exits 2.
  (cd "$run" && timeout "$WINE_TIMEOUT" "$wine" ./host_test.exe) >"$logs/probe.log" 2>&1
  probe=$?
  if [ "$probe" -ne 2 ] || ! grep -q '^usage: host_test' "$logs/probe.log"; then
    tail -5 "$logs/probe.log" | sed 's/^/   /'
    note "win$bits: SKIPPED the runs: Wine cannot run $bits-bit programs here ($wine exited $probe)"
    continue
  fi

  for s in "${STONES[@]}"; do
    out=$logs/$s.out
    (cd "$run" && timeout "$WINE_TIMEOUT" "$wine" ./host_test.exe "$s" 0 0 0) >"$out" 2>"$logs/$s.err"
    echo "== win$bits $s (exit $?, output: $out)"
    compare_result "$out" "$ROOT/tests/data/golden/$s.grade.json"
    case $? in
      0) note "win$bits $s: MATCH (88 bytes identical)" ;;
      1) note "win$bits $s: DIFFER (bytes differ, published values agree)" ;;
      *) fail "win$bits $s: published result differs from the expected one" ;;
    esac
  done

  # Arguments and codes through the __cdecl interface.
  s=${STONES[0]}
  golden_overall=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["result"]["overallGrade"])' \
                   "$ROOT/tests/data/golden/$s.grade.json")
  out=$logs/hostgrades.out
  (cd "$run" && timeout "$WINE_TIMEOUT" "$wine" ./host_test.exe "$s" 0 3 5) >"$out" 2>&1
  overall=$(( golden_overall > 4 ? golden_overall : 4 ))
  if check_fields "$out" return=true hostGrade1=3 hostGrade2=5 hostGradeMax=5 overallGrade=$overall; then
    note "win$bits: host grades 3 and 5 come back at offsets 68 and 64"
  else fail "win$bits: host grades 3 and 5 are not returned as they should be ($out)"; fi
  out=$logs/mode2.out
  (cd "$run" && timeout "$WINE_TIMEOUT" "$wine" ./host_test.exe "$s" 2 0 0) >"$out" 2>&1
  if check_fields "$out" return=true errorCode=0 gradingSystemCode=300; then
    note "win$bits: mode 2 gives grading system 300"
  else fail "win$bits: mode 2 does not give grading system 300 ($out)"; fi
  out=$logs/missing.out
  (cd "$run" && timeout "$WINE_TIMEOUT" "$wine" ./host_test.exe no-such-stone.stl 0 0 0) >"$out" 2>&1
  if check_fields "$out" return=false errorCode=400 errorCodeAfterGetGrade=0 gradingSystemCode=0; then
    note "win$bits: a missing file gives error 400"
  else fail "win$bits: a missing file does not give error 400 ($out)"; fi

  "${wine%/*}/wineserver" -k >/dev/null 2>&1 || wineserver -k >/dev/null 2>&1 || true
done

echo
echo "==================== summary ===================="
printf '%s\n' "${SUMMARY[@]}"
if [ "$FAILED" -ne 0 ]; then echo "windows-check: FAILED"; exit 1; fi
echo "windows-check: OK"
