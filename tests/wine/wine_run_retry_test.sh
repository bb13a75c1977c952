#!/usr/bin/env bash
# wine-run.sh makes a run once more when Wine's own loader died of SIGSEGV (status 139), and only
# then: a stand-in `wine` on PATH dies so, or fails, as each case says, and counts its calls.
# Usage: wine_run_retry_test.sh WINE_RUN
set -u
run=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
# The stand-in: its Nth call does what the Nth word of $work/plan says (segv, or an exit status).
cat > "$work/bin/wine" <<'STUB'
#!/usr/bin/env bash
n=$(( $(cat "$STUB_DIR/calls" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$STUB_DIR/calls"
what=$(cut -d' ' -f"$n" "$STUB_DIR/plan")
[ "$what" = segv ] && kill -SEGV $$
exit "${what:-0}"
STUB
chmod +x "$work/bin/wine"
failures=0
expect() { # expect WHAT PLAN STATUS CALLS
    echo "$2" > "$work/plan"; rm -f "$work/calls"
    PATH="$work/bin:$PATH" STUB_DIR=$work LMB_SHARED_PREFIX=$work/prefix LMB_RUN_NAME=retry \
        "$run" program.exe > "$work/out" 2>&1
    local got=$? calls
    calls=$(cat "$work/calls" 2>/dev/null || echo 0)
    if [ "$got" -ne "$3" ] || [ "$calls" -ne "$4" ]; then
        echo "FAIL: $1: status $got after $calls calls, not $3 after $4; it said: $(cat "$work/out")"
        failures=$((failures + 1))
    else
        echo "ok: $1 (status $got, $calls calls)"
    fi
}
expect "a run that passes" "0" 0 1
expect "a loader that dies of SIGSEGV once" "segv 0" 0 2
expect "a loader that dies of SIGSEGV twice" "segv segv" 139 2
expect "a program that fails" "3 0" 3 1
expect "a program that crashes (its exception code, cut to 8 bits)" "5 0" 5 1
[ "$failures" -eq 0 ]
