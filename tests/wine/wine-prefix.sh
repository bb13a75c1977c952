# Sourced by the Wine runners (tests/wine): the Wine prefixes the tests run in.
#
#   LMB_WINE_ROOT    folder that holds the prepared templates and the per-run prefixes
#                    (CTest sets it to the build folder's wine/; default: a folder under /tmp)
#   LMB_WINE_ARCH    win32 (default): a 32-bit Windows, as the tests always had;
#                    win64: a 64-bit Windows where our 32-bit programs run under WoW64
#   LMB_SHARED_PREFIX  a prefix that is already made and whose wineserver is already running
#                    (the one-machine run): runs go into it, nothing is made or stopped
#   LMB_KEEP_PREFIX=1  leaves a run's own prefix behind for a look afterwards
#
# The templates have the null graphics driver (windows without a display) and no crash dialog
# (a crashing program prints its backtrace and ends with a failure status instead of waiting).

lmb_wine_root=${LMB_WINE_ROOT:-${TMPDIR:-/tmp}/lmbinst-wine-$(id -u)}
lmb_wine_arch=${LMB_WINE_ARCH:-win32}
case $lmb_wine_arch in
    win32) lmb_template=$lmb_wine_root/template ;;
    win64) lmb_template=$lmb_wine_root/template64 ;;
    *) echo "wine-prefix: LMB_WINE_ARCH must be win32 or win64, not '$lmb_wine_arch'" >&2; exit 125 ;;
esac

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=$lmb_wine_arch

# lmb_prepare_template: makes this architecture's template once; a lock keeps parallel runs from
# racing to make it.
lmb_prepare_template() {
    mkdir -p "$lmb_wine_root/prefixes" || return 1
    (
        flock 9
        [ -f "$lmb_template/.ready" ] && exit 0
        rm -rf "$lmb_template"
        WINEPREFIX=$lmb_template wineboot -i >/dev/null 2>&1 &&
        WINEPREFIX=$lmb_template wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 &&
        WINEPREFIX=$lmb_template wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 &&
        WINEPREFIX=$lmb_template wineserver -w &&
        touch "$lmb_template/.ready" || { echo "wine-prefix: cannot prepare the Wine prefix in $lmb_template" >&2; exit 1; }
    ) 9>"$lmb_template.lock"
}

# lmb_copy_template PREFIX: a fresh prefix from the template. The system folders (over a GB of
# modules and code-page tables in a 64-bit prefix, which nothing writes) are hard links to the
# template's; everything else, registry and drive_c alike, is a copy of the prefix's own.
lmb_copy_template() {
    local prefix=$1 system
    rm -rf "$prefix" && mkdir -p "$prefix" || return 1
    tar -C "$lmb_template" -cf - --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/syswow64 . |
        tar -C "$prefix" -xf - || return 1
    for system in system32 syswow64; do
        [ -d "$lmb_template/drive_c/windows/$system" ] || continue
        cp -al "$lmb_template/drive_c/windows/$system" "$prefix/drive_c/windows/" || return 1
    done
}

# lmb_open_prefix NAME: sets WINEPREFIX for a run called NAME. With LMB_SHARED_PREFIX, that
# prefix; otherwise a fresh one of its own, with a persistent wineserver of its own, so that the
# server does not linger holding the caller's output pipe and named objects and atoms never carry
# over from one run to the next. lmb_own_prefix says which (1: ours, close it with lmb_close_prefix).
lmb_open_prefix() {
    if [ -n "${LMB_SHARED_PREFIX:-}" ]; then
        export WINEPREFIX=$LMB_SHARED_PREFIX
        lmb_own_prefix=0
        return 0
    fi
    lmb_prepare_template || return 1
    export WINEPREFIX=$lmb_wine_root/prefixes/$1
    lmb_own_prefix=1
    lmb_copy_template "$WINEPREFIX" || return 1
    wineserver -p
}

# lmb_close_prefix: stops the run's own wineserver, which ends every process still running in
# the prefix, and removes the prefix. Nothing for a shared prefix.
lmb_close_prefix() {
    [ "${lmb_own_prefix:-0}" = 1 ] || return 0
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    [ "${LMB_KEEP_PREFIX:-0}" = 1 ] || rm -rf "$WINEPREFIX"
    lmb_own_prefix=0
}
