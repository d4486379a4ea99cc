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
# Beside it, the same inside the grading call alone (`facetgrade::
# gradeStoneFile`, from its entry to its return, without the process's start,
# the command line, the report and the exit): the milliseconds with at most
# one thread running between the two ("call 0-1"), the call's span on one
# thread ("call 1-thr") and their ratio ("call serial"). The two ends are
# probe events of the kernel (`perf probe` on the tool's symbol, taken away
# again at the end), recorded with the scheduler's; the tool itself reads no
# clock and prints nothing more. Without the symbol or the probes those
# columns show "-".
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
        -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
# The probes at the grading call's entry and return, in a group of this run's
# own (taken away on exit).
group="serialpart$$"
probes=0
events=()
cleanup() {
    if [[ $probes -eq 1 ]]; then "$perf" probe -q -d "$group:*" > /dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
call=$(nm "$tool" 2> /dev/null | awk '$2 ~ /^[tT]$/ && $3 ~ /^_ZN10facetgrade14gradeStoneFile/ && $3 !~ /\./ {print $3}' | head -1 || true)
if [[ -n "$call" ]] &&
   "$perf" probe -q -x "$tool" --no-demangle -a "$group:enter=$call" > /dev/null 2>&1 &&
   "$perf" probe -q -x "$tool" --no-demangle -a "$group:leave=$call%return" > /dev/null 2>&1; then
    probes=1
    events=(-e "$group:*")
else
    "$perf" probe -q -d "$group:*" > /dev/null 2>&1 || true
    echo "serial-part: no probes on the grading call; its columns show -" >&2
fi

# The sweep: reads `perf sched timehist` lines on standard input and prints
# "wall cpu serial alone callSerial callSpan" (ms: the process's span, its
# threads' run time, the time with at most one of them running, the time
# with the calling thread running alone, the time with at most one running
# between the grading call's entry and return, and that call's span; the
# last two "-" without them: arguments 3 and 4, seconds as perf prints
# them) and then "period START LENGTH" lines.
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
# The same count inside the grading call: the intervals cut to its span
# (the threads that run then, whatever ran before).
callSerial, callSpan = "-", "-"
if len(sys.argv) > 4 and sys.argv[3] != "-" and sys.argv[4] != "-":
    enter, leave = float(sys.argv[3]) * 1000.0, float(sys.argv[4]) * 1000.0
    cut = [(max(s, enter), min(e, leave)) for s, e, _ in intervals if e > enter and s < leave]
    steps = sorted([(s, 1) for s, _ in cut] + [(e, -1) for _, e in cut] + [(enter, 0), (leave, 0)])
    running, at, inCall = 0, enter, 0.0
    for t, step in steps:
        if running <= 1:
            inCall += t - at
        at = t
        running += step
    callSerial, callSpan = f"{inCall:.1f}", f"{leave - enter:.1f}"
print(f"{last - first:.1f} {cpu:.1f} {serial:.1f} {alone:.1f} {callSerial} {callSpan}")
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
        "$perf" sched record -q -o "$work/perf.data" ${events[@]+"${events[@]}"} -- \
            sh -c 'echo $$ > "$0"; exec "$@"' "$work/pid" "$tool" grade "$file" --threads "$n" \
            > /dev/null 2> "$work/perf.log" || { cat "$work/perf.log" >&2; exit 1; }
        pid=$(cat "$work/pid")
        enter=- leave=-
        if [[ $probes -eq 1 ]]; then
            # "TID TIME: GROUP:EVENT:" lines of the tool's process
            read -r enter leave <<< "$("$perf" script -i "$work/perf.data" -F pid,time,event 2> /dev/null |
                awk -v pid="$pid" -v g="$group" '$1 == pid && $3 == g ":enter:" && e == "" {e = $2}
                    $1 == pid && $3 == g ":leave__return:" {l = $2}
                    END {sub(":", "", e); sub(":", "", l); print (e == "" ? "-" : e), (l == "" ? "-" : l)}')"
        fi
        out=$("$perf" sched timehist -i "$work/perf.data" 2> /dev/null |
              "$python" "$work/sweep.py" "$minPeriod" "$pid" "$enter" "$leave")
        wall=${out%% *}
        if [[ -z "$best" ]] || awk -v a="$wall" -v b="$bestWall" 'BEGIN{exit !(a < b)}'; then
            best="$out"; bestWall="$wall"
        fi
    done
    printf '%s\n' "$best"
}

printf '%-22s %9s %7s %8s %8s %11s %9s %9s %8s %11s %12s %11s\n' stone triangles threads "wall ms" "cpu ms" "0-1 thr ms" \
    "alone ms" "1-thr ms" "serial" "call 0-1 ms" "call 1-thr ms" "call serial"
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
    read -r wall cpu serial alone callSerial _ <<< "$(head -1 <<< "$many")"
    read -r oneWall _ _ _ _ oneCall <<< "$(head -1 <<< "$one")"
    fraction=$(awk -v s="$serial" -v w="$oneWall" 'BEGIN{printf "%.1f %%", 100 * s / w}')
    callFraction=-
    if [[ "$callSerial" != - && "$oneCall" != - ]]; then
        callFraction=$(awk -v s="$callSerial" -v w="$oneCall" 'BEGIN{printf "%.1f %%", 100 * s / w}')
    fi
    printf '%-22s %9s %7s %8s %8s %11s %9s %9s %8s %11s %12s %11s\n' "$(basename "$stone")" "$triangles" "$threads" \
        "$wall" "$cpu" "$serial" "$alone" "$oneWall" "$fraction" "$callSerial" "$oneCall" "$callFraction"
    if [[ $periods -eq 1 ]]; then
        tail -n +2 <<< "$many" | while read -r _ start length; do
            printf '    %s ms at %s ms\n' "$length" "$start"
        done
    fi
done
