#!/usr/bin/env bash
# The example installer (examples/nsis), silent (/S), under Wine in a fresh prefix with the
# updater and definitions-library stand-ins, each step checked by its exit code, the installed
# files, the registry, the stand-ins' journal and, where the step turns on WaitForSetup, the
# DLL's own trace of that call:
#
#   setup-refused        another setup holds the single-instance lock: exit 3, nothing installed
#   setup-unwatchable    an installer engine runs whose process cannot be opened (WaitForSetup
#                        -3): exit 7, nothing installed
#   setup                an installer engine (the stand-in, default class and title) runs when
#                        setup starts and ends a few seconds later: WaitForSetup finds it, waits
#                        for its end and returns 0; then files installed, contents files
#                        qualified, product registered with the updater, installed mark set,
#                        uninstaller written, Add/Remove Programs entry with all its values
#   setup-in-use         setup again while a program has the installed _LMBINST.DLL loaded: the
#                        new copy waits beside it for a restart, exit 3010
#   removal-refused      while another product's class is in the shared-components category:
#                        exit 4, nothing removed or released
#   removal-no-helper    the installed _LMBINST.DLL is damaged, so the gate cannot be asked:
#                        exit 5, nothing removed
#   setup-older          an installed version newer than the setup's: exit 9, nothing changed
#   removal              after a setup killed during the help fix-up left its temporary files:
#                        files, keys, class registrations, the Help folder and the Add/Remove
#                        Programs entry gone
#   setup-no-updater     the updater is not installed (SetupFernwire 0): installed all the same,
#                        exit 8 (a setup run again after the killed one, complete)
#   removal-in-use       its removal while a help index is held open (as WinHelp holds it): what
#                        can go goes, the rest waits for a restart (/REBOOTOK), exit 3010
#
# and, in the run "upgrade", with LumbraDiskSetup-14.0.exe beside the installer (14.1):
#   setup-14.0           14.0 installed
#   upgrade              14.1 over it, while another product's class is in the shared-components
#                        category: written over 14.0 in place, exit 0; 14.1 in the installed
#                        programs, its keys, classes and qualified contents files, and the
#                        definitions claim, the updater registration and its history kept
#   reinstall            14.1 again, after a setup killed during the fix-up: complete
#   older                14.0 over 14.1: exit 9, nothing changed
#   removal              nothing left
#
#   nsis_installer_test.sh BUILD_DIR INSTALLER.exe [upgrade]
set -uo pipefail
build=$(cd "${1:?usage: nsis_installer_test.sh BUILD_DIR INSTALLER.exe [upgrade]}" && pwd)
installer=${2:?usage: nsis_installer_test.sh BUILD_DIR INSTALLER.exe [upgrade]}
mode=${3:-lifecycle}
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/examples/example_prefix.sh"
. "$top/tests/examples/test_steps.sh"

arp_key='Lumbra Disk'
. "$top/tests/examples/installer_checks.sh"
program_files_win=$(program_files_win)
installed_files=(_LMBINST.DLL VEXDEF32.DLL Uninstall.exe Help/LMBDISK.HLP Help/LMBDISK.CNT
                 Help/LmbTools.hlp Help/LmbTools.cnt)
engine_files=(Uninstall.exe)
log_lines() { :; }   # the installer keeps no log: what it did shows in the DLL's trace

# expect_trace CASE LINE: the DLL's trace of the step (standard error of the setup run) holds LINE.
expect_trace() {
    grep -qF -- "OutputDebugStringA \"LMBINST $2" "$work/trace.txt" ||
        { printf '   FAILED %s: the trace lacks "LMBINST %s"; it has:\n' "$1" "$2"; wait_trace | tr '|' '\n' | sed 's/^/      /'; failures=$((failures + 1)); }
}

