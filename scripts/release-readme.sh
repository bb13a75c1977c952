#!/usr/bin/env bash
# Writes the release zip's README (for the people who unzip it) to standard output: the frame in
# scripts/release-README.md, with each "@include NAME@" line replaced by the part of the
# repository's README.md between "<!-- begin shared: NAME -->" and "<!-- end shared: NAME -->",
# so that the text both share has one source. @VERSION@ becomes the version.
#
#   scripts/release-readme.sh SOURCE_DIR VERSION
set -euo pipefail
top=${1:?usage: release-readme.sh SOURCE_DIR VERSION}
version=${2:?usage: release-readme.sh SOURCE_DIR VERSION}
awk -v version="$version" -v readme="$top/README.md" '
    function include(part,    line, inside, found) {
        inside = 0; found = 0
        while ((getline line < readme) > 0) {
            if (line == "<!-- end shared: " part " -->") { inside = 0; continue }
            if (inside) print line
            if (line == "<!-- begin shared: " part " -->") { inside = 1; found = 1 }
        }
        close(readme)
        if (!found) { print "release-readme: README.md has no shared part \"" part "\"" > "/dev/stderr"; exit 1 }
    }
    /^@include [a-z-]+@$/ { part = $2; sub(/@$/, "", part); include(part); next }
    { gsub(/@VERSION@/, version); print }
' "$top/scripts/release-README.md"
