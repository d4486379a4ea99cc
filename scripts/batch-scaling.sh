#!/usr/bin/env bash
# How `facetgrade batch` and `facetgrade sweep` scale with --jobs, measured
# against a spin loop run at the same moment (the machine may be shared).
#
#   scripts/batch-scaling.sh [BUILD_DIR] [--jobs "1 2 4 8 15"] [--rounds R]
#
# BUILD_DIR holds the built tool (default: build).  The lot: 60 stones written
# by `facetgrade generate`, ten shapes at six sizes, a third of them with
# every triangle split in four (--subdivide 2), so that small and large
# stones alternate in the sorted list.  The sweep: a 6 x 10 crown x pavilion
# grid of rounds (60 cells).
#
# For every job count N, R rounds (default 3) of: a spin loop of N threads
# (fixed work per thread), batch over the lot with --jobs N, sweep with
# --jobs N, the spin loop again.  The best round of each is kept.  Printed per
# N: stones per second, the rate over the one-job rate, that over N (the
# efficiency), the spin loop's rate over its one-thread rate, and the
# efficiency over the spin loop's (how much of what the machine gave at that
# moment the tool turned into stones).  Every output is compared with the
# one-job output byte for byte; a difference fails the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
jobsList="1 2 4 8 15"
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobsList="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "batch-scaling: unknown option $1" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
tool="$build/facetgrade"
[ -x "$tool" ] || { echo "batch-scaling: no tool at $tool" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/facetgrade-scaling.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# ---- the lot ---------------------------------------------------------------------------
mkdir -p "$work/lot"
i=0
for shape in round oval princess emerald asscher radiant cushion marquise pear heart; do
  for size in 4.5 5 5.5 6 6.5 7; do
    i=$((i + 1))
    subdivide=1
    [ $((i % 3)) -eq 0 ] && subdivide=2
    "$tool" generate "$shape" --size "$size" --subdivide "$subdivide" \
      -o "$work/lot/$(printf '%02d' "$i")-$shape-$size.stl" 2>/dev/null
  done
done

# ---- the spin loop ----------------------------------------------------------------------
cat >"$work/spin.c" <<'EOF'
#include <pthread.h>
#include <stdlib.h>
static void* spin(void* arg) {
    volatile unsigned long x = 0;
    for (unsigned long i = 0; i < 400000000UL; ++i) x += i ^ (x >> 3);
    (void)arg;
    return 0;
}
int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 1;
    pthread_t t[4096];
    for (int k = 0; k < n; ++k) pthread_create(&t[k], 0, spin, 0);
    for (int k = 0; k < n; ++k) pthread_join(t[k], 0);
    return 0;
}
EOF
cc -O1 -pthread "$work/spin.c" -o "$work/spin"

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'; }
timeRun() {  # prints the seconds the command takes
  local s e
  s=$(now); "$@" >/dev/null 2>&1 || true; e=$(now)
  seconds "$s" "$e"
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

sweepArgs=(sweep round --crown 32:34.5:0.5 --pavilion 40:41.8:0.2)
"$tool" batch "$work/lot" --jobs 1 -o "$work/batch-1.csv" 2>/dev/null || true
"$tool" "${sweepArgs[@]}" --jobs 1 -o "$work/sweep-1.csv" 2>/dev/null || true
stones=$(ls "$work/lot" | wc -l)
cells=$(($(wc -l <"$work/sweep-1.csv") - 1))
triangles=$(for f in "$work"/lot/*.stl; do echo $((($(stat -c %s "$f") - 84) / 50)); done | sort -n | sed -n '1p;$p' | paste -sd-)

declare -A batchT sweepT spinT
failed=0
for n in $jobsList; do
  for r in $(seq "$rounds"); do
    a=$(timeRun "$work/spin" "$n")
    b=$(timeRun "$tool" batch "$work/lot" --jobs "$n" -o "$work/batch-$n.csv")
    c=$(timeRun "$tool" "${sweepArgs[@]}" --jobs "$n" -o "$work/sweep-$n.csv")
    d=$(timeRun "$work/spin" "$n")
    spinT[$n]=$(min "${spinT[$n]:-}" "$(awk -v a="$a" -v d="$d" 'BEGIN { print (a + d) / 2 }')")
    batchT[$n]=$(min "${batchT[$n]:-}" "$b")
    sweepT[$n]=$(min "${sweepT[$n]:-}" "$c")
  done
  cmp -s "$work/batch-1.csv" "$work/batch-$n.csv" || { echo "batch --jobs $n: the rows differ" >&2; failed=1; }
  cmp -s "$work/sweep-1.csv" "$work/sweep-$n.csv" || { echo "sweep --jobs $n: the rows differ" >&2; failed=1; }
done

echo "lot: $stones stones ($triangles triangles); sweep: $cells cells; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
first=${jobsList%% *}
for what in batch sweep; do
  echo
  echo "| $what --jobs | stones/s | x one job | / N | spin loop, x one thread | / spin loop |"
  echo "|---|---|---|---|---|---|"
  for n in $jobsList; do
    if [ "$what" = batch ]; then t=${batchT[$n]}; t1=${batchT[$first]}; count=$stones
    else t=${sweepT[$n]}; t1=${sweepT[$first]}; count=$cells; fi
    awk -v n="$n" -v t="$t" -v t1="$t1" -v c="$count" -v s="${spinT[$n]}" -v s1="${spinT[$first]}" 'BEGIN {
      rate = c / t; speedup = t1 / t; spin = n * s1 / s
      printf "| %d | %.1f | %.2f | %.2f | %.2f | %.2f |\n", n, rate, speedup, speedup / n, spin, speedup / spin
    }'
  done
done
[ "$failed" -eq 0 ] && echo && echo "every output identical to the one-job output"
exit "$failed"