# expect_installer_arp CASE: the Add/Remove Programs entry, value by value.
expect_installer_arp() {
    expect_arp "$1" "DisplayName=Lumbra Disk" "DisplayVersion=14.1" "Publisher=Tessmark" \
        "DisplayIcon=$product_win\\Uninstall.exe,0" "InstallLocation=$product_win" \
        "UninstallString=\"$product_win\\Uninstall.exe\"" "QuietUninstallString=\"$product_win\\Uninstall.exe\" /S" \
        "NoModify=0x1" "NoRepair=0x1"
    # EstimatedSize: the installed files in KiB, rounded down.
    local size kib=0 f
    size=$(reg_query "HKLM\\$uninstall_root\\$arp_key" | sed -n 's/^ *EstimatedSize *REG_DWORD *//p')
    for f in "${installed_files[@]}"; do kib=$((kib + $(stat -c %s "$product_dir/$f"))); done
    kib=$((kib / 1024))
    expect "$1" "Add/Remove Programs EstimatedSize, KiB" "$((size))" "$kib"
}

# The DLL's WaitForSetup lines in the last setup's trace, joined by "|".
wait_trace() {
    sed -n 's/.*OutputDebugStringA "LMBINST WaitForSetup: \(.*\)"$/\1/p' "$work/trace.txt" | sed 's/\\"/"/g' | paste -sd'|'
}

# run_setup: runs setup with the DLL's trace on; sets rc and took (seconds, rounded down). The
# exit code comes through a file, as for the uninstaller below.
run_setup() {
    local start=$SECONDS
    printf '@"%s" /S\r\n@> "%s\\setup-exit.txt" echo %%errorlevel%%\r\n' "$setup" "$work_win" > "$work/setup.bat"
    rm -f "$work/setup-exit.txt"
    LMBINST_TRACE=1 WINEDEBUG=-all,warn+debugstr wine cmd /c "$work_win\\setup.bat" >/dev/null 2>"$work/trace.txt"
    rc=$(text_of "$work/setup-exit.txt" | tr -d ' ')
    rc=${rc:-"(none)"}
    took=$((SECONDS - start))
}

# Runs the installer's uninstaller in place (_?=). The folder must be the raw end of the command
# line, blanks and all, so cmd runs a batch file that holds it (Wine would quote an argument).
# Sets rc to its exit code, which comes through a file: Wine hands Linux only the low 8 bits
# (3010 would be 194).
uninstall_in_place() {
    printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@> "%s\\uninstall-exit.txt" echo %%errorlevel%%\r\n' \
        "$product_win" "$product_win" "$work_win" > "$work/uninstall.bat"
    rm -f "$work/uninstall-exit.txt"
    wine cmd /c "$work_win\\uninstall.bat" >/dev/null 2>&1
    rc=$(text_of "$work/uninstall-exit.txt" | tr -d ' ')
    rc=${rc:-"(none)"}
}

# --- the machine before setup: the updater and its stand-in class are installed --------------
mkdir -p "$work"
cp "$build/examples/nsis/$installer" "$work/"
prepare_machine
setup="$work_win\\$installer"
echo "$installer, installing into $product_win"

if [ "$mode" = lifecycle ]; then

# --- setup-refused ------------------------------------------------------------------------------
hold_single_instance setup-refused
run_setup
look_at_step setup-refused $rc
expect setup-refused "exit code" $rc 3
expect setup-refused "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-refused absent present
expect setup-refused "journal" "$news" ""
release_single_instance

# --- setup-unwatchable --------------------------------------------------------------------------
start_unwatchable_engine
run_setup
look_at_step setup-unwatchable $rc
echo "     WaitForSetup's trace: $(wait_trace)"
expect setup-unwatchable "exit code" $rc 7
expect_trace setup-unwatchable 'WaitForSetup: result -3'
expect setup-unwatchable "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-unwatchable absent present
end_unwatchable_engine

