#!/usr/bin/env bash
# Builds the release from scratch and packs it:
#   dist/_LMBINST-<version>-win32.zip   _LMBINST.DLL, lmbhost.exe, the import library, lmbinst.h,
#                                       the .def, the README and a SHA256SUMS of these files
#   dist/SHA256SUMS                     the zip's checksum
#   dist/_LMBINST.DLL.debug             the DLL's debug information (not shipped in the zip)
#
#   scripts/release.sh [--sign CERT.pem KEY.pem [--pass-file FILE]] [--build-dir DIR] [--dist DIR]
#
# --sign       signs _LMBINST.DLL and lmbhost.exe (Authenticode, SHA-256) before they are packed,
#              and stops unless both signatures verify. CERT.pem may hold the whole chain; it is
#              checked against itself and the system's trusted roots. --pass-file names a file
#              holding the key's passphrase, when it has one.
# --build-dir  packs an existing build instead of building afresh (the tests use it).
# --dist       where the results go (default: dist/ in the checkout).
#
# One commit gives the same bytes wherever and whenever it is released: the build stamps no time
# or path, every file in the zip gets the commit's time, and the signature the same signing time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "release: $*" >&2; exit 1; }

cert= key= pass_file= build= dist=$top/dist
while [ $# -gt 0 ]; do
    case $1 in
        --sign)      [ $# -ge 3 ] || die "--sign needs CERT.pem and KEY.pem"
                     cert=$2 key=$3; shift 3 ;;
        --pass-file) [ $# -ge 2 ] || die "--pass-file needs a file"; pass_file=$2; shift 2 ;;
        --build-dir) [ $# -ge 2 ] || die "--build-dir needs a folder"; build=$2; shift 2 ;;
        --dist)      [ $# -ge 2 ] || die "--dist needs a folder"; dist=$2; shift 2 ;;
        *)           die "unknown argument: $1 (usage: release.sh [--sign CERT.pem KEY.pem])" ;;
    esac
done
if [ -n "$cert" ]; then
    for f in "$cert" "$key" ${pass_file:+"$pass_file"}; do
        [ -f "$f" ] || die "cannot read $f"
    done
fi

# The version is the one the DLL's version block gives.
version=$(sed -n 's/^ *PRODUCTVERSION *\([0-9]*\),\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1.\2.\3.\4/p' \
              "$top/src/frame/lmbinst.rc")
[ -n "$version" ] || die "no PRODUCTVERSION in src/frame/lmbinst.rc"
name=_LMBINST-$version-win32

# The time every packed file carries: the commit's, so that a rebuild later gives the same zip.
stamp=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export TZ=UTC SOURCE_DATE_EPOCH=$stamp

if [ -z "$build" ]; then
    build=$top/build-release
    rm -rf "$build"
    "$top/scripts/build.sh" "$build" --target lmbinst lmbhost
fi
bin=$build/bin
stage=$build/package/$name
rm -rf "$stage"
mkdir -p "$stage"

files=(_LMBINST.DLL lmbhost.exe lib_LMBINST.a lmbinst.h _LMBINST.def README.md)
cp "$bin/_LMBINST.DLL" "$bin/lmbhost.exe" "$build/lib/lib_LMBINST.a" \
   "$top/src/frame/lmbinst.h" "$top/src/frame/_LMBINST.def" "$top/README.md" "$stage/" \
    || die "the build lacks a file to ship"

if [ -n "$cert" ]; then
    # The certificate file plus the system's roots: a self-made certificate and a bought one
    # with its chain both verify.
    ca=$build/package/verify-ca.pem
    cat "$cert" > "$ca"
    [ -f /etc/ssl/certs/ca-certificates.crt ] && cat /etc/ssl/certs/ca-certificates.crt >> "$ca"
    for f in _LMBINST.DLL lmbhost.exe; do
        osslsigncode sign -certs "$cert" -key "$key" ${pass_file:+-readpass "$pass_file"} \
            -h sha256 -time "$stamp" -n "_LMBINST $version" \
            -in "$stage/$f" -out "$stage/$f.signed" >/dev/null \
            || die "signing $f failed"
        mv "$stage/$f.signed" "$stage/$f"
        osslsigncode verify -CAfile "$ca" -in "$stage/$f" >/dev/null \
            || die "the signature of $f does not verify"
        echo "signed and verified: $f"
    done
fi

(cd "$stage" && sha256sum "${files[@]}" > SHA256SUMS)
mkdir -p "$dist"
rm -f "$dist"/_LMBINST-*-win32.zip "$dist/SHA256SUMS" "$dist/_LMBINST.DLL.debug"
chmod 0644 "$stage"/*
touch -d "@$stamp" "$stage"/*
(cd "$stage" && zip -X -q -D "$dist/$name.zip" "${files[@]}" SHA256SUMS)
touch -d "@$stamp" "$dist/$name.zip"
(cd "$dist" && sha256sum "$name.zip" > SHA256SUMS)
cp "$bin/_LMBINST.DLL.debug" "$dist/"

echo "release $version: $dist/$name.zip"
sed 's/^/  /' "$stage/SHA256SUMS" "$dist/SHA256SUMS"
