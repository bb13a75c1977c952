#!/usr/bin/env bash
# The main job: installs what is missing, builds the DLL, lmbhost and the stand-ins, and runs one
# whole product lifecycle (setup, then removal) through the DLL's exports in a fresh Wine prefix.
set -uo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build=$top/build
mkdir -p "$build"
echo "Building into $build (the first run also installs the tools it needs)..."
if ! "$top/scripts/build.sh" "$build" > "$build/build.log" 2>&1; then
    tail -n 40 "$build/build.log"
    echo "BUILD FAILED (whole log: $build/build.log)"
    exit 1
fi
LMB_RUN_NAME=demo exec "$top/scripts/demo.sh" "$build"