# --- setup, while an installer engine runs for a few seconds more -------------------------------
start_engine --lifetime 3000
engine_pid=$(text_of "$work/engine.out" | awk '/^ready/ {print $3}')
run_setup
end_program "$engine"
look_at_step setup $rc
echo "     setup took ${took} s; WaitForSetup's trace: $(wait_trace)"
expect setup "exit code" $rc 0
# The defaults reached the DLL as null texts, the engine's window was found, and the wait
# lasted until its process ended, then the grace wait: 0.
expect_trace setup 'WaitForSetup: class \"InstallShield_Win\" title \"Setup\", 1 s'
expect_trace setup "WaitForSetup: found "
grep -qE "LMBINST WaitForSetup: found 0x[0-9A-F]+ class .* process $engine_pid\"" "$work/trace.txt" ||
    expect setup "the process of the window found" "$(grep -o 'LMBINST WaitForSetup: found [^"]*' "$work/trace.txt")" "process $engine_pid"
expect_trace setup 'WaitForSetup: result 0'
[ "$took" -ge 8 ] || expect setup "seconds setup took (the engine's rest and the 6 s grace wait: 8 or more)" "$took" ">= 8"
expect_files setup present "${installed_files[@]}"
expect_fixed_help setup
expect_registry setup present present
expect setup "InstallDir" "$(sed -n 's/^ *InstallDir *REG_SZ *//p' <<<"$tessmark")" "$product_win"
expect setup "VexDefs" "$(sed -n 's/^ *VexDefs *REG_SZ *//p' <<<"$tessmark")" "LUMBRA DISK 2001"
expect_installer_arp setup
expect_journal setup 'updater: AddProduct\("Lumbra Disk", "14.1", "Italian".*\|updater: SetProductProperty\([^|]*"DescriptiveName", "Lumbra Disk 2001"\)' \
    "the product added to the updater and its descriptive name set"
# The mark stays for the logon; the lock went with the setup process.
expect setup "IsInstalled + SingleInstanceInit afterwards" "$(cd "$bin" && wine lmbhost.exe IsInstalled + SingleInstanceInit 2>&1 | tr -d '\r' | paste -sd' ')" "1 1"
# The DLL was unloaded in time for setup to delete its plug-ins folder.
expect setup "plug-ins folders left in Temp" "$(find "$drive_c/users" -ipath '*/temp/ns*.tmp' | wc -l)" 0

# --- setup-in-use: setup again while the installed DLL is loaded -------------------------------------
# Windows' list of files to delete at the next start, which the test empties again (it runs only
# when the list was empty before, so that nothing of anyone else's is lost).
# (session_manager and pending_before: installer_checks.sh)
forget_pending() { [ -n "$pending_before" ] || reg delete "$session_manager" /v PendingFileRenameOperations /f; }
# expect_restart STEP WHAT PATTERN SHOWN: STEP exited 3010 and left PATTERN among the files the next
# start replaces or deletes (WHAT names them, SHOWN is what was wanted). Not checked when the
# machine had files waiting for a restart before the test.
expect_restart() {
    if [ -n "$pending_before" ]; then
        echo "   $1: the machine had files waiting for a restart already; not checked"
        return
    fi
    expect "$1" "exit code" $rc 3010
    local pending
    pending=$(reg_query "$session_manager" /v PendingFileRenameOperations | grep PendingFileRenameOperations)
    echo "     $2: $pending"
    grep -qiF "$3" <<<"$pending" || expect "$1" "$2" "$pending" "$4"
}
on_exit forget_pending
in_use=$LMB_RUN_NAME-dll-in-use
start_windows_program "$work/dll-holder.out" lmbhost.exe --dll "$product_win\\_LMBINST.DLL" --hold-event "$in_use" IsInstalled
dll_holder=$started
wait_for_output "$work/dll-holder.out" '^1'
forget_installed_mark
run_setup
(cd "$bin" && wine lmbhost.exe --set-event "$in_use" IsInstalled) >/dev/null 2>&1
end_program "$dll_holder"
look_at_step setup-in-use $rc
expect_restart setup-in-use "files to replace at the next start" \
    "$product_win\\_LMBINST.DLL.new\\0!\\??\\$product_win\\_LMBINST.DLL" \
    "...$product_win\_LMBINST.DLL.new -> !...$product_win\_LMBINST.DLL..."
