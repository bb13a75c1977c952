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
Without options every test runs but the shared-machine runs (label machine: every test one after
another in one prefix, about two minutes each); LMB_MACHINE_RUNS=1 adds them, as CI does (.ci/run).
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
# Without arguments, every test but the shared-machine runs; LMB_MACHINE_RUNS=1 adds them.
[ ${#args[@]} -eq 0 ] && [ "${LMB_MACHINE_RUNS:-0}" != 1 ] && selection=(-LE machine)
# Most runs spend their time waiting (the tests' grace waits, the other processes they start), so
# three run per processor unless -j says otherwise.
ctest -j"$(($(nproc) * 3))" --output-on-failure --no-tests=error "${selection[@]}" "$@"
rc=$?
echo
if [ $rc -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "TESTS FAILED (see the list above)"; fi
exit $rc
