#!/usr/bin/env bash
# The one-machine run: every test of the machine list (build/tests.list), one after another, in ONE
# 64-bit Wine prefix with ONE wineserver, as on one real Windows machine where every test shares
# the registry, the files, the global atoms and the named objects. Afterwards the prefix must be
# as it was before: the registry and drive_c before and after must be equal, the installed marker
# as it was, no Windows process of a test left running, and every run must have passed.
#
#   machine-run.sh SOURCE_DIR BUILD_DIR forward|reverse|cmd
#
# forward, reverse: the list in its order, or in reverse order.
# cmd: build/windows-tests/run-tests.cmd under Wine's cmd, the closest this machine comes to the
#      runner on Windows (it runs the list in its order), twice.
#
# Each mode has a prefix of its own (build/wine/prefixes/machine.MODE), so the modes can run in
# parallel with each other and with the rest of the tests. The logs and the snapshots are kept in
# build/machine/MODE/ (summary.txt: what it printed). Exit status 0 when every run passed and the prefix is as it was.
set -uo pipefail
shopt -s extglob
top=$(cd "${1:?usage: machine-run.sh SOURCE_DIR BUILD_DIR forward|reverse|cmd}" && pwd)
build=$(cd "${2:?usage: machine-run.sh SOURCE_DIR BUILD_DIR forward|reverse|cmd}" && pwd)
mode=${3:?usage: machine-run.sh SOURCE_DIR BUILD_DIR forward|reverse|cmd}
case $mode in forward|reverse|cmd) ;; *) echo "machine-run: unknown mode $mode" >&2; exit 2 ;; esac

list=$build/tests.list
work=$build/machine/$mode
export LMB_WINE_ROOT=$build/wine LMB_WINE_ARCH=win64 LC_ALL=C.UTF-8
. "$top/tests/wine/wine-prefix.sh"

rm -rf "$work" && mkdir -p "$work/logs" || exit 1
# What this prints is kept in summary.txt as well.
exec > >(tee "$work/summary.txt") 2>&1
lmb_open_prefix "machine.$mode" >/dev/null 2>&1 || { echo "machine-run: cannot make the prefix"; lmb_close_prefix; exit 1; }
trap lmb_close_prefix EXIT
export LMB_SHARED_PREFIX=$WINEPREFIX

# snapshot NAME: the registry and drive_c of the stopped prefix into $work/NAME.reg and
# $work/NAME.files. The registry is what the wineserver saved when it stopped (every persistent
# key of the machine and of the user, both views: WOW6432Node is a key of its own there), without
# the times of last change and the one value Wine itself rewrites whenever a program first opens
# the display (the display adapter's DriverDateData, the time of that); drive_c is every folder
# and file with its size.
snapshot() {
    local hive
    for hive in system user userdef; do
        echo "=== $hive.reg"
        sed -e '/^#time=/d' -e '/^"DriverDateData"=/d' -e 's/^\(\[.*\]\) [0-9]*$/\1/' "$WINEPREFIX/$hive.reg"
    done > "$work/$1.reg"
    (cd "$WINEPREFIX/drive_c" && find . -printf '%y %s %p\n' | LC_ALL=C sort) > "$work/$1.files"
}

# stop_server: ends the prefix's wineserver, which writes the registry to its files.
stop_server() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }

# left_running: the Windows processes of the prefix that are still running, other than Wine's
# own services (which start on demand and stay).
left_running() {
    local dir line
    for dir in /proc/[0-9]*; do
        line=$( { tr '\0' ' ' < "$dir/cmdline"; } 2>/dev/null) || continue   # it may have ended meanwhile
        [[ $line =~ ^[A-Za-z]:\\ ]] || continue   # a Windows process names itself by its Windows path
        { tr '\0' '\n' < "$dir/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        case ${line,,} in
            *'\system32\'@(services|winedevice|plugplay|explorer|rpcss|svchost|conhost)'.exe'*) ;;
            *) echo "${dir#/proc/} $line" ;;
        esac
    done
}

# Entries of the list, as "KIND NAME COMMAND-LINE", in the mode's order.
entries() {
    local lines
    lines=$(grep -v -e '^#' -e '^[[:space:]]*$' "$list")
    if [ "$mode" = reverse ]; then tac <<<"$lines"; else cat <<<"$lines"; fi
}

