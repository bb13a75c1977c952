#!/usr/bin/env bash
# Installs what is missing, then configures (once) and builds everything into build/.
#   scripts/build.sh [BUILD_DIR [cmake --build arguments...]]   e.g. --target lmbinst
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
[ $# -gt 0 ] && shift

"$top/scripts/ensure-tools.sh"
if [ ! -f "$build/build.ninja" ]; then
    echo "Configuring $build (once; GoogleTest and the toolchain are looked at)..."
    cmake -S "$top" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i686-mingw.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" "$@"
