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
# A split program's runs leave no case out: they are NAME.1ofN to NAME.NofN, every one; each is a
# part's filter or one of the other cases' shards, whose filter excludes exactly the parts' and
# whose indexes are 0 to the number of shards less one.
split_problems=$(awk '
    $1 != "part" { next }
    {
        parent = $4; sub(/:$/, "", parent)
        run = $2; k = run; sub(/.*[.]/, "", k); n = k; sub(/of.*/, "", k); sub(/.*of/, "", n)
        if (run != parent "." k "of" n) { print "the list names " run " as a run of " parent }
        runs[parent] = runs[parent] " " k; total[parent] = total[parent] == "" || total[parent] == n ? n : "differ"
        filter = ""; shards = ""; index_ = ""
        for (i = 5; i <= NF; i++) {
            if ($i ~ /^--gtest_filter=/) filter = substr($i, 16)
            if ($i ~ /^GTEST_TOTAL_SHARDS=/) shards = substr($i, 20)
            if ($i ~ /^GTEST_SHARD_INDEX=/) index_ = substr($i, 19)
        }
        if (filter != "*" && filter !~ /^-/) { parts[parent] = parts[parent] (parts[parent] == "" ? "" : ":") filter; next }
        rest[parent] = rest[parent] == "" || rest[parent] == filter ? filter : "differ"
        shardtotal[parent] = shardtotal[parent] == "" || shardtotal[parent] == (shards == "" ? 1 : shards) ? (shards == "" ? 1 : shards) : "differ"
        indexes[parent] = indexes[parent] " " (index_ == "" ? 0 : index_)
    }
    END {
        for (p in runs) {
            n = total[p]
            if (n == "differ") { print p ": its runs say different numbers of runs"; continue }
            for (k = 1; k <= n; k++) if ((runs[p] " ") !~ (" " k " ")) print p ": run " k " of " n " is missing"
            if (split(runs[p], seen, " ") != n) print p ": " split(runs[p], seen, " ") " runs for " n
            want = parts[p] == "" ? "*" : "-" parts[p]
            if (rest[p] != want) print p ": the other cases run with filter " rest[p] ", not " want
            t = shardtotal[p]
            if (t == "differ") { print p ": its shards say different numbers of shards"; continue }
            for (i = 0; i < t; i++) if ((indexes[p] " ") !~ (" " i " ")) print p ": shard " i " of " t " is missing"
            if (split(indexes[p], seen, " ") != t) print p ": " split(indexes[p], seen, " ") " shards for " t
        }
    }' "$list")
if [ -n "$split_problems" ]; then
    printf '%s\n' "$split_problems"
    problems=$((problems + $(wc -l <<<"$split_problems")))
fi
[ "$(awk '$1 !~ /^#/ && NF' "$list" | awk '{print $2}' | sort | uniq -d)" = "" ] ||
    { echo "the list names a run twice"; problems=$((problems + 1)); }
[ $problems -eq 0 ] && echo "the list names all $(wc -l <<<"$listed") runs, and CTest has every one"
exit $((problems > 0))
