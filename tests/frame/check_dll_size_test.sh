#!/usr/bin/env bash
# The size check's own refusal: a file one byte over the budget is refused, one at the budget is
# taken, and a sparse file whose blocks are few but whose bytes are many is refused (the check
# reads bytes, not the disk's blocks). Usage: check_dll_size_test.sh CHECK BUDGET
set -u
check=$1 budget=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # expect STATUS WHAT FILE
    "$check" "$3" "$budget" > "$work/out" 2>&1
    local got=$?
    if [ "$got" -ne "$1" ]; then
        echo "FAIL: $2: the check exited $got, not $1; it said: $(cat "$work/out")"
        failures=$((failures + 1))
    else
        echo "ok: $2 (exit $got)"
    fi
}
head -c "$budget" /dev/zero > "$work/at"
head -c $((budget + 1)) /dev/zero > "$work/over"
truncate -s $((budget + 1)) "$work/sparse"
expect 0 "a file of exactly $budget bytes" "$work/at"
expect 1 "a file of $((budget + 1)) bytes" "$work/over"
expect 1 "a sparse file of $((budget + 1)) bytes" "$work/sparse"
expect 1 "a missing file" "$work/missing"
[ "$failures" -eq 0 ]
