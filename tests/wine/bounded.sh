#!/usr/bin/env bash
# Runs a shell test that drives Wine, and ends it when it takes longer than SECONDS or when this
# script is signalled (CTest's timeout, ^C): the test's own process group first, then the
# wineserver of the test's prefix, which ends every Windows process started there (Wine starts
# them detached, so they are in no process group of ours).
#
#   bounded.sh SECONDS SCRIPT [ARG...]
#
# The prefix is the one wine-prefix.sh gives the test: LMB_SHARED_PREFIX, or LMB_RUN_NAME's
# under LMB_WINE_ROOT. Exit status: the script's, or 124 when it ran out of time.
set -u
limit=${1:?usage: bounded.sh SECONDS SCRIPT [ARG...]}
shift
root=${LMB_WINE_ROOT:-${TMPDIR:-/tmp}/lmbinst-wine-$(id -u)}
prefix=${LMB_SHARED_PREFIX:-$root/prefixes/${LMB_RUN_NAME:-manual}}

# The script leads a process group of its own, so that it and its helpers go together.
setsid "$@" &
test_pid=$!
sleep "$limit" </dev/null >/dev/null 2>&1 &
sleeper=$!
end_test() {
    kill -TERM -- "-$test_pid" 2>/dev/null
    sleep 1
    kill -KILL -- "-$test_pid" 2>/dev/null
    [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null
}
trap 'kill "$sleeper" 2>/dev/null; end_test; exit 143' TERM INT HUP

wait -n -p ended "$test_pid" "$sleeper"
rc=$?
if [ "$ended" = "$sleeper" ]; then
    echo "bounded: $* did not end within $limit s; its processes and its prefix's are ended" >&2
    end_test
    exit 124
fi
kill "$sleeper" 2>/dev/null
exit $rc
