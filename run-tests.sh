#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine.
usage() {
    cat <<'USAGE'
usage: ./run-tests.sh [ctest options...]
       ./run-tests.sh --help

Installs what is missing, builds into build/ and runs the tests under Wine, in parallel, ending
with ALL TESTS PASSED or TESTS FAILED. The options are CTest's, passed on:
  -R REGEX, -E REGEX   only the tests whose names match, or all but those
  -L REGEX, -LE REGEX  by label
  -j N                 how many at once (default: three per processor)
  -V, -VV, -N          verbose, more verbose, list the tests without running them
  --repeat MODE:N, --timeout SECONDS, --stop-on-failure, --rerun-failed, --output-on-failure
A selection that matches no test fails: no test run is not a pass.
Without a selection (-R, -E, -L, -LE, --rerun-failed; -j and the like choose no tests) every test
runs but the one-machine runs (label machine: every test one after another in one prefix, about
four minutes each); LMB_MACHINE_RUNS=1 adds them, as CI does (.ci/run).
Exit status: 0 all tests passed; 1 a test or the build failed; 2 usage error.
USAGE
}
set -uo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build=$top/build

# The arguments are checked before anything is built: a typo fails at once.
args=("$@")
i=0
while [ $i -lt ${#args[@]} ]; do
    a=${args[$i]}
    case $a in
        -h|--help) usage; exit 0 ;;
        -R|-E|-L|-LE|-j|--parallel|--repeat|--timeout|--tests-regex|--exclude-regex|--label-regex|--label-exclude)
            [ $((i + 1)) -lt ${#args[@]} ] || { echo "run-tests: $a needs a value (usage: ./run-tests.sh --help)" >&2; exit 2; }
            i=$((i + 2)); continue ;;
        -j[0-9]*|-V|-VV|-N|--verbose|--extra-verbose|--show-only|--stop-on-failure|--rerun-failed|--output-on-failure|--progress|-Q|--quiet)
            ;;
        *) echo "run-tests: unknown argument: $a (usage: ./run-tests.sh --help)" >&2; exit 2 ;;
    esac
    i=$((i + 1))
done

"$top/scripts/build.sh" "$build" || { echo "BUILD FAILED"; exit 1; }
cd "$build" || exit 1
selection=()
# Without a selection of its own (-j or -V alone choose no tests), every test but the one-machine
# runs; LMB_MACHINE_RUNS=1 adds them.
selects=0
for a in "${args[@]}"; do
    case $a in
        -R|-E|-L|-LE|--tests-regex|--exclude-regex|--label-regex|--label-exclude|--rerun-failed) selects=1 ;;
    esac
done
[ $selects = 0 ] && [ "${LMB_MACHINE_RUNS:-0}" != 1 ] && selection=(-LE machine)
# Most runs spend their time waiting (the tests' grace waits, the other processes they start), so
# three run per processor unless -j says otherwise.
# Every run's whole output goes into junit.xml too, for the count of the cases below.
junit=$build/Testing/junit.xml
rm -f "$junit"
ctest -j"$(($(nproc) * 3))" --output-on-failure --no-tests=error --output-junit "$junit" \
    --test-output-size-passed 100000000 --test-output-size-failed 100000000 "${selection[@]}" "$@"
rc=$?
echo
# The cases that ran, from each GoogleTest program's own summary ("N tests from M test suites
# ran.", "[  SKIPPED ] K tests, listed below:"), and the runs where some skipped. A run that ran
# no case, or skipped every case, has failed already (the runs' FAIL_REGULAR_EXPRESSION).
if [ -f "$junit" ]; then
    awk '
        /<testcase name="/ { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); ran = -1; skipped = 0 }
        /^\[==========\] [0-9]+ tests? from .* ran\./ { ran = $2 }
        /^\[  SKIPPED \] [0-9]+ tests?, listed below:/ { skipped = $4 }
        /<\/testcase>/ && ran >= 0 {
            runs++; cases += ran; skips += skipped
            if (skipped > 0) list = list sprintf("  %s: %d of %d skipped\n", name, skipped, ran)
        }
        END {
            if (runs == 0) exit
            printf "%d test cases run in %d runs of test programs, %d of them skipped%s\n", cases, runs, skips, skips ? ":" : ""
            printf "%s", list
        }' "$junit"
fi
if [ $rc -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "TESTS FAILED (see the list above)"; fi
exit $rc
