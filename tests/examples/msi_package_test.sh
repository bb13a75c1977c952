#!/usr/bin/env bash
# The Windows Installer example (examples/msi), built as a user builds it: from the unpacked
# release zip, with wixl and the zip's _LMBINST.DLL and lmbmsi.dll. Then the package installed
# and removed by Wine's msiexec, silent (/qn) with a verbose log (/l*v), in a fresh prefix with the
# updater and definitions-library stand-ins, each step checked by msiexec's exit code, the
# installed files, the registry, the stand-ins' journal and the lines lmbmsi.dll writes to the
# installer's log for every call of the DLL:
#
#   setup-unwatchable  an installer engine runs whose process cannot be opened (WaitForSetup -3):
#                      1603, nothing installed
#   setup              an installer engine runs when setup starts and ends a few seconds later:
#                      WaitForSetup finds it and returns 0; then files installed, contents files
#                      qualified, product registered with the updater, installed mark set,
#                      Add/Remove Programs entry
#   removal-refused    while another product's class is in the shared-components category: the
#                      gate fails the transaction, 1603, nothing released, the files and keys
#                      there afterwards
#   removal            files, keys, class registrations, the Add/Remove Programs entry and the
#                      folder gone, the clean-up called before the files went
#   setup-no-updater   the updater is not installed (SetupFernwire 0): installed all the same, 0,
#                      the log says so
#   removal-no-helper  the installed _LMBINST.DLL is damaged, so the gate cannot be asked: 1603,
#                      nothing released; then, with the DLL mended, the removal finishes
#
# Wine's Windows Installer differs from Windows' in the order of a removal (see wine_differs
# below): what it does differently is printed, not checked. A second installation while the
# first runs is not tried: Windows Installer itself refuses it (1618), with a lock of its own
# (the _MSIExecute mutex) that Wine's msi.dll and msiexec.exe do not name anywhere.
#
#   msi_package_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: msi_package_test.sh BUILD_DIR}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/examples/example_prefix.sh"
. "$top/tests/examples/test_steps.sh"
product_code='{6D0B7A52-3C1E-4F8A-9B2D-5E7C1A4F3B21}'
arp_key=$product_code
. "$top/tests/examples/installer_checks.sh"
engine_files=()

# The lines lmbmsi.dll writes to the installer's log.
log_lines() { text_of "$1" 2>/dev/null | sed -n 's/^lmbmsi: //p'; }

install() {  # install NAME: msiexec /i, its log in work/NAME.log
    run_logged_exit "$1" "msiexec /i \"$work_win\\LumbraDisk.msi\" /qn /l*v \"$work_win\\$1.log\" LMB_WAIT_SECONDS=1"
}
remove() {   # remove NAME: msiexec /x
    run_logged_exit "$1" "msiexec /x \"$work_win\\LumbraDisk.msi\" /qn /l*v \"$work_win\\$1.log\""
}

# --- the package, built from the release zip -----------------------------------------------------
mkdir -p "$work"
unpack_release
start=$SECONDS
# wixl takes the paths relative to the current folder (it does not find a file by an absolute one).
(cd "$unpacked/examples/msi" &&
 wixl -D ProductFiles=../../../product -D LmbDir=../.. -o "$work/LumbraDisk.msi" lumbra_disk.wxs) > "$work/wixl.log" 2>&1
wixl_rc=$?
echo "wixl lumbra_disk.wxs (from the unpacked zip): exit $wixl_rc, $((SECONDS - start)) s"
if [ $wixl_rc -ne 0 ] || [ ! -f "$work/LumbraDisk.msi" ]; then
    echo "   FAILED: the example does not build:"; sed 's/^/      /' "$work/wixl.log"
    exit 1
fi
prepare_machine
echo "LumbraDisk.msi, installing into $product_win"

# --- setup-unwatchable --------------------------------------------------------------------------
engine_end=$LMB_RUN_NAME-engine-end
start_windows_program "$work/engine.out" engine_window.exe --class InstallShield_Win --title Setup --access none --until-event "$engine_end"
engine=$started
wait_for_output "$work/engine.out" ready
install setup-unwatchable
look_at_step setup-unwatchable $rc "$work/setup-unwatchable.log"
expect setup-unwatchable "exit code" $rc 1603
expect_calls setup-unwatchable "WaitForSetup(null, null, 1): -3" \
    "another installation is still running, and its end cannot be seen: setup stops"
expect setup-unwatchable "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-unwatchable absent present
(cd "$bin" && wine lmbhost.exe --set-event "$engine_end" IsInstalled) >/dev/null 2>&1
end_program "$engine"

# --- setup, while an installer engine runs for a few seconds more -------------------------------
start_windows_program "$work/engine.out" engine_window.exe --class InstallShield_Win --title Setup --lifetime 3000
engine=$started
wait_for_output "$work/engine.out" ready
install setup
end_program "$engine"
look_at_step setup $rc "$work/setup.log"
expect setup "exit code" $rc 0
# One backslash between the folder and Help, though [INSTALLDIR] ends in one.
expect_calls setup "WaitForSetup(null, null, 1): 0" "FindandFixupCNTFiles(\"$product_win\\Help\"): 1" \
    "SetupFernwire(): 1" "SetIsInstalled(): 1"
[ "$took" -ge 8 ] || expect setup "seconds setup took (the engine's rest and the 6 s grace wait: 8 or more)" "$took" ">= 8"
expect_files setup present "${product_files[@]}"
expect_fixed_help setup
expect_registry setup present present
expect setup "InstallDir" "$(sed -n 's/^ *InstallDir *REG_SZ *//p' <<<"$tessmark")" "$product_win\\"
expect setup "VexDefs" "$(sed -n 's/^ *VexDefs *REG_SZ *//p' <<<"$tessmark")" "LUMBRA DISK 2001"
expect_arp setup "DisplayName=Lumbra Disk" "DisplayVersion=14.1.0" "Publisher=Tessmark" \
    "UninstallString=MsiExec.exe /X$product_code" "NoModify=0x1" "NoRepair=0x1" "WindowsInstaller=0x1"
