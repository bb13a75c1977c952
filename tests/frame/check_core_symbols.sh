#!/usr/bin/env bash
# The DLL's code must bring no C++ exception or RTTI machinery and register no exit handlers
# (no global object with a destructor, no guarded function-local statics): a host that unloads
# the DLL must not run code of ours. Checks the symbols of the given archives and objects.
#   check_core_symbols.sh NM FILE...
set -u
nm=$1; shift
forbidden='__cxa_throw|__cxa_begin_catch|__gxx_personality|_Unwind_Resume|__cxa_atexit|^_?atexit$|_onexit|__cxa_guard_acquire|^__ZTI|^__ZTS'
bad=$("$nm" -A "$@" 2>/dev/null | awk '{print $1, $NF}' | grep -E " ($forbidden)" )
static_ctors=$("$nm" -A "$@" 2>/dev/null | grep -E '_GLOBAL__sub_I_|_GLOBAL__sub_D_')
if [ -n "$bad$static_ctors" ]; then
    echo "forbidden symbols in the DLL's code:"
    printf '%s\n' "$bad" "$static_ctors"
    exit 1
fi
count=$("$nm" "$@" 2>/dev/null | grep -c ' T ')
echo "checked $count functions in: $*"
[ "$count" -gt 0 ]
