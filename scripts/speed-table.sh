#!/usr/bin/env bash
# Prints the README's speed table: for each generated stone, its triangles,
# the shape it is recognised as, the views graded, the wall clock of
# `facetgrade grade` on the reference path and on 1, 2, 4, 8 and 15 threads
# (best of --runs, milliseconds, process start included), and the facet
# search's cost per query over Intel Embree's (facetgrade_replay, the
# face-up view; only when the build found Embree).
#
#   scripts/speed-table.sh [--build DIR] [--runs N] [--threads "1 2 4 8 15"]
#                          [--reference-below TRIANGLES] [--no-replay]
#                          [SHAPE:SUBDIVISION ...]
#
# The machine this runs on is best left idle: on a shared machine, compare
# the thread columns with a spin loop run at the same moment.
set -euo pipefail

build=build
runs=3
threads="1 2 4 8 15"
referenceBelow=20000
replay=1
stones=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --threads) threads="$2"; shift 2 ;;
        --reference-below) referenceBelow="$2"; shift 2 ;;
        --no-replay) replay=0; shift ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "speed-table: unknown option $1" >&2; exit 2 ;;
        *) stones+=("$1"); shift ;;
    esac
done
if [[ ${#stones[@]} -eq 0 ]]; then
    stones=(princess:1 emerald:1 round:1 round:5 princess:12 emerald:9 round:17)
fi

tool="$build/facetgrade"
replayTool="$build/bench/facetgrade_replay"
[[ -x "$tool" ]] || { echo "speed-table: $tool not found (build first)" >&2; exit 1; }
python=$(command -v python3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall clock of $runs runs of the command, in whole milliseconds.
best_ms() {
    local best="" t0 t1 ms
    for ((r = 0; r < runs; ++r)); do
        t0=$(date +%s%N)
        "$@" > /dev/null 2>&1
        t1=$(date +%s%N)
        ms=$(((t1 - t0) / 1000000))
        if [[ -z "$best" || $ms -lt $best ]]; then best=$ms; fi
    done
    echo "$best"
}

header="| stone | triangles | recognised shape | views | reference"
rule="|---|---|---|---|---"
for t in $threads; do header+=" | $t thread$([[ $t == 1 ]] || echo s)"; rule+="|---"; done
header+=" | index ÷ Embree |"
rule+="|---|"
echo "$header"
echo "$rule"

for stone in "${stones[@]}"; do
    shape=${stone%%:*}
    sub=${stone##*:}
    mesh="$work/$shape-$sub.stl"
    "$tool" generate "$shape" --subdivide "$sub" -o "$mesh" 2> /dev/null
    read -r triangles code views < <("$tool" trace "$mesh" 2> /dev/null | "$python" -c '
import json, sys
d = json.load(sys.stdin)
print(d["facetCount"], d["description"]["shapeCode"], len(d["views"]))')
    name="$shape"
    [[ $sub == 1 ]] || name+=", subdivided $sub"
    row="| $name | $triangles | $code | $views"
    if [[ $triangles -lt $referenceBelow ]]; then
        row+=" | $(best_ms "$tool" grade "$mesh" --reference)"
    else
        row+=" | —"
    fi
    for t in $threads; do row+=" | $(best_ms "$tool" grade "$mesh" --threads "$t")"; done
    ratio="—"
    if [[ $replay == 1 && -x "$replayTool" ]]; then
        ratio=$("$replayTool" --rounds 3 --no-scan "$stone" 2> /dev/null |
            awk '/view 0/ { for (i = 1; i <= NF; ++i) if ($i ~ /x$/) { sub(/x$/, "", $i); print $i; exit } }')
        ratio=${ratio:-—}
    fi
    echo "$row | $ratio |"
done
