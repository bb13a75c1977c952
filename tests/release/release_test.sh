#!/usr/bin/env bash
# The release command over the tested build: what it packs, that the DLL it packs is the one the
# tests ran, that two runs give the same zip, and that signing with a throwaway certificate gives
# binaries that verify, fail verification when a byte changes, and still load and answer.
#
#   release_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
top=${1:?usage: release_test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: release_test.sh SOURCE_DIR BUILD_DIR}
work=$build/release-test${LMB_RUN_NAME:+-$LMB_RUN_NAME}
rm -rf "$work"
mkdir -p "$work"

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

release() {  # release DIST [release.sh arguments...]
    local dist=$1; shift
    "$top/scripts/release.sh" --build-dir "$build" --dist "$dist" "$@"
}
unpack() {   # unpack DIST FOLDER
    mkdir -p "$2" && (cd "$2" && unzip -q "$1"/_LMBINST-*-win32.zip)
}

zip_name=_LMBINST-3.0.0.31-win32.zip
shipped="_LMBINST.DLL lmbhost.exe lib_LMBINST.a lmbinst.h _LMBINST.def README.md SHA256SUMS"

# Unsigned, twice.
check "unsigned release runs" release "$work/dist1"
check "a second run gives the same zip" release "$work/dist2"
check "the zip is byte-identical across runs" same_file "$work/dist1/$zip_name" "$work/dist2/$zip_name"
check "dist holds the zip, its checksum and the debug information, nothing else" \
    test "$(cd "$work/dist1" && ls | tr '\n' ' ')" = "SHA256SUMS _LMBINST-3.0.0.31-win32.zip _LMBINST.DLL.debug "
check "dist/SHA256SUMS matches the zip" sh -c "cd '$work/dist1' && sha256sum -c SHA256SUMS"
check "the zip holds exactly the shipped files, in order" \
    test "$(unzip -Z1 "$work/dist1/$zip_name" | tr '\n' ' ')" = "$shipped "
unpack "$work/dist1" "$work/unsigned"
check "SHA256SUMS inside the zip matches its files" sh -c "cd '$work/unsigned' && sha256sum -c SHA256SUMS"
check "the packed DLL is the DLL the tests ran" same_file "$work/unsigned/_LMBINST.DLL" "$build/bin/_LMBINST.DLL"
check "the packed host is the host the tests ran" same_file "$work/unsigned/lmbhost.exe" "$build/bin/lmbhost.exe"
check "the unsigned DLL carries no signature" fails osslsigncode verify -in "$work/unsigned/_LMBINST.DLL"

# A throwaway code-signing certificate, made for this run only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Lumbra Release Test" \
    -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Someone Else" \
    -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/other-key.pem" -out "$work/other-cert.pem" >/dev/null 2>&1

check "signed release runs" release "$work/signed-dist" --sign "$work/cert.pem" "$work/key.pem"
check "the same key gives the same signed zip" release "$work/signed-dist2" --sign "$work/cert.pem" "$work/key.pem"
check "signed zips are byte-identical" \
    same_file "$work/signed-dist/$zip_name" "$work/signed-dist2/$zip_name"
unpack "$work/signed-dist" "$work/signed"
for f in _LMBINST.DLL lmbhost.exe; do
    check "$f: signature verifies" osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed/$f"
    check "$f: signature does not verify against another certificate" \
        fails osslsigncode verify -CAfile "$work/other-cert.pem" -in "$work/signed/$f"
    # One byte of code flipped in a copy.
    cp "$work/signed/$f" "$work/tampered-$f"
    printf '\x5a' | dd of="$work/tampered-$f" bs=1 seek=1100 conv=notrunc status=none
    check "$f: one flipped byte fails verification" \
        fails osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered-$f"
done
check "SHA256SUMS inside the signed zip matches its files" sh -c "cd '$work/signed' && sha256sum -c SHA256SUMS"
check "the debug information is the same signed or not" \
    same_file "$work/dist1/_LMBINST.DLL.debug" "$work/signed-dist/_LMBINST.DLL.debug"

# The signed DLL, loaded by the signed host from its own folder, still answers.
# The marker is the machine's: taken first and given back as it was (lmbtest_marker).
signed_run() { LMB_RUN_NAME=${LMB_RUN_NAME:-release}.signed "$top/tests/bench/wine-run.sh" "$@" | tr -d '\r'; }
marker_before=$(signed_run "$build/bin/lmbtest_marker.exe" take)
answers=$(signed_run "$work/signed/lmbhost.exe" SingleInstanceInit + IsInstalled + SetIsInstalled + IsInstalled | tr '\n' ' ')
signed_run "$build/bin/lmbtest_marker.exe" give "${marker_before:-0}"
check "the signed DLL loads and answers 1 0 1 1 (seen: $answers)" test "$answers" = "1 0 1 1 "

# A key kept under a passphrase, which is read from a file, never from the command line.
openssl pkey -in "$work/key.pem" -aes256 -passout pass:release-test -out "$work/locked-key.pem" 2>/dev/null
printf 'release-test' > "$work/pass.txt"
printf 'not-the-pass' > "$work/wrong-pass.txt"
check "a passphrase-protected key signs with its pass file, giving the same zip" sh -c '
    "$0" --build-dir "$1" --dist "$2/locked" --sign "$2/cert.pem" "$2/locked-key.pem" --pass-file "$2/pass.txt" &&
    cmp "$2/locked/$3" "$2/signed-dist/$3"' "$top/scripts/release.sh" "$build" "$work" "$zip_name"
check "a wrong passphrase is refused" \
    fails release "$work/wrong-pass" --sign "$work/cert.pem" "$work/locked-key.pem" --pass-file "$work/wrong-pass.txt" </dev/null

# What goes wrong is said, and nothing is packed.
check "a missing key is refused" \
    fails release "$work/missing" --sign "$work/cert.pem" "$work/no-such-key.pem"
check "a key that does not belong to the certificate is refused" \
    fails release "$work/mismatch" --sign "$work/cert.pem" "$work/other-key.pem"
check "a refused signing writes no zip" \
    test ! -e "$work/mismatch/$zip_name" -a ! -e "$work/missing/$zip_name" -a ! -e "$work/wrong-pass/$zip_name"

echo
if [ $failures -eq 0 ]; then echo "release: all checks passed"; else echo "release: $failures checks failed"; fi
[ $failures -eq 0 ]
