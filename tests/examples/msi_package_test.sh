#!/usr/bin/env bash
# The Windows Installer example (examples/msi), built as a user builds it: from the unpacked
# release zip, with wixl and the zip's lmbmsi.dll (which carries the DLL's code). Then the package
# installed, repaired, upgraded and removed by Wine's msiexec, silent (/qn) with a verbose log
# (/l*v), in a fresh prefix with the updater and definitions-library stand-ins, each step checked
# by msiexec's exit code, the installed files, the registry, the stand-ins' journal and the lines
# lmbmsi.dll writes to the installer's log for every call. Two runs, each in a prefix of its own:
#
# lifecycle
#   setup-unwatchable  an installer engine runs whose process cannot be opened (WaitForSetup -3):
#                      1603, nothing installed
#   setup              an installer engine runs when setup starts and ends a few seconds later:
#                      WaitForSetup finds it and returns 0; then files installed, contents files
#                      qualified, product registered with the updater, installed mark set,
#                      Add/Remove Programs entry
#   repair             (a _LMBINST.DLL that records being loaded planted in the install folder)
#                      REINSTALL=ALL REINSTALLMODE=vamus puts the shipped contents files back, and the fix-up
#                      qualifies them again; an unreadable LMB_WAIT_SECONDS is logged and the
#                      default used; the planted DLL is not loaded
#   reinstall          REINSTALLMODE=omus: the fix-up over files it has qualified already changes
#                      nothing, their time stamps included
#   removal-refused    while another product's class is in the shared-components category: the
#                      gate fails the transaction, 1603, nothing released; the planted DLL was
#                      never loaded by any step
#   removal            after a killed fix-up left its temporary files in Help: files, keys,
#                      class registrations, the Add/Remove Programs entry and the folder gone
#   setup-no-updater   the updater is not installed (SetupFernwire 0), LMB_WAIT_SECONDS unset
#                      (the default, 2 s): installed all the same, 0, the log says so
#   repair-after-kill  a repair run after a killed fix-up completes; then the removal leaves
#                      nothing
# upgrade
#   tables             the package's Upgrade table, where RemoveExistingProducts stands, the
#                      conditions of every action (msiinfo export)
#   upgrade-refused    14.0.0 installed again, then 14.1.0 while the shared components are in use:
#                      the old version's removal asks no gate, the upgrade goes on, and nothing of
#                      the product is lost (definitions claim, updater registration and history)
#   upgrade            14.0.0, then 14.1.0 over it: 14.0.0 gone from the installed programs,
#                      14.1.0 registered under its own code with its setup key, classes and
#                      qualified contents files
#   downgrade          14.0.0 over 14.1.0: refused (1603, the launch condition's message),
#                      14.1.0 as it was
#   removal            14.1.0 removed: nothing left
#
# Wine's Windows Installer differs from Windows' in the order of a removal and in the old
# product's removal inside an upgrade (see wine_differs below): what it does differently is
# printed, not checked. A second installation while the first runs is not tried: Windows Installer
# itself refuses it (1618), with a lock of its own (the _MSIExecute mutex) that Wine's msi.dll and
# msiexec.exe do not name anywhere.
#
#   msi_package_test.sh BUILD_DIR lifecycle|upgrade
set -uo pipefail
build=$(cd "${1:?usage: msi_package_test.sh BUILD_DIR lifecycle|upgrade}" && pwd)
mode=${2:?usage: msi_package_test.sh BUILD_DIR lifecycle|upgrade}
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/examples/example_prefix.sh"
. "$top/tests/examples/test_steps.sh"
product_code='{6D0B7A52-3C1E-4F8A-9B2D-5E7C1A4F3B21}'   # 14.1.0, the example's own
old_code='{6D0B7A52-3C1E-4F8A-9B2D-5E7C1A4F3B20}'       # 14.0.0, built for the upgrade
arp_key=$product_code
. "$top/tests/examples/installer_checks.sh"
# The package installs no _LMBINST.DLL: lmbmsi.dll carries its code.
product_files=("${product_files[@]:1}")
engine_files=()

# The lines lmbmsi.dll writes to the installer's log.
log_lines() { text_of "$1" 2>/dev/null | sed -n 's/^lmbmsi: //p'; }

