/*
 * Watch replaces a module's oleaut32 string imports, and for the library its COM initialisation
 * and creation imports too. The string replacements update a ledger of live strings around the
 * real oleaut32 function, and Problems reports what the ledger found. The COM replacements call
 * through to ole32 and write a journal line through Event. One mutex guards the shared state and
 * is not held while a real function runs. Reset begins a new observation but leaves the hooks in
 * place.
 */
#include "com_watch.h"

#include <oleauto.h>
#include <stdio.h>

#include <map>
#include <mutex>
#include <set>

#include "import_hook.h"
#include "updater_standin_control.h"

namespace comwatch {
namespace {

const char* const kPartyName[] = {"library", "updater"};

std::mutex lock;
std::map<BSTR, int> live;  // string -> party that allocated it
std::vector<std::string> problems;
std::set<HMODULE> watched;
// Empty until the first Reset, and Event writes nothing while it is empty.
std::string journal;
int libraryAllocations = 0;
// 0 matches no request, because the counter is raised to at least 1 before it is compared.
int failAllocationAt = 0;

std::string Hex(const void* p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

// The string's first characters as UTF-8, for a message.
std::string Narrow(BSTR string) {
    // The zero fill supplies the terminator, since a conversion with an explicit length writes
    // none. 60 UTF-16 units need at most 180 bytes of UTF-8, so they fit in the 199 offered.
    char text[200] = {};
    UINT length = SysStringLen(string);
    WideCharToMultiByte(CP_UTF8, 0, string, length < 60 ? length : 60, text, sizeof text - 1, nullptr, nullptr);
    return text;
}

void Event(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    if (!journal.empty()) AppendJournalLine(journal, "library: " + line);
}

// True when the allocation is to go ahead.
bool BeforeAllocation(int party) {
    std::lock_guard<std::mutex> guard(lock);
    if (party != kLibrary) return true;
    // Counted before the comparison, so a refused request counts too. With failAllocationAt at 3,
    // the third request is refused and the fourth, counted as 4, goes through.
    ++libraryAllocations;
    return libraryAllocations != failAllocationAt;
}

void Allocated(int party, BSTR string) {
    if (string == nullptr) return;
    std::lock_guard<std::mutex> guard(lock);
    // An address handed out while the ledger still holds it was released by a route the ledger did
    // not see. The new party then takes over the entry.
    if (live.count(string) != 0) problems.push_back(std::string(kPartyName[party]) + " got a live string again");
    live[string] = party;
}

// True when the string may really be freed: it is live, and is no longer after this.
bool Freeing(int party, BSTR string) {
    if (string == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock);
    auto it = live.find(string);
    if (it == live.end()) {
        problems.push_back(std::string(kPartyName[party]) + " freed a string that is not live (" + Hex(string) + ")");
        return false;
    }
    // The entry goes before the system frees the string. Erased afterwards, it could collide with
    // another thread that had just been given the same address.
    live.erase(it);
    UINT length = SysStringLen(string);
    // SysStringLen counts embedded nulls, so the text behind them is overwritten too, while the
    // terminator stays.
    for (UINT i = 0; i < length; ++i) string[i] = L'#';
    return true;
}

// The replacement must keep the signature of SysAllocString, which has no room for the party, so
// the party is a template argument and each party gets its own instantiation.
template <int P>
BSTR WINAPI HookAllocString(const OLECHAR* text) {
    if (!BeforeAllocation(P)) return nullptr;
    BSTR string = ImportHook<HookAllocString<P>>::Original()(text);
    Allocated(P, string);
    return string;
}

template <int P>
BSTR WINAPI HookAllocStringLen(const OLECHAR* text, UINT length) {
    if (!BeforeAllocation(P)) return nullptr;
    BSTR string = ImportHook<HookAllocStringLen<P>>::Original()(text, length);
    Allocated(P, string);
    return string;
}

template <int P>
void WINAPI HookFreeString(BSTR string) {
    if (Freeing(P, string)) ImportHook<HookFreeString<P>>::Original()(string);
}

template <int P>
HRESULT WINAPI HookVariantClear(VARIANTARG* variant) {
    // A live string is struck from the ledger and overwritten here, then released by the real
    // VariantClear. Variants of other types, null strings and a null pointer skip the ledger.
    if (variant != nullptr && variant->vt == VT_BSTR && variant->bstrVal != nullptr &&
        !Freeing(P, variant->bstrVal)) {
        variant->vt = VT_EMPTY;  // not live: never let the system free it again
        return S_OK;
    }
    return ImportHook<HookVariantClear<P>>::Original()(variant);
}

HRESULT WINAPI HookCoInitialize(LPVOID reserved) {
    HRESULT hr = ImportHook<HookCoInitialize>::Original()(reserved);
    Event("CoInitialize returned " + ResultName(hr));
    return hr;
}

HRESULT WINAPI HookCoInitializeEx(LPVOID reserved, DWORD model) {
    HRESULT hr = ImportHook<HookCoInitializeEx>::Original()(reserved, model);
    Event("CoInitializeEx returned " + ResultName(hr));
    return hr;
}

void WINAPI HookCoUninitialize() {
    // Written before the call, unlike the other COM events, as there is no result to wait for.
    Event("CoUninitialize");
    ImportHook<HookCoUninitialize>::Original()();
}

HRESULT WINAPI HookCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    HRESULT hr = ImportHook<HookCoCreateInstance>::Original()(clsid, outer, context, iid, out);
    char detail[64];
    snprintf(detail, sizeof detail, " (context %lu%s)", context, outer == nullptr ? "" : ", outer object");
    Event("CoCreateInstance returned " + ResultName(hr) + detail);
    return hr;
}

// A hook that stays for the rest of the program, as the watched modules do: never destroyed, so
// the slot is never put back.
template <auto Replacement>
void HookForGood(HMODULE module, decltype(Replacement) real, const char* importedDll, const char* functionName) {
    new ImportHook<Replacement>(real, importedDll, functionName, module);
}

template <int P>
void WatchStrings(HMODULE module) {
    HookForGood<HookAllocString<P>>(module, &SysAllocString, "oleaut32.dll", "SysAllocString");
    HookForGood<HookAllocStringLen<P>>(module, &SysAllocStringLen, "oleaut32.dll", "SysAllocStringLen");
    HookForGood<HookFreeString<P>>(module, &SysFreeString, "oleaut32.dll", "SysFreeString");
    HookForGood<HookVariantClear<P>>(module, &VariantClear, "oleaut32.dll", "VariantClear");
}

}  // namespace

void Watch(HMODULE module, Party party) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // A module already in the set keeps its first hooks and party, whatever party is passed
        // now.
        if (!watched.insert(module).second) return;
    }
    if (party == kLibrary) {
        WatchStrings<kLibrary>(module);
        HookForGood<HookCoInitialize>(module, &CoInitialize, "ole32.dll", "CoInitialize");
        HookForGood<HookCoInitializeEx>(module, &CoInitializeEx, "ole32.dll", "CoInitializeEx");
        HookForGood<HookCoUninitialize>(module, &CoUninitialize, "ole32.dll", "CoUninitialize");
        HookForGood<HookCoCreateInstance>(module, &CoCreateInstance, "ole32.dll", "CoCreateInstance");
    } else {
        WatchStrings<kUpdater>(module);
    }
}

