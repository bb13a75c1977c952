#!/usr/bin/env bash
# The Inno Setup example (examples/inno), compiled as a user compiles it: from the unpacked
# release zip, with its default DLL path, by ISCC.exe under Wine (the compiler the build installed
# with npm ci). Then its setup and uninstaller, silent (/VERYSILENT /SUPPRESSMSGBOXES /LOG), in a
# fresh prefix with the updater and definitions-library stand-ins, each step checked by its exit
# code, the installed files, the registry, the stand-ins' journal and the script's log lines of
# every call of the DLL:
#
#   setup-refused      another setup holds the single-instance lock: exit 1 (InitializeSetup
#                      refused), nothing installed
#   setup-unwatchable  an installer engine runs whose process cannot be opened (WaitForSetup -3):
#                      exit 7 (PrepareToInstall refused), nothing installed
#   setup              an installer engine runs when setup starts and ends a few seconds later:
#                      WaitForSetup finds it and returns 0; then files installed, contents files
#                      qualified, product registered with the updater, installed mark set,
#                      Add/Remove Programs entry
#   removal-refused    while another product's class is in the shared-components category:
#                      exit 1, nothing removed or released
#   removal-no-helper  the installed _LMBINST.DLL is damaged, so the gate cannot be asked: exit 1,
#                      nothing removed
#   removal            after a setup killed during the help fix-up left its temporary files in
#                      Help: files (the DLL itself too), keys, class registrations, the Add/Remove
#                      Programs entry and the folder gone
#   setup-no-updater   the updater is not installed (SetupFernwire 0): installed all the same,
#                      exit 8; then removed again
# and, in the run "upgrade", with version 14.0 compiled beside 14.1:
#   setup-14.0         14.0 installed
#   upgrade            14.1 over it, while another product's class is in the shared-components
#                      category: 0; 14.1 in the installed programs, its keys, classes and
#                      qualified contents files, and the definitions claim, the updater
#                      registration and its history kept (the uninstaller is not run)
#   reinstall          14.1 again, after a setup killed during the fix-up: the state as after one
#                      setup, the contents files qualified
#   older              14.0 over 14.1: refused (exit 1), nothing changed
#   removal            nothing left
#
#   inno_installer_test.sh BUILD_DIR ISCC.exe lifecycle|upgrade
set -uo pipefail
build=$(cd "${1:?usage: inno_installer_test.sh BUILD_DIR ISCC.exe lifecycle|upgrade}" && pwd)
iscc=${2:?usage: inno_installer_test.sh BUILD_DIR ISCC.exe lifecycle|upgrade}
mode=${3:?usage: inno_installer_test.sh BUILD_DIR ISCC.exe lifecycle|upgrade}
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/examples/example_prefix.sh"
. "$top/tests/examples/test_steps.sh"
arp_key='Lumbra Disk_is1'
. "$top/tests/examples/installer_checks.sh"
engine_files=(unins000.exe unins000.dat)

# The lines of the script's log (/LOG) that name a call of the DLL, without their time stamps.
log_lines() {
    text_of "$1" 2>/dev/null | sed -n 's/^[-0-9]* [0-9:.]*   \(\(SingleInstanceInit\|WaitForSetup\|FindandFixupCNTFiles\|SetupFernwire\|SetIsInstalled\|UninstInitialize\|UninstUnInitialize\): .*\)$/\1/p'
}

run_setup() {  # run_setup NAME [SETUP]: the setup (default LumbraDiskSetup), its log in work/NAME.log
    run_logged_exit "$1" "\"$work_win\\${2:-LumbraDiskSetup}.exe\" /VERYSILENT /SUPPRESSMSGBOXES \"/LOG=$work_win\\$1.log\""
}
# The uninstaller hands its exit code back when the removal proper is done and goes on with the
# script's last step (the clean-up) in its temporary copy: the step is over when its log is closed.
run_uninstall() {  # run_uninstall NAME
    local _
    run_logged_exit "$1" "\"$product_win\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES \"/LOG=$work_win\\$1.log\""
    for _ in $(seq 300); do grep -q 'Log closed' "$work/$1.log" 2>/dev/null && return; sleep 0.1; done
    echo "   FAILED $1: the uninstaller's log was not closed within 30 s"
    failures=$((failures + 1))
}

# compile NAME [/DName=value...]: the setup compiled from the unpacked zip into work/NAME.exe.
compile() {
    local name=$1 start=$SECONDS
    shift
    (cd "$unpacked/examples/inno" &&
     wine "$iscc" /Q "/DProductFiles=$(winepath -w "$work/product")" /DWaitSeconds=1 \
          "/DOutputDir=$work_win" "/DOutputBaseFilename=$name" "$@" lumbra_disk.iss) > "$work/iscc.log" 2>&1
    local iscc_rc=$?
    echo "ISCC.exe $* lumbra_disk.iss (from the unpacked zip): exit $iscc_rc, $((SECONDS - start)) s"
    if [ $iscc_rc -ne 0 ] || [ ! -f "$work/$name.exe" ]; then
        echo "   FAILED: the example does not compile:"; tr -d '\r' < "$work/iscc.log" | sed 's/^/      /'
        exit 1
    fi
}

