#include "frame/local_calls.h"
#include "updater/product_identity.h"

#include "frame/module_state.h"

namespace {
const int kTextBytes = 260;   // at most 259 bytes of text and the terminator
const int kWideUnits = 260;   // one UTF-16 unit per ANSI character at most, so it always fits
}  // namespace

UniqueBstr LoadIdentityString(UINT id) {
    char text[kTextBytes] = {};
    LoadStringA(moduleState.instanceHandle, id, text, kTextBytes);
    WCHAR wide[kWideUnits] = {};
    WideFromAnsi(text, wide, kWideUnits);
    wide[kWideUnits - 1] = L'\0';  // SysAllocString must find a terminator inside the buffer
    return UniqueBstr(SysAllocString(wide));
}
