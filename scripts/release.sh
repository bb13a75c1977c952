#!/usr/bin/env bash
# Builds the release from a committed tree and packs it.
usage() {
    cat <<'EOF'
usage: scripts/release.sh [--sign CERT.pem KEY.pem [--pass-file FILE] [--timestamp URL]]
                          [--allow-dirty] [--build-dir DIR] [--dist DIR]
       scripts/release.sh --help

Builds _LMBINST.DLL and lmbhost.exe from scratch in build-release/ and writes to dist/:
  _LMBINST-<version>-win32.zip   the DLL, lmbhost.exe, the import libraries (lib_LMBINST.a for
                                 mingw-w64, _LMBINST.lib for MSVC-style linkers), lmbinst.h, the
                                 .def, lmbmsi.dll (the Windows Installer custom actions), a README
                                 for its users, the examples and a SHA256SUMS of its files
  SHA256SUMS                     the checksums of the zip and of the debug information
  _LMBINST.DLL.debug             the DLL's debug information (not shipped in the zip)

  --sign CERT KEY   sign _LMBINST.DLL, lmbhost.exe and lmbmsi.dll (Authenticode, SHA-256)
                    before they are packed, and stop unless every signature verifies. CERT may hold the whole
                    chain; it is checked against itself and the system's trusted roots. The key
                    is checked against the certificate before anything is built.
  --pass-file FILE  the file that holds the key's passphrase, when it has one (never asked for)
  --timestamp URL   an RFC 3161 time-stamp server (osslsigncode -ts): a time-stamped signature
                    still verifies after the certificate has expired
  --allow-dirty     pack a tree with uncommitted changes, for a local try: the zip's name then
                    ends in -dirty
  --build-dir DIR   pack an existing build instead of building afresh (the tests use it)
  --dist DIR        where the results go (default: dist/ in the checkout)

The files carry the time of the last commit, or SOURCE_DATE_EPOCH when it is set; a tree
without git needs SOURCE_DATE_EPOCH. One commit gives the same bytes wherever and whenever it is
released (with --timestamp, all but the time stamps).
Exit status: 0 released; 1 refused or failed (one line on standard error says why); 2 usage error.
EOF
}
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Nothing here may stop at a prompt: a passphrase comes from --pass-file or not at all.
exec </dev/null

die() { echo "release: $*" >&2; exit 1; }
usage_error() { echo "release: $* (usage: scripts/release.sh --help)" >&2; exit 2; }

cert= key= pass_file= timestamp= allow_dirty=0 build= dist=$top/dist
while [ $# -gt 0 ]; do
    case $1 in
        -h|--help)     usage; exit 0 ;;
        --sign)        [ $# -ge 3 ] || usage_error "--sign needs CERT.pem and KEY.pem"
                       cert=$2 key=$3; shift 3 ;;
        --pass-file)   [ $# -ge 2 ] || usage_error "--pass-file needs a file"; pass_file=$2; shift 2 ;;
        --timestamp)   [ $# -ge 2 ] || usage_error "--timestamp needs a URL"; timestamp=$2; shift 2 ;;
        --allow-dirty) allow_dirty=1; shift ;;
        --build-dir)   [ $# -ge 2 ] || usage_error "--build-dir needs a folder"; build=$2; shift 2 ;;
        --dist)        [ $# -ge 2 ] || usage_error "--dist needs a folder"; dist=$2; shift 2 ;;
        *)             usage_error "unknown argument: $1" ;;
    esac
done
[ -n "$cert" ] || [ -z "$pass_file$timestamp" ] || usage_error "--pass-file and --timestamp go with --sign"

# --- what is released: a commit, and its time --------------------------------------------------
dirty=
# Only a repository of its own counts: a copy of the tree inside another repository has no commit.
if [ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$top" ]; then
    changed=$(git -C "$top" status --porcelain --untracked-files=no | sed 's/^...//' | paste -sd' ')
    if [ -n "$changed" ]; then
        [ $allow_dirty = 1 ] || die "uncommitted changes to $changed: commit them first (or --allow-dirty for a local try)"
        dirty=-dirty
        echo "release: packing uncommitted changes to $changed (--allow-dirty): the zip is marked -dirty" >&2
    fi
    stamp=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || true)}
    [ -n "$stamp" ] || die "no commit to take the time from: commit first, or set SOURCE_DATE_EPOCH"
else
    [ -n "${SOURCE_DATE_EPOCH:-}" ] || die "$top is not a git checkout: no commit time to stamp the files with; set SOURCE_DATE_EPOCH"
    stamp=$SOURCE_DATE_EPOCH
fi
case $stamp in ''|*[!0-9]*) die "SOURCE_DATE_EPOCH must be seconds since 1970, not '$stamp'" ;; esac
export TZ=UTC SOURCE_DATE_EPOCH=$stamp

# --- the signing key, checked before anything is built -------------------------------------------
# The verification bundle and the other signing scratch files live outside the checkout and go
# when the run ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lmbinst-release.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if [ -n "$cert" ]; then
    for f in "$cert" "$key" ${pass_file:+"$pass_file"}; do
        [ -f "$f" ] && [ -r "$f" ] || die "cannot read $f"
    done
    openssl x509 -in "$cert" -noout -pubkey > "$scratch/cert-key.pem" 2>/dev/null ||
        die "$cert holds no PEM certificate"
    # An empty passphrase when none is given: a protected key then fails instead of asking.
    passin=pass:
    [ -z "$pass_file" ] || passin=file:$pass_file
    if ! openssl pkey -in "$key" -passin "$passin" -pubout -out "$scratch/key-key.pem" 2>/dev/null; then
        if grep -q ENCRYPTED "$key"; then
            [ -n "$pass_file" ] || die "$key is protected by a passphrase: give it with --pass-file FILE"
            die "the passphrase in $pass_file does not open $key"
        fi
        die "$key holds no PEM private key"
    fi
    cmp -s "$scratch/cert-key.pem" "$scratch/key-key.pem" ||
        die "$key is not the private key of the certificate in $cert"