# run_entry KIND NAME COMMAND-LINE: one test in the shared prefix; its output goes to its log.
run_entry() {
    local kind=$1 name=$2 line=$3 log=$work/logs/$2.log
    local words
    line=${line//\{source\}/$top}
    line=${line//\{build\}/$build}
    read -ra words <<<"$line"
    case $kind in
        program) LMB_RUN_NAME=$name "$top/tests/wine/wine-run.sh" "$build/bin/${words[0]}" "${words[@]:1}" ;;
        script) LMB_RUN_NAME=$name "$top/tests/wine/bounded.sh" 240 "$top/${words[0]}" "${words[@]:1}" ;;
    esac > "$log" 2>&1 </dev/null
}

# Wine's own first start comes before the first snapshot; the sequence then runs in one server.
wine cmd /c exit 0 >/dev/null 2>&1
stop_server
snapshot before
# The one server of the sequence, and Wine's services started again at once, reading from and
# writing to nothing: started by a run, they would hold that run's output open after it ended.
wineserver -p || exit 1
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
# The installed marker lives in the server, not in the registry: its count is compared too.
marker() { wine "$build/bin/lmbtest_marker.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
marker_before=$(marker take)
marker give "$marker_before"

failures=0
count=0
if [ "$mode" = cmd ]; then
    runner=$build/windows-tests/run-tests.cmd
    [ -f "$runner" ] || { echo "machine-run: $runner is missing (the build makes it)"; exit 1; }
    # Twice in the one prefix: what the first run leaves must not change the second.
    for round in 1 2; do
        echo "run-tests.cmd under Wine's cmd, in one 64-bit prefix ($WINEPREFIX), run $round of 2:"
        (cd "$build/windows-tests" && "$top/tests/wine/bounded.sh" 900 wine cmd /c run-tests.cmd) \
            > "$work/logs/run-tests.cmd.$round.log" 2>&1 </dev/null || failures=$((failures + 1))
        tr -d '\r' < "$work/logs/run-tests.cmd.$round.log"
    done
else
    echo "one-machine run, $mode, in one 64-bit prefix ($WINEPREFIX):"
    while read -r kind name line; do
        case $kind in
            wine|ctest) printf '  %-38s left out: %s\n' "$name" "$line"; continue ;;
            part) continue ;;   # a CTest run of a program that runs here whole
            program|script) ;;
            *) echo "machine-run: unknown kind '$kind' in $list"; failures=$((failures + 1)); continue ;;
        esac
        count=$((count + 1))
        started=$(date +%s%N)
        run_entry "$kind" "$name" "$line"
        rc=$?
        took=$((($(date +%s%N) - started) / 100000000))
        if [ $rc -eq 0 ]; then
            printf '  %-38s passed  (%d.%d s)\n' "$name" $((took / 10)) $((took % 10))
        else
            printf '  %-38s FAILED, exit %d  (%d.%d s); its output:\n' "$name" $rc $((took / 10)) $((took % 10))
            sed 's/^/      | /' "$work/logs/$name.log" | tail -n 60
            failures=$((failures + 1))
        fi
    done < <(entries)
fi

echo
marker_after=$(marker take)
if [ "$marker_after" != "$marker_before" ]; then
    echo "the installed marker was left with $marker_after reference(s), wanted $marker_before"
    failures=$((failures + 1))
fi
leftovers=$(left_running)
if [ -n "$leftovers" ]; then
    echo "processes left running after the runs (ended now):"
    sed 's/^/  /' <<<"$leftovers"
    failures=$((failures + 1))
fi
stop_server
snapshot after
echo "registry and drive_c before and after:"
echo "  diff $work/before.reg $work/after.reg && diff $work/before.files $work/after.files"
diff "$work/before.reg" "$work/after.reg" > "$work/registry.diff"; registry_differs=$?
diff "$work/before.files" "$work/after.files" > "$work/files.diff"; files_differ=$?
if [ $registry_differs = 0 ] && [ $files_differ = 0 ]; then
    echo "  equal ($(grep -c '^\[' "$work/after.reg") keys, $(wc -l < "$work/after.files") folders and files)"
else
    echo "  NOT EQUAL:"
    cat "$work/registry.diff" "$work/files.diff" | head -n 80 | sed 's/^/  /'
    failures=$((failures + 1))
fi

echo
if [ $failures -eq 0 ]; then
    runs=" ($count runs)"
    [ "$mode" = cmd ] && runs=
    echo "one-machine run ($mode): every run passed and the prefix is as it was$runs"
else
    echo "one-machine run ($mode): $failures failure(s)"
fi
exit $((failures > 0))
