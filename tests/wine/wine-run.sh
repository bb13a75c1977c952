#!/usr/bin/env bash
# Runs one Windows program under Wine in a prefix of its own (or in the one-machine run's).
#
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# LMB_RUN_NAME   name of this run's prefix (CTest sets it to the test's name); a prefix of
#                that name is made afresh from the template for every run
# LMB_WINE_ARCH, LMB_WINE_ROOT, LMB_SHARED_PREFIX, LMB_KEEP_PREFIX: see wine-prefix.sh
# LMB_WINE_VERSION  the Windows version this run's prefix reports (for example win98), set
#                in HKCU\Software\Wine before the program starts; unset: Wine's default. It is
#                a setting of the whole prefix, so it is refused in a shared prefix.
# LMB_RUN_TIMEOUT  seconds the program may take (default 240, below CTest's limit): then it and
#                every process it started are ended, and the run fails with 124
#
# Wine starts a program's child processes detached from it, so ending the program alone would
# leave them running: on a timeout or a signal the run's own wineserver is stopped, which ends
# every process of its prefix and of no other.
set -u
. "$(dirname "$0")/wine-prefix.sh"

name=${LMB_RUN_NAME:-manual}
limit=${LMB_RUN_TIMEOUT:-240}
program=

end_run() {
    [ -n "$program" ] && kill -TERM "$program" 2>/dev/null
    lmb_close_prefix
}
trap 'end_run; exit 143' TERM INT HUP

if [ -n "${LMB_WINE_VERSION:-}" ] && [ -n "${LMB_SHARED_PREFIX:-}" ]; then
    echo "wine-run: $name sets the Windows version of its whole prefix: it cannot run in a shared one" >&2
    exit 125
fi
lmb_open_prefix "$name" || { lmb_close_prefix; exit 125; }
if [ -n "${LMB_WINE_VERSION:-}" ]; then
    wine reg add 'HKCU\Software\Wine' /v Version /d "$LMB_WINE_VERSION" /f >/dev/null 2>&1 || { end_run; exit 125; }
fi

# In the background, so that a signal is handled at once and not after the program ends.
run_program() {
    timeout --signal=TERM --kill-after=10 "$limit" wine "$@" &
    program=$!
    wait "$program"
    rc=$?
    program=
}
run_program "$@"
# 139: Wine's own loader died of SIGSEGV. A Windows program's crash never ends so (Wine turns it
# into an exception, and the program ends with its code); under a heavy load Wine 8 has been seen
# to die so as a program ended, after every one of its cases had passed. The run is made once
# more, in a fresh prefix where it has one of its own, and says so; a second such death fails it.
if [ $rc -eq 139 ]; then
    echo "wine-run: $name: Wine's loader died of SIGSEGV (status 139); the run is made once more" >&2
    if [ "$lmb_own_prefix" = 1 ]; then
        lmb_close_prefix
        lmb_open_prefix "$name" || { lmb_close_prefix; exit 125; }
        if [ -n "${LMB_WINE_VERSION:-}" ]; then
            wine reg add 'HKCU\Software\Wine' /v Version /d "$LMB_WINE_VERSION" /f >/dev/null 2>&1 || { end_run; exit 125; }
        fi
    fi
    run_program "$@"
fi
if [ $rc -eq 124 ]; then
    echo "wine-run: $name did not end within $limit s; every process of its prefix is ended" >&2
    [ "$lmb_own_prefix" = 1 ] || { echo "wine-run: stopping the shared prefix's wineserver" >&2; wineserver -k 2>/dev/null; }
fi
lmb_close_prefix
exit $rc
