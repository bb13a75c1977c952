#!/usr/bin/env bash
# Checks that tests.list names every test program the build registers (as a program it runs, or
# as a run left to Wine with its reason), so that the shared-machine runs and the runner on
# Windows leave none out unseen.
#
#   list-complete.sh tests.list PROGRAM...
set -u
list=${1:?usage: list-complete.sh tests.list PROGRAM...}
shift
missing=0
for program in "$@"; do
    if ! grep -qE "^(program +[^ ]+ +$program\.exe( |$)|wine +$program( |$))" "$list"; then
        echo "tests.list does not name $program"
        missing=$((missing + 1))
    fi
done
[ $missing -eq 0 ] && echo "tests.list names all $# test programs"
exit $((missing > 0))
