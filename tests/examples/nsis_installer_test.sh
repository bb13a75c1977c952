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

# The test's own folder; the product's folder is the one a 32-bit setup sees as Program Files.
work_win="C:\\$LMB_RUN_NAME"
work=$drive_c/$LMB_RUN_NAME
program_files_win=$(program_files_win)
product_win="$program_files_win\\Lumbra Disk"
product_dir=$(unix_path "$product_win")
journal="$work/journal.txt"
export LMB_UPDATER_JOURNAL="$work_win\\journal.txt" LMB_STANDIN_JOURNAL="$work_win\\journal.txt"

updater_class='{5B2C9A31-4E77-11D2-8C3A-00A0C9F1D205}'
shared_class='{0C1D2E3F-4A5B-4C6D-8E7F-A0B1C2D3E4F5}'
shared_category='{3C7D5E42-2B75-11D3-9D7A-0060973C5A14}'
product_classes=(8E4F1301 8E4F1304 8E4F1305 8E4F1306 8E4F1333 8E4F1334 8E4F1335)
installed_files=(_LMBINST.DLL VEXDEF32.DLL Uninstall.exe Help/LMBDISK.HLP Help/LMBDISK.CNT
                 Help/LmbTools.hlp Help/LmbTools.cnt)
arp_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumbra Disk'

# The keys that setup writes and removal deletes, and those removal must leave alone.
watched_keys=('Software\Tessmark\Bramor Lumbra' 'Software\Tessmark\Fernwire\Sequences\LUMBRA DISK'
              'Software\Tessmark\Fernwire\Sequences\OTHER PRODUCT' "Software\\Classes\\CLSID\\$updater_class"
              "$arp_key")
for c in "${product_classes[@]}"; do watched_keys+=("Software\\Classes\\CLSID\\{$c-2B61-11d3-9D7A-0060973C5A14}"); done

# The outermost of the maker's keys above the test's that the machine did not have before: the
# test made it, so it goes again (the updater's Sequences key, say, when another Tessmark product
# left the maker's key).
own_maker_key=
for k in 'Software\Tessmark' 'Software\Tessmark\Fernwire' 'Software\Tessmark\Fernwire\Sequences'; do
    reg_query "HKLM\\$k" >/dev/null || { own_maker_key=$k; break; }
done
# Whatever the test made goes again, also when it fails half-way (the prefix may be shared).
cleanup_test() {
    local k
    mkdir -p "$work"
    for k in "${watched_keys[@]}" "Software\\Classes\\CLSID\\$shared_class" ${own_maker_key:+"$own_maker_key"}; do
        printf '@reg delete "HKLM\\%s" /f /reg:32 >nul 2>&1\r\n' "$k"
    done > "$work/cleanup.bat"
    wine cmd /c "$work_win\\cleanup.bat" >/dev/null 2>&1
    forget_installed_mark
    rm -rf "$product_dir" "$work"
}
on_exit cleanup_test

journal_seen=0
# look_at_step CASE EXIT-CODE: reads what the step left and prints it. Sets news (the journal
# lines since the last look, joined by "|"), registry (a "present KEY" or "absent KEY" line for
# each of watched_keys) and tessmark (the keys and values under HKLM\Software\Tessmark).
look_at_step() {
    local lines=() dump k f files=()
    [ -f "$journal" ] && mapfile -t lines < <(tail -n +"$((journal_seen + 1))" "$journal" | tr -d '\r')
    journal_seen=$((journal_seen + ${#lines[@]}))
    news=$(IFS='|'; echo "${lines[*]}")
    dump=$(reg_dump 'HKLM\Software\Tessmark /s' 'HKLM\Software\Classes\CLSID' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall')
    tessmark=$(sed -n '/^HKEY_LOCAL_MACHINE\\Software\\Tessmark/,/^$/p' <<<"$dump")
    registry=$(for k in "${watched_keys[@]}"; do
        if grep -qixF "HKEY_LOCAL_MACHINE\\$k" <<<"$dump"; then echo "present $k"; else echo "absent $k"; fi
    done)
    for f in "${installed_files[@]}"; do [ -e "$product_dir/$f" ] && files+=("$f"); done
    printf '   %s: exit %s\n     files: %s\n     keys present: %s of %s\n     journal: %s\n' "$1" "$2" \
        "${files[*]:-(none)}" "$(grep -c '^present' <<<"$registry")" "${#watched_keys[@]}" "${news:-(no outside calls)}"
}

# expect_registry CASE SETUP-KEYS UPDATER-ENTRY [UPDATER-CLASS]: the keys setup writes in the
# first state, the updater's entry for the product in the second; the updater's other entry
# stays, and so does its class (unless a fourth state is given).
expect_registry() {
    local state key wanted
    while read -r state key; do
        case $key in
            *'OTHER PRODUCT') wanted=present ;;
            *"$updater_class") wanted=${4:-present} ;;
            *'LUMBRA DISK') wanted=$3 ;;
            *) wanted=$2 ;;
        esac
        expect "$1" "key HKLM\\$key" "$state" "$wanted"
    done <<<"$registry"
}

