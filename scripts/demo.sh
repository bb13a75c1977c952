#!/usr/bin/env bash
# The lifecycle run: one whole product lifecycle, as the product's setup script and the installer
# engine's uninstaller would drive _LMBINST.DLL, each export called through lmbhost in a process
# of its own, in a fresh Wine prefix with stand-ins for the outside components (the installer
# engine's window, the updater, the virus-definitions library).
#
#   scripts/demo.sh BUILD_DIR
#
# Every step prints the call, its result and what it changed. The script exits non-zero when
# any step gives another result than expected, so it doubles as an end-to-end test.
set -uo pipefail
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bin

# A 32-bit Windows by default; LMB_WINE_ARCH=win64 runs it on a 64-bit one, where the DLL runs
# under WoW64. LMB_SHARED_PREFIX runs it in a prefix that other runs share (tests/wine/wine-prefix.sh).
export LMB_WINE_ROOT=$build/wine LC_ALL=C.UTF-8
. "$top/tests/wine/wine-prefix.sh"

# Where the "installed" product lives, in Windows terms: a 32-bit product's programs folder is
# Program Files (x86) on a 64-bit Windows.
if [ "$lmb_wine_arch" = win64 ]; then programs_win='C:\Program Files (x86)'; else programs_win='C:\Program Files'; fi
product_win="$programs_win\\Lumbra Disk"
help_win="$product_win\\Help"
journal_win='C:\lmbdemo\journal.txt'
# Both stand-ins append to one journal, so it shows every outside call in its true order.
export LMB_UPDATER_JOURNAL=$journal_win LMB_STANDIN_JOURNAL=$journal_win

setup_key='HKLM\Software\Tessmark\Bramor Lumbra'
product_keys=(
    'HKLM\Software\Tessmark\Bramor Lumbra'
    'HKLM\Software\Tessmark\Fernwire\Sequences\LUMBRA DISK'
)
product_classes=(8E4F1301 8E4F1304 8E4F1305 8E4F1306 8E4F1333 8E4F1334 8E4F1335)
updater_class='{5B2C9A31-4E77-11D2-8C3A-00A0C9F1D205}'
shared_category='{3C7D5E42-2B75-11D3-9D7A-0060973C5A14}'
shared_class='{0C1D2E3F-4A5B-4C6D-8E7F-A0B1C2D3E4F5}'

failures=0
journal_seen=0

# --- helpers -----------------------------------------------------------------------------------
chapter() { printf '\n== %s\n' "$*"; }
say() { printf '   %s\n' "$*"; }
# Every key is the 32-bit program's view of the registry (WOW6432Node on a 64-bit Windows).
reg() { wine reg "$@" /reg:32 >/dev/null 2>&1; }
# The product's fixed marker (a global atom): what the machine had before, put back at the end.
marker() { (cd "$bin" && wine lmbtest_marker.exe "$@") 2>/dev/null | tr -d '\r'; }
host() { (cd "$bin" && wine lmbhost.exe "$@") 2>&1 | tr -d '\r'; }

# call EXPECTED lmbhost-arguments...: one export call in a process of its own.
call() {
    local expected=$1; shift
    local started got verdict
    started=$(date +%s%N)
    got=$(host "$@" | paste -sd' ')
    local ms=$((($(date +%s%N) - started) / 1000000))
    local took=$((ms / 1000)).$((ms % 1000 / 100))
    if [ "$got" = "$expected" ]; then verdict=ok; else verdict="UNEXPECTED, wanted $expected"; failures=$((failures + 1)); fi
    printf '   > lmbhost %s\n     = %s   (%s, %ss)\n' "$*" "$got" "$verdict" "$took"
}

# traced_call EXPECTED lmbhost-arguments...: like call, with lmbhost --trace: the result is checked
# as before, and the DLL's trace lines (lmbhost's standard error) are shown below it.
traced_call() {
    local expected=$1; shift
    local lines=$drive_c/lmbdemo/trace.txt got verdict
    got=$( (cd "$bin" && wine lmbhost.exe --trace "$@" 2>"$lines") | tr -d '\r' | paste -sd' ')
    if [ "$got" = "$expected" ]; then verdict=ok; else verdict="UNEXPECTED, wanted $expected"; failures=$((failures + 1)); fi
    printf '   > lmbhost --trace %s\n     = %s   (%s)\n' "$*" "$got" "$verdict"
    tr -d '\r' < "$lines" | sed 's/^/     | /'
}

