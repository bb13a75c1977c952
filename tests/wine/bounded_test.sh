#!/usr/bin/env bash
# The bound of the shell tests (bounded.sh) itself, on the build machine: a script past a
# one-second limit is ended, with the child it started, and the bound answers 124 (not the
# script's own status, which a killed script makes anything); a script that ends in time gives
# its own status.
#   bounded_test.sh BOUNDED_SH
set -u
bounded=${1:?usage: bounded_test.sh BOUNDED_SH}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# No prefix of that name exists, so the bound stops no wineserver.
export LMB_WINE_ROOT=$work/wine LMB_RUN_NAME=bounded-test
unset LMB_SHARED_PREFIX
failures=0
check() {   # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok:   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# Past the limit: the script starts a child that would sleep for a minute, and waits for it.
started=$(date +%s)
"$bounded" 1 bash -c 'sleep 60 & echo $! > "$0"; wait; exit 0' "$work/child.pid" 2> "$work/err.txt"
rc=$?
took=$(($(date +%s) - started))
check "a script past its 1 s limit: exit status 124 (was $rc)" test "$rc" = 124
check "it was ended within a few seconds (was $took s)" test "$took" -lt 10
check "the bound says so: $(head -n 1 "$work/err.txt")" grep -q "did not end within 1 s" "$work/err.txt"
child=$(cat "$work/child.pid" 2>/dev/null)
# Ended: gone, or a zombie that its new parent has not reaped yet; given a second to go.
running() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }
for _ in 1 2 3 4 5 6 7 8 9 10; do running "$child" || break; sleep 0.1; done
ended() { [ -n "$1" ] && ! running "$1"; }
check "the script's child ($child) was ended with it" ended "$child"

# In time: the script's own status, whatever it is.
"$bounded" 30 bash -c 'exit 3' 2>/dev/null
rc=$?
check "a script that ends in time: its own status 3 (was $rc)" test "$rc" = 3

[ $failures -eq 0 ] && echo "bounded.sh: all checks passed"
[ $failures -eq 0 ]