expect_files() {  # expect_files CASE STATE [FILE...]: each installed file in that state
    local f
    for f in "${@:3}"; do expect "$1" "file $f" "$(file_state "$product_dir/$f")" "$2"; done
}

expect_journal() {  # expect_journal CASE EXTENDED-REGEX WHAT: the step's journal news match
    grep -qE -- "$2" <<<"$news" || { printf '   FAILED %s: the journal does not show %s; it shows "%s"\n' "$1" "$3" "$news"; failures=$((failures + 1)); }
}

# expect_trace CASE LINE: the DLL's trace of the step (standard error of the setup run) holds LINE.
expect_trace() {
    grep -qF -- "OutputDebugStringA \"LMBINST $2" "$work/trace.txt" ||
        { printf '   FAILED %s: the trace lacks "LMBINST %s"; it has:\n' "$1" "$2"; wait_trace | tr '|' '\n' | sed 's/^/      /'; failures=$((failures + 1)); }
}

# expect_arp CASE: the Add/Remove Programs entry, value by value.
expect_arp() {
    local values name want got
    values=$(reg_query "HKLM\\$arp_key")
    while IFS='=' read -r name want; do
        got=$(sed -n "s/^ *$name *REG_[A-Z]* *//p" <<<"$values")
        expect "$1" "Add/Remove Programs $name" "$got" "$want"
    done <<EOF
DisplayName=Lumbra Disk
DisplayVersion=14.1
Publisher=Tessmark
DisplayIcon=$product_win\\Uninstall.exe,0
InstallLocation=$product_win
UninstallString="$product_win\\Uninstall.exe"
QuietUninstallString="$product_win\\Uninstall.exe" /S
NoModify=0x1
NoRepair=0x1
EOF
    # EstimatedSize: the installed files in KiB, rounded down.
    local size kib=0 f
    size=$(sed -n 's/^ *EstimatedSize *REG_DWORD *//p' <<<"$values")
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

register_updater() {
    reg add "HKLM\\Software\\Classes\\CLSID\\$updater_class\\InprocServer32" /ve /d "$(winepath -w "$bin/updater_standin.dll")" /f
    reg add "HKLM\\Software\\Classes\\CLSID\\$updater_class\\InprocServer32" /v ThreadingModel /d Both /f
}

# --- the machine before setup: the updater and its stand-in class are installed --------------
mkdir -p "$work"
cp "$build/examples/nsis/$installer" "$work/"
register_updater
reg add 'HKLM\Software\Tessmark\Fernwire\Sequences\LUMBRA DISK\Updates' /v Last /d 2001-05-01 /f
reg add 'HKLM\Software\Tessmark\Fernwire\Sequences\OTHER PRODUCT' /v Last /d 2001-04-12 /f
setup="$work_win\\$installer"
echo "$installer, installing into $product_win"

if [ "$mode" = lifecycle ]; then

# --- setup-refused ------------------------------------------------------------------------------
hold=$LMB_RUN_NAME-other-setup
start_windows_program "$work/holder.out" lmbhost.exe --hold-event "$hold" SingleInstanceInit
holder=$started
wait_for_output "$work/holder.out" .
expect setup-refused "the other setup's SingleInstanceInit" "$(text_of "$work/holder.out")" 1
run_setup
look_at_step setup-refused $rc
expect setup-refused "exit code" $rc 3
expect setup-refused "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-refused absent present
expect setup-refused "journal" "$news" ""
(cd "$bin" && wine lmbhost.exe --set-event "$hold" IsInstalled) >/dev/null 2>&1
end_program "$holder"

# --- setup-unwatchable --------------------------------------------------------------------------
engine_end=$LMB_RUN_NAME-engine-end
start_windows_program "$work/engine.out" engine_window.exe --class InstallShield_Win --title Setup --access none --until-event "$engine_end"
engine=$started
wait_for_output "$work/engine.out" ready
run_setup
look_at_step setup-unwatchable $rc
echo "     WaitForSetup's trace: $(wait_trace)"
expect setup-unwatchable "exit code" $rc 7
expect_trace setup-unwatchable 'WaitForSetup: result -3'
expect setup-unwatchable "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-unwatchable absent present
(cd "$bin" && wine lmbhost.exe --set-event "$engine_end" IsInstalled) >/dev/null 2>&1
end_program "$engine"

# --- setup, while an installer engine runs for a few seconds more -------------------------------
engine_life=3000
start_windows_program "$work/engine.out" engine_window.exe --class InstallShield_Win --title Setup --lifetime $engine_life
engine=$started
wait_for_output "$work/engine.out" ready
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
for cnt in LMBDISK.CNT LmbTools.cnt; do
    fixed=$(text_of "$top/tests/examples/expected-help/$cnt")
    expect setup "Help/$cnt" "$(text_of "$product_dir/Help/$cnt")" "${fixed//\{F\}/$product_win\\Help}"
done
expect_registry setup present present
expect setup "InstallDir" "$(sed -n 's/^ *InstallDir *REG_SZ *//p' <<<"$tessmark")" "$product_win"
expect setup "VexDefs" "$(sed -n 's/^ *VexDefs *REG_SZ *//p' <<<"$tessmark")" "LUMBRA DISK 2001"
expect_arp setup
expect_journal setup 'updater: AddProduct\("Lumbra Disk", "14.1", "Italian".*\|updater: SetProductProperty\([^|]*"DescriptiveName", "Lumbra Disk 2001"\)' \
    "the product added to the updater and its descriptive name set"
# The mark stays for the logon; the lock went with the setup process.
expect setup "IsInstalled + SingleInstanceInit afterwards" "$(cd "$bin" && wine lmbhost.exe IsInstalled + SingleInstanceInit 2>&1 | tr -d '\r' | paste -sd' ')" "1 1"
# The DLL was unloaded in time for setup to delete its plug-ins folder.
expect setup "plug-ins folders left in Temp" "$(find "$drive_c/users" -ipath '*/temp/ns*.tmp' | wc -l)" 0

# --- setup-in-use: setup again while the installed DLL is loaded -------------------------------------
# Windows' list of files to delete at the next start, which the test empties again (it runs only
# when the list was empty before, so that nothing of anyone else's is lost).
session_manager='HKLM\System\CurrentControlSet\Control\Session Manager'
pending_before=$(reg_query "$session_manager" /v PendingFileRenameOperations | grep PendingFileRenameOperations)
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
reg add "HKLM\\$arp_key" /v DisplayVersion /d 15.0 /f
times_before=$(stat -c %Y "$product_dir/Help/LMBDISK.CNT" "$product_dir/_LMBINST.DLL" | paste -sd' ')
run_setup
look_at_step setup-older $rc
expect setup-older "exit code" $rc 9
expect setup-older "the installed files' time stamps" "$(stat -c %Y "$product_dir/Help/LMBDISK.CNT" "$product_dir/_LMBINST.DLL" | paste -sd' ')" "$times_before"
expect setup-older "journal" "$news" ""
reg add "HKLM\\$arp_key" /v DisplayVersion /d 14.1 /f

# --- removal-refused --------------------------------------------------------------------------
reg add "HKLM\\Software\\Classes\\CLSID\\$shared_class\\Implemented Categories\\$shared_category" /f
uninstall_in_place
look_at_step removal-refused $rc
expect removal-refused "exit code" $rc 4
expect_files removal-refused present "${installed_files[@]}"
expect_registry removal-refused present present
expect removal-refused "journal" "$news" ""
reg delete "HKLM\\Software\\Classes\\CLSID\\$shared_class" /f

# --- removal-no-helper: a damaged DLL, so the gate cannot be asked ------------------------------
cp "$product_dir/_LMBINST.DLL" "$work/_LMBINST.DLL.good"
printf 'not a DLL' > "$product_dir/_LMBINST.DLL"
uninstall_in_place
look_at_step removal-no-helper $rc
expect removal-no-helper "exit code" $rc 5
expect_files removal-no-helper present "${installed_files[@]}"
expect_registry removal-no-helper present present
cp "$work/_LMBINST.DLL.good" "$product_dir/_LMBINST.DLL"

# --- removal, after a setup was killed during the help fix-up ---------------------------------------
# What the kill leaves in Help: the fix-up's temporary files, named after a contents file (and
# perhaps its length and checksum), always ending in .~lmb.
printf 'partial\r\n' > "$product_dir/Help/LmbTools.cnt.~lmb"
printf 'partial\r\n' > "$product_dir/Help/LMBDISK.CNT.545.5d41402a.~lmb"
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
expect_arp setup-no-updater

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
history() { reg_query 'HKLM\Software\Tessmark\Fernwire\Sequences\LUMBRA DISK\Updates' /v Last | sed -n 's/^ *Last *REG_SZ *//p'; }
arp_version() { reg_query "HKLM\\$arp_key" /v DisplayVersion | sed -n 's/^ *DisplayVersion *REG_SZ *//p'; }

# --- setup-14.0 ----------------------------------------------------------------------------------
setup="$work_win\\LumbraDiskSetup-14.0.exe"
run_setup
look_at_step setup-14.0 $rc
expect setup-14.0 "exit code" $rc 0
expect setup-14.0 "DisplayVersion" "$(arp_version)" 14.0

# --- upgrade: 14.1 over 14.0, the shared components in use ---------------------------------------
reg add "HKLM\\Software\\Classes\\CLSID\\$shared_class\\Implemented Categories\\$shared_category" /f
setup=$new_setup
run_setup
look_at_step upgrade $rc
expect upgrade "exit code" $rc 0
expect upgrade "DisplayVersion" "$(arp_version)" 14.1
expect_files upgrade present "${installed_files[@]}"
for cnt in LMBDISK.CNT LmbTools.cnt; do
    fixed=$(text_of "$top/tests/examples/expected-help/$cnt")
    expect upgrade "Help/$cnt" "$(text_of "$product_dir/Help/$cnt")" "${fixed//\{F\}/$product_win\\Help}"
done
expect_registry upgrade present present
expect upgrade "the updater's history of the product" "$(history)" 2001-05-01
expect upgrade "the definitions claim and the updater registration released" \
    "$(grep -oE 'VirusDefUninstall|RemoveProduct' <<<"$news" | paste -sd' ')" ""
reg delete "HKLM\\Software\\Classes\\CLSID\\$shared_class" /f

# --- reinstall: 14.1 again, after a setup killed during the fix-up --------------------------------
printf 'partial\r\n' > "$product_dir/Help/LmbTools.cnt.~lmb"
run_setup
look_at_step reinstall $rc
expect reinstall "exit code" $rc 0
expect_files reinstall present "${installed_files[@]}"
for cnt in LMBDISK.CNT LmbTools.cnt; do
    fixed=$(text_of "$top/tests/examples/expected-help/$cnt")
    expect reinstall "Help/$cnt" "$(text_of "$product_dir/Help/$cnt")" "${fixed//\{F\}/$product_win\\Help}"
done
expect reinstall "the updater's history of the product" "$(history)" 2001-05-01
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
