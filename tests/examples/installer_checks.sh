# Sourced by the tests of the example installers (NSIS, Inno Setup, Windows Installer), after
# example_prefix.sh and test_steps.sh: the release zip unpacked as a user has it, the machine before setup (the
# updater and its stand-in class), and the checks of what a setup or removal step left: files,
# keys, the Add/Remove Programs entry, the stand-ins' journal and the engine's log.
#
# Needs: top, build, LMB_RUN_NAME, and arp_key (the engine's Add/Remove Programs key below
# HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall). Sets: work, work_win, product_win,
# product_dir, journal, unpacked.

work_win="C:\\$LMB_RUN_NAME"
work=$drive_c/$LMB_RUN_NAME
product_win="$(program_files_win)\\Lumbra Disk"
product_dir=$(unix_path "$product_win")
journal="$work/journal.txt"
export LMB_UPDATER_JOURNAL="$work_win\\journal.txt" LMB_STANDIN_JOURNAL="$work_win\\journal.txt"

updater_class='{5B2C9A31-4E77-11D2-8C3A-00A0C9F1D205}'
shared_class='{0C1D2E3F-4A5B-4C6D-8E7F-A0B1C2D3E4F5}'
shared_category='{3C7D5E42-2B75-11D3-9D7A-0060973C5A14}'
product_classes=(8E4F1301 8E4F1304 8E4F1305 8E4F1306 8E4F1333 8E4F1334 8E4F1335)
product_files=(_LMBINST.DLL VEXDEF32.DLL Help/LMBDISK.HLP Help/LMBDISK.CNT Help/LmbTools.hlp Help/LmbTools.cnt)
uninstall_root='Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The keys that setup writes and removal deletes, and those removal must leave alone.
watched_keys=('Software\Tessmark\Bramor Lumbra' 'Software\Tessmark\Fernwire\Sequences\LUMBRA DISK'
              'Software\Tessmark\Fernwire\Sequences\OTHER PRODUCT' "Software\\Classes\\CLSID\\$updater_class"
              "$uninstall_root\\$arp_key")
for c in "${product_classes[@]}"; do watched_keys+=("Software\\Classes\\CLSID\\{$c-2B61-11d3-9D7A-0060973C5A14}"); done

# The outermost of the maker's keys that the machine did not have before: the test made it.
own_maker_key=
for k in 'Software\Tessmark' 'Software\Tessmark\Fernwire' 'Software\Tessmark\Fernwire\Sequences'; do
    reg_query "HKLM\\$k" >/dev/null || { own_maker_key=$k; break; }
done
# Windows' list of files to delete at the next start: an engine may add its temporary files to
# it. The test empties it again only when it was empty before.
session_manager='HKLM\System\CurrentControlSet\Control\Session Manager'
pending_before=$(reg_query "$session_manager" /v PendingFileRenameOperations | grep PendingFileRenameOperations)
temp_before=$(ls "$drive_c/users/"*/Temp 2>/dev/null | sort)
# What the engines keep for themselves, which a removal does not give back: the settings of a
# compiler or setup under HKCU\Software, Windows Installer's registration keys and its folder
# of cached packages. A machine has most of them already; the test deletes the ones it made.
engine_keys() {
    { wine reg query 'HKCU\Software' 2>/dev/null
      wine reg query 'HKLM\Software\Classes\Installer' /s 2>/dev/null
      wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer' /s 2>/dev/null
    } | tr -d '\r' | grep '^HKEY_' | LC_ALL=C sort -u
}
engine_keys_before=$(engine_keys)
installer_folder_before=$(file_state "$drive_c/windows/Installer")

# Whatever the test made goes again, also when it fails half-way.
cleanup_installer_test() {
    local k f
    mkdir -p "$work"
    for k in "${watched_keys[@]}" "Software\\Classes\\CLSID\\$shared_class" ${own_maker_key:+"$own_maker_key"}; do
        printf '@reg delete "HKLM\\%s" /f /reg:32 >nul 2>&1\r\n' "$k"
    done > "$work/cleanup.bat"
    [ -n "$pending_before" ] ||
        printf '@reg delete "%s" /v PendingFileRenameOperations /f >nul 2>&1\r\n' "$session_manager" >> "$work/cleanup.bat"
    # The engines' own keys that the test made, the deepest first.
    LC_ALL=C comm -13 <(echo "$engine_keys_before") <(engine_keys) | LC_ALL=C sort -r |
        while read -r k; do printf '@reg delete "%s" /f >nul 2>&1\r\n' "$k"; done >> "$work/cleanup.bat"
    wine cmd /c "$work_win\\cleanup.bat" >/dev/null 2>&1
    [ "$installer_folder_before" = present ] || rm -rf "$drive_c/windows/Installer"
    forget_installed_mark
    # What the engines left in Temp during the test (Inno Setup's uninstaller copy, which Wine
    # cannot delete while it runs).
    for f in $(comm -13 <(echo "$temp_before") <(ls "$drive_c/users/"*/Temp 2>/dev/null | sort)); do
        rm -rf "$drive_c/users/"*/Temp/"$f"
    done
    rm -rf "$product_dir" "$work"
}
on_exit cleanup_installer_test

