#!/usr/bin/env bash
# Installs what is missing, builds the DLL and runs it the way a product's setup would.
set -uo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build=$top/build
"$top/scripts/build.sh" "$build" >/dev/null || { echo "BUILD FAILED"; exit 1; }
exec "$top/scripts/demo.sh" "$build"
