#!/usr/bin/env bash
# The example installer (examples/nsis), silent (/S), under Wine in a fresh prefix with the
# updater and definitions-library stand-ins, each step checked by its exit code, the installed
# files, the registry and the stand-ins' journal:
#
#   setup-refused     another setup holds the single-instance lock: exit 3, nothing installed
#   setup             files installed, contents files qualified, product registered with the
#                     updater, installed mark set, uninstaller written
#   removal-refused   the uninstaller, run in place, while another product's class is in the
#                     shared-components category: exit 4, nothing removed or released
#   removal           the same once that class is gone: definitions and updater registration
#                     released, files, keys and class registrations removed
#
#   nsis_installer_test.sh BUILD_DIR INSTALLER.exe
set -uo pipefail
build=$(cd "${1:?usage: nsis_installer_test.sh BUILD_DIR INSTALLER.exe}" && pwd)
installer=${2:?usage: nsis_installer_test.sh BUILD_DIR INSTALLER.exe}
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/examples/example_prefix.sh"

product_win='C:\Program Files\Lumbra Disk'
product_dir="$drive_c/Program Files/Lumbra Disk"
journal="$drive_c/lmbtest/journal.txt"
export LMB_UPDATER_JOURNAL='C:\lmbtest\journal.txt' LMB_STANDIN_JOURNAL='C:\lmbtest\journal.txt'

updater_class='{5B2C9A31-4E77-11D2-8C3A-00A0C9F1D205}'
shared_class='{0C1D2E3F-4A5B-4C6D-8E7F-A0B1C2D3E4F5}'
shared_category='{3C7D5E42-2B75-11D3-9D7A-0060973C5A14}'
product_classes=(8E4F1301 8E4F1304 8E4F1305 8E4F1306 8E4F1333 8E4F1334 8E4F1335)
installed_files=(_LMBINST.DLL VEXDEF32.DLL Uninstall.exe Help/LMBDISK.HLP Help/LMBDISK.CNT
                 Help/LmbTools.hlp Help/LmbTools.cnt)

reg() { wine reg "$@" >/dev/null 2>&1; }

# The keys that setup writes and removal deletes, and those removal must leave alone.
watched_keys=('Software\Tessmark\Bramor Lumbra' 'Software\Tessmark\Fernwire\Sequences\LUMBRA DISK'
              'Software\Tessmark\Fernwire\Sequences\OTHER PRODUCT' "Software\\Classes\\CLSID\\$updater_class"
              'Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumbra Disk')
for c in "${product_classes[@]}"; do watched_keys+=("Software\\Classes\\CLSID\\{$c-2B61-11d3-9D7A-0060973C5A14}"); done

