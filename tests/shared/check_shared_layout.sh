#!/usr/bin/env bash
# src/shared/README.md says which files of the component library the DLL carries and which only
# the library does. This holds it to the truth: every source file of the folder is in exactly one
# of its two lists, and the DLL's list is exactly the folder's files that the DLL's link map shows.
#   check_shared_layout.sh README MAP FOLDER
set -u
readme=$1 map=$2 folder=$3

# The `name.cpp` entries of one "## " section of the README.
listed() {
    awk -v heading="## $1" '
        /^## / { inside = ($0 == heading); next }
        inside && match($0, /^- `[A-Za-z0-9_]+\.cpp`/) { print substr($0, 4, RLENGTH - 4) }
    ' "$readme" | sort
}
in_dll=$(listed "In the DLL")
library_only=$(listed "In the library only")
sources=$(cd "$folder" && ls -1 -- *.cpp | sort)
[ -r "$map" ] || { echo "FAIL: no link map at $map"; exit 1; }
linked=$(for f in $sources; do grep -q -F "liblmbcore.a(${f}.obj)" "$map" && echo "$f"; done | sort)

failed=0
fail() { echo "FAIL: $*"; failed=1; }
for f in $sources; do
    n=$(printf '%s\n' "$in_dll" "$library_only" | grep -c -x -F -- "$f")
    [ "$n" -eq 1 ] || fail "$f is in $n of the README's lists, not 1"
done
for f in $in_dll $library_only; do
    printf '%s\n' "$sources" | grep -q -x -F -- "$f" || fail "the README lists $f, which is not in $folder"
done
for f in $linked; do
    printf '%s\n' "$in_dll" | grep -q -x -F -- "$f" || fail "the DLL carries $f, but the README does not say so"
done
for f in $in_dll; do
    printf '%s\n' "$linked" | grep -q -x -F -- "$f" || fail "the README says the DLL carries $f, but its link map does not show it"
done
[ "$failed" -eq 0 ] || exit 1
echo "the DLL carries $(echo $in_dll); the library alone $(echo $library_only)"
