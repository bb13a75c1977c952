#!/usr/bin/env bash
# The example installer built with a certificate (examples/nsis, SIGN_CERT and SIGN_KEY): makensis
# signs the setup (!finalize) and the uninstaller inside it (!uninstfinalize) with osslsigncode.
# Both signatures verify, the uninstaller that setup writes is the signed one, and a key that
# does not belong to the certificate fails the build. A throwaway certificate, made for this run.
#
#   nsis_signed_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: nsis_signed_test.sh BUILD_DIR}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tests/examples/example_prefix.sh"
. "$top/tests/examples/test_steps.sh"

work_win="C:\\$LMB_RUN_NAME"
work=$drive_c/$LMB_RUN_NAME
product_win="$(program_files_win)\\Lumbra Disk"
product_dir=$(unix_path "$product_win")
arp_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumbra Disk'
# Setup writes the product's key: it goes again, and the maker's key with it when the machine had
# none before.
product_key='Software\Tessmark\Bramor Lumbra'
reg_query 'HKLM\Software\Tessmark' >/dev/null || product_key='Software\Tessmark'
cleanup_test() {
    reg delete "HKLM\\$arp_key" /f
    reg delete "HKLM\\$product_key" /f
    forget_installed_mark
    rm -rf "$product_dir" "$work"
}
on_exit cleanup_test
mkdir -p "$work"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Lumbra Installer Test" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Someone Else" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/other-key.pem" -out "$work/other-cert.pem" >/dev/null 2>&1

# build OUTPUT KEY: the Unicode installer, signed with the certificate and KEY.
build_installer() {
    makensis -V2 -WX -DLMB_DLL="$bin/_LMBINST.DLL" -DPRODUCT_FILES="$build/examples/product" -DWAIT_SECONDS=1 \
        -DSIGN_CERT="$work/cert.pem" -DSIGN_KEY="$2" -DOUTFILE="$work/$1" "$top/examples/nsis/lumbra_disk.nsi"
}
verifies() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" > "$work/verify.log" 2>&1; }

build_installer LumbraDiskSetup.exe "$work/key.pem" > "$work/build.log" 2>&1; rc=$?
echo "   build: exit $rc"
expect build "makensis exit code" $rc 0
verifies "$work/LumbraDiskSetup.exe"; expect build "the setup's signature verifies" $? 0
# The control: the unsigned build of the same script carries no signature.
verifies "$build/examples/nsis/LumbraDiskSetup.exe"; [ $? -ne 0 ] || expect build "the unsigned setup's verification" passed failed

build_installer Mismatched.exe "$work/other-key.pem" > "$work/mismatch.log" 2>&1; rc=$?
echo "   build with a key that is not the certificate's: exit $rc"
[ $rc -ne 0 ] || expect mismatch "makensis exit code" 0 "not 0"
expect mismatch "installer written" "$(file_state "$work/Mismatched.exe")" absent
grep -qi 'finalize command returned' "$work/mismatch.log" || expect mismatch "makensis's output" "(no word of the finalize command)" "the finalize command failing"

# setup writes the uninstaller that makensis signed before packing it. No updater here: exit 8.
wine "$work_win\\LumbraDiskSetup.exe" /S; rc=$?
echo "   setup: exit $rc"
expect setup "exit code (installed, no updater)" $rc 8
verifies "$product_dir/Uninstall.exe"; expect setup "the installed uninstaller's signature verifies" $? 0
printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' "$product_win" "$product_win" > "$work/uninstall.bat"
wine cmd /c "$work_win\\uninstall.bat" >/dev/null 2>&1; rc=$?
echo "   removal: exit $rc"
expect removal "exit code" $rc 0

if [ $failures -eq 0 ]; then echo "signed installer: every step as expected"; else echo "signed installer: $failures check(s) failed"; fi
exit $((failures > 0))