journal_seen=0
# look_at_step CASE EXIT-CODE: reads what the step left and prints it. Sets news (the journal
# lines since the last look, joined by "|"), registry (a "present KEY" or "absent KEY" line for
# each of watched_keys) and tessmark (the keys and values under HKLM\Software\Tessmark).
look_at_step() {
    local lines=() dump k f files=()
    [ -f "$journal" ] && mapfile -t lines < <(tail -n +"$((journal_seen + 1))" "$journal" | tr -d '\r')
    journal_seen=$((journal_seen + ${#lines[@]}))
    news=$(IFS='|'; echo "${lines[*]}")
    tessmark=$(wine reg query 'HKLM\Software\Tessmark' /s 2>/dev/null | tr -d '\r')
    dump=$tessmark$'\n'$({ wine reg query 'HKLM\Software\Classes\CLSID'
                           wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'; } 2>/dev/null | tr -d '\r')
    registry=$(for k in "${watched_keys[@]}"; do
        if grep -qixF "HKEY_LOCAL_MACHINE\\$k" <<<"$dump"; then echo "present $k"; else echo "absent $k"; fi
    done)
    for f in "${installed_files[@]}"; do [ -e "$product_dir/$f" ] && files+=("$f"); done
    printf '   %s: exit %s\n     files: %s\n     keys present: %s of %s\n     journal: %s\n' "$1" "$2" \
        "${files[*]:-(none)}" "$(grep -c '^present' <<<"$registry")" "${#watched_keys[@]}" "${news:-(no outside calls)}"
}

# expect_registry CASE SETUP-KEYS UPDATER-ENTRY: the keys setup writes in the first state, the
# updater's entry for the product in the second; the updater's other entry and its class stay.
expect_registry() {
    local state key wanted
    while read -r state key; do
        case $key in
            *'OTHER PRODUCT'|*"$updater_class") wanted=present ;;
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

# Runs the installer's uninstaller in place (_?=). The folder must be the raw end of the command
# line, blanks and all, so cmd runs a batch file that holds it (Wine would quote an argument).
uninstall_in_place() {
    printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' "$product_win" "$product_win" > "$drive_c/lmbtest/uninstall.bat"
    wine cmd /c 'C:\lmbtest\uninstall.bat' >/dev/null 2>&1
}

# --- the machine before setup: the updater and its stand-in class are installed --------------
mkdir -p "$drive_c/lmbtest"
cp "$build/examples/nsis/$installer" "$drive_c/lmbtest/"
reg add "HKLM\\Software\\Classes\\CLSID\\$updater_class\\InprocServer32" /ve /d "$(winepath -w "$bin/updater_standin.dll")" /f
reg add "HKLM\\Software\\Classes\\CLSID\\$updater_class\\InprocServer32" /v ThreadingModel /d Both /f
reg add 'HKLM\Software\Tessmark\Fernwire\Sequences\LUMBRA DISK\Updates' /v Last /d 2001-05-01 /f
reg add 'HKLM\Software\Tessmark\Fernwire\Sequences\OTHER PRODUCT' /v Last /d 2001-04-12 /f
setup="C:\\lmbtest\\$installer"
echo "$installer"

# --- setup-refused ------------------------------------------------------------------------------
hold=lmbtest-other-setup
(cd "$bin" && wine lmbhost.exe --hold-event $hold SingleInstanceInit) > "$drive_c/lmbtest/holder.out" 2>&1 &
holder=$!
for _ in $(seq 200); do [ -s "$drive_c/lmbtest/holder.out" ] && break; sleep 0.05; done
expect setup-refused "the other setup's SingleInstanceInit" "$(text_of "$drive_c/lmbtest/holder.out")" 1
wine "$setup" /S; rc=$?
look_at_step setup-refused $rc
expect setup-refused "exit code" $rc 3
expect setup-refused "install folder" "$(file_state "$product_dir")" absent
expect_registry setup-refused absent present
expect setup-refused "journal" "$news" ""
(cd "$bin" && wine lmbhost.exe --set-event $hold IsInstalled) >/dev/null 2>&1
wait $holder

# --- setup ----------------------------------------------------------------------------------------
wine "$setup" /S; rc=$?
look_at_step setup $rc
expect setup "exit code" $rc 0
expect_files setup present "${installed_files[@]}"
for cnt in LMBDISK.CNT LmbTools.cnt; do
    fixed=$(text_of "$top/tests/helpfix/fixtures/lumbra-fixed/$cnt")
    expect setup "Help/$cnt" "$(text_of "$product_dir/Help/$cnt")" "${fixed//\{F\}/$product_win\\Help}"
done
expect_registry setup present present
expect setup "InstallDir" "$(sed -n 's/^ *InstallDir *REG_SZ *//p' <<<"$tessmark")" "$product_win"
expect setup "VexDefs" "$(sed -n 's/^ *VexDefs *REG_SZ *//p' <<<"$tessmark")" "LUMBRA DISK 2001"
expect_journal setup 'updater: AddProduct\("Lumbra Disk", "14.1", "Italian".*\|updater: SetProductProperty\([^|]*"DescriptiveName", "Lumbra Disk 2001"\)' \
    "the product added to the updater and its descriptive name set"
# The mark stays for the logon; the lock went with the setup process.
expect setup "IsInstalled + SingleInstanceInit afterwards" "$(cd "$bin" && wine lmbhost.exe IsInstalled + SingleInstanceInit 2>&1 | tr -d '\r' | paste -sd' ')" "1 1"
# The DLL was unloaded in time for setup to delete its plug-ins folder.
expect setup "plug-ins folders left in Temp" "$(find "$drive_c/users" -ipath '*/temp/ns*.tmp' | wc -l)" 0

# --- removal-refused --------------------------------------------------------------------------
reg add "HKLM\\Software\\Classes\\CLSID\\$shared_class\\Implemented Categories\\$shared_category" /f
uninstall_in_place; rc=$?
look_at_step removal-refused $rc
expect removal-refused "exit code" $rc 4
expect_files removal-refused present "${installed_files[@]}"
expect_registry removal-refused present present
expect removal-refused "journal" "$news" ""

# --- removal ----------------------------------------------------------------------------------------
reg delete "HKLM\\Software\\Classes\\CLSID\\$shared_class" /f
uninstall_in_place; rc=$?
look_at_step removal $rc
expect removal "exit code" $rc 0
# Run in place, the uninstaller cannot delete itself; whoever ran it deletes it.
expect_files removal absent "${installed_files[@]:0:2}" "${installed_files[@]:3}" Help
expect_files removal present Uninstall.exe
expect_registry removal absent absent
expect_journal removal 'vexdef32: VirusDefUninstall [^|]*vexdefs=LUMBRA DISK 2001 result=1.*\|updater: RemoveProduct\(' \
    "the definitions released, then the updater registration removed"

if [ $failures -eq 0 ]; then echo "$installer: every step as expected"; else echo "$installer: $failures check(s) failed"; fi
exit $((failures > 0))
