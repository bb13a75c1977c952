#!/usr/bin/env bash
# The example batch file (examples/batch/lumbra_setup.bat) under Wine's cmd, in a fresh prefix:
#
#   first    takes the lock, waits while an installer engine window (the stand-in) is up, then
#            qualifies the help references: exit 0
#   second   started while the first one waits: told another setup runs, exit 3, nothing done
#   after    both lock holders are gone: the lock is free again, no answer files left in Temp
#
#   batch_lock_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: batch_lock_test.sh BUILD_DIR}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/examples/example_prefix.sh"

setup_dir=$drive_c/lmbsetup
help_win='C:\Program Files\Lumbra Disk\Help'
help_dir="$drive_c/Program Files/Lumbra Disk/Help"
mkdir -p "$setup_dir" "$help_dir"
cp "$bin/lmbhost.exe" "$bin/_LMBINST.DLL" "$top/examples/batch/lumbra_setup.bat" "$setup_dir/"
cp "$top"/tests/helpfix/fixtures/lumbra/* "$help_dir/"
run_batch() { wine cmd /c 'C:\lmbsetup\lumbra_setup.bat' "$help_win" 30; }

# The engine window stays up until its event is set, so the first copy is sure to be waiting
# (and holding the lock) while the second one starts.
engine_end=lmbtest-engine-end
(cd "$bin" && wine engine_window.exe --class InstallShield_Win --title Setup --until-event $engine_end) > "$setup_dir/engine.out" 2>&1 &
engine=$!
for _ in $(seq 200); do grep -q ready "$setup_dir/engine.out" 2>/dev/null && break; sleep 0.05; done

run_batch > "$setup_dir/first.out" 2>&1 &
first=$!
for _ in $(seq 400); do grep -q 'Waiting for another' "$setup_dir/first.out" 2>/dev/null && break; sleep 0.05; done
expect first "output before the second copy starts" "$(text_of "$setup_dir/first.out")" "Waiting for another installation to finish..."

run_batch > "$setup_dir/second.out" 2>&1; rc=$?
echo "   second: exit $rc; output: $(text_of "$setup_dir/second.out" | paste -sd'|')"
expect second "exit code" $rc 3
expect second "output" "$(text_of "$setup_dir/second.out")" "Another Lumbra Disk setup is already running."
expect second "LMBDISK.CNT" "$(text_of "$help_dir/LMBDISK.CNT")" "$(text_of "$top/tests/helpfix/fixtures/lumbra/LMBDISK.CNT")"

(cd "$bin" && wine lmbhost.exe --set-event $engine_end IsInstalled) >/dev/null 2>&1
wait $engine
wait $first; rc=$?
echo "   first: exit $rc; output: $(text_of "$setup_dir/first.out" | paste -sd'|')"
expect first "exit code" $rc 0
# WaitForSetup 0: the engine's window was found, its process ended, the grace wait ran.
expect first "output" "$(text_of "$setup_dir/first.out" | paste -sd'|')" \
    "Waiting for another installation to finish...|0|Qualifying the help references in $help_win|1"
for cnt in LMBDISK.CNT LmbTools.cnt; do
    fixed=$(text_of "$top/tests/helpfix/fixtures/lumbra-fixed/$cnt")
    expect first "$cnt" "$(text_of "$help_dir/$cnt")" "${fixed//\{F\}/$help_win}"
done

expect after "SingleInstanceInit" "$(cd "$bin" && wine lmbhost.exe SingleInstanceInit 2>&1 | tr -d '\r')" 1
expect after "answer files left in Temp" "$(find "$drive_c/users" -ipath '*/temp/lumbra-setup-*' | wc -l)" 0

if [ $failures -eq 0 ]; then echo "lumbra_setup.bat: every step as expected"; else echo "lumbra_setup.bat: $failures check(s) failed"; fi
exit $((failures > 0))
