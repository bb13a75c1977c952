#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine.
#   ./run-tests.sh [ctest arguments...]     e.g. ./run-tests.sh -R helpfix
set -uo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build=$top/build

"$top/scripts/build.sh" "$build" || { echo "BUILD FAILED"; exit 1; }
cd "$build" || exit 1
ctest -j"$(nproc)" --output-on-failure "$@"
rc=$?
echo
if [ $rc -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "TESTS FAILED (see the list above)"; fi
exit $rc