forget_pending
expect setup-in-use "the new copy beside the DLL in use" "$(file_state "$product_dir/_LMBINST.DLL.new")" present
rm -f "$product_dir/_LMBINST.DLL.new"
expect_files setup-in-use present "${installed_files[@]}"

# --- setup-older: this setup over a newer installed version ----------------------------------------
reg add "HKLM\\$uninstall_root\\$arp_key" /v DisplayVersion /d 15.0 /f
times_before=$(stat -c %Y "$product_dir/Help/LMBDISK.CNT" "$product_dir/_LMBINST.DLL" | paste -sd' ')
run_setup
look_at_step setup-older $rc
expect setup-older "exit code" $rc 9
expect setup-older "the installed files' time stamps" "$(stat -c %Y "$product_dir/Help/LMBDISK.CNT" "$product_dir/_LMBINST.DLL" | paste -sd' ')" "$times_before"
expect setup-older "journal" "$news" ""
reg add "HKLM\\$uninstall_root\\$arp_key" /v DisplayVersion /d 14.1 /f

# --- removal-refused --------------------------------------------------------------------------
share_components
uninstall_in_place
look_at_step removal-refused $rc
expect removal-refused "exit code" $rc 4
expect_files removal-refused present "${installed_files[@]}"
expect_registry removal-refused present present
expect removal-refused "journal" "$news" ""
unshare_components

# --- removal-no-helper: a damaged DLL, so the gate cannot be asked ------------------------------
damage_dll
uninstall_in_place
look_at_step removal-no-helper $rc
expect removal-no-helper "exit code" $rc 5
expect_files removal-no-helper present "${installed_files[@]}"
expect_registry removal-no-helper present present
cp "$work/_LMBINST.DLL.good" "$product_dir/_LMBINST.DLL"

# --- removal, after a setup was killed during the help fix-up ---------------------------------------
# What the kill leaves in Help: the fix-up's temporary files, named after a contents file (and
# perhaps its length and checksum), always ending in .~lmb.
plant_fixup_leftovers
uninstall_in_place
look_at_step removal $rc
expect removal "exit code" $rc 0
# Run in place, the uninstaller cannot delete itself; whoever ran it deletes it.
expect_files removal absent "${installed_files[@]:0:2}" "${installed_files[@]:3}" Help
expect_files removal present Uninstall.exe
expect_registry removal absent absent
expect_journal removal 'vexdef32: VirusDefUninstall [^|]*vexdefs=LUMBRA DISK 2001 result=1.*\|updater: RemoveProduct\(' \
    "the definitions released, then the updater registration removed"
rm -f "$product_dir/Uninstall.exe"
rmdir "$product_dir" 2>/dev/null

# --- setup-no-updater: installed without the updater's registration -----------------------------
reg delete "HKLM\\Software\\Classes\\CLSID\\$updater_class" /f
forget_installed_mark
run_setup
look_at_step setup-no-updater $rc
expect setup-no-updater "exit code" $rc 8
expect_files setup-no-updater present "${installed_files[@]}"
expect_registry setup-no-updater present absent absent
expect_installer_arp setup-no-updater

