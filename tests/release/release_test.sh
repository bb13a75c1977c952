#!/usr/bin/env bash
# The release command over the tested build, run from a committed copy of the source tree: what
# it packs (the zip's files, its README for the people who unzip it, the examples as the zip
# holds them), that the DLL it packs is the one the tests ran, that two runs give the same zip,
# that it refuses uncommitted changes and a tree without a commit time, that signing with a
# throwaway certificate gives binaries that verify (time-stamped by a local time-stamp authority
# when openssl can serve one), fail verification when a byte changes and still load and answer,
# and that every signing mistake is one line, with nothing written.
#
#   release_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
top=${1:?usage: release_test.sh SOURCE_DIR BUILD_DIR}
build=$(cd "${2:?usage: release_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
# A folder of the run's own: the 32- and 64-bit runs go on at the same time.
# The one-machine runs (forward, reverse) run it too, at the same time, each under the same name
# in a prefix of its own: the prefix's name keeps their folders apart.
work=$build/release-test${LMB_RUN_NAME:+-$LMB_RUN_NAME}${LMB_SHARED_PREFIX:+.${LMB_SHARED_PREFIX##*/}}
rm -rf "$work"
mkdir -p "$work/tmp"
# Every release run keeps its scratch files (the verification bundle) under work/tmp, so the test
# sees that they are gone afterwards.
export TMPDIR=$work/tmp
tsa_server=
cleanup() {
    [ -n "$tsa_server" ] && kill "$tsa_server" 2>/dev/null
    [ "${LMB_KEEP_PREFIX:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {   # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@" >"$work/last.log" 2>&1; then
        echo "ok:   $what"
    else
        echo "FAIL: $what"; sed 's/^/      /' "$work/last.log"
        failures=$((failures + 1))
    fi
}
fails() { ! "$@"; }
same_file() { cmp "$1" "$2"; }
same_text() { diff <(tr -d '\r' < "$1") <(tr -d '\r' < "$2"); }
listing_is() { [ "$(cd "$1" && ls | tr '\n' ' ')" = "$2" ] || { echo "holds: $(cd "$1" && ls | tr '\n' ' ')"; false; }; }

# The source tree as a repository of its own, with one commit at a fixed time, so that the
# release sees a committed tree whatever the state of the tree the tests run in: a checkout, or a
# source archive without .git. The time is SOURCE_DATE_EPOCH when it is set (as it is for a
# release from a source archive), else 1700000000 (2023-11-14 22:13:20 UTC).
default_time=1700000000
commit_time=${SOURCE_DATE_EPOCH:-$default_time}
case $commit_time in ''|*[!0-9]*) echo "FAIL: SOURCE_DATE_EPOCH must be seconds since 1970, not '$commit_time'"; exit 1 ;; esac
zip_time=$(TZ=UTC date -d "@$commit_time" +%Y%m%d.%H%M%S)   # as unzip -Z -T shows it
shown_time="$(TZ=UTC date -d "@$commit_time" '+%Y-%m-%d %H:%M:%S') UTC"
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "the committed copy's time: $commit_time ($shown_time), from SOURCE_DATE_EPOCH"
else
    echo "the committed copy's time: $commit_time ($shown_time), the default (SOURCE_DATE_EPOCH sets another)"
fi
tree=$work/tree
mkdir -p "$tree"
tar -C "$top" --exclude='./build*' --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf -
(cd "$tree" && git init -q && git add -A &&
 GIT_AUTHOR_DATE="@$commit_time +0000" GIT_COMMITTER_DATE="@$commit_time +0000" \
 git -c user.name=release-test -c user.email=release-test@localhost commit -q -m tree) ||
    { echo "FAIL: cannot make the committed copy of the tree"; exit 1; }

release() {  # release DIST [release.sh arguments...]
    local dist=$1; shift
    "$tree/scripts/release.sh" --build-dir "$build" --dist "$dist" "$@"
}
unpack() {   # unpack ZIP FOLDER
    mkdir -p "$2" && (cd "$2" && unzip -q "$1")
}
# refused CASE WANTED-STATUS TEXT DIST [release.sh arguments...]: the release exits with
# WANTED-STATUS, says one line on standard error that holds TEXT, and writes nothing to DIST.
refused() {
    local what=$1 status=$2 text=$3 dist=$4 rc; shift 4
    timeout 120 "$tree/scripts/release.sh" --build-dir "$build" --dist "$dist" "$@" > "$work/refused.out" 2> "$work/refused.err"; rc=$?
    check "$what: exit status $status (was $rc)" test $rc = "$status"
    check "$what: one line on standard error, holding \"$text\" ($(head -c 300 "$work/refused.err"))" \
        sh -c '[ "$(wc -l < "$1")" = 1 ] && grep -qF -- "$2" "$1" && [ ! -s "$3" ]' - "$work/refused.err" "$text" "$work/refused.out"
    check "$what: nothing in dist" test ! -e "$dist"
}

zip_name=_LMBINST-3.0.0.31-win32.zip
examples="examples/nsis/lumbra_disk.nsi examples/inno/lumbra_disk.iss examples/msi/lumbra_disk.wxs examples/batch/lumbra_setup.bat examples/c/lmbinst_caller.c"
shipped="_LMBINST.DLL lmbhost.exe lib_LMBINST.a _LMBINST.lib lmbinst.h _LMBINST.def lmbmsi.dll README.md $examples SHA256SUMS"

# --- the command line -------------------------------------------------------------------------
check "--help prints the usage and exits 0" sh -c '"$0" --help | grep -q "^usage: scripts/release.sh"' "$tree/scripts/release.sh"
refused "an unknown argument" 2 "unknown argument: --bogus" "$work/none" --bogus
refused "--timestamp without --sign" 2 "go with --sign" "$work/none" --timestamp http://127.0.0.1:9

# --- unsigned, twice ----------------------------------------------------------------------------
check "unsigned release runs" release "$work/dist1"
check "a second run gives the same zip" release "$work/dist2"
check "the zip is byte-identical across runs" same_file "$work/dist1/$zip_name" "$work/dist2/$zip_name"
check "dist holds the zip, its checksums and the debug information, nothing else" \
    listing_is "$work/dist1" "SHA256SUMS _LMBINST-3.0.0.31-win32.zip _LMBINST.DLL.debug "
check "dist/SHA256SUMS covers the zip and the debug information" \
    sh -c "cd '$work/dist1' && sha256sum -c SHA256SUMS && [ \"\$(awk '{print \$2}' SHA256SUMS | paste -sd' ')\" = '$zip_name _LMBINST.DLL.debug' ]"
check "the zip holds exactly the shipped files, in order" \
    test "$(unzip -Z1 "$work/dist1/$zip_name" | tr '\n' ' ')" = "$shipped "
check "every file in the zip carries the commit's time ($shown_time)" \
    sh -c "TZ=UTC unzip -Z -T '$work/dist1/$zip_name' | awk '/^-/ {print \$7}' | sort -u | grep -qx $zip_time"
unpack "$work/dist1/$zip_name" "$work/unsigned"
u=$work/unsigned
check "SHA256SUMS inside the zip matches its files" sh -c "cd '$u' && sha256sum -c SHA256SUMS"
check "the packed DLL is the DLL the tests ran" same_file "$u/_LMBINST.DLL" "$build/bin/_LMBINST.DLL"
check "the packed host is the host the tests ran" same_file "$u/lmbhost.exe" "$build/bin/lmbhost.exe"
check "the packed _LMBINST.lib is the one the MSVC-style link test used" same_file "$u/_LMBINST.lib" "$build/lib/_LMBINST.lib"
check "the packed lmbmsi.dll is the one the package test used" same_file "$u/lmbmsi.dll" "$build/bin/lmbmsi.dll"
for f in $examples; do
    check "$f is the repository's" same_text "$u/$f" "$top/$f"
done
crlf_only() { [ "$(wc -l < "$1")" -gt 0 ] && [ "$(grep -c $'\r$' "$1")" = "$(wc -l < "$1")" ]; }
check "the batch file has CRLF line ends" crlf_only "$u/examples/batch/lumbra_setup.bat"
check "the unsigned DLL carries no signature" fails osslsigncode verify -in "$u/_LMBINST.DLL"
check "the unsigned zip's README says it is unsigned" grep -q '^This zip is unsigned: ' "$u/README.md"

# The zip's README is for its users: the files, the exports, the callers, the trace, the checks;
# nothing of this repository's build.
for heading in "## What is in this zip" "## The exports" "## Calling it from a setup tool" "### NSIS" \
               "### A batch file" "### C and C++" "### Inno Setup" "### Windows Installer" \
               "## What any installer engine needs" "## Tracing a failed install" \
               "## Checking the signature and the hashes"; do
    check "the zip's README has \"$heading\"" grep -qxF -- "$heading" "$u/README.md"
done
for f in $shipped; do
    check "the zip's README names $f" grep -qF -- "\`$f\`" "$u/README.md"
done
check "the zip's README has the whole export table" sh -c '[ "$(grep -cE "^\| [0-9]+ \| \`" "$0")" = 10 ]' "$u/README.md"
check "the zip's README has no include left and nothing of the repository's build" \
    fails grep -nE '@include|@VERSION@|run-tests|run-demo|build/|src/|<!-- (begin|end) ' "$u/README.md"
# The examples work from the unpacked zip, with its header, import library and DLL.
check "the C example builds from the zip" \
    sh -c 'cd "$0" && i686-w64-mingw32-gcc -Wall -Werror -I. examples/c/lmbinst_caller.c -L. -l_LMBINST -o "$1/caller.exe"' "$u" "$work"
check "the NSIS example builds from the zip with its default DLL path" \
    sh -c 'cd "$0/examples/nsis" && makensis -V1 -WX -DPRODUCT_FILES="$1" -DOUTFILE="$2/setup-from-zip.exe" lumbra_disk.nsi' \
    "$u" "$build/examples/product" "$work"

# --- what ships is what was committed ------------------------------------------------------------
printf '\nAn edit that was never committed.\n' >> "$tree/README.md"
refused "uncommitted changes" 1 "uncommitted changes to README.md" "$work/dirty"
check "--allow-dirty packs them under a marked name" release "$work/dirty-allowed" --allow-dirty
check "the marked zip is the only zip" listing_is "$work/dirty-allowed" "SHA256SUMS _LMBINST-3.0.0.31-win32-dirty.zip _LMBINST.DLL.debug "
git -C "$tree" checkout -q README.md
mv "$tree/.git" "$work/tree.git"
given_epoch=${SOURCE_DATE_EPOCH-}
unset SOURCE_DATE_EPOCH
refused "a tree without git and without SOURCE_DATE_EPOCH" 1 "set SOURCE_DATE_EPOCH" "$work/nogit"
[ -z "$given_epoch" ] || export SOURCE_DATE_EPOCH=$given_epoch
check "a tree without git, with SOURCE_DATE_EPOCH, is stamped with that time" sh -c '
    SOURCE_DATE_EPOCH=1600000000 "$0" --build-dir "$1" --dist "$2" >/dev/null &&
    TZ=UTC unzip -Z -T "$2/'"$zip_name"'" | awk "/^-/ {print \$7}" | sort -u | grep -qx 20200913.122640' \
    "$tree/scripts/release.sh" "$build" "$work/nogit-epoch"
mv "$work/tree.git" "$tree/.git"

# --- signed ---------------------------------------------------------------------------------------
# Throwaway code-signing certificates, made for this run only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Lumbra Release Test" \
    -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Someone Else" \
    -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/other-key.pem" -out "$work/other-cert.pem" >/dev/null 2>&1

release "$work/signed-dist" --sign "$work/cert.pem" "$work/key.pem" > "$work/signed.out" 2> "$work/signed.err"; rc=$?
check "signed release runs" test $rc = 0
check "it says once that the signatures carry no time stamp" \
    sh -c '[ "$(grep -c "carry no time stamp" "$0")" = 1 ]' "$work/signed.err"
check "the same key gives the same signed zip" release "$work/signed-dist2" --sign "$work/cert.pem" "$work/key.pem"
check "signed zips are byte-identical" \
    same_file "$work/signed-dist/$zip_name" "$work/signed-dist2/$zip_name"
unpack "$work/signed-dist/$zip_name" "$work/signed"
for f in _LMBINST.DLL lmbhost.exe lmbmsi.dll; do
    check "$f: signature verifies" osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed/$f"
    check "$f: signature does not verify against another certificate" \
        fails osslsigncode verify -CAfile "$work/other-cert.pem" -in "$work/signed/$f"
    # One byte of code flipped in a copy.
    cp "$work/signed/$f" "$work/tampered-$f"
    printf '\x5a' | dd of="$work/tampered-$f" bs=1 seek=1100 conv=notrunc status=none
    check "$f: one flipped byte fails verification" \
        fails osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered-$f"
done
check "the signed zip's README says it is signed" grep -q '^This zip is signed: ' "$work/signed/README.md"
check "SHA256SUMS inside the signed zip matches its files" sh -c "cd '$work/signed' && sha256sum -c SHA256SUMS"
check "the debug information is the same signed or not" \
    same_file "$work/dist1/_LMBINST.DLL.debug" "$work/signed-dist/_LMBINST.DLL.debug"

# The signed DLL, loaded by the signed host from its own folder, still answers.
# The marker is the machine's: taken first and given back as it was (lmbtest_marker).
signed_run() { TMPDIR=/tmp LMB_RUN_NAME=${LMB_RUN_NAME:-release}.signed "$top/tests/wine/wine-run.sh" "$@" | tr -d '\r'; }
marker_before=$(signed_run "$build/bin/lmbtest_marker.exe" take)
answers=$(signed_run "$work/signed/lmbhost.exe" SingleInstanceInit + IsInstalled + SetIsInstalled + IsInstalled | tr '\n' ' ')
signed_run "$build/bin/lmbtest_marker.exe" give "${marker_before:-0}"
check "the signed DLL loads and answers 1 0 1 1 (seen: $answers)" test "$answers" = "1 0 1 1 "

# A key kept under a passphrase, which is read from a file, never asked for.
openssl pkey -in "$work/key.pem" -aes256 -passout pass:release-test -out "$work/locked-key.pem" 2>/dev/null
printf 'release-test' > "$work/pass.txt"
printf 'not-the-pass' > "$work/wrong-pass.txt"
check "a passphrase-protected key signs with its pass file, giving the same zip" sh -c '
    "$0" --build-dir "$1" --dist "$2/locked" --sign "$2/cert.pem" "$2/locked-key.pem" --pass-file "$2/pass.txt" &&
    cmp "$2/locked/$3" "$2/signed-dist/$3"' "$tree/scripts/release.sh" "$build" "$work" "$zip_name"

# Every signing mistake: one line, no prompt, nothing in dist (none of them gets to build).
refused "a missing key" 1 "cannot read $work/no-such-key.pem" "$work/e1" \
    --sign "$work/cert.pem" "$work/no-such-key.pem"
refused "a key that does not belong to the certificate" 1 "is not the private key of the certificate" "$work/e2" \
    --sign "$work/cert.pem" "$work/other-key.pem"
refused "a passphrase-protected key without --pass-file" 1 "is protected by a passphrase: give it with --pass-file" "$work/e3" \
    --sign "$work/cert.pem" "$work/locked-key.pem"
refused "a wrong passphrase" 1 "the passphrase in $work/wrong-pass.txt does not open" "$work/e4" \
    --sign "$work/cert.pem" "$work/locked-key.pem" --pass-file "$work/wrong-pass.txt"
refused "a key given as the certificate" 1 "holds no PEM certificate" "$work/e5" \
    --sign "$work/key.pem" "$work/key.pem"

# --- time-stamped, by a time-stamp authority on this machine ---------------------------------------
# A root that issues the code-signing certificate and the authority's own; openssl ts answers the
# requests, behind a small HTTP server on 127.0.0.1 only.
tsa=$work/tsa
mkdir -p "$tsa"
make_tsa() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Lumbra Test Root" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$tsa/root.key" -out "$tsa/root.pem" &&
    for leaf in signer:codeSigning tsa:critical,timeStamping; do
        openssl req -newkey rsa:2048 -nodes -subj "/CN=Lumbra Test ${leaf%%:*}" \
            -keyout "$tsa/${leaf%%:*}.key" -out "$tsa/${leaf%%:*}.csr" &&
        printf 'extendedKeyUsage=%s\nbasicConstraints=CA:FALSE\n' "${leaf#*:}" > "$tsa/${leaf%%:*}.ext" &&
        openssl x509 -req -in "$tsa/${leaf%%:*}.csr" -CA "$tsa/root.pem" -CAkey "$tsa/root.key" \
            -CAcreateserial -days 2 -extfile "$tsa/${leaf%%:*}.ext" -out "$tsa/${leaf%%:*}.pem" || return 1
    done
    cat "$tsa/signer.pem" "$tsa/root.pem" > "$tsa/chain.pem"
    echo 01 > "$tsa/serial"
    cat > "$tsa/tsa.cnf" <<EOF
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $tsa/serial
crypto_device = builtin
signer_cert = $tsa/tsa.pem
certs = $tsa/root.pem
signer_key = $tsa/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.2
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
}
if make_tsa >"$tsa/make.log" 2>&1 && command -v python3 >/dev/null; then
    python3 "$top/tests/release/tsa_server.py" "$tsa/tsa.cnf" > "$tsa/port" 2> "$tsa/server.log" &
    tsa_server=$!
    for _ in $(seq 100); do [ -s "$tsa/port" ] && break; sleep 0.05; done
    url=http://127.0.0.1:$(cat "$tsa/port")
    release "$work/stamped" --sign "$tsa/chain.pem" "$tsa/signer.key" --timestamp "$url" > "$work/stamped.out" 2> "$work/stamped.err"; rc=$?
    check "a time-stamped release runs ($url)" sh -c '[ "$0" = 0 ] || { cat "$1"; false; }' $rc "$work/stamped.err"
    check "it says nothing about a missing time stamp" fails grep -q "carry no time stamp" "$work/stamped.err"
    unpack "$work/stamped/$zip_name" "$work/stamped-files"
    for f in _LMBINST.DLL lmbhost.exe lmbmsi.dll; do
        check "$f: the time stamp verifies" sh -c '
            osslsigncode verify -CAfile "$0" -TSA-CAfile "$0" -in "$1" > "$2" 2>&1 &&
            grep -q "Timestamp Server Signature verification: ok" "$2"' "$tsa/root.pem" "$work/stamped-files/$f" "$work/verify-$f.log"
    done
    check "the time-stamp authority answered every request" test "$(cat "$tsa/serial")" = 04
    check "the time-stamped zip's README says so" grep -q '^signature (SHA-256) with an RFC 3161 time stamp' "$work/stamped-files/README.md"
    kill "$tsa_server" 2>/dev/null; wait "$tsa_server" 2>/dev/null; tsa_server=
    refused "a time-stamp server that does not answer" 1 "signing _LMBINST.DLL failed" "$work/e6" \
        --sign "$tsa/chain.pem" "$tsa/signer.key" --timestamp "$url"
else
    echo "skip: no local time-stamp authority here ($(tail -n 1 "$tsa/make.log"))"
fi

# --- nothing of the signing stays behind -------------------------------------------------------------
check "no scratch folder of a release run is left" listing_is "$work/tmp" ""
check "nothing of the signing is left in the tree (the package is made in the scratch folder)" \
    test -z "$(find "$tree" \( -name '*.pem' -o -name '*.signed' -o -name 'verify*' \) -print)"

echo
if [ $failures -eq 0 ]; then echo "release: all checks passed"; else echo "release: $failures checks failed"; fi
[ $failures -eq 0 ]
