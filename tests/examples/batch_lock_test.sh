#!/usr/bin/env bash
# The example batch file (examples/batch/lumbra_setup.bat) under Wine's cmd, in a fresh prefix:
#
#   missing-folder  a help folder that does not exist: told so, exit 4, nothing done
#   first           takes the lock, waits while an installer engine window (the stand-in, default
#                   class and title) is up, then qualifies the help references: exit 0, each
#                   result told in words
#   second          started while the first one waits: told another setup runs, exit 3, nothing done
#   after           both lock holders are gone: the lock is free again, no answer files left in Temp
#   unwatchable     an installer engine runs whose process cannot be opened (WaitForSetup -3):
#                   told so, exit 7, the help files left as they were
#
#   batch_lock_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: batch_lock_test.sh BUILD_DIR}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/examples/example_prefix.sh"
. "$top/tests/examples/test_steps.sh"

setup_win="C:\\$LMB_RUN_NAME"
setup_dir=$drive_c/$LMB_RUN_NAME
help_win="$(program_files_win)\\Lumbra Disk\\Help"
help_dir=$(unix_path "$help_win")
cleanup_test() { rm -rf "$setup_dir" "$(dirname "$help_dir")"; }
on_exit cleanup_test

mkdir -p "$setup_dir" "$help_dir"
cp "$bin/lmbhost.exe" "$bin/_LMBINST.DLL" "$top/examples/batch/lumbra_setup.bat" "$setup_dir/"
cp "$top"/examples/product/Help/* "$help_dir/"
run_batch() { wine cmd /c "$setup_win\\lumbra_setup.bat" "${1:-$help_win}" 30; }
set_event() { (cd "$bin" && wine lmbhost.exe --set-event "$1" IsInstalled) >/dev/null 2>&1; }
original_help() { text_of "$top/examples/product/Help/LMBDISK.CNT"; }

# --- missing-folder -----------------------------------------------------------------------------
run_batch "$help_win\\Missing" > "$setup_dir/missing.out" 2>&1; rc=$?
echo "   missing-folder: exit $rc; output: $(text_of "$setup_dir/missing.out" | paste -sd'|')"
expect missing-folder "exit code" $rc 4
expect missing-folder "output" "$(text_of "$setup_dir/missing.out")" "The help folder $help_win\\Missing does not exist."

# --- first and second ---------------------------------------------------------------------------
# The engine window stays up until its event is set, so the first copy is sure to be waiting
# (and holding the lock) while the second one starts.
engine_end=$LMB_RUN_NAME-engine-end
start_windows_program "$setup_dir/engine.out" engine_window.exe --class InstallShield_Win --title Setup --until-event "$engine_end"
engine=$started
wait_for_output "$setup_dir/engine.out" ready

run_batch > "$setup_dir/first.out" 2>&1 &
first=$!
started_programs+=("$first")
wait_for_output "$setup_dir/first.out" 'Waiting for another'
expect first "output before the second copy starts" "$(text_of "$setup_dir/first.out")" "Waiting for another installation to finish..."

run_batch > "$setup_dir/second.out" 2>&1; rc=$?
echo "   second: exit $rc; output: $(text_of "$setup_dir/second.out" | paste -sd'|')"
expect second "exit code" $rc 3
expect second "output" "$(text_of "$setup_dir/second.out")" "Another Lumbra Disk setup is already running."
expect second "LMBDISK.CNT" "$(text_of "$help_dir/LMBDISK.CNT")" "$(original_help)"

set_event "$engine_end"
end_program "$engine"
end_program "$first" 60; rc=$?
echo "   first: exit $rc; output: $(text_of "$setup_dir/first.out" | paste -sd'|')"
expect first "exit code" $rc 0
# WaitForSetup 0: the engine's window was found, its process ended, the grace wait ran.
expect first "output" "$(text_of "$setup_dir/first.out" | paste -sd'|')" \
    "Waiting for another installation to finish...|Another installation has finished (WaitForSetup 0).|The help references in $help_win name their files by full path (FindandFixupCNTFiles 1)."
for cnt in LMBDISK.CNT LmbTools.cnt; do
    fixed=$(text_of "$top/tests/examples/expected-help/$cnt")
    expect first "$cnt" "$(text_of "$help_dir/$cnt")" "${fixed//\{F\}/$help_win}"
done

# --- after ----------------------------------------------------------------------------------------
expect after "SingleInstanceInit" "$(cd "$bin" && wine lmbhost.exe SingleInstanceInit 2>&1 | tr -d '\r')" 1
expect after "answer files left in Temp" "$(find "$drive_c/users" -ipath '*/temp/lumbra-setup-*' | wc -l)" 0

# --- unwatchable ----------------------------------------------------------------------------------
cp "$top"/examples/product/Help/* "$help_dir/"
start_windows_program "$setup_dir/engine.out" engine_window.exe --class InstallShield_Win --title Setup --access none --until-event "$engine_end-2"
engine=$started
wait_for_output "$setup_dir/engine.out" ready
run_batch > "$setup_dir/unwatchable.out" 2>&1; rc=$?
echo "   unwatchable: exit $rc; output: $(text_of "$setup_dir/unwatchable.out" | paste -sd'|')"
expect unwatchable "exit code" $rc 7
expect unwatchable "output" "$(text_of "$setup_dir/unwatchable.out" | paste -sd'|')" \
    "Waiting for another installation to finish...|Another installation is running, but its end cannot be seen (WaitForSetup -3).|Finish it, then run this setup again."
expect unwatchable "LMBDISK.CNT" "$(text_of "$help_dir/LMBDISK.CNT")" "$(original_help)"
set_event "$engine_end-2"
end_program "$engine"

if [ $failures -eq 0 ]; then echo "lumbra_setup.bat: every step as expected"; else echo "lumbra_setup.bat: $failures check(s) failed"; fi
exit $((failures > 0))
