#!/usr/bin/env bash
# Writes the release zip's README (for the people who unzip it) to standard output: the frame in
# scripts/release-README.md, with each "@include NAME@" line replaced by the part of the
# repository's docs/integration.md between "<!-- begin zip part: NAME -->" and "<!-- end zip part: NAME -->",
# so that the text both share has one source. @VERSION@ becomes the version, and @SIGNATURE@ a
# line that says whether the zip's binaries are signed (SIGNATURE: unsigned, signed, or
# signed-timestamped; default unsigned), since a signed and an unsigned zip have one name.
#
#   scripts/release-readme.sh SOURCE_DIR VERSION [SIGNATURE]
set -euo pipefail
top=${1:?usage: release-readme.sh SOURCE_DIR VERSION [SIGNATURE]}
version=${2:?usage: release-readme.sh SOURCE_DIR VERSION [SIGNATURE]}
case ${3:-unsigned} in
    unsigned) signature='This zip is unsigned: none of its files carries a signature. Check it by its\nhashes (see "Checking the signature and the hashes").' ;;
    signed) signature='This zip is signed: `_LMBINST.DLL`, `lmbhost.exe` and `lmbmsi.dll` carry an Authenticode\nsignature (SHA-256), without a time stamp, so the signatures stop verifying when the\ncertificate expires.' ;;
    signed-timestamped) signature='This zip is signed: `_LMBINST.DLL`, `lmbhost.exe` and `lmbmsi.dll` carry an Authenticode\nsignature (SHA-256) with an RFC 3161 time stamp.' ;;
    *) echo "release-readme: SIGNATURE must be unsigned, signed or signed-timestamped, not '$3'" >&2; exit 2 ;;
esac
awk -v version="$version" -v signature="$signature" -v readme="$top/docs/integration.md" '
    function include(part,    line, inside, found) {
        inside = 0; found = 0
        while ((getline line < readme) > 0) {
            if (line == "<!-- end zip part: " part " -->") { inside = 0; continue }
            if (inside) print line
            if (line == "<!-- begin zip part: " part " -->") { inside = 1; found = 1 }
        }
        close(readme)
        if (!found) { print "release-readme: docs/integration.md has no zip part \"" part "\"" > "/dev/stderr"; exit 1 }
    }
    /^@include [a-z-]+@$/ { part = $2; sub(/@$/, "", part); include(part); next }
    /^@SIGNATURE@$/ { print signature; next }
    { gsub(/@VERSION@/, version); print }
' "$top/scripts/release-README.md"
