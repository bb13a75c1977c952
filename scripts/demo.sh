#!/usr/bin/env bash
# The main job: the DLL's exports called through lmbhost from separate processes, as setup
# programs would call them, in a Wine prefix of the demo's own. Exits non-zero when any call
# gives another result than expected.
set -uo pipefail
build=$1
bin=$build/bin
export LMB_WINE_ROOT=$build/wine LMB_RUN_NAME=demo LC_ALL=C.UTF-8
export WINEPREFIX=$LMB_WINE_ROOT/prefixes/demo WINEDEBUG=-all

failures=0
host() { (cd "$bin" && wine lmbhost.exe "$@") | tr -d '\r'; }
step() {  # step EXPECTED DESCRIPTION -- lmbhost arguments
    local expected=$1 what=$2; shift 3
    local got; got=$(host "$@" | paste -sd' ')
    if [ "$got" = "$expected" ]; then mark=ok; else mark="UNEXPECTED (wanted $expected)"; failures=$((failures+1)); fi
    printf '  %-58s -> %-6s %s\n' "lmbhost $*" "$got" "$mark"
    echo "      $what"
}

echo "== Preparing a fresh Wine prefix"
"$build/../tests/bench/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1   # makes the template
rm -rf "$WINEPREFIX"; cp -a "$LMB_WINE_ROOT/template" "$WINEPREFIX"
wineserver -p

echo "== Setup: one copy at a time"
hold=lmbdemo-first-setup
(cd "$bin" && wine lmbhost.exe --hold-event $hold SingleInstanceInit) > "$build/demo-first.out" &
first=$!
for _ in $(seq 100); do [ -s "$build/demo-first.out" ] && break; sleep 0.05; done
got=$(tr -d '\r' < "$build/demo-first.out")
printf '  %-58s -> %-6s %s\n' "lmbhost SingleInstanceInit (first setup, kept running)" "$got" "$([ "$got" = 1 ] && echo ok || { failures=$((failures+1)); echo UNEXPECTED; })"
step 0 "a second setup process is refused while the first runs" -- SingleInstanceInit
step 0 "the first setup finishes: nothing is marked installed yet" -- --set-event $hold IsInstalled
echo "== Setup: the installed marker"
step 1 "setup marks the product installed" -- SetIsInstalled
step 1 "a later process of the logon sees the marker" -- IsInstalled

wait $first
step 1 "with the first setup gone, a new setup takes the lock again" -- SingleInstanceInit
wineserver -k
echo
if [ $failures -eq 0 ]; then echo "DEMO OK: every step gave the expected result"; else echo "DEMO FAILED: $failures step(s) gave another result"; fi
exit $((failures > 0))
