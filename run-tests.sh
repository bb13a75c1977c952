#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine.
#   ./run-tests.sh [ctest arguments...]     e.g. ./run-tests.sh -R helpfix
#
# Without arguments every test runs but the shared-machine runs (CTest label "machine": the
# whole list of tests one after another in one prefix, about two minutes each); with
# LMB_MACHINE_RUNS=1 (as CI runs it, .ci/run) they run too, beside the rest. With arguments,
# CTest picks the tests, e.g. ./run-tests.sh -L machine.
set -uo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build=$top/build

"$top/scripts/build.sh" "$build" || { echo "BUILD FAILED"; exit 1; }
cd "$build" || exit 1
selection=()
[ $# -eq 0 ] && [ "${LMB_MACHINE_RUNS:-0}" != 1 ] && selection=(-LE machine)
ctest -j"$(nproc)" --output-on-failure "${selection[@]}" "$@"
rc=$?
echo
if [ $rc -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "TESTS FAILED (see the list above)"; fi
exit $rc
