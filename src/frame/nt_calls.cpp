#include "frame/nt_calls.h"

namespace {

// The entries' names in NtCallTable's order, one after another: one text, not a table of addresses
// that each need a relocation.
const char kNames[] = "NtOpenKey\0NtEnumerateKey\0NtQueryKey\0NtDeleteKey\0RtlNtStatusToDosError\0RtlUpcaseUnicodeChar";
const int kEntries = sizeof(NtCallTable) / sizeof(FARPROC);

// Filled at the first question; plain data, so nothing runs at load or unload. Two threads that
// ask at once write the same addresses.
NtCallTable table;
enum : char { kNotAsked, kThere, kMissing } state = kNotAsked;

}  // namespace

const NtCallTable* NtCalls() {
    if (state == kNotAsked) {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        // The table read as its entries: each is one function address.
        FARPROC* entry = reinterpret_cast<FARPROC*>(&table);
        bool all = ntdll != nullptr;
        const char* name = kNames;
        for (int i = 0; all && i < kEntries; ++i, name += lstrlenA(name) + 1) {
            all = (*entry++ = GetProcAddress(ntdll, name)) != nullptr;
        }
        state = all ? kThere : kMissing;
    }
    return state == kThere ? &table : nullptr;
}

void ForgetNtCalls() { state = kNotAsked; }
