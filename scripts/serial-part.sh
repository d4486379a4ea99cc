#!/usr/bin/env bash
# Shows how much of a grading runs on one thread: grades a stone under
# `perf sched record`, takes the run intervals of the tool's threads from
# `perf sched timehist`, sweeps them into "how many threads run at once" and
# prints, per stone, the wall and CPU milliseconds of the process, the
# milliseconds with at most one thread running (and each such period of
# more than --min-period ms, with its start from the process's first
# event), those with the calling thread running alone, the same grade's
# wall clock on one thread (also under perf), and the serial fraction as
# Amdahl counts it: the milliseconds with at most one thread running over
# the one-thread wall clock.
#
#   scripts/serial-part.sh [--build DIR] [--threads N] [--runs N]
#                          [--min-period MS] [--no-periods]
#                          STONE ...            (a file, or SHAPE:SUBDIVISION)
#
# Needs perf (`perf sched` records scheduler events: root, or
# kernel.perf_event_paranoid at -1). Each figure is the run with the least
# wall clock of --runs (default 3). Run by hand; the machine is best idle.
set -euo pipefail

build=build
threads=15
runs=3
minPeriod=1
periods=1
stones=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --threads) threads="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --min-period) minPeriod="$2"; shift 2 ;;
        --no-periods) periods=0; shift ;;
        -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "serial-part: unknown option $1" >&2; exit 2 ;;
        *) stones+=("$1"); shift ;;
    esac
done
[[ ${#stones[@]} -gt 0 ]] || stones=(round:1 round:5 round:17)

tool="$build/facetgrade"
[[ -x "$tool" ]] || { echo "serial-part: $tool not found (build first)" >&2; exit 1; }
perf=$(command -v perf || echo /usr/bin/perf)
[[ -x "$perf" ]] || { echo "serial-part: perf not found" >&2; exit 1; }
python=$(command -v python3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sweep: reads `perf sched timehist` lines on standard input and prints
# "wall cpu serial alone" (ms: the process's span, its threads' run time,
# the time with at most one of them running, the time with the calling
# thread running alone) and then "period START LENGTH" lines.
cat > "$work/sweep.py" <<'EOF'
import re, sys
minPeriod = float(sys.argv[1])
pid = sys.argv[2]  # the tool's process (the recording is of the whole system)
line = re.compile(r'^\s*(\d+\.\d+)\s+\[\d+\]\s+(\S+)\[(\d+)(?:/(\d+))?\]\s+\S+\s+\S+\s+(\d+\.\d+)')
intervals = []
for text in sys.stdin:
    m = line.match(text)
    if not m:
        continue
    end, comm, tid, owner, run = m.groups()
    process = owner or tid
    if comm != "facetgrade":
        continue
    if process != pid:
        continue
    end = float(end) * 1000.0
    run = float(run)
    if run > 0:
        intervals.append((end - run, end, tid == pid))
if not intervals:
    sys.exit("serial-part: no run intervals of the tool's threads")
# (time, step, calling thread?), ends before starts at the same time.
events = sorted([(s, 1, c) for s, _, c in intervals] + [(e, -1, c) for _, e, c in intervals])
first, last = events[0][0], events[-1][0]
running, calling, at, serial, alone, start = 0, 0, first, 0.0, 0.0, first
spans = []
for t, step, c in events:
    if running <= 1:
        serial += t - at
        if running == 1 and calling == 1:
            alone += t - at
    at = t
    before = running
    running += step
    if c:
        calling += step
    if before > 1 and running <= 1:
        start = t
    elif before <= 1 and running > 1 and start is not None:
        spans.append((start, t))
        start = None
if start is not None:
    spans.append((start, last))
cpu = sum(e - s for s, e, _ in intervals)
print(f"{last - first:.1f} {cpu:.1f} {serial:.1f} {alone:.1f}")
for s, e in spans:
    if e - s > minPeriod:
        print(f"period {s - first:.1f} {e - s:.1f}")
EOF

# Runs the grade under perf sched $runs times; prints the sweep of the run
# with the least wall clock.
sweep_best() {
    local file="$1" n="$2" best="" bestWall="" out wall
    for ((r = 0; r < runs; ++r)); do
        # (the shell takes the tool's place, keeping its process id)
        "$perf" sched record -q -o "$work/perf.data" -- \
            sh -c 'echo $$ > "$0"; exec "$@"' "$work/pid" "$tool" grade "$file" --threads "$n" \
            > /dev/null 2> "$work/perf.log" || { cat "$work/perf.log" >&2; exit 1; }
        out=$("$perf" sched timehist -i "$work/perf.data" 2> /dev/null |
              "$python" "$work/sweep.py" "$minPeriod" "$(cat "$work/pid")")
        wall=${out%% *}
        if [[ -z "$best" ]] || awk -v a="$wall" -v b="$bestWall" 'BEGIN{exit !(a < b)}'; then
            best="$out"; bestWall="$wall"
        fi
    done
    printf '%s\n' "$best"
}

printf '%-22s %9s %7s %8s %8s %11s %9s %9s %8s\n' stone triangles threads "wall ms" "cpu ms" "0-1 thr ms" "alone ms" "1-thr ms" "serial"
for stone in "${stones[@]}"; do
    if [[ -f "$stone" ]]; then
        file="$stone"
    else
        shape=${stone%%:*}; sub=${stone#*:}
        file="$work/$shape-$sub.stl"
        "$tool" generate "$shape" --subdivide "$sub" -o "$file" > /dev/null 2>&1
    fi
    triangles=$("$tool" trace "$file" --json 2> /dev/null | "$python" -c \
        'import json,sys; d=json.load(sys.stdin); print(d["facetCount"])' 2> /dev/null || echo "?")
    many=$(sweep_best "$file" "$threads")
    one=$(sweep_best "$file" 1)
    read -r wall cpu serial alone <<< "$(head -1 <<< "$many")"
    oneWall=${one%% *}
    fraction=$(awk -v s="$serial" -v w="$oneWall" 'BEGIN{printf "%.1f %%", 100 * s / w}')
    printf '%-22s %9s %7s %8s %8s %11s %9s %9s %8s\n' "$(basename "$stone")" "$triangles" "$threads" \
        "$wall" "$cpu" "$serial" "$alone" "$oneWall" "$fraction"
    if [[ $periods -eq 1 ]]; then
        tail -n +2 <<< "$many" | while read -r _ start length; do
            printf '    %s ms at %s ms\n' "$length" "$start"
        done
    fi
done