msiexec_step() {  # msiexec_step NAME ARGUMENTS...: msiexec ARGUMENTS, its log in work/NAME.log
    local name=$1; shift
    run_logged_exit "$name" "msiexec $* /qn /l*v \"$work_win\\$name.log\""
}
install() {  # install NAME [PACKAGE [PROPERTY=VALUE...]]: msiexec /i (default LumbraDisk.msi)
    local name=$1 package=${2:-LumbraDisk.msi}
    shift $(($# > 1 ? 2 : 1))
    msiexec_step "$name" /i "\"$work_win\\$package\"" "$@"
}
repair() {   # repair NAME MODE [PROPERTY=VALUE...]: every feature reinstalled, in REINSTALLMODE=MODE
    local name=$1 mode=$2
    shift 2
    install "$name" LumbraDisk.msi REINSTALL=ALL REINSTALLMODE="$mode" "$@"
}
remove() {   # remove NAME: msiexec /x
    msiexec_step "$1" /x "\"$work_win\\LumbraDisk.msi\""
}

# build_package MSI [wixl -D ...]: the package built from the unpacked zip into work/MSI.
build_package() {
    local msi=$1 start=$SECONDS
    shift
    # wixl takes the paths relative to the current folder (it does not find a file by an absolute one).
    (cd "$unpacked/examples/msi" &&
     wixl -D ProductFiles=../../../product -D LmbDir=../.. "$@" -o "$work/$msi" lumbra_disk.wxs) > "$work/wixl.log" 2>&1
    local wixl_rc=$?
    echo "wixl $* lumbra_disk.wxs (from the unpacked zip): exit $wixl_rc, $((SECONDS - start)) s"
    if [ $wixl_rc -ne 0 ] || [ ! -f "$work/$msi" ]; then
        echo "   FAILED: the example does not build:"; sed 's/^/      /' "$work/wixl.log"
        exit 1
    fi
}

# Wine's Windows Installer runs every deferred action at InstallFinalize, after its own standard
# actions have removed the files and values, and answers a failed transaction by installing the
# package again; it runs no rollback actions. Windows runs the gate first in the removal's script,
# before anything is removed, and rolls back only what came before it. Wine runs the old
# product's removal inside an upgrade as a separate "msiexec /qn /i {old code} REMOVE=ALL",
# without UPGRADINGPRODUCTCODE, so the old product's gate and clean-up run there. So where Wine
# differs, the test says what it saw instead of checking it.
wine_differs() { echo "     not checked under Wine: $*"; }

# expect_helper_unloaded CASE: no step so far loaded the _LMBINST.DLL planted in the install folder.
expect_planted_unloaded() {
    expect "$1" "loads of the planted _LMBINST.DLL" "$(grep -c 'planted _LMBINST.DLL loaded' "$journal" 2>/dev/null)" 0
}

leftovers() {
    printf 'partial\r\n' > "$product_dir/Help/LmbTools.cnt.~lmb"
    printf 'partial\r\n' > "$product_dir/Help/LMBDISK.CNT.545.5d41402a.~lmb"
}
leftovers() { (cd "$product_dir" 2>/dev/null && find . -name '*.~lmb' | paste -sd' '); }

key_state() { if wine reg query "$1" /reg:32 >/dev/null 2>&1; then echo present; else echo absent; fi; }
# The installed programs' entry of 14.0.0 goes with the test, also when it fails half-way.
forget_old_entry() { reg delete "HKLM\\$uninstall_root\\$old_code" /f; }
on_exit forget_old_entry

cnt_times() { (cd "$product_dir" && stat -c '%n %Y' Help/LMBDISK.CNT Help/LmbTools.cnt | paste -sd' '); }

# --- the package, built from the release zip -----------------------------------------------------
mkdir -p "$work"
unpack_release
build_package LumbraDisk.msi
prepare_machine
echo "LumbraDisk.msi, installing into $product_win"

if [ "$mode" = lifecycle ]; then
# --- setup-unwatchable --------------------------------------------------------------------------
start_unwatchable_engine
install setup-unwatchable LumbraDisk.msi LMB_WAIT_SECONDS=1
look_at_step setup-unwatchable $rc "$work/setup-unwatchable.log"
expect setup-unwatchable "exit code" $rc 1603
expect_calls setup-unwatchable "WaitForSetup(null, null, 1): -3" \
    "another installation is still running, and its end cannot be seen: setup stops"
expect setup-unwatchable "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-unwatchable absent present
end_unwatchable_engine

# --- setup, while an installer engine runs for a few seconds more -------------------------------
start_engine --lifetime 3000
install setup LumbraDisk.msi LMB_WAIT_SECONDS=1
end_program "$engine"
look_at_step setup $rc "$work/setup.log"
expect setup "exit code" $rc 0
# One backslash between the folder and Help, though [INSTALLDIR] ends in one.
expect_calls setup "WaitForSetup(null, null, 1): 0" "FindandFixupCNTFiles(\"$product_win\\Help\"): 1" \
    "SetupFernwire(): 1" "SetIsInstalled(): 1"
[ "$took" -ge 8 ] || expect setup "seconds setup took (the engine's rest and the 6 s grace wait: 8 or more)" "$took" ">= 8"
expect_files setup present "${product_files[@]}"
expect_files setup absent _LMBINST.DLL
expect_fixed_help setup
expect_registry setup present present
expect setup "InstallDir" "$(sed -n 's/^ *InstallDir *REG_SZ *//p' <<<"$tessmark")" "$product_win\\"
expect setup "VexDefs" "$(sed -n 's/^ *VexDefs *REG_SZ *//p' <<<"$tessmark")" "LUMBRA DISK 2001"
expect_arp setup "DisplayName=Lumbra Disk" "DisplayVersion=14.1.0" "Publisher=Tessmark" \
    "UninstallString=MsiExec.exe /X$product_code" "NoModify=0x1" "NoRepair=0x1" "WindowsInstaller=0x1"
expect_journal setup 'updater: AddProduct\("Lumbra Disk", "14.1", "Italian".*\|updater: SetProductProperty\([^|]*"DescriptiveName", "Lumbra Disk 2001"\)' \
    "the product added to the updater and its descriptive name set"
expect setup "IsInstalled afterwards" "$(cd "$bin" && wine lmbhost.exe IsInstalled 2>&1 | tr -d '\r')" 1
expect setup "copies of the DLL left in Temp" "$(find "$drive_c/users" -ipath '*/temp/lmb*.tmp' | wc -l)" 0

# --- repair: every file rewritten, so the fix-up runs again ---------------------------------------
# From here on a _LMBINST.DLL that records being loaded lies in the install folder, as a user
# could have put it there where the folder lets users write (C:\Lumbra Disk, say).
cp "$bin/planted/_LMBINST.DLL" "$product_dir/_LMBINST.DLL"
repair repair vamus LMB_WAIT_SECONDS=abc
look_at_step repair $rc "$work/repair.log"
expect repair "exit code" $rc 0
expect_calls repair "LMB_WAIT_SECONDS \"abc\" is not a number of seconds (0 to 4294967295): the default, 2, is used" \
    "WaitForSetup(null, null, 2): -2" "FindandFixupCNTFiles(\"$product_win\\Help\"): 1" "SetupFernwire(): 1" "SetIsInstalled(): 1"
expect_fixed_help repair
expect_registry repair present present
expect_planted_unloaded repair

# --- reinstall: files that are there and changed since setup are kept; the fix-up changes nothing --
times_before=$(cnt_times)
echo "     the contents files' time stamps before: $times_before"
sleep 1   # a rewrite would show in the time stamps, which count seconds
repair reinstall omus LMB_WAIT_SECONDS=0
look_at_step reinstall $rc "$work/reinstall.log"
expect reinstall "exit code" $rc 0
expect_calls reinstall "WaitForSetup(null, null, 0): -2" "FindandFixupCNTFiles(\"$product_win\\Help\"): 1" "SetupFernwire(): 1" "SetIsInstalled(): 1"
expect_fixed_help reinstall
# Windows keeps an unversioned file changed since it was installed (omus); Wine's msi writes it
# again, and the fix-up then qualifies it again.
wine_differs "the contents files' time stamps after the reinstall: $(cnt_times) (Windows keeps the files, and the fix-up changes nothing)"
# The fix-up itself, over the files it has qualified: nothing changes, the time stamps neither.
times_before=$(cnt_times)
sleep 1
(cd "$bin" && wine lmbhost.exe FindandFixupCNTFiles "$product_win\Help") >/dev/null 2>&1
expect reinstall "the contents files' time stamps after the fix-up once more" "$(cnt_times)" "$times_before"
expect_fixed_help reinstall
expect_planted_unloaded reinstall

# --- removal-refused --------------------------------------------------------------------------
share_components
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
unshare_components
expect_planted_unloaded removal-refused
rm -f "$product_dir/_LMBINST.DLL"

# --- removal, after a fix-up was killed ----------------------------------------------------------
plant_fixup_leftovers
remove removal
look_at_step removal $rc "$work/removal.log"
expect removal "exit code" $rc 0
expect_calls removal "UninstInitialize(0, 0, 0): 0" "UninstUnInitialize(0, 0, 0): 0" \
    "deleted a killed help fix-up's temporary file $product_win\\Help\\LMBDISK.CNT.545.5d41402a.~lmb" \
    "deleted a killed help fix-up's temporary file $product_win\\Help\\LmbTools.cnt.~lmb"
expect_files removal absent "${product_files[@]}"
expect removal "install folder" "$(file_state "$product_dir")" absent
expect_registry removal absent absent
# InstallDir ends in a backslash, and the definitions library still loads from the folder.
expect_journal removal 'vexdef32: VirusDefUninstall [^|]*vexdefs=LUMBRA DISK 2001 result=1.*\|updater: RemoveProduct\(' \
    "the definitions released, then the updater registration removed"

# --- setup-no-updater: installed without the updater's registration, the default wait ----------------
reg delete "HKLM\\Software\\Classes\\CLSID\\$updater_class" /f
forget_installed_mark
install setup-no-updater
look_at_step setup-no-updater $rc "$work/setup-no-updater.log"
expect setup-no-updater "exit code" $rc 0
expect_calls setup-no-updater "WaitForSetup(null, null, 2): -2" "FindandFixupCNTFiles(\"$product_win\\Help\"): 1" \
    "SetupFernwire(): 0" \
    "not registered with the Fernwire updater: the product gets no updates until it is installed again with the updater in place" \
    "SetIsInstalled(): 1"
expect_files setup-no-updater present "${product_files[@]}"
expect_fixed_help setup-no-updater
expect_registry setup-no-updater present absent absent

# --- repair-after-kill: a repair's fix-up killed, the repair run again, then the removal ---------------
plant_fixup_leftovers
repair repair-after-kill vamus LMB_WAIT_SECONDS=0
look_at_step repair-after-kill $rc "$work/repair-after-kill.log"
expect repair-after-kill "exit code" $rc 0
expect_fixed_help repair-after-kill
echo "     the fix-up's temporary files after the repair: $(leftovers)"
remove removal-after-kill
look_at_step removal-after-kill $rc "$work/removal-after-kill.log"
expect removal-after-kill "exit code" $rc 0
expect removal-after-kill "install folder" "$(file_state "$product_dir")" absent
expect_registry removal-after-kill absent absent absent

else  # upgrade
# --- tables: what the package's own tables say -------------------------------------------------------
build_package LumbraDisk-14.0.0.msi -D ProductVersion=14.0.0 -D ProductCode="$old_code"
table() { msiinfo export "$work/$1" "$2" | tr -d '\r' | tail -n +4; }
upgrade_rows=$(table LumbraDisk.msi Upgrade | cut -f2,3,5,7 | LC_ALL=C sort | paste -sd'|')
echo "   tables: Upgrade: $upgrade_rows"
# 256: the minimum included; 2: detect only. The maximum is never included.
expect tables "the Upgrade rows (VersionMin, VersionMax, Attributes, ActionProperty)" "$upgrade_rows" \
    "0.0.0	14.1.0	256	OLDVERSIONFOUND|14.1.0		2	NEWERVERSIONFOUND"
expect tables "the launch condition" "$(table LumbraDisk.msi LaunchCondition | cut -f1)" "NOT NEWERVERSIONFOUND OR Installed"
sequence=$(table LumbraDisk.msi InstallExecuteSequence)
step_of() { awk -F'\t' -v a="$1" '$1 == a {print $3 " " $2}' <<<"$sequence"; }
echo "   tables: RemoveExistingProducts $(step_of RemoveExistingProducts), InstallInitialize $(step_of InstallInitialize), InstallFiles $(step_of InstallFiles)"
rep=$(step_of RemoveExistingProducts | cut -d' ' -f1)
[ -n "$rep" ] && [ "$rep" -gt "$(step_of InstallValidate | cut -d' ' -f1)" ] && [ "$rep" -lt "$(step_of InstallInitialize | cut -d' ' -f1)" ] &&
    [ "$rep" -gt "$(step_of LmbWaitForSetup | cut -d' ' -f1)" ] ||
    expect tables "RemoveExistingProducts' place" "$rep" "after LmbWaitForSetup, between InstallValidate and InstallInitialize"
for a in LmbUninstallGate SetLmbUninstallCleanup LmbUninstallCleanup; do
    expect tables "$a's condition" "$(step_of $a | cut -d' ' -f2-)" 'REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE'
done
for a in LmbWaitForSetup SetLmbFixupHelp LmbFixupHelp LmbSetupFernwire LmbSetIsInstalled; do
    expect tables "$a's condition" "$(step_of $a | cut -d' ' -f2-)" 'NOT REMOVE'
done
# Type 1 (a DLL from the Binary table), 1024 deferred, 2048 not impersonated: the setting of the
# installed mark runs as the user.
actions=$(table LumbraDisk.msi CustomAction | awk -F'\t' '$3 == "LmbMsi" {print $1 " " $2}' | LC_ALL=C sort | paste -sd'|')
expect tables "the DLL actions and their types" "$actions" \
    "LmbFixupHelp 3073|LmbSetIsInstalled 1025|LmbSetupFernwire 3073|LmbUninstallCleanup 3073|LmbUninstallGate 3073|LmbWaitForSetup 2049"
expect tables "the Binary table" "$(table LumbraDisk.msi Binary | cut -f1 | paste -sd' ')" "LmbMsi"

# --- 14.0.0 installed -----------------------------------------------------------------------------
install setup-14.0.0 LumbraDisk-14.0.0.msi LMB_WAIT_SECONDS=0
look_at_step setup-14.0.0 $rc "$work/setup-14.0.0.log"
expect setup-14.0.0 "exit code" $rc 0
expect_fixed_help setup-14.0.0
old_arp=$(reg_query "HKLM\\$uninstall_root\\$old_code" /v DisplayVersion | sed -n 's/^ *DisplayVersion *REG_SZ *//p')
expect setup-14.0.0 "the installed programs' entry of 14.0.0" "$old_arp" 14.0.0

# --- upgrade: 14.1.0 replaces 14.0.0 -------------------------------------------------------------
install upgrade LumbraDisk.msi LMB_WAIT_SECONDS=0
look_at_step upgrade $rc "$work/upgrade.log"
expect upgrade "exit code" $rc 0
expect_calls upgrade "WaitForSetup(null, null, 0): -2" "FindandFixupCNTFiles(\"$product_win\\Help\"): 1" "SetupFernwire(): 1" "SetIsInstalled(): 1"
expect upgrade "the installed programs' entry of 14.0.0" "$(key_state "HKLM\\$uninstall_root\\$old_code")" absent
expect_arp upgrade "DisplayVersion=14.1.0" "UninstallString=MsiExec.exe /X$product_code"
expect_files upgrade present "${product_files[@]}"
expect_fixed_help upgrade
expect upgrade "InstallDir" "$(sed -n 's/^ *InstallDir *REG_SZ *//p' <<<"$tessmark")" "$product_win\\"
classes=$(grep -c '^present Software.Classes.CLSID.{8E4F13' <<<"$registry")
expect upgrade "the product's classes present" "$classes" 7
expect upgrade "the setup key" "$(grep -c '^present Software.Tessmark.Bramor Lumbra$' <<<"$registry")" 1
history=$(updater_history)
wine_differs "the updater's entry: history \"${history:-(gone)}\"; journal: ${news:-(nothing)} (Windows: the old product's removal runs neither gate nor clean-up, the entry keeps 2001-05-01 and the definitions claim and registration stay)"

# --- downgrade: 14.0.0 over 14.1.0 --------------------------------------------------------------------
install downgrade LumbraDisk-14.0.0.msi LMB_WAIT_SECONDS=0
look_at_step downgrade $rc "$work/downgrade.log"
expect downgrade "exit code" $rc 1603
grep -qF 'A newer version of Lumbra Disk is installed already' "$work/downgrade.log" ||
    wine_differs "the launch condition's message in the log; it has: $(text_of "$work/downgrade.log" | grep -iE 'LaunchCondition|NEWERVERSIONFOUND' | grep -v Secure | head -4 | paste -sd'|')"
expect downgrade "the installed programs' entry of 14.0.0" "$(key_state "HKLM\\$uninstall_root\\$old_code")" absent
expect_arp downgrade "DisplayVersion=14.1.0"
expect_fixed_help downgrade
expect downgrade "journal" "$news" ""

# --- 14.0.0 again, for the upgrade that the gate would refuse -----------------------------------
remove removal-14.1.0
look_at_step removal-14.1.0 $rc "$work/removal-14.1.0.log"
expect removal-14.1.0 "exit code" $rc 0
reg add 'HKLM\Software\Tessmark\Fernwire\Sequences\LUMBRA DISK\Updates' /v Last /d 2001-05-01 /f
install setup-14.0.0-again LumbraDisk-14.0.0.msi LMB_WAIT_SECONDS=0
look_at_step setup-14.0.0-again $rc "$work/setup-14.0.0-again.log"
expect setup-14.0.0-again "exit code" $rc 0

# --- upgrade-refused: the shared components in use while 14.1.0 replaces 14.0.0 --------------------
share_components
install upgrade-refused LumbraDisk.msi LMB_WAIT_SECONDS=0
look_at_step upgrade-refused $rc "$work/upgrade-refused.log"
# Nothing of the installed product is lost: the old version is there, with its keys and qualified
# help, and the updater's entry keeps its history.
expect_fixed_help upgrade-refused
expect upgrade-refused "the updater's history of the product" \
    "$(updater_history)" 2001-05-01
registry=$(grep -vF "$arp_key" <<<"$registry")
expect_registry upgrade-refused present present
expect upgrade-refused "the definitions claim and the updater registration released" \
    "$(grep -oE 'VirusDefUninstall|RemoveProduct' <<<"$news" | paste -sd' ')" ""
# The old version's removal inside the upgrade asks no gate (on Windows; under Wine it runs with
# REMOVE=ALL alone, and what its gate answers there cannot be seen: that removal writes no log).
expect upgrade-refused "exit code" $rc 0
expect upgrade-refused "the installed programs' entry of 14.1.0" "$(key_state "HKLM\\$uninstall_root\\$product_code")" present
unshare_components
for code in "$old_code" "$product_code"; do
    echo "     installed programs after upgrade-refused: $code $(reg_query "HKLM\\$uninstall_root\\$code" /v DisplayVersion | sed -n 's/^ *DisplayVersion *REG_SZ *//p')"
done

# --- removal of 14.1.0 --------------------------------------------------------------------------------
remove removal
look_at_step removal $rc "$work/removal.log"
expect removal "exit code" $rc 0
# Under Wine the old version's removal inside the upgrade-refused step stopped at its gate (it runs
# there) after the upgrade had taken its registration: its components stay counted for a product
# msiexec no longer knows (/x of its code: 1605), and their files stay. On Windows nothing is left.
if [ -d "$product_dir" ]; then
    wine_differs "left in the install folder: $(cd "$product_dir" && find . -type f | paste -sd' ') (Windows: nothing)"
fi
expect_registry removal absent absent
fi

if [ $failures -eq 0 ]; then echo "Windows Installer example ($mode): every step as expected"; else echo "Windows Installer example ($mode): $failures check(s) failed"; fi
exit $((failures > 0))
