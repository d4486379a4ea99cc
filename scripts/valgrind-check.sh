#!/usr/bin/env bash
# Runs one whole grading of a round stone and of a step-cut stone (five
# views) through the command-line tool under valgrind's memcheck: any invalid
# access, use of uninitialised memory or definite leak fails the check, and
# the report must be the same as without valgrind.
#
#   scripts/valgrind-check.sh [PATH_TO_CLI] [STONE...]
#
# The tool defaults to build/facetgrade (FACETGRADE_CLI overrides it), the
# stones to tests/data/golden/round-55-33-41.stl and emerald-140.stl.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${1:-${FACETGRADE_CLI:-$root/build/facetgrade}}"
shift $(( $# > 0 ? 1 : 0 ))
stones=("$@")
[ ${#stones[@]} -gt 0 ] || stones=("$root/tests/data/golden/round-55-33-41.stl" "$root/tests/data/golden/emerald-140.stl")
command -v valgrind >/dev/null || { echo "valgrind-check.sh: valgrind is needed (apt-get install valgrind)" >&2; exit 2; }
[ -x "$cli" ] || { echo "valgrind-check.sh: no tool at $cli (build it first)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for stone in "${stones[@]}"; do
  name="$(basename "$stone")"
  "$cli" grade "$stone" --json > "$work/$name.plain.json" 2>/dev/null
  start=$SECONDS
  if valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
       --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
       --track-origins=yes --log-file="$work/$name.valgrind.log" \
       "$cli" grade "$stone" --json > "$work/$name.json" 2>/dev/null; then
    result="clean"
  else
    result="FAILED (exit $?)"
    status=1
  fi
  if ! cmp -s "$work/$name.json" "$work/$name.plain.json"; then
    result="$result, report differs from the run without valgrind"
    status=1
  fi
  errors=$(grep -E 'ERROR SUMMARY' "$work/$name.valgrind.log" | tail -1 | sed 's/^==[0-9]*== //')
  leaks=$(grep -E 'definitely lost|indirectly lost|in use at exit' "$work/$name.valgrind.log" | sed 's/^==[0-9]*== *//' | paste -sd ';' -)
  printf '%-22s %s in %d s: %s %s\n' "$name" "$result" $(( SECONDS - start )) "$errors" "${leaks:-}"
  if [ "$status" -ne 0 ]; then
    cp "$work/$name.valgrind.log" "${TMPDIR:-/tmp}/valgrind-$name.log"
    echo "  log kept in ${TMPDIR:-/tmp}/valgrind-$name.log"
  fi
done
exit "$status"