# --- the setup, compiled from the release zip ----------------------------------------------------
mkdir -p "$work"
unpack_release
compile LumbraDiskSetup
prepare_machine
echo "LumbraDiskSetup.exe, installing into $product_win"

if [ "$mode" = lifecycle ]; then
# --- setup-refused ------------------------------------------------------------------------------
hold_single_instance setup-refused
run_setup setup-refused
look_at_step setup-refused $rc "$work/setup-refused.log"
expect setup-refused "exit code" $rc 1
expect_calls setup-refused "SingleInstanceInit: 0"
expect setup-refused "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-refused absent present
expect setup-refused "journal" "$news" ""
release_single_instance

# --- setup-unwatchable --------------------------------------------------------------------------
start_unwatchable_engine
run_setup setup-unwatchable
look_at_step setup-unwatchable $rc "$work/setup-unwatchable.log"
expect setup-unwatchable "exit code" $rc 7
expect_calls setup-unwatchable "SingleInstanceInit: 1" "WaitForSetup: -3"
expect setup-unwatchable "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-unwatchable absent present
end_unwatchable_engine

# --- setup, while an installer engine runs for a few seconds more -------------------------------
start_engine --lifetime 3000
run_setup setup
end_program "$engine"
look_at_step setup $rc "$work/setup.log"
expect setup "exit code" $rc 0
# The empty texts reached the DLL as null (the defaults found the engine), and the wait lasted
# until its process ended, then the grace wait.
expect_calls setup "SingleInstanceInit: 1" "WaitForSetup: 0" "FindandFixupCNTFiles: 1" "SetupFernwire: 1" "SetIsInstalled: 1"
[ "$took" -ge 8 ] || expect setup "seconds setup took (the engine's rest and the 6 s grace wait: 8 or more)" "$took" ">= 8"
expect_files setup present "${product_files[@]}" "${engine_files[@]}"
expect_fixed_help setup
expect_registry setup present present
expect setup "InstallDir" "$(sed -n 's/^ *InstallDir *REG_SZ *//p' <<<"$tessmark")" "$product_win"
expect setup "VexDefs" "$(sed -n 's/^ *VexDefs *REG_SZ *//p' <<<"$tessmark")" "LUMBRA DISK 2001"
expect_arp setup "DisplayName=Lumbra Disk" "DisplayVersion=14.1" "Publisher=Tessmark" \
    "InstallLocation=$product_win\\" "UninstallString=\"$product_win\\unins000.exe\"" \
    "QuietUninstallString=\"$product_win\\unins000.exe\" /SILENT" "NoModify=0x1" "NoRepair=0x1"
expect_journal setup 'updater: AddProduct\("Lumbra Disk", "14.1", "Italian".*\|updater: SetProductProperty\([^|]*"DescriptiveName", "Lumbra Disk 2001"\)' \
    "the product added to the updater and its descriptive name set"
# The mark stays for the logon; the lock went with the setup process.
expect setup "IsInstalled + SingleInstanceInit afterwards" "$(cd "$bin" && wine lmbhost.exe IsInstalled + SingleInstanceInit 2>&1 | tr -d '\r' | paste -sd' ')" "1 1"
# Setup unloaded the DLL in time to delete its temporary folder.
expect setup "setup's temporary folders left in Temp" "$(find "$drive_c/users" -ipath '*/temp/is-*.tmp' | wc -l)" 0

# --- removal-refused --------------------------------------------------------------------------
share_components
run_uninstall removal-refused
look_at_step removal-refused $rc "$work/removal-refused.log"
expect removal-refused "exit code" $rc 1
expect_calls removal-refused "UninstInitialize: -1"
expect_files removal-refused present "${product_files[@]}" "${engine_files[@]}"
expect_registry removal-refused present present
expect removal-refused "journal" "$news" ""
unshare_components

# --- removal-no-helper: a damaged DLL, so the gate cannot be asked ------------------------------
damage_dll
run_uninstall removal-no-helper
look_at_step removal-no-helper $rc "$work/removal-no-helper.log"
expect removal-no-helper "exit code" $rc 1
grep -q 'UninstInitialize: _LMBINST.DLL could not be called' "$work/removal-no-helper.log" ||
    expect removal-no-helper "the log's line for the gate" "$(grep UninstInitialize "$work/removal-no-helper.log")" "UninstInitialize: _LMBINST.DLL could not be called: ..."
expect_files removal-no-helper present "${product_files[@]}" "${engine_files[@]}"
expect_registry removal-no-helper present present
cp "$work/_LMBINST.DLL.good" "$product_dir/_LMBINST.DLL"

# --- removal, after a setup was killed during the help fix-up ---------------------------------------
plant_fixup_leftovers
run_uninstall removal
look_at_step removal $rc "$work/removal.log"
expect removal "exit code" $rc 0
expect_calls removal "UninstInitialize: 0" "UninstUnInitialize: 0"
expect_files removal absent "${product_files[@]}" "${engine_files[@]}"
expect removal "install folder" "$(file_state "$product_dir")" absent
expect_registry removal absent absent
expect_journal removal 'vexdef32: VirusDefUninstall [^|]*vexdefs=LUMBRA DISK 2001 result=1.*\|updater: RemoveProduct\(' \
    "the definitions released, then the updater registration removed"

