#!/usr/bin/env bash
# The lifecycle run: installs what is missing, builds the DLL, lmbhost and the stand-ins, and runs one
# whole product lifecycle (setup, then removal) through the DLL's exports in a fresh Wine prefix.
usage() {
    cat <<'USAGE'
usage: ./run-demo.sh
       ./run-demo.sh --help

Installs what is missing, builds into build/ (the whole log in build/build.log, its progress
here) and runs one product lifecycle, setup then removal, through the DLL's exports under Wine,
each step with its call, its result and what it changed.
Exit status: 0 every step as expected; 1 a step gave another result or the build failed; 2 usage
error.
USAGE
}
set -uo pipefail
case ${1:-} in
    '') ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run-demo: unknown argument: $1 (usage: ./run-demo.sh --help)" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "run-demo: unknown argument: $2 (usage: ./run-demo.sh --help)" >&2; exit 2; }
top=$(cd "$(dirname "$0")" && pwd)
build=$top/build
mkdir -p "$build"
echo "Building into $build (the first run also installs the tools it needs)..."
# The log keeps every line; the terminal gets the tool installation, the configuration and the
# build's progress in tenths.
"$top/scripts/build.sh" "$build" 2>&1 | tee "$build/build.log" | awk '
    /^(Installing|Configuring)/ { print "  " $0; fflush() }
    match($0, /^\[[0-9]+\/[0-9]+\]/) {
        split(substr($0, 2, RLENGTH - 2), step, "/")
        tenth = int(10 * step[1] / step[2])
        if (tenth > shown) { shown = tenth; printf "  built %d of %d steps\n", step[1], step[2]; fflush() }
    }'
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
    tail -n 40 "$build/build.log"
    echo "BUILD FAILED (whole log: $build/build.log)"
    exit 1
fi
LMB_RUN_NAME=demo exec "$top/scripts/demo.sh" "$build"