# Prints the journal lines written since the last look.
journal_news() {
    local lines=()
    [ -f "$journal" ] && mapfile -t lines < <(tail -n +"$((journal_seen + 1))" "$journal" | tr -d '\r')
    journal_seen=$((journal_seen + ${#lines[@]}))
    if [ ${#lines[@]} -eq 0 ]; then say "journal: (no outside calls)"; fi
    for l in "${lines[@]}"; do say "journal: $l"; done
}

# expect_journal PATTERN WHAT: checks that the whole journal so far matches an extended regex.
expect_journal() {
    if tr -d '\r' < "$journal" 2>/dev/null | tr '\n' '|' | grep -qE -- "$1"; then return; fi
    say "UNEXPECTED: the journal does not show $2"
    failures=$((failures + 1))
}

# reg_import LINE...: one .reg file of these lines (keys, values, [-KEY] deletions), imported in
# one process: much quicker than a reg add for each value.
reg_import() {
    local file=$drive_c/lmbdemo-import.reg
    { printf 'Windows Registry Editor Version 5.00\r\n\r\n'; printf '%s\r\n' "$@"; } > "$file"
    reg import 'C:\lmbdemo-import.reg'
    rm -f "$file"
}
# A .reg line for a value: the text with its backslashes and quotes escaped.
reg_text() { local t=${2//\\/\\\\}; t=${t//\"/\\\"}; printf '%s="%s"' "$1" "$t"; }

# The product's and the updater's keys as they are now, read once for every key_state after it.
look_at_keys() {
    seen_keys=$({ wine reg query 'HKLM\Software\Tessmark' /s /reg:32
                  wine reg query 'HKLM\Software\Classes\CLSID' /reg:32; } 2>/dev/null | tr -d '\r' | grep '^HKEY_')
}
key_state() {
    local full=${1/#HKLM\\/HKEY_LOCAL_MACHINE\\}
    if grep -qixF -- "$full" <<<"$seen_keys"; then echo present; else echo absent; fi
}
show_keys() {
    local k c
    look_at_keys
    for k in "${product_keys[@]}"; do printf '   %-62s %s\n' "$k" "$(key_state "$k")"; done
    for c in "${product_classes[@]}"; do
        k="HKCR\\CLSID\\{$c-2B61-11d3-9D7A-0060973C5A14}"
        printf '   %-62s %s\n' "$k" "$(key_state "HKLM\\Software\\Classes\\CLSID\\{$c-2B61-11d3-9D7A-0060973C5A14}")"
    done
}

expect_state() {  # expect_state KEY present|absent WHAT (after look_at_keys)
    local got; got=$(key_state "$1")
    [ "$got" = "$2" ] || { say "UNEXPECTED: $3 ($1 is $got)"; failures=$((failures + 1)); }
}

# --- a fresh Windows with the product's files and keys, as its installer left them ------------
chapter "A fresh Wine prefix with Lumbra Disk's files and keys"
lmb_open_prefix "${LMB_RUN_NAME:-demo}" >/dev/null 2>&1 || { echo "cannot make the demo prefix"; lmb_close_prefix; exit 1; }
drive_c=$WINEPREFIX/drive_c
product_dir="$drive_c/${programs_win#C:\\}/Lumbra Disk"
help_dir="$product_dir/Help"
journal="$drive_c/lmbdemo/journal.txt"
mkdir -p "$help_dir" "$drive_c/lmbdemo"
# The keys the run makes; whatever of them the machine had is saved first and put back at the end,
# on a failure too, so that the machine is left as it was found (a shared prefix goes on to other
# runs). So are the marker, and the folders the run makes are removed.
class_keys=()
for c in "${product_classes[@]}"; do class_keys+=("HKLM\\Software\\Classes\\CLSID\\{$c-2B61-11d3-9D7A-0060973C5A14}"); done
class_keys+=("HKLM\\Software\\Classes\\CLSID\\$updater_class" "HKLM\\Software\\Classes\\CLSID\\$shared_class")
run_keys=("${product_keys[@]}" 'HKLM\Software\Tessmark\Fernwire\Sequences\OTHER PRODUCT' "${class_keys[@]}")
maker_keys=('HKLM\Software\Tessmark\Fernwire\Sequences' 'HKLM\Software\Tessmark\Fernwire' 'HKLM\Software\Tessmark')
saved=$(mktemp -d)
look_at_keys
saved_keys=() maker_keys_made=()
for k in "${run_keys[@]}"; do
    [ "$(key_state "$k")" = present ] || continue
    wine reg export "$k" "$(winepath -w "$saved")\\${#saved_keys[@]}.reg" /y /reg:32 >/dev/null 2>&1 && saved_keys+=("$k")
done
for k in "${maker_keys[@]}"; do [ "$(key_state "$k")" = present ] || maker_keys_made+=("$k"); done
marker_before=$(marker take)
clean_up() {
    local k i deletions=()
    rm -rf "$product_dir" "$drive_c/lmbdemo"
    for k in "${run_keys[@]}"; do deletions+=("[-${k/#HKLM\\/HKEY_LOCAL_MACHINE\\}]"); done
    reg_import "${deletions[@]}"
    for i in "${!saved_keys[@]}"; do reg import "$(winepath -w "$saved/$i.reg")"; done
    # The maker's keys above them go only when the run made them and they are empty now.
    for k in "${maker_keys_made[@]}"; do
        [ -z "$(wine reg query "$k" /reg:32 2>/dev/null | tr -d '\r' | grep -v '^[[:space:]]*$' |
                grep -vixF "${k/#HKLM\\/HKEY_LOCAL_MACHINE\\}")" ] && reg delete "$k" /f
    done
    rm -rf "$saved"
    marker give "$marker_before" >/dev/null
    lmb_close_prefix
}
trap clean_up EXIT

cp "$top"/tests/helpfix/fixtures/lumbra/* "$help_dir/"
cp "$bin/vexdef32/VEXDEF32.DLL" "$product_dir/"
hklm='HKEY_LOCAL_MACHINE\Software'
setup_lines=("[$hklm\\Tessmark\\Bramor Lumbra\\Setup]" "$(reg_text '"InstallDir"' "$product_win")" '"VexDefs"="LUMBRA DISK 2001"'
             "[$hklm\\Tessmark\\Bramor Lumbra\\Options]" '"Language"="Italian"'
             # The updater keeps a sequence entry per product; another product's entry must survive removal.
             "[$hklm\\Tessmark\\Fernwire\\Sequences\\LUMBRA DISK\\Updates]" '"Last"="2001-05-01"'
             "[$hklm\\Tessmark\\Fernwire\\Sequences\\OTHER PRODUCT]" '"Last"="2001-04-12"')
for c in "${product_classes[@]}"; do
    setup_lines+=("[$hklm\\Classes\\CLSID\\{$c-2B61-11d3-9D7A-0060973C5A14}\\InprocServer32]" "$(reg_text @ "$product_win\\LMBDISK.DLL")")
done
# The updater is installed: its product registry class is the stand-in.
setup_lines+=("[$hklm\\Classes\\CLSID\\$updater_class\\InprocServer32]" "$(reg_text @ "$(winepath -w "$bin/updater_standin.dll")")"
              '"ThreadingModel"="Both"')
reg_import "${setup_lines[@]}"
say "product folder:  $product_win (VEXDEF32.DLL stand-in, Help\\ with $(ls "$help_dir" | paste -sd' ' | sed 's/ /, /g'))"
say "setup key:       $setup_key\\Setup  InstallDir, VexDefs"
say "updater entries: LUMBRA DISK and OTHER PRODUCT under HKLM\\Software\\Tessmark\\Fernwire\\Sequences"
say "updater class:   $updater_class -> updater_standin.dll"

# --- setup ---------------------------------------------------------------------------------------
chapter "Setup 1: only one copy of setup runs at a time (SingleInstanceInit)"
hold=lmbdemo-first-setup
first_out=$drive_c/lmbdemo/first-setup.out
rm -f "$first_out"
(cd "$bin" && wine lmbhost.exe --hold-event $hold SingleInstanceInit) > "$first_out" 2>&1 &
first=$!
for _ in $(seq 200); do [ -s "$first_out" ] && break; sleep 0.05; done
got=$(tr -d '\r' < "$first_out")
printf '   > lmbhost SingleInstanceInit        (the first setup, which keeps running)\n     = %s   (%s)\n' \
    "$got" "$([ "$got" = 1 ] && echo ok || { failures=$((failures + 1)); echo "UNEXPECTED, wanted 1"; })"
say "a second setup started while the first runs is told to stop:"
call 0 SingleInstanceInit

chapter "Setup 2: wait for another installer engine to finish (WaitForSetup)"
say "an installer engine window (class InstallShield_Win, title Setup) ends in 2 s with code 0;"
say "the wait then adds its 6 s of grace"
(cd "$bin" && wine engine_window.exe --class InstallShield_Win --title Setup --lifetime 2000 --exit-code 0) >/dev/null 2>&1 &
engine=$!
sleep 0.5
call 0 WaitForSetup --null --null 30
wait $engine 2>/dev/null
say "with no engine running, a 2-second search gives -2:"
call -2 WaitForSetup --null --null 2

chapter "Setup 3: qualify the help references in the contents files (FindandFixupCNTFiles)"
cp "$help_dir/LMBDISK.CNT" "$drive_c/lmbdemo/LMBDISK.CNT.before"
call 1 FindandFixupCNTFiles "$help_win"
say "LMBDISK.CNT, each changed line before (-) and after (+), the first six:"
paste -d'\n' <(tr -d '\r' < "$drive_c/lmbdemo/LMBDISK.CNT.before") <(tr -d '\r' < "$help_dir/LMBDISK.CNT") |
    awk 'NR % 2 { before = $0; next } before != $0 && shown++ < 6 { print "     - " before; print "     + " $0 }'
fixed_sample=$(tr -d '\r' < "$top/tests/helpfix/fixtures/lumbra-fixed/LMBDISK.CNT")
if [ "$(tr -d '\r' < "$help_dir/LMBDISK.CNT")" != "${fixed_sample//\{F\}/$help_win}" ]; then
    say "UNEXPECTED: LMBDISK.CNT is not as the fixed sample says"; failures=$((failures + 1))
fi
say "a second run finds nothing left to qualify:"
cp "$help_dir/LMBDISK.CNT" "$drive_c/lmbdemo/LMBDISK.CNT.once"
call 1 FindandFixupCNTFiles "$help_win"
cmp -s "$help_dir/LMBDISK.CNT" "$drive_c/lmbdemo/LMBDISK.CNT.once" && say "LMBDISK.CNT unchanged" ||
    { say "UNEXPECTED: the second run changed LMBDISK.CNT"; failures=$((failures + 1)); }

chapter "Setup 4: register the product with the updater (SetupFernwire)"
call 1 SetupFernwire
journal_news
expect_journal 'updater: AddProduct\("Lumbra Disk"' "the product added to the updater"
expect_journal 'SetProductProperty' "the descriptive name set"

chapter "Setup 5: mark the product installed for this logon (SetIsInstalled, IsInstalled)"
call 1 SetIsInstalled
say "the first setup finishes and ends:"
call 1 --set-event $hold IsInstalled
wait $first 2>/dev/null
say "a later process of the logon still sees the marker, and the lock is free again:"
call "1 1" IsInstalled + SingleInstanceInit

# --- removal ---------------------------------------------------------------------------------------
chapter "Removal 1: refused while a shared component is still registered (UninstInitialize)"
reg add "HKLM\\Software\\Classes\\CLSID\\$shared_class\\Implemented Categories\\$shared_category" /f
say "another product's class $shared_class is in the shared-components category;"
say "the DLL's trace (LMBINST_TRACE=1, set by lmbhost --trace) names it:"
traced_call -1 UninstInitialize
grep -q "first class $shared_class" "$drive_c/lmbdemo/trace.txt" ||
    { say "UNEXPECTED: the trace does not name the shared component"; failures=$((failures + 1)); }
journal_news

chapter "Removal 2: allowed once that component is gone (UninstInitialize)"
reg delete "HKLM\\Software\\Classes\\CLSID\\$shared_class" /f
say "UninstInitialize itself calls UninstVexDefs (the definitions) and then UnSetupFernwire (the updater):"
call 0 UninstInitialize
journal_news
expect_journal 'vexdef32: VirusDefUninstall [^|]*vexdefs=LUMBRA DISK 2001[^|]*\|.*updater: RemoveProduct' \
    "the definitions released before the updater registration is removed"

chapter "Removal 3: delete the product's keys and class registrations (UninstUnInitialize)"
say "before:"
show_keys
call 0 UninstUnInitialize
say "after:"
show_keys
for k in "${product_keys[@]}"; do expect_state "$k" absent "a product key was left"; done
for c in "${product_classes[@]}"; do
    expect_state "HKLM\\Software\\Classes\\CLSID\\{$c-2B61-11d3-9D7A-0060973C5A14}" absent "a class registration was left"
done
expect_state 'HKLM\Software\Tessmark\Fernwire\Sequences\OTHER PRODUCT' present "another product's updater entry must stay"
expect_state "HKLM\\Software\\Classes\\CLSID\\$updater_class" present "the updater's class must stay"

chapter "Removal 4: a second removal finds nothing left to release (UninstVexDefs, UnSetupFernwire)"
say "the setup key is gone, so UninstVexDefs loads no definitions library:"
call done UninstVexDefs
seen_before=$journal_seen
journal_news
[ "$journal_seen" = "$seen_before" ] || { say "UNEXPECTED: UninstVexDefs reached the definitions library"; failures=$((failures + 1)); }
say "UnSetupFernwire asks the updater again; the stand-in accepts the removal of a product it no"
say "longer knows (a real updater may answer 0 here):"
call 1 UnSetupFernwire
journal_news
say "and the clean-up finds none of its keys:"
call 0 UninstUnInitialize

echo
if [ $failures -eq 0 ]; then
    echo "LIFECYCLE OK: every step gave the expected result"
else
    echo "LIFECYCLE FAILED: $failures step(s) gave another result than expected"
fi
exit $((failures > 0))