expect_journal setup 'updater: AddProduct\("Lumbra Disk", "14.1", "Italian".*\|updater: SetProductProperty\([^|]*"DescriptiveName", "Lumbra Disk 2001"\)' \
    "the product added to the updater and its descriptive name set"
expect setup "IsInstalled afterwards" "$(cd "$bin" && wine lmbhost.exe IsInstalled 2>&1 | tr -d '\r')" 1
expect setup "the waiting action's copy of the DLL left in Temp" "$(find "$drive_c/users" -ipath '*/temp/lmb*.tmp' | wc -l)" 0

# Wine's Windows Installer runs every deferred action at InstallFinalize, after its own standard
# actions have removed the files and values, and answers a failed transaction by installing the
# package again; it runs no rollback actions. Windows runs the gate first in the removal's script,
# before anything is removed, and rolls back only what came before it. So where Wine differs,
# the test says what it saw instead of checking it.
wine_differs() { echo "     not checked under Wine: $*"; }

# --- removal-refused --------------------------------------------------------------------------
reg add "HKLM\\Software\\Classes\\CLSID\\$shared_class\\Implemented Categories\\$shared_category" /f
remove removal-refused
look_at_step removal-refused $rc "$work/removal-refused.log"
expect removal-refused "exit code" $rc 1603
expect_calls removal-refused "UninstInitialize(0, 0, 0): -1" "removal refused: other Tessmark products still use the shared components"
# Nothing released, and the files and keys are there (Wine's second installation included).
expect removal-refused "journal" "$news" ""
expect_files removal-refused present "${product_files[@]}"
arp_state=$(grep -F "$arp_key" <<<"$registry")
registry=$(grep -vF "$arp_key" <<<"$registry")
expect_registry removal-refused present present
for state in "$arp_state" \
             "Help/LMBDISK.CNT $(cmp -s <(text_of "$product_dir/Help/LMBDISK.CNT") <(text_of "$work/product/Help/LMBDISK.CNT") && echo as\ shipped || echo qualified)"; do
    wine_differs "$state (Windows keeps the entry and the qualified contents files)"
done
reg delete "HKLM\\Software\\Classes\\CLSID\\$shared_class" /f

# --- removal ----------------------------------------------------------------------------------------
remove removal
look_at_step removal $rc "$work/removal.log"
expect removal "exit code" $rc 0
expect_calls removal "UninstInitialize(0, 0, 0): 0" "UninstUnInitialize(0, 0, 0): 0"
expect_files removal absent "${product_files[@]}"
expect removal "install folder" "$(file_state "$product_dir")" absent
expect_registry removal absent absent
# InstallDir ends in a backslash, and the definitions library still loads from the folder.
expect_journal removal 'vexdef32: VirusDefUninstall [^|]*vexdefs=LUMBRA DISK 2001 result=1.*\|updater: RemoveProduct\(' \
    "the definitions released, then the updater registration removed"

# --- setup-no-updater: installed without the updater's registration -----------------------------
reg delete "HKLM\\Software\\Classes\\CLSID\\$updater_class" /f
forget_installed_mark
install setup-no-updater
look_at_step setup-no-updater $rc "$work/setup-no-updater.log"
expect setup-no-updater "exit code" $rc 0
expect_calls setup-no-updater "WaitForSetup(null, null, 1): -2" "FindandFixupCNTFiles(\"$product_win\\Help\"): 1" \
    "SetupFernwire(): 0" \
    "not registered with the Fernwire updater: the product gets no updates until it is installed again with the updater in place" \
    "SetIsInstalled(): 1"
expect_files setup-no-updater present "${product_files[@]}"
expect_fixed_help setup-no-updater
expect_registry setup-no-updater present absent absent

# --- removal-no-helper: a damaged DLL, so the gate cannot be asked ------------------------------
cp "$product_dir/_LMBINST.DLL" "$work/_LMBINST.DLL.good"
printf 'not a DLL' > "$product_dir/_LMBINST.DLL"
remove removal-no-helper
look_at_step removal-no-helper $rc "$work/removal-no-helper.log"
expect removal-no-helper "exit code" $rc 1603
expect_calls removal-no-helper "UninstInitialize: $product_win\\_LMBINST.DLL could not be loaded: error 193"
expect removal-no-helper "journal" "$news" ""
wine_differs "files $(file_state "$product_dir/VEXDEF32.DLL"), setup key $(grep -q 'present Software.Tessmark.Bramor Lumbra$' <<<"$registry" && echo present || echo absent) (Windows keeps both)"
# The removal finished with the DLL mended (Wine's installation may have left the folder empty).
mkdir -p "$product_dir" && cp "$work/_LMBINST.DLL.good" "$product_dir/_LMBINST.DLL"
remove removal-mended
look_at_step removal-mended $rc "$work/removal-mended.log"
expect removal-mended "exit code" $rc 0
expect_calls removal-mended "UninstInitialize(0, 0, 0): 0" "UninstUnInitialize(0, 0, 0): 0"
expect removal-mended "install folder" "$(file_state "$product_dir")" absent
expect_registry removal-mended absent absent absent

if [ $failures -eq 0 ]; then echo "Windows Installer example: every step as expected"; else echo "Windows Installer example: $failures check(s) failed"; fi
exit $((failures > 0))
