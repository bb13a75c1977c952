#!/usr/bin/env bash
# The DLL's code must bring no C++ exception or RTTI machinery, register no exit handlers (no
# global object with a destructor, no guarded function-local statics) and keep no thread-local
# data: a host that unloads the DLL must not run code of ours. Checks the symbols of the given archives and objects.
#   check_core_symbols.sh NM FILE...
# Exit status: 0 the files are clean; 1 a forbidden symbol (each one listed) or nothing to check.
#
# Names are matched as i686 objects spell them: every C name carries one leading underscore more
# than in the source (__cxa_throw is ___cxa_throw, atexit is _atexit, a mangled _Z name __Z...).
set -u
nm=$1; shift

# One pattern per kind of machinery, each anchored on the whole decorated name.
forbidden=(
    '___cxa_.*'                   # the C++ ABI runtime: throw, catch, guarded statics, atexit, pure virtual
    '___gxx_personality_.*'       # the unwinder's language hook of any function with a catch or a cleanup
    '__Unwind_.*'                 # the unwinder itself
    '___dynamic_cast'             # dynamic_cast, which needs RTTI
    '__ZTI.*'                     # typeinfo objects (typeid, catch clauses, RTTI-carrying vtables)
    '__ZTS.*'                     # typeinfo names
    '__ZTVN10__cxxabiv1.*'        # the vtables of the runtime's typeinfo classes
    '__ZSt9terminatev'            # std::terminate, called when an exception leaves a noexcept function
    '__Znwj|__Znaj|__ZdlPv.*|__ZdaPv.*'   # the C++ runtime's operator new/delete (new throws bad_alloc)
    '_atexit|__onexit|_at_quick_exit'     # exit handlers: a static's destructor registered by hand
    '___tcf_[0-9]+'               # the destructor thunk the compiler registers for a static
    '__GLOBAL__sub_[ID]_.*'       # a static constructor or destructor
    '[.]ctors.*|[.]dtors.*'         # the sections that list them
    '[.]gcc_except_table.*'        # the tables of catch clauses and cleanups
    '___emutls_.*|[.]tls.*'       # thread-local data (emulated through the runtime, or a TLS section)
)
pattern="^($(IFS='|'; echo "${forbidden[*]}"))\$"

# nm -P -A: "FILE[MEMBER]: NAME TYPE [VALUE SIZE]", section symbols included.
if ! listing=$("$nm" -A -P "$@"); then
    echo "check_core_symbols: $nm could not read: $*"
    exit 1
fi
bad=$(printf '%s\n' "$listing" | awk -v pattern="$pattern" '$2 ~ pattern { print $1, $2, $3 }' | sort -u)
if [ -n "$bad" ]; then
    echo "forbidden symbols in the DLL's code:"
    printf '%s\n' "$bad"
    exit 1
fi
count=$(printf '%s\n' "$listing" | awk '$3 == "T"' | wc -l)
echo "checked $count functions in: $*"
[ "$count" -gt 0 ]