# --- setup-no-updater: installed without the updater's registration -----------------------------
reg delete "HKLM\\Software\\Classes\\CLSID\\$updater_class" /f
forget_installed_mark
run_setup setup-no-updater
look_at_step setup-no-updater $rc "$work/setup-no-updater.log"
expect setup-no-updater "exit code" $rc 8
expect_calls setup-no-updater "SingleInstanceInit: 1" "WaitForSetup: -2" "FindandFixupCNTFiles: 1" "SetupFernwire: 0" "SetIsInstalled: 1"
expect_files setup-no-updater present "${product_files[@]}" "${engine_files[@]}"
expect_registry setup-no-updater present absent absent
run_uninstall removal-no-updater
look_at_step removal-no-updater $rc "$work/removal-no-updater.log"
expect removal-no-updater "exit code" $rc 0
expect removal-no-updater "install folder" "$(file_state "$product_dir")" absent
expect_registry removal-no-updater absent absent absent

else  # upgrade
compile LumbraDiskSetup-14.0 /DVersion=14.0

# --- setup-14.0 ----------------------------------------------------------------------------------
run_setup setup-14.0 LumbraDiskSetup-14.0
look_at_step setup-14.0 $rc "$work/setup-14.0.log"
expect setup-14.0 "exit code" $rc 0
expect_arp setup-14.0 "DisplayVersion=14.0"
expect_fixed_help setup-14.0

# --- upgrade: 14.1 over 14.0, the shared components in use ---------------------------------------
share_components
run_setup upgrade
look_at_step upgrade $rc "$work/upgrade.log"
expect upgrade "exit code" $rc 0
expect_calls upgrade "SingleInstanceInit: 1" "WaitForSetup: -2" "FindandFixupCNTFiles: 1" "SetupFernwire: 1" "SetIsInstalled: 1"
expect_arp upgrade "DisplayVersion=14.1" "UninstallString=\"$product_win\\unins000.exe\""
expect_files upgrade present "${product_files[@]}" "${engine_files[@]}"
expect_fixed_help upgrade
expect_registry upgrade present present
expect upgrade "InstallDir" "$(sed -n 's/^ *InstallDir *REG_SZ *//p' <<<"$tessmark")" "$product_win"
expect upgrade "the updater's history of the product" "$(updater_history)" 2001-05-01
expect upgrade "the definitions claim and the updater registration released" \
    "$(grep -oE 'VirusDefUninstall|RemoveProduct' <<<"$news" | paste -sd' ')" ""
expect upgrade "uninstallers in the folder" "$(cd "$product_dir" && ls unins*.exe | paste -sd' ')" unins000.exe
unshare_components

# --- reinstall: 14.1 again, after a setup killed during the fix-up --------------------------------
printf 'partial\r\n' > "$product_dir/Help/LmbTools.cnt.~lmb"
run_setup reinstall
look_at_step reinstall $rc "$work/reinstall.log"
expect reinstall "exit code" $rc 0
expect_calls reinstall "SingleInstanceInit: 1" "WaitForSetup: -2" "FindandFixupCNTFiles: 1" "SetupFernwire: 1" "SetIsInstalled: 1"
expect_fixed_help reinstall
expect_registry reinstall present present
expect reinstall "the updater's history of the product" "$(updater_history)" 2001-05-01
echo "     the fix-up's temporary files after the reinstall: $(cd "$product_dir" && find . -name '*.~lmb' | paste -sd' ')"

# --- older: 14.0 over 14.1 -------------------------------------------------------------------------
times_before=$(cd "$product_dir" && stat -c %Y Help/LMBDISK.CNT VEXDEF32.DLL | paste -sd' ')
run_setup older LumbraDiskSetup-14.0
look_at_step older $rc "$work/older.log"
expect older "exit code" $rc 1
grep -q 'installed version 14.1 is newer than 14.0: setup stops' "$work/older.log" ||
    expect older "the log's line" "$(grep -i newer "$work/older.log")" "installed version 14.1 is newer than 14.0: setup stops"
expect_arp older "DisplayVersion=14.1"
expect older "the installed files' time stamps" "$(cd "$product_dir" && stat -c %Y Help/LMBDISK.CNT VEXDEF32.DLL | paste -sd' ')" "$times_before"
expect older "journal" "$news" ""

# --- removal -------------------------------------------------------------------------------------------
run_uninstall removal
look_at_step removal $rc "$work/removal.log"
expect removal "exit code" $rc 0
expect removal "install folder" "$(file_state "$product_dir")" absent
expect_registry removal absent absent
fi

if [ $failures -eq 0 ]; then echo "Inno Setup example ($mode): every step as expected"; else echo "Inno Setup example ($mode): $failures check(s) failed"; fi
exit $((failures > 0))
