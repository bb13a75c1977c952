# Sourced by the example tests: a fresh Wine prefix of the test's own, made from the Wine runners'
# template (tests/wine/wine-prefix.sh), with a persistent wineserver that is stopped when the
# test ends (or the one-machine run's prefix), and the checks the tests share.
#
# Needs: build (the build folder), top (the source folder). Sets: WINEPREFIX, drive_c, bin,
# failures. LMB_RUN_NAME names the prefix (CTest sets it to the test's name).

export LMB_WINE_ROOT=$build/wine LC_ALL=C.UTF-8
. "$top/tests/wine/wine-prefix.sh"
lmb_open_prefix "${LMB_RUN_NAME:?LMB_RUN_NAME names the test prefix}" >/dev/null 2>&1 ||
    { echo "cannot make the prefix $WINEPREFIX"; lmb_close_prefix; exit 1; }
trap lmb_close_prefix EXIT
drive_c=$WINEPREFIX/drive_c
bin=$build/bin
failures=0

# expect CASE WHAT GOT WANTED: one check; a failure names the case and the value seen.
expect() {
    if [ "$3" = "$4" ]; then return; fi
    printf '   FAILED %s: %s is "%s", wanted "%s"\n' "$1" "$2" "$3" "$4"
    failures=$((failures + 1))
}

file_state() { if [ -e "$1" ]; then echo present; else echo absent; fi; }

# Windows text files with their CRLF line ends, compared as text.
text_of() { tr -d '\r' < "$1" 2>/dev/null; }
