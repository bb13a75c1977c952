#!/usr/bin/env bash
# The symbol check itself: given an object that throws, catches, uses typeid and dynamic_cast, has
# a guarded function-local static and a global object, both with destructors, a thread_local
# variable, and calls the runtime's operator new and delete (of one object and of an array), it
# must refuse, and name every one of those kinds. A check that never matches (as when its patterns miss the
# i686 decoration) passes such an object; so would one that only knows some of the kinds.
#   check_core_symbols_test.sh NM CHECK_SCRIPT OBJECT
set -u
nm=$1 check=$2 object=$3
output=$("$check" "$nm" "$object")
rc=$?
failed=0
if [ "$rc" -ne 1 ]; then
    echo "FAIL: the check answered $rc for $object, not 1 (refused)"
    failed=1
fi
# Each kind: what the object uses, and a symbol the check must then name.
expected=(
    "throw:___cxa_throw"
    "throw:___cxa_allocate_exception"
    "catch:___cxa_begin_catch"
    "catch (the unwinder's hook):___gxx_personality_v0"
    "unwinding:__Unwind_Resume"
    "typeid:__ZTI"
    "typeid (names):__ZTS"
    "dynamic_cast:___dynamic_cast"
    "guarded static:___cxa_guard_acquire"
    "exit handler:_atexit"
    "static's destructor thunk:___tcf_"
    "static constructor:__GLOBAL__sub_I_"
    "catch tables:.gcc_except_table"
    "thread_local:___emutls_"
    "new:__Znwj"
    "new[]:__Znaj"
    "delete:__ZdlPv"
    "delete[]:__ZdaPv"
)
for entry in "${expected[@]}"; do
    kind=${entry%%:*} symbol=${entry#*:}
    if ! printf '%s\n' "$output" | awk '{print $2}' | grep -q -F -e "$symbol"; then
        echo "FAIL: $kind: $symbol not named by the check"
        failed=1
    fi
done
if [ "$failed" -ne 0 ]; then
    echo "the check said:"
    printf '%s\n' "$output"
    exit 1
fi
echo "refused, naming every kind: ${#expected[@]} symbols"
