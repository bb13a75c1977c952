#!/usr/bin/env bash
# run-tests.cmd under Wine's cmd, over a list with a program of each kind the runner must tell
# apart: passing, failing, crashing, hanging (a program that never ends, with a child that never
# ends either: lmbtest_sleeper), one whose every case skips, one that runs no case, one where
# some cases skip, and the lines the runner leaves out. With LMB_TEST_TIMEOUT=5 each gets the line
# of the table below, the summary counts the tests and the cases run and skipped, the hung test's
# two processes end, the tests after it run, and the run exits with 1. And the runner refuses to
# start, with one line and exit code 2, when its elevation check says no (a stand-in for the
# check that fails).
#
#   runner_test.sh BUILD_DIR
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: runner_test.sh BUILD_DIR}" && pwd)
. "$top/tests/wine/wine-prefix.sh"
# A folder of the run's own: CTest's two runs and the one-machine runs' go on at the same time.
work=$build/runner-test${LMB_RUN_NAME:+-$LMB_RUN_NAME}${LMB_SHARED_PREFIX:+.${LMB_SHARED_PREFIX##*/}}
rm -rf "$work" && mkdir -p "$work/runner" || exit 1
cleanup() { lmb_close_prefix; [ "${LMB_KEEP_PREFIX:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
lmb_open_prefix "${LMB_RUN_NAME:-runner-test}" >/dev/null 2>&1 || { echo "FAIL: cannot make the prefix"; exit 1; }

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

for f in run-tests.cmd lmbtest_elevated.exe lmbtest_time_limit.exe lmbtest_outcome.exe lmbtest_sleeper.exe \
         lmbtest_runner_cases.exe frame_dllmain_test.exe _LMBINST.DLL; do
    cp "$build/windows-tests/$f" "$work/runner/" || exit 1
done
cases=lmbtest_runner_cases.exe
# The table: NAME, the program and its arguments, and the line run-tests.cmd must give it.
table=(
    "passing|$cases --gtest_filter=Passes.*|passed    passing"
    "failing|$cases --gtest_filter=Passes.*:Fails.*|FAILED    failing (exit code 1)"
    "crashing|$cases --gtest_filter=Crashes.* --gtest_catch_exceptions=0|FAILED    crashing (crashed: exception 0xC0000005)"
    "hanging|lmbtest_sleeper.exe|FAILED    hanging (time limit 5 s)"
    "all_skipped|$cases --gtest_filter=Skips.*|FAILED    all_skipped (all 2 cases skipped: this machine lacks what the case needs; the system refuses the limit)"
    "empty|$cases --gtest_filter=NoSuchSuite.*|FAILED    empty (ran no test case)"
    "some_skipped|$cases --gtest_filter=Passes.*:Skips.Two|passed    some_skipped (1 of 3 skipped: the system refuses the limit)"
    "real_program|frame_dllmain_test.exe --gtest_brief=1|passed    real_program"
)
{
    echo "# one program of each kind, and the lines the runner leaves out"
    for row in "${table[@]}"; do
        IFS='|' read -r name command expected <<<"$row"
        echo "program $name $command"
    done
    echo "part real_program.1of2 of real_program: --gtest_filter=A*"
    echo "ctest real_program.other a second run with another setting"
} | sed 's/$/\r/' > "$work/runner/tests.list"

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
echo
printf '%-13s %-62s %s\n' TEST PROGRAM "LINE WANTED"
for row in "${table[@]}"; do
    IFS='|' read -r name command expected <<<"$row"
    printf '%-13s %-62s %s\n' "$name" "$command" "$expected"
done
echo
for row in "${table[@]}"; do
    IFS='|' read -r name command expected <<<"$row"
    seen=$(grep -E "^(passed|FAILED) +$name( |$)" <<<"$out")
    check "$name: \"$expected\" (was: \"$seen\")" has_line "$expected"
done
check "exit code 1 (was $rc)" test "$rc" = 1
check "the summary counts the tests, and the cases run and skipped" \
    has_match "3 passed, 5 failed, 1 left out; [0-9]* test cases run, 3 of them skipped"
check "the line the runner leaves out is named" has_match "left out  real_program.other: .*"
check "a part of a program that runs whole gives no line" test -z "$(grep -F 'real_program.1of2' <<<"$out")"
check "the hung test's output so far is shown: the sleeper had started its child" \
    has_match "sleeper [0-9]*: started child [0-9]*, sleeping for ever"
check "and the child had started" has_match "sleeper child [0-9]*: sleeping for ever"
check "the run took the limit and not much more (5 to 90 s, was $took s)" test "$took" -ge 5 -a "$took" -lt 90
# Wine's cmd leaves a temporary file for each command whose output for /f reads: none may be left.
temps=$(find "$WINEPREFIX/drive_c/users" -iname 'cmd*.tmp' 2>/dev/null | head -n 3)
check "the runner leaves no temporary file in the prefix${temps:+: $temps}" test -z "$temps"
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
if [ $failures -eq 0 ]; then echo "run-tests.cmd: all checks passed"; else echo "run-tests.cmd: $failures checks failed"; fi
[ $failures -eq 0 ]
