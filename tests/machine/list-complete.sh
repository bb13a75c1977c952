#!/usr/bin/env bash
# Checks the machine list against CTest's tests, in both directions: every test that runs under
# Wine (each with its .wow64 twin) is a run the list names, as a program or a script the machine
# runs run, or as a run they leave out with the reason, or as one of the runs a long program is
# split into; and every run the list names is a test (a split program's runs are).
# The checks of the build machine (label host) and the one-machine runs (label machine) are
# no runs of the list.
#
#   list-complete.sh tests.list BUILD_DIR
set -u
list=${1:?usage: list-complete.sh tests.list BUILD_DIR}
build=${2:?usage: list-complete.sh tests.list BUILD_DIR}
names() { ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'; }
tests=$(names) || exit 1
others=$(names -L '^(host|machine)$') || exit 1
listed=$(awk '$1 ~ /^(program|script|wine|ctest|part)$/ {print $2}' "$list")
# A program split into CTest runs of its own ("part NAME.KofN of NAME: ...") is no test itself.
split=$(awk '$1 == "part" {sub(/:$/, "", $4); print $4}' "$list" | sort -u)
problems=0
while read -r test; do
    [ -n "$test" ] || continue
    grep -qxF -- "$test" <<<"$others" && continue
    run=${test%.wow64}
    if ! grep -qxF -- "$run" <<<"$listed"; then
        echo "the list does not name $run (CTest's $test)"
        problems=$((problems + 1))
    fi
done <<<"$tests"
while read -r run; do
    grep -qxF -- "$run" <<<"$split" && continue
    if ! grep -qxF -- "$run" <<<"$tests"; then
        echo "the list names $run, which is no CTest test"
        problems=$((problems + 1))
    fi
done <<<"$listed"
[ "$(awk '$1 !~ /^#/ && NF' "$list" | awk '{print $2}' | sort | uniq -d)" = "" ] ||
    { echo "the list names a run twice"; problems=$((problems + 1)); }
[ $problems -eq 0 ] && echo "the list names all $(wc -l <<<"$listed") runs, and CTest has every one"
exit $((problems > 0))
