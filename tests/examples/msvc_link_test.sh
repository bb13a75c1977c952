#!/usr/bin/env bash
# The example C caller (examples/c) linked as an MSVC-style linker links it: compiled by clang for
# the i686-pc-windows-msvc target (with the mingw-w64 headers, since no Microsoft SDK is on this
# machine) and linked by lld-link with its default options, /SAFESEH included, against the
# shipped _LMBINST.lib. It must link, import every function by the name the DLL exports, and give
# under Wine the same output as the mingw-linked caller. mingw's own import library is refused
# under /SAFESEH, which is why _LMBINST.lib is shipped.
#
#   msvc_link_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
top=$(cd "${1:?usage: msvc_link_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
build=$(cd "${2:?usage: msvc_link_test.sh SOURCE_DIR BUILD_DIR}" && pwd)
. "$top/tests/examples/example_prefix.sh"
. "$top/tests/examples/test_steps.sh"
work=$build/$LMB_RUN_NAME${LMB_SHARED_PREFIX:+.${LMB_SHARED_PREFIX##*/}}-work   # apart from a one-machine run's
rm -rf "$work"
mkdir -p "$work"
remove_work() { [ "${LMB_KEEP_PREFIX:-0}" = 1 ] || rm -rf "$work"; }
on_exit remove_work
fail() { printf '   FAILED %s\n' "$*"; failures=$((failures + 1)); }

# mingw-w64's headers under an MSVC target: _X86_ is what its own compiler would define, and the
# one inline-assembly barrier that clang rejects in MSVC mode is not used by the caller.
msvc_cc() {
    clang --target=i686-pc-windows-msvc -O1 -c -D_X86_ -DWIN32_LEAN_AND_MEAN -D__USE_MINGW_ANSI_STDIO=0 \
        '-D__buildmemorybarrier()={}' -isystem /usr/share/mingw-w64/include "$@"
}
msvc_cc -I"$top/include" "$top/examples/c/lmbinst_caller.c" -o "$work/lmbinst_caller.obj" || fail "compiling the caller"
msvc_cc "$top/tests/examples/msvc/crt_start.c" -o "$work/crt_start.obj" || fail "compiling the start-up code"
for lib in msvcrt kernel32; do
    llvm-dlltool -m i386 -k -d "$top/tests/examples/msvc/$lib.def" -l "$work/$lib.lib" || fail "making $lib.lib"
done
# The manifest every program of the build carries (cmake/manifest), as a compiled resource.
i686-w64-mingw32-windres "$build/program_manifest.rc" -O res -o "$work/manifest.res" || fail "compiling the manifest"
objects=("$work/lmbinst_caller.obj" "$work/crt_start.obj" "$work/manifest.res")

# Default options: no /safeseh:no, no /subsystem, no /entry.
if lld-link /out:"$work/lmbinst_caller_msvc.exe" "${objects[@]}" "$build/lib/_LMBINST.lib" \
        "$work/msvcrt.lib" "$work/kernel32.lib" > "$work/link.log" 2>&1; then
    echo "   lld-link with _LMBINST.lib: linked"
else
    fail "lld-link with _LMBINST.lib: $(cat "$work/link.log")"
fi
# The control: mingw's import library is not taken under /SAFESEH.
lld-link /out:"$work/with_mingw_lib.exe" "${objects[@]}" "$build/lib/lib_LMBINST.a" \
    "$work/msvcrt.lib" "$work/kernel32.lib" > "$work/mingw-link.log" 2>&1
if grep -q 'safeseh' "$work/mingw-link.log"; then
    echo "   lld-link with lib_LMBINST.a: refused ($(grep -m1 safeseh "$work/mingw-link.log"))"
else
    fail "lld-link with lib_LMBINST.a was not refused under /SAFESEH: $(cat "$work/mingw-link.log")"
fi

# It carries the manifest, as resource 1 of type 24 (MANIFEST).
llvm-readobj --coff-resources "$work/lmbinst_caller_msvc.exe" 2>/dev/null | grep -A4 'Type: MANIFEST (ID 24)' |
    grep -q 'Name: (ID 1)' || fail "the MSVC-style caller carries no manifest"

# Each function is imported by its undecorated name (IsInstalled, not IsInstalled@0).
imports=$(llvm-readobj --coff-imports "$work/lmbinst_caller_msvc.exe" 2>/dev/null |
          awk '$1 == "Name:" {dll = $2} $1 == "Symbol:" && dll == "_LMBINST.dll" {print $2}' | sort | paste -sd' ')
wanted="FindandFixupCNTFiles IsInstalled SetIsInstalled SingleInstanceInit WaitForSetup"
[ "$imports" = "$wanted" ] || fail "imports from _LMBINST.dll are \"$imports\", wanted \"$wanted\""

# Both callers, one after the other in one prefix, each beside the DLL (each takes the installed
# mark away again at its end, so the second one finds the logon as the first one did).
cp "$build/bin/_LMBINST.DLL" "$work/"
run() { wine "$1" 2>/dev/null | tr -d '\r'; }
mingw_output=$(run "$build/bin/lmbinst_caller.exe"); mingw_rc=$?
msvc_output=$(run "$work/lmbinst_caller_msvc.exe"); msvc_rc=$?
echo "   mingw-linked caller: exit $mingw_rc; MSVC-style linked caller: exit $msvc_rc"
sed 's/^/     /' <<<"$msvc_output"
[ "$mingw_rc" = 0 ] && [ "$msvc_rc" = 0 ] || fail "exit codes $mingw_rc (mingw) and $msvc_rc (MSVC-style), wanted 0 and 0"
[ "$msvc_output" = "$mingw_output" ] || fail "the outputs differ; the mingw-linked caller's:"$'\n'"$mingw_output"
grep -qx 'all results as documented' <<<"$msvc_output" || fail "the MSVC-style caller did not end with \"all results as documented\""

if [ $failures -eq 0 ]; then echo "MSVC-style link: every check as expected"; else echo "MSVC-style link: $failures check(s) failed"; fi
exit $((failures > 0))
