#!/usr/bin/env bash
# Every folder of src/ has a README.md that says which of its source files the DLL carries and
# which only the library does (liblmbcore.a, for code that links it). This holds a README to the
# truth: every source file of the folder is in exactly one of its lists, every file listed is in
# the folder, and the lists are what the DLL's link map shows:
#   "## In the DLL"           the map links the file's object from liblmbcore.a
#   "## In the library only"  the map does not
#   "## The DLL's own files"  (optional) the map loads the file's object itself, not from the
#                             library: the entry point, which only the DLL has
#   check_src_layout.sh README MAP FOLDER
set -u
readme=$1 map=$2 folder=$3

[ -r "$readme" ] || { echo "FAIL: $folder has no README.md saying which of its files the DLL carries"; exit 1; }
[ -r "$map" ] || { echo "FAIL: no link map at $map"; exit 1; }

# The `name.cpp` entries of one "## " section of the README.
listed() {
    awk -v heading="## $1" '
        /^## / { inside = ($0 == heading); next }
        inside && match($0, /^- `[A-Za-z0-9_]+\.cpp`/) { print substr($0, 4, RLENGTH - 4) }
    ' "$readme" | sort
}
in_dll=$(listed "In the DLL")
library_only=$(listed "In the library only")
own=$(listed "The DLL's own files")
sources=$( (cd "$folder" && ls -1 -- *.cpp 2>/dev/null) | sort)
from_library=$(for f in $sources; do grep -q -F "liblmbcore.a(${f}.obj)" "$map" && echo "$f"; done | sort)
loaded=$(for f in $sources; do grep -q -E "^LOAD .*/${f//./\\.}\.obj\$" "$map" && echo "$f"; done | sort)

failed=0
fail() { echo "FAIL: $*"; failed=1; }
for f in $sources; do
    n=$(printf '%s\n' "$in_dll" "$library_only" "$own" | grep -c -x -F -- "$f")
    [ "$n" -eq 1 ] || fail "$f is in $n of the README's lists, not 1"
done
# each_in ITEMS SET MESSAGE: a failure for each of ITEMS that SET (one name a line) does not hold;
# MESSAGE names the item as %s.
each_in() {
    local f
    for f in $1; do
        printf '%s\n' "$2" | grep -q -x -F -- "$f" || fail "${3//%s/$f}"
    done
}
each_in "$in_dll $library_only $own" "$sources" "the README lists %s, which is not in $folder"
each_in "$from_library" "$in_dll" "the DLL carries %s, but the README does not say so"
each_in "$in_dll" "$from_library" "the README says the DLL carries %s, but its link map does not show it"
each_in "$own" "$loaded" "the README says %s is the DLL's own, but the link map does not load it"
each_in "$loaded" "$own" "the DLL links %s itself, but the README does not list it as the DLL's own"
[ "$failed" -eq 0 ] || exit 1
alone=$(echo $library_only)
echo "$folder: the DLL carries $(echo $in_dll $own); the library alone ${alone:-nothing}"
