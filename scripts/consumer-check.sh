#!/usr/bin/env bash
# Checks that an installed facetgrade can be used from another CMake project:
# builds the project, installs it to a temporary prefix, builds
# examples/consumer against that prefix and grades a reference stone with it.
#
#   scripts/consumer-check.sh [BUILD_DIR]
#
# BUILD_DIR: an existing build directory to build and install from (default: a
# fresh one in the temporary directory).  Everything else is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/facetgrade-consumer.XXXXXX")"
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
jobs="$(nproc 2>/dev/null || echo 4)"

fail() { echo "consumer-check: $*" >&2; exit 1; }

build="${1:-}"
if [ -z "$build" ]; then
  build="$work/build"
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DFACETGRADE_BUILD_TESTS=OFF -DFACETGRADE_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$jobs" >/dev/null
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in include/facetgrade/facetgrade.h include/facetgrade/grader.hpp include/facetgrade/types.hpp; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
config="$(find "$prefix" -name facetgradeConfig.cmake | head -n 1)"
[ -n "$config" ] || fail "no facetgradeConfig.cmake in the installation"
[ -n "$(find "$prefix" -name 'libfacetgrade.so*' -o -name 'libfacetgrade*.dylib' -o -name 'facetgrade.dll' | head -n 1)" ] ||
  fail "the shared library was not installed"

cmake -S "$root/examples/consumer" -B "$work/consumer" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null

stone="$root/tests/data/golden/round-55-33-41.stl"
set +e
out="$("$work/consumer/grade_stone" "$stone")"
status=$?
set -e
echo "$out"
[ "$status" -eq 0 ] || fail "grade_stone exited with $status"
grep -qx 'return true' <<<"$out" || fail "SetStone_n did not return true"
grep -qx 'errorCode 0' <<<"$out" || fail "GetErrorCode is not 0"
grep -qx 'gradingSystemCode 100' <<<"$out" || fail "GetGradingSystemCode is not 100"
grep -qx 'overallGrade 1' <<<"$out" || fail "overallGrade is not the reference value 1"

# A missing file fails as a load failure.
set +e
out="$("$work/consumer/grade_stone" "$work/missing.stl")"
status=$?
set -e
[ "$status" -eq 1 ] || fail "grade_stone on a missing file exited with $status"
grep -qx 'errorCode 400' <<<"$out" || fail "a missing file did not give error 400"

# The installed tool starts without its drawing module and finds it in
# lib/facetgrade/ when a command draws.
if [ -x "$prefix/bin/facetgrade" ] && [ "$(uname -s)" = Linux ]; then
  module="$(find "$prefix" -name facetgrade-drawing.so | head -n 1)"
  [ -n "$module" ] || fail "the tool's drawing module was not installed"
  "$prefix/bin/facetgrade" grade "$stone" --png-dir "$work/views" --legend >/dev/null ||
    fail "the installed tool could not draw a legend"
  [ -s "$work/views/view0-face-up.png" ] || fail "the installed tool wrote no picture"
  ! LD_TRACE_LOADED_OBJECTS=1 "$prefix/bin/facetgrade" | grep -q libcairo ||
    fail "the installed tool loads Cairo at start"
fi

echo "consumer-check: ok (installed to a temporary prefix, consumer built and run)"