# unpack_release: the release zip of this build, packed by scripts/release.sh and unpacked into
# work/zip, as a user has it. Sets unpacked.
unpack_release() {
    unpacked=$work/zip
    mkdir -p "$work/dist" "$work/tmp"
    if ! SOURCE_DATE_EPOCH=1700000000 TMPDIR=$work/tmp "$top/scripts/release.sh" --build-dir "$build" \
            --allow-dirty --dist "$work/dist" > "$work/release.log" 2>&1; then
        echo "   FAILED: scripts/release.sh could not pack this build:"; sed 's/^/      /' "$work/release.log"
        exit 1
    fi
    mkdir -p "$unpacked" && (cd "$unpacked" && unzip -q "$work"/dist/_LMBINST-*.zip) ||
        { echo "   FAILED: the release zip does not unpack"; exit 1; }
    # The product's own files (the definitions library and the help files), which a user has.
    cp -r "$build/examples/product" "$work/product"
}

register_updater() {
    reg add "HKLM\\Software\\Classes\\CLSID\\$updater_class\\InprocServer32" /ve /d "$(winepath -w "$bin/updater_standin.dll")" /f
    reg add "HKLM\\Software\\Classes\\CLSID\\$updater_class\\InprocServer32" /v ThreadingModel /d Both /f
}

# The machine before setup: the updater, its stand-in class, its entries for this product and
# another one.
prepare_machine() {
    register_updater
    reg add 'HKLM\Software\Tessmark\Fernwire\Sequences\LUMBRA DISK\Updates' /v Last /d 2001-05-01 /f
    reg add 'HKLM\Software\Tessmark\Fernwire\Sequences\OTHER PRODUCT' /v Last /d 2001-04-12 /f
}

# run_logged_exit BATCH-NAME COMMAND-LINE: runs a Windows command line from a batch file and
# sets rc to its exit code, read inside Wine (Wine hands Linux only the low 8 bits), and took to
# the seconds it took.
run_logged_exit() {
    local start=$SECONDS
    printf '@%s\r\n@> "%s\\%s-exit.txt" echo %%errorlevel%%\r\n' "$2" "$work_win" "$1" > "$work/$1.bat"
    rm -f "$work/$1-exit.txt"
    wine cmd /c "$work_win\\$1.bat" >/dev/null 2>&1
    rc=$(text_of "$work/$1-exit.txt" | tr -d ' ')
    rc=${rc:-"(none)"}
    took=$((SECONDS - start))
}

