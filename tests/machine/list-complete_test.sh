#!/usr/bin/env bash
# The machine list's check itself (list-complete.sh): a list that drops one run of a split
# program, or one of its shards, must be refused, naming what is missing; the list as built passes.
#   list-complete_test.sh CHECK tests.list BUILD_DIR
set -u
check=${1:?usage: list-complete_test.sh CHECK tests.list BUILD_DIR}
list=${2:?} build=${3:?}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
"$check" "$list" "$build" >/dev/null || { echo "FAIL: the list as built is refused"; failed=1; }
# The last run of the first split program, and the first of its shards.
parent=$(awk '$1 == "part" {sub(/:$/, "", $4); print $4; exit}' "$list")
last=$(awk -v p="$parent:" '$1 == "part" && $4 == p {run = $2} END {print run}' "$list")
[ -n "$last" ] || { echo "FAIL: no split program in $list"; exit 1; }
grep -vF "part $last " "$list" > "$work/dropped.list"
out=$("$check" "$work/dropped.list" "$build")
rc=$?
if [ $rc -ne 1 ] || ! grep -q "^$parent: run .* is missing" <<<"$out"; then
    echo "FAIL: without $last the check answered $rc: $out"
    failed=1
fi
sed "s/^\\(part $parent\\.[0-9]*of[0-9]* .*GTEST_SHARD_INDEX=\\)0\$/\\11/" "$list" > "$work/shard.list"
out=$("$check" "$work/shard.list" "$build")
rc=$?
if [ $rc -ne 1 ] || ! grep -q "^$parent: shard 0 of [0-9]* is missing" <<<"$out"; then
    echo "FAIL: without shard 0 of $parent the check answered $rc: $out"
    failed=1
fi
[ $failed -eq 0 ] && echo "refused a list without $last, and one without $parent's shard 0"
[ $failed -eq 0 ]
