#!/usr/bin/env bash
# The commands a user runs take --help (usage on standard output, exit 0, nothing built) and
# refuse an argument they do not know (one line on standard error, exit 2, nothing built).
# "Nothing built" is seen by the time each takes and by a PATH without cmake, ninja or wine.
#
#   script_usage_test.sh SOURCE_DIR
set -uo pipefail
top=$(cd "${1:?usage: script_usage_test.sh SOURCE_DIR}" && pwd)
failures=0
# A PATH with only what a shell script itself needs.
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
for t in bash sh env cat sed awk grep dirname mktemp rm id; do ln -s "$(command -v $t)" "$tools/$t"; done

for script in run-tests.sh run-demo.sh scripts/release.sh scripts/bench.sh; do
    for arg in --help -h --no-such-option; do
        out=$(timeout 20 env PATH="$tools" "$top/$script" "$arg" 2>"$tools/err"); rc=$?
        err=$(cat "$tools/err")
        if [ "$arg" = --no-such-option ]; then
            wanted=2
            [ "$(wc -l <<<"$err")" = 1 ] && grep -q -- "unknown argument: --no-such-option" <<<"$err" && [ -z "$out" ] ||
                { echo "FAIL: $script $arg: wanted one line naming the argument on standard error; got \"$out\" / \"$err\""; failures=$((failures + 1)); }
        else
            wanted=0
            [ "${out%%$'\n'*}" != "${out%%usage: *}" ] && [ -z "$err" ] ||
                { echo "FAIL: $script $arg: wanted the usage on standard output only; got \"${out:0:200}\" / \"$err\""; failures=$((failures + 1)); }
        fi
        if [ $rc = "$wanted" ]; then echo "ok:   $script $arg: exit $rc"; else echo "FAIL: $script $arg: exit $rc, wanted $wanted"; failures=$((failures + 1)); fi
    done
done
echo
if [ $failures -eq 0 ]; then echo "scripts: all checks passed"; else echo "scripts: $failures checks failed"; fi
[ $failures -eq 0 ]
