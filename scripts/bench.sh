#!/usr/bin/env bash
# Builds and runs the benchmark programs under Wine, each in a fresh prefix of its own.
#   scripts/bench.sh [helpfix|wait]...      (default: both)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
"$top/scripts/build.sh" "$build" >/dev/null || { echo "BUILD FAILED"; exit 1; }
export LMB_WINE_ROOT=$build/wine
status=0
for name in "${@:-helpfix wait}"; do
    for b in $name; do
        echo "== ${b}_bench"
        LC_ALL=C.UTF-8 LMB_RUN_NAME=${b}-bench "$top/tests/bench/wine-run.sh" "$build/bin/${b}_bench.exe" || status=1
        if [ "$b" = helpfix ]; then
            echo "== ${b}_bench under code page 932"
            LC_ALL=ja_JP.UTF-8 LOCPATH=$build/locale LMB_RUN_NAME=${b}-bench-932 \
                "$top/tests/bench/wine-run.sh" "$build/bin/${b}_bench.exe" || status=1
        fi
    done
done
exit $status
