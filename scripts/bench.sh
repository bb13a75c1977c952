#!/usr/bin/env bash
# Builds and runs the benchmark programs under Wine, each in a fresh prefix of its own, and
# checks each figure against its goal.
usage() {
    cat <<'USAGE'
usage: scripts/bench.sh [helpfix] [wait]      (default: both)
       scripts/bench.sh --help

  helpfix  the contents fix-up over 100 contents files and 5 help files, on code pages 1252 and
           932; its figure, fix-up time / floor, has the goal 1.50 or less, the floor being one
           read and one write of each file plus the same passes' locale comparisons run over the
           texts in memory (the route of before, one rewrite per pass, is timed beside it)
  wait     one full WaitForSetup with an installer engine that lives a few seconds; its figure,
           the caller's processor time / wall time, has the goal below 1%
Exit status: 0 every figure met its goal; 1 a figure missed its goal; 2 usage error; 3 a
benchmark did not run (or the build failed).
USAGE
}
set -uo pipefail
names=()
for a in "$@"; do
    case $a in
        -h|--help) usage; exit 0 ;;
        helpfix|wait) names+=("$a") ;;
        *) echo "bench: unknown argument: $a (usage: scripts/bench.sh --help)" >&2; exit 2 ;;
    esac
done
[ ${#names[@]} -gt 0 ] || names=(helpfix wait)
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
"$top/scripts/build.sh" "$build" >/dev/null || { echo "BUILD FAILED"; exit 3; }
export LMB_WINE_ROOT=$build/wine
missed=0 failed=0

# run LABEL LOCALE [ENV...]: one benchmark run; its output is printed and kept in $output.
run() {
    local label=$1 locale=$2; shift 2
    echo "== $label"
    output=$(env LC_ALL="$locale" "$@" LMB_RUN_NAME="${label// /-}" "$top/tests/wine/wine-run.sh" "$build/bin/${b}_bench.exe" | tr -d '\r')
    local rc=$?
    printf '%s\n' "$output"
    [ $rc -eq 0 ] || { echo "BENCHMARK FAILED: $label (exit $rc)"; failed=1; return 1; }
}
# goal LABEL FIGURE LIMIT UNIT [or-less]: the figure must lie below LIMIT (or at it, with or-less).
goal() {
    local label=$1 figure=$2 limit=$3 unit=$4 at=${5:-} wanted
    if [ -n "$at" ]; then wanted="$limit$unit or less"; else wanted="below $limit$unit"; fi
    if [ -z "$figure" ]; then echo "BENCHMARK FAILED: $label printed no figure"; failed=1; return; fi
    if awk -v f="$figure" -v l="$limit" -v at="$at" 'BEGIN { exit !(f < l || (at != "" && f == l)) }'; then
        echo "goal met: $label $figure$unit (goal $wanted)"
    else
        echo "GOAL MISSED: $label $figure$unit (goal $wanted)"
        missed=1
    fi
}

for b in "${names[@]}"; do
    case $b in
        helpfix)
            run "helpfix_bench" C.UTF-8 &&
                goal "helpfix ratio, code page 1252" "$(sed -n 's/^ratio .* = \([0-9.]*\) .*/\1/p' <<<"$output")" 1.50 "" or-less
            run "helpfix_bench under code page 932" ja_JP.UTF-8 LOCPATH="$build/locale" &&
                goal "helpfix ratio, code page 932" "$(sed -n 's/^ratio .* = \([0-9.]*\) .*/\1/p' <<<"$output")" 1.50 "" or-less
            ;;
        wait)
            run "wait_bench" C.UTF-8 &&
                goal "wait, the caller's processor time / wall time" "$(sed -n 's/^caller.s processor time \/ wall time: \([0-9.]*\)%.*/\1/p' <<<"$output")" 1 %
            ;;
    esac
done
[ $failed -eq 0 ] || exit 3
exit $missed
