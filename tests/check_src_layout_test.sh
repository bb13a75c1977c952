#!/usr/bin/env bash
# The layout check's own refusals: over a folder of three files and a link map made here, a
# README that tells the truth is taken, and each way a README can drift from the folder or the
# map is refused with a line that names the file. Usage: check_src_layout_test.sh CHECK
set -u
check=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
touch "$work/folder/linked.cpp" "$work/folder/spare.cpp" "$work/folder/entry.cpp" "$work/folder/linked.h"
cat > "$work/map" <<'MAP'
liblmbcore.a(linked.cpp.obj)
                              src/CMakeFiles/lmbinst.dir/folder/entry.cpp.obj (moduleState)
LOAD src/CMakeFiles/lmbinst.dir/folder/entry.cpp.obj
LOAD liblmbcore.a
MAP

failures=0
# expect STATUS WHAT MESSAGE DLL-LIST LIBRARY-LIST OWN-LIST: a README of those lists, checked.
expect() {
    local status=$1 what=$2 message=$3 f
    {
        echo "# folder/"
        echo "## In the DLL"
        for f in $4; do echo "- \`$f\`: a file"; done
        echo "## In the library only"
        for f in $5; do echo "- \`$f\`: a file"; done
        echo "## The DLL's own files"
        for f in $6; do echo "- \`$f\`: a file"; done
    } > "$work/README.md"
    "$check" "$work/README.md" "$work/map" "$work/folder" > "$work/out" 2>&1
    local got=$?
    if [ "$got" -ne "$status" ] || ! grep -q -F -- "$message" "$work/out"; then
        echo "FAIL: $what: the check exited $got (not $status) or did not say \"$message\"; it said: $(cat "$work/out")"
        failures=$((failures + 1))
    else
        echo "ok: $what (exit $got: $(tail -n 1 "$work/out"))"
    fi
}
expect 0 "the truth" "the DLL carries linked.cpp entry.cpp" "linked.cpp" "spare.cpp" "entry.cpp"
expect 1 "a file in no list" "spare.cpp is in 0 of the README's lists" "linked.cpp" "" "entry.cpp"
expect 1 "a file in two lists" "spare.cpp is in 2 of the README's lists" "linked.cpp" "spare.cpp spare.cpp" "entry.cpp"
expect 1 "a file listed that is not there" "the README lists gone.cpp, which is not in" "linked.cpp gone.cpp" "spare.cpp" "entry.cpp"
expect 1 "a file the DLL carries listed as the library's" "the DLL carries linked.cpp, but the README does not say so" "" "linked.cpp spare.cpp" "entry.cpp"
expect 1 "a file listed as carried that the map does not show" "the README says the DLL carries spare.cpp, but its link map does not show it" "linked.cpp spare.cpp" "" "entry.cpp"
expect 1 "the entry point listed as the library's" "the DLL links entry.cpp itself, but the README does not list it as the DLL's own" "linked.cpp" "spare.cpp entry.cpp" ""
expect 1 "a file listed as the DLL's own that the map does not load" "the README says spare.cpp is the DLL's own" "linked.cpp" "" "entry.cpp spare.cpp"
rm "$work/README.md"
"$check" "$work/README.md" "$work/map" "$work/folder" > "$work/out" 2>&1
if [ $? -eq 1 ] && grep -q "has no README.md" "$work/out"; then echo "ok: a folder without a README"; else
    echo "FAIL: a folder without a README: $(cat "$work/out")"; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ]