# --- removal-in-use: a help index open in WinHelp goes when Windows restarts --------------------------
printf 'WinHelp index\r\n' > "$product_dir/Help/LMBDISK.GID"
# cmd holds its output file open, without sharing its deletion, until pause reads its input.
printf '@pause >> "%s\\Help\\LMBDISK.GID"\r\n' "$product_win" > "$work/hold.bat"
mkfifo "$work/hold-input"
exec 7<>"$work/hold-input"
(cd "$bin" && exec wine cmd /c "$work_win\\hold.bat") < "$work/hold-input" > "$work/holder-gid.out" 2>&1 &
gid_holder=$!
started_programs+=("$gid_holder")
wait_for_output "$product_dir/Help/LMBDISK.GID" 'any key'
uninstall_in_place
echo "     LMBDISK.GID after the removal: $(file_state "$product_dir/Help/LMBDISK.GID")"
printf 'x\r\n' >&7; exec 7>&-
end_program "$gid_holder"
look_at_step removal-in-use $rc
# Windows would list the index itself as well; Wine's MoveFileEx opens the file for deletion
# first, so a file held open cannot be listed here, and only the folders that hold it are.
expect_restart removal-in-use "files to delete at the next start" "$product_win\\Help\\" "...$product_win\Help..."
expect_files removal-in-use absent "${installed_files[@]:0:2}" "${installed_files[@]:3}"
expect_registry removal-in-use absent absent absent

else  # upgrade
cp "$build/examples/nsis/LumbraDiskSetup-14.0.exe" "$work/"
new_setup=$setup
arp_version() { reg_query "HKLM\\$uninstall_root\\$arp_key" /v DisplayVersion | sed -n 's/^ *DisplayVersion *REG_SZ *//p'; }

# --- setup-14.0 ----------------------------------------------------------------------------------
setup="$work_win\\LumbraDiskSetup-14.0.exe"
run_setup
look_at_step setup-14.0 $rc
expect setup-14.0 "exit code" $rc 0
expect setup-14.0 "DisplayVersion" "$(arp_version)" 14.0

# --- upgrade: 14.1 over 14.0, the shared components in use ---------------------------------------
share_components
setup=$new_setup
run_setup
look_at_step upgrade $rc
expect upgrade "exit code" $rc 0
expect upgrade "DisplayVersion" "$(arp_version)" 14.1
expect_files upgrade present "${installed_files[@]}"
expect_fixed_help upgrade
expect_registry upgrade present present
expect upgrade "the updater's history of the product" "$(updater_history)" 2001-05-01
expect upgrade "the definitions claim and the updater registration released" \
    "$(grep -oE 'VirusDefUninstall|RemoveProduct' <<<"$news" | paste -sd' ')" ""
unshare_components

# --- reinstall: 14.1 again, after a setup killed during the fix-up --------------------------------
printf 'partial\r\n' > "$product_dir/Help/LmbTools.cnt.~lmb"
run_setup
look_at_step reinstall $rc
expect reinstall "exit code" $rc 0
expect_files reinstall present "${installed_files[@]}"
expect_fixed_help reinstall
expect reinstall "the updater's history of the product" "$(updater_history)" 2001-05-01
echo "     the fix-up's temporary files after the reinstall: $(cd "$product_dir" && find . -name '*.~lmb' | paste -sd' ')"

# --- older: 14.0 over 14.1 -------------------------------------------------------------------------
times_before=$(cd "$product_dir" && stat -c %Y Help/LMBDISK.CNT _LMBINST.DLL | paste -sd' ')
setup="$work_win\\LumbraDiskSetup-14.0.exe"
run_setup
look_at_step older $rc
expect older "exit code" $rc 9
expect older "DisplayVersion" "$(arp_version)" 14.1
expect older "the installed files' time stamps" "$(cd "$product_dir" && stat -c %Y Help/LMBDISK.CNT _LMBINST.DLL | paste -sd' ')" "$times_before"
expect older "journal" "$news" ""

# --- removal -------------------------------------------------------------------------------------------
uninstall_in_place
look_at_step removal $rc
expect removal "exit code" $rc 0
rm -f "$product_dir/Uninstall.exe"
rmdir "$product_dir" 2>/dev/null
expect removal "install folder" "$(file_state "$product_dir")" absent
expect_registry removal absent absent
fi

if [ $failures -eq 0 ]; then echo "$installer ($mode): every step as expected"; else echo "$installer ($mode): $failures check(s) failed"; fi
exit $((failures > 0))