fi

# --- build -------------------------------------------------------------------------------------
# The version is the one the DLL's version block gives.
version=$(sed -n 's/^ *PRODUCTVERSION *\([0-9]*\),\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1.\2.\3.\4/p' \
              "$top/src/frame/lmbinst.rc")
[ -n "$version" ] || die "no PRODUCTVERSION in src/frame/lmbinst.rc"
name=_LMBINST-$version-win32$dirty

if [ -z "$build" ]; then
    build=$top/build-release
    rm -rf "$build"
    "$top/scripts/build.sh" "$build" --target lmbinst lmbhost lmb_msvc_import_library lmbmsi
fi
bin=$build/bin
# Packed in the run's own scratch folder: release runs over one build may go on at the same time.
stage=$scratch/package/$name
mkdir -p "$stage/examples/nsis" "$stage/examples/inno" "$stage/examples/msi" "$stage/examples/batch" "$stage/examples/c"

examples=(examples/nsis/lumbra_disk.nsi examples/inno/lumbra_disk.iss examples/msi/lumbra_disk.wxs
          examples/batch/lumbra_setup.bat examples/c/lmbinst_caller.c)
files=(_LMBINST.DLL lmbhost.exe lib_LMBINST.a _LMBINST.lib lmbinst.h _LMBINST.def lmbmsi.dll README.md "${examples[@]}")
cp "$bin/_LMBINST.DLL" "$bin/lmbhost.exe" "$build/lib/lib_LMBINST.a" "$build/lib/_LMBINST.lib" \
   "$top/include/lmbinst.h" "$top/src/frame/_LMBINST.def" "$bin/lmbmsi.dll" "$stage/" \
    || die "the build lacks a file to ship"
cp "$top/examples/nsis/lumbra_disk.nsi" "$stage/examples/nsis/"
cp "$top/examples/inno/lumbra_disk.iss" "$stage/examples/inno/"
cp "$top/examples/msi/lumbra_disk.wxs" "$stage/examples/msi/"
cp "$top/examples/c/lmbinst_caller.c" "$stage/examples/c/"
# cmd wants CRLF; the checkout may have either.
sed 's/\r*$/\r/' "$top/examples/batch/lumbra_setup.bat" > "$stage/examples/batch/lumbra_setup.bat"
signature=unsigned
[ -z "$cert" ] || signature=signed${timestamp:+-timestamped}
"$top/scripts/release-readme.sh" "$top" "$version" "$signature" > "$stage/README.md" || die "cannot write the zip's README"

# --- sign ------------------------------------------------------------------------------------------
if [ -n "$cert" ]; then
    # The certificate file plus the system's roots: a self-made certificate and a bought one
    # with its chain both verify, and so does a time-stamp authority under one of them.
    ca=$scratch/verify-ca.pem
    cat "$cert" > "$ca"
    [ -f /etc/ssl/certs/ca-certificates.crt ] && cat /etc/ssl/certs/ca-certificates.crt >> "$ca"
    [ -n "$timestamp" ] ||
        echo "release: note: the signatures carry no time stamp, so they stop verifying when the certificate expires (--timestamp URL adds one)" >&2
    for f in _LMBINST.DLL lmbhost.exe lmbmsi.dll; do
        osslsigncode sign -certs "$cert" -key "$key" ${pass_file:+-readpass "$pass_file"} \
            ${timestamp:+-ts "$timestamp"} -h sha256 -time "$stamp" -n "_LMBINST $version" \
            -in "$stage/$f" -out "$scratch/$f" > "$scratch/sign.log" 2>&1 \
            || die "signing $f failed: $(grep -v '^ *$' "$scratch/sign.log" | tail -n 1)"
        mv "$scratch/$f" "$stage/$f"
        osslsigncode verify -CAfile "$ca" -TSA-CAfile "$ca" -in "$stage/$f" > "$scratch/verify.log" 2>&1 \
            || die "the signature of $f does not verify: $(grep -iE 'fail|error' "$scratch/verify.log" | head -n 1)"
        if [ -n "$timestamp" ]; then
            grep -q 'Timestamp Server Signature verification: ok' "$scratch/verify.log" ||
                die "the signature of $f carries no time stamp that verifies"
            echo "signed, time-stamped and verified: $f"
        else
            echo "signed and verified: $f"
        fi
    done
fi

# --- pack --------------------------------------------------------------------------------------
(cd "$stage" && sha256sum "${files[@]}" > SHA256SUMS)
mkdir -p "$dist"
rm -f "$dist"/_LMBINST-*-win32*.zip "$dist/SHA256SUMS" "$dist/_LMBINST.DLL.debug"
find "$stage" -type f -exec chmod 0644 {} +
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -exec touch -d "@$stamp" {} +
(cd "$stage" && zip -X -q -D "$dist/$name.zip" "${files[@]}" SHA256SUMS)
touch -d "@$stamp" "$dist/$name.zip"
cp "$bin/_LMBINST.DLL.debug" "$dist/"
(cd "$dist" && sha256sum "$name.zip" _LMBINST.DLL.debug > SHA256SUMS)

echo "release $version: $dist/$name.zip"
sed 's/^/  /' "$stage/SHA256SUMS" "$dist/SHA256SUMS"
