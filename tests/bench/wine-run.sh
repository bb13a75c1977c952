#!/usr/bin/env bash
# Runs one Windows program under Wine in a prefix of its own.
#
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# LMB_WINE_ROOT  folder that holds the prepared template prefix and the per-run prefixes
#                (CTest sets it to the build folder's wine/; default: a folder under /tmp)
# LMB_RUN_NAME   name of this run's prefix (CTest sets it to the test's name); a prefix of
#                that name is made afresh from the template for every run
# LMB_KEEP_PREFIX=1 leaves the run's prefix behind for a look afterwards
# LMB_WINE_VERSION  the Windows version this run's prefix reports (for example win98), set
#                in HKCU\Software\Wine before the program starts; unset: Wine's default
#
# The template has the null graphics driver (windows without a display) and no crash dialog (a
# crashing program prints its backtrace and ends with a failure status instead of waiting).
#
# Each run gets a persistent wineserver of its own, started before the program and stopped
# after it, so that the server does not linger holding the caller's output pipe and named
# objects and atoms never carry over from one run to the next.
set -u

root=${LMB_WINE_ROOT:-${TMPDIR:-/tmp}/lmbinst-wine-$(id -u)}
name=${LMB_RUN_NAME:-manual}
template=$root/template
prefix=$root/prefixes/$name

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win32

mkdir -p "$root/prefixes"

# The template is made once and shared; the lock keeps parallel runs from racing to make it.
(
    flock 9
    if [ ! -f "$template/.ready" ]; then
        rm -rf "$template"
        WINEPREFIX=$template wineboot -i >/dev/null 2>&1 &&
        WINEPREFIX=$template wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 &&
        WINEPREFIX=$template wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 &&
        WINEPREFIX=$template wineserver -w &&
        touch "$template/.ready" || { echo "wine-run: cannot prepare the Wine prefix in $template" >&2; exit 1; }
    fi
) 9>"$root/template.lock" || exit 125

rm -rf "$prefix"
cp -a "$template" "$prefix" || exit 125
export WINEPREFIX=$prefix

wineserver -p || exit 125
if [ -n "${LMB_WINE_VERSION:-}" ]; then
    wine reg add 'HKCU\Software\Wine' /v Version /d "$LMB_WINE_VERSION" /f >/dev/null 2>&1 || exit 125
fi
wine "$@"
rc=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
[ "${LMB_KEEP_PREFIX:-0}" = 1 ] || rm -rf "$prefix"
exit $rc
