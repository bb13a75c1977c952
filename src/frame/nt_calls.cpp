#include "frame/nt_calls.h"

namespace {

// The entries' names in NtCallTable's order, one after another: one text, not a table of addresses
// that each need a relocation.
constexpr char kNames[] = "NtOpenKey\0NtEnumerateKey\0NtQueryKey\0NtDeleteKey\0RtlNtStatusToDosError\0RtlUpcaseUnicodeChar\0"
    "NtQuerySystemTime";
const int kEntries = sizeof(NtCallTable) / sizeof(FARPROC);

// One name for each entry: the text holds as many names as the table has entries.
constexpr int CountNames(const char* names, int bytes) {
    int count = 0;
    for (int i = 0; i < bytes; ++i) count += names[i] == '\0' ? 1 : 0;
    return count;
}
static_assert(CountNames(kNames, sizeof kNames) == kEntries, "a name for every entry of NtCallTable, and no more");

// Filled at the first question; plain data, so nothing runs at load or unload. Two threads that
// ask at once write the same addresses.
NtCallTable table;
bool asked;

}  // namespace

const NtCallTable* NtCalls() {
    if (!__atomic_load_n(&asked, __ATOMIC_ACQUIRE)) {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        // The table read as its entries: each is one function address. Where one is missing, the
        // first is cleared: the table is then not there.
        FARPROC* entry = reinterpret_cast<FARPROC*>(&table);
        const char* name = kNames;
        for (int i = 0; i < kEntries; ++i, name += lstrlenA(name) + 1) {
            if (ntdll == nullptr || (entry[i] = GetProcAddress(ntdll, name)) == nullptr) entry[0] = nullptr;
        }
        __atomic_store_n(&asked, true, __ATOMIC_RELEASE);  // last: a thread that sees it set sees the whole table
    }
    return table.openKey != nullptr ? &table : nullptr;
}

void ForgetNtCalls() { asked = false; }
