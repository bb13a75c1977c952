#!/usr/bin/env bash
# run-tests.cmd under Wine's cmd, with a list of three tests of which the middle one never ends
# and has a child that never ends either (lmbtest_sleeper): with LMB_TEST_TIMEOUT=5 the run
# reports that test as failed with its time limit and the output it gave so far, ends both of its
# processes, runs the test after it and exits with 1. And the runner refuses to start, with one
# line and exit code 2, when its elevation check says no (a stand-in for the check that fails).
#
#   time_limit_test.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: time_limit_test.sh BUILD_DIR}" && pwd)
. "$top/tests/wine/wine-prefix.sh"
# A folder of the run's own: CTest's two runs and the shared-machine runs' go on at the same time.
work=$build/time-limit-test${LMB_RUN_NAME:+-$LMB_RUN_NAME}${LMB_SHARED_PREFIX:+.${LMB_SHARED_PREFIX##*/}}
rm -rf "$work" && mkdir -p "$work/runner" || exit 1
cleanup() { lmb_close_prefix; [ "${LMB_KEEP_PREFIX:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
lmb_open_prefix "${LMB_RUN_NAME:-time-limit}" >/dev/null 2>&1 || { echo "FAIL: cannot make the prefix"; exit 1; }

failures=0
check() {   # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok:   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
has_line() { grep -qxF -- "$1" <<<"$out"; }
has_match() { grep -qx -- "$1" <<<"$out"; }
# sleepers: the Windows processes of this prefix that are lmbtest_sleeper, as "PID COMMAND-LINE".
sleepers() {
    local dir line
    for dir in /proc/[0-9]*; do
        line=$( { tr '\0' ' ' < "$dir/cmdline"; } 2>/dev/null) || continue
        [[ ${line,,} == *lmbtest_sleeper.exe* ]] || continue
        { tr '\0' '\n' < "$dir/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        echo "${dir#/proc/} $line"
    done
}

for f in run-tests.cmd lmbtest_elevated.exe lmbtest_time_limit.exe lmbtest_sleeper.exe frame_dllmain_test.exe _LMBINST.DLL; do
    cp "$build/windows-tests/$f" "$work/runner/" || exit 1
done
printf '%s\r\n' "# three tests, the middle one never ends" \
    "program first_test   frame_dllmain_test.exe" \
    "program hung_test    lmbtest_sleeper.exe" \
    "program last_test    frame_dllmain_test.exe --gtest_brief=1" > "$work/runner/tests.list"

check "the elevation check says yes in Wine's prefix (its user is an elevated administrator)" \
    sh -c 'cd "$0" && wine lmbtest_elevated.exe >/dev/null 2>&1' "$work/runner"

started=$(date +%s)
(cd "$work/runner" && LMB_TEST_TIMEOUT=5 "$top/tests/wine/bounded.sh" 120 wine cmd /c run-tests.cmd) \
    > "$work/out.txt" 2>&1 </dev/null
rc=$?
took=$(($(date +%s) - started))
out=$(tr -d '\r' < "$work/out.txt")
echo "run-tests.cmd with LMB_TEST_TIMEOUT=5 (exit code $rc, $took s):"
sed 's/^/    | /' <<<"$out"
check "exit code 1 (was $rc)" test "$rc" = 1
check "the hung test fails with its time limit" has_line "FAILED    hung_test (time limit 5 s)"
check "its output so far is shown: the sleeper had started its child" \
    has_match "sleeper [0-9]*: started child [0-9]*, sleeping for ever"
check "and the child had started" has_match "sleeper child [0-9]*: sleeping for ever"
check "the test before it ran and passed" has_line "passed    first_test"
check "the test after it ran and passed" has_line "passed    last_test"
check "the summary counts it failed" has_line "2 passed, 1 failed, 0 left out"
check "the run took the limit and not much more (5 to 60 s, was $took s)" test "$took" -ge 5 -a "$took" -lt 60
left=$(sleepers)
check "no process of the sleeper is left running${left:+: $left}" test -z "$left"

# Not elevated: the check is replaced by a program that fails (the time limit without arguments
# exits with 2, its usage error).
cp "$work/runner/lmbtest_time_limit.exe" "$work/runner/lmbtest_elevated.exe"
rm -rf "$work/runner/logs"
(cd "$work/runner" && "$top/tests/wine/bounded.sh" 60 wine cmd /c run-tests.cmd) > "$work/refused.txt" 2>/dev/null </dev/null
rc=$?
refused=$(tr -d '\r' < "$work/refused.txt")
echo "run-tests.cmd when the elevation check says no (exit code $rc): $refused"
check "it refuses with exit code 2 (was $rc)" test "$rc" = 2
check "in one line that says to run it elevated" \
    test "$(wc -l <<<"$refused")" = 1 -a -n "$(grep "run it elevated" <<<"$refused")"
check "and runs no test" test ! -e "$work/runner/logs"

echo
if [ $failures -eq 0 ]; then echo "time limit: all checks passed"; else echo "time limit: $failures checks failed"; fi
[ $failures -eq 0 ]