journal_seen=0
# look_at_step CASE EXIT-CODE LOG: reads what the step left and prints it, with the lines of the
# engine's LOG that name a call of the DLL (log_lines, a pattern of the caller's). Sets news (the
# journal lines since the last look, joined by "|"), registry (a "present KEY" or "absent KEY"
# line for each of watched_keys) and calls (the log's call lines, joined by "|").
look_at_step() {
    local lines=() dump k f files=()
    [ -f "$journal" ] && mapfile -t lines < <(tail -n +"$((journal_seen + 1))" "$journal" | tr -d '\r')
    journal_seen=$((journal_seen + ${#lines[@]}))
    news=$(IFS='|'; echo "${lines[*]}")
    dump=$(reg_dump 'HKLM\Software\Tessmark /s' 'HKLM\Software\Classes\CLSID' "HKLM\\$uninstall_root")
    tessmark=$(sed -n '/^HKEY_LOCAL_MACHINE\\Software\\Tessmark/,/^$/p' <<<"$dump")
    registry=$(for k in "${watched_keys[@]}"; do
        if grep -qixF "HKEY_LOCAL_MACHINE\\$k" <<<"$dump"; then echo "present $k"; else echo "absent $k"; fi
    done)
    for f in "${product_files[@]}" "${engine_files[@]}"; do [ -e "$product_dir/$f" ] && files+=("$f"); done
    calls=$(log_lines "${3:-}" | paste -sd'|')
    printf '   %s: exit %s (%s s)\n     files: %s\n     keys present: %s of %s\n     journal: %s\n     log: %s\n' \
        "$1" "$2" "${took:-?}" "${files[*]:-(none)}" "$(grep -c '^present' <<<"$registry")" "${#watched_keys[@]}" \
        "${news:-(no outside calls)}" "${calls:-(no calls)}"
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

# expect_calls CASE LINE...: the step's log names each call of the DLL with its result, in order.
expect_calls() {
    local what=$1 wanted
    shift
    wanted=$(IFS='|'; echo "$*")
    expect "$what" "the DLL's calls in the log" "$calls" "$wanted"
}

# expect_fixed_help CASE: the contents files name their help files by full path.
expect_fixed_help() {
    local cnt fixed
    for cnt in LMBDISK.CNT LmbTools.cnt; do
        fixed=$(text_of "$top/tests/examples/expected-help/$cnt")
        expect "$1" "Help/$cnt" "$(text_of "$product_dir/Help/$cnt")" "${fixed//\{F\}/$product_win\\Help}"
    done
}

# expect_arp CASE NAME=VALUE...: values of the Add/Remove Programs entry.
expect_arp() {
    local what=$1 values pair name want got
    shift
    values=$(reg_query "HKLM\\$uninstall_root\\$arp_key")
    for pair in "$@"; do
        name=${pair%%=*} want=${pair#*=}
        got=$(sed -n "s/^ *$name *REG_[A-Z_]* *//p" <<<"$values")
        expect "$what" "Add/Remove Programs $name" "$got" "$want"
    done
}

# --- the steps the installer tests share ----------------------------------------------------------

# hold_single_instance CASE / release_single_instance: another setup holds the single-instance
# lock until it is released.
hold_single_instance() {
    hold=$LMB_RUN_NAME-other-setup
    start_windows_program "$work/holder.out" lmbhost.exe --hold-event "$hold" SingleInstanceInit
    holder=$started
    wait_for_output "$work/holder.out" .
    expect "$1" "the other setup's SingleInstanceInit" "$(text_of "$work/holder.out")" 1
}
release_single_instance() {
    (cd "$bin" && wine lmbhost.exe --set-event "$hold" IsInstalled) >/dev/null 2>&1
    end_program "$holder"
}

# start_engine ARG...: the installer engine's stand-in window (default class and title) with
# ARG..., once it is ready. Sets engine.
start_engine() {
    start_windows_program "$work/engine.out" engine_window.exe --class InstallShield_Win --title Setup "$@"
    engine=$started
    wait_for_output "$work/engine.out" ready
}
# start_unwatchable_engine / end_unwatchable_engine: an engine whose process cannot be opened,
# running until the test ends it.
start_unwatchable_engine() {
    engine_end=$LMB_RUN_NAME-engine-end
    start_engine --access none --until-event "$engine_end"
}
end_unwatchable_engine() {
    (cd "$bin" && wine lmbhost.exe --set-event "$engine_end" IsInstalled) >/dev/null 2>&1
    end_program "$engine"
}

# share_components / unshare_components: another product's class in the shared-components
# category, so that the removal gate refuses.
share_components() {
    reg add "HKLM\\Software\\Classes\\CLSID\\$shared_class\\Implemented Categories\\$shared_category" /f
}
unshare_components() { reg delete "HKLM\\Software\\Classes\\CLSID\\$shared_class" /f; }

# damage_dll: the installed _LMBINST.DLL made unloadable, a good copy kept in work.
damage_dll() {
    cp "$product_dir/_LMBINST.DLL" "$work/_LMBINST.DLL.good"
    printf 'not a DLL' > "$product_dir/_LMBINST.DLL"
}

# plant_fixup_leftovers: what a setup killed during the help fix-up leaves in Help: the fix-up's
# temporary files, named after a contents file (or after it with its length and checksum), always
# ending in .~lmb.
plant_fixup_leftovers() {
    printf 'partial\r\n' > "$product_dir/Help/LmbTools.cnt.~lmb"
    printf 'partial\r\n' > "$product_dir/Help/LMBDISK.CNT.545.5d41402a.~lmb"
}

# updater_history: the updater's record of the product's last update ("" when it is gone).
updater_history() {
    reg_query 'HKLM\Software\Tessmark\Fernwire\Sequences\LUMBRA DISK\Updates' /v Last | sed -n 's/^ *Last *REG_SZ *//p'
}
