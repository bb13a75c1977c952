# Sourced by the example tests: a fresh Wine prefix of the test's own, made from the test bench's
# template (tests/bench/wine-run.sh prepares it), with a persistent wineserver that is stopped
# when the test ends, and the checks the tests share.
#
# Needs: build (the build folder), top (the source folder). Sets: WINEPREFIX, drive_c, bin,
# failures. LMB_RUN_NAME names the prefix (CTest sets it to the test's name).

export LMB_WINE_ROOT=$build/wine LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEARCH=win32
export WINEPREFIX=$LMB_WINE_ROOT/prefixes/${LMB_RUN_NAME:?LMB_RUN_NAME names the test prefix}
drive_c=$WINEPREFIX/drive_c
bin=$build/bin
failures=0

# A first run of the bench prepares the template; later tests find it ready.
[ -f "$LMB_WINE_ROOT/template/.ready" ] || "$top/tests/bench/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
cp -a "$LMB_WINE_ROOT/template" "$WINEPREFIX" || { echo "cannot make the prefix $WINEPREFIX"; exit 1; }
trap 'wineserver -k 2>/dev/null; [ "${LMB_KEEP_PREFIX:-0}" = 1 ] || rm -rf "$WINEPREFIX"' EXIT
wineserver -p >/dev/null 2>&1

# expect CASE WHAT GOT WANTED: one check; a failure names the case and the value seen.
expect() {
    if [ "$3" = "$4" ]; then return; fi
    printf '   FAILED %s: %s is "%s", wanted "%s"\n' "$1" "$2" "$3" "$4"
    failures=$((failures + 1))
}

file_state() { if [ -e "$1" ]; then echo present; else echo absent; fi; }

# Windows text files with their CRLF line ends, compared as text.
text_of() { tr -d '\r' < "$1" 2>/dev/null; }
