#!/usr/bin/env bash
# Checks that tests.list names every Wine run the build registers (as a program or a script it
# runs, or as a run it leaves out with the reason), so that the shared-machine runs and the
# runner on Windows leave none out unseen.
#
#   list-complete.sh tests.list RUN...
set -u
list=${1:?usage: list-complete.sh tests.list RUN...}
shift
missing=0
for run in "$@"; do
    if ! grep -qE "^(program|script|wine|ctest) +${run//./\\.}( |$)" "$list"; then
        echo "tests.list does not name $run"
        missing=$((missing + 1))
    fi
done
[ $missing -eq 0 ] && echo "tests.list names all $# runs"
exit $((missing > 0))