void Reset(const std::string& journalPath) {
    std::lock_guard<std::mutex> guard(lock);
    // Strings still live are forgotten, so releasing one after this is reported as not live. The
    // watched set is kept because the hooks remain.
    live.clear();
    problems.clear();
    journal = journalPath;
    libraryAllocations = 0;
    failAllocationAt = 0;
}

void FailLibraryAllocation(int n) {
    std::lock_guard<std::mutex> guard(lock);
    failAllocationAt = n;
}

int LibraryAllocations() {
    std::lock_guard<std::mutex> guard(lock);
    return libraryAllocations;
}

std::vector<std::string> Problems(bool endOfCall) {
    std::lock_guard<std::mutex> guard(lock);
    // Live strings are added to a copy, so asking twice does not record them twice.
    std::vector<std::string> all = problems;
    if (endOfCall) {
        for (const auto& entry : live) {
            all.push_back(std::string("a string allocated by ") + kPartyName[entry.second] + " is still live: \"" +
                          Narrow(entry.first) + "\"");
        }
    }
    return all;
}

std::vector<std::string> UnwatchedStringImports(HMODULE module) {
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer. The result vector travels through the context argument instead.
    static const char* const known[] = {"SysAllocString", "SysAllocStringLen", "SysFreeString", "VariantClear",
                                        "VariantInit",    "SysStringLen",      "SysStringByteLen"};
    std::vector<std::string> unwatched;
    ForEachImport(
        module,
        [](const char* dll, const char* function, void* context) {
            if (lstrcmpiA(dll, "oleaut32.dll") != 0) return;
            for (const char* name : known) {
                if (lstrcmpA(name, function) == 0) return;
            }
            static_cast<std::vector<std::string>*>(context)->push_back(function);
        },
        &unwatched);
    return unwatched;
}

std::string ResultName(HRESULT hr) {
    switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case RPC_E_CHANGED_MODE: return "RPC_E_CHANGED_MODE";
    case REGDB_E_CLASSNOTREG: return "REGDB_E_CLASSNOTREG";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    }
    // Ten characters and the terminator fit: E_FAIL, for example, becomes 0x80004005.
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace comwatch
