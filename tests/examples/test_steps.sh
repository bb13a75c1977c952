# Sourced by the example tests after example_prefix.sh: the steps they share beside its checks.
# What a test starts and makes is undone when it ends, on failure too: every Windows program it
# starts in the background is ended by its process id, and each function given to on_exit runs
# before the prefix's own end (so that a test also behaves in a prefix that others share), and
# names of the test's own come from LMB_RUN_NAME.

exit_handlers=()
started_programs=()
on_exit() { exit_handlers+=("$1"); }
run_exit_handlers() {
    local h p
    for p in "${started_programs[@]}"; do kill "$p" 2>/dev/null; done
    for h in "${exit_handlers[@]}"; do "$h"; done
    eval "$prefix_exit_action"
}
# The prefix's own end (its wineserver stopped, its folder removed) comes last.
keep_prefix_exit_action() { eval "set -- $(trap -p EXIT)"; prefix_exit_action=${3:-}; }
keep_prefix_exit_action
trap run_exit_handlers EXIT

# The registry as a 32-bit program sees it (HKLM\Software is WOW6432Node in a 64-bit prefix).
reg() { wine reg "$@" /reg:32 >/dev/null 2>&1; }
reg_query() { wine reg query "$@" /reg:32 2>/dev/null | tr -d '\r'; }
# reg_dump "KEY [OPTION...]"...: the output of one query per argument, all from one cmd process
# (a Wine process start costs a few tenths of a second; a reg.exe inside cmd much less).
reg_dump() {
    local q
    for q in "$@"; do printf '@reg query %s /reg:32 2>nul\r\n' "$(sed 's/^\([^ ]*\)/"\1"/' <<<"$q")"; done > "$drive_c/$LMB_RUN_NAME-reg.bat"
    wine cmd /c "C:\\$LMB_RUN_NAME-reg.bat" 2>/dev/null | tr -d '\r'
    rm -f "$drive_c/$LMB_RUN_NAME-reg.bat"
}

# Program Files as a 32-bit setup sees it ("Program Files (x86)" in a 64-bit prefix).
program_files_win() {
    reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion' /v ProgramFilesDir | sed -n 's/^ *ProgramFilesDir *REG_SZ *//p'
}
unix_path() { winepath -u "$1" 2>/dev/null | sed 's:/$::'; }

# start_windows_program OUTPUT PROGRAM [ARG...]: runs bin/PROGRAM in the background, its output
# (both streams) into OUTPUT; sets started to its process id, which run_exit_handlers ends.
start_windows_program() {
    local output=$1; shift
    (cd "$bin" && exec wine "$@") > "$output" 2>&1 &
    started=$!
    started_programs+=("$started")
}

# wait_for_output FILE EXTENDED-REGEX: waits up to 10 s for a line of FILE to match.
wait_for_output() {
    local _
    for _ in $(seq 200); do grep -qE -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    printf '   FAILED: no line matching "%s" in %s within 10 s\n' "$2" "$1"
    failures=$((failures + 1))
    return 1
}

# end_program PID [SECONDS]: waits for a started program to end (default 30 s), else ends it;
# returns its exit status.
end_program() {
    local _
    for _ in $(seq $((${2:-30} * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$1" 2>/dev/null; then
        printf '   FAILED: process %s did not end in time; ended\n' "$1"
        failures=$((failures + 1))
        kill "$1" 2>/dev/null
    fi
    wait "$1" 2>/dev/null
}

# Setup marks the product installed for the logon with a global atom; the mark goes with the
# test. (The atom counts every addition, so it is deleted until it is gone.)
forget_installed_mark() { wine "$bin/delete_global_atom.exe" LumbraIsInstalled >/dev/null 2>&1; }
