// A stand-in for the updater's product-registration class: an in-process COM server whose
// answers each test chooses, and which writes every call it receives to a journal file.
//
// Environment, read at every call (so a test can change it between calls, and child processes
// inherit it):
//   LMB_UPDATER_JOURNAL  file the journal lines are appended to (UTF-8, one line per event,
//                        each starting "updater: "); no journal when unset
//   LMB_UPDATER_ANSWERS  space-separated choices, each KEY=VALUE (defaults in brackets):
//     add=ok|fail|0xHRESULT       result of AddProduct [ok]
//     property=ok|fail|0xHRESULT  result of SetProductProperty [ok]
//     remove=ok|fail|0xHRESULT    result of RemoveProduct [ok]
//     moniker=...                 what AddProduct leaves in the moniker VARIANT, whatever it returns:
//       same      the very string it received [default]
//       copy      a fresh string with the same text (the received one is freed)
//       other     another moniker, kOtherMoniker below (the received one is freed)
//       empty     a string of length 0;  null  a VT_BSTR holding a null pointer
//       long:N    N times 'L';  wide:N  N times U+30BD (two bytes each in code page 932)
//       i4        a VT_I4 of 42, not a string
//       object    a VT_UNKNOWN whose final Release is journalled ("moniker object released")
//
// Journal lines (after the "updater: " prefix):
//   create iid=I                   the class object made a registration object for interface I:
//                                  registry (the product-registry interface), IUnknown, or the
//                                  interface's GUID in braces
//   AddProduct("name", "version", "language", null, "moniker")
//   SetProductProperty("moniker", "name", "value")
//   RemoveProduct("moniker")
//   release                        the registration object's last reference went
//   moniker object released        the VT_UNKNOWN moniker's last reference went
// A string argument is quoted; a null one is written null; a string whose length prefix
// disagrees with its terminator gets " (length N)" after it. A moniker VARIANT that does not hold
// a plain VT_BSTR (reserved words and the rest of the value zero) is written as
// variant(vt=V, reserved=A/B/C, high=H).
//
// The interface is laid out here on its own, as an explicit table of entry points, and not taken
// from the library's declaration: a fault in either shows up as a wrong call.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <string>

#include "journal_file.h"

namespace {

const CLSID kRegistryClassId = {0x5B2C9A31, 0x4E77, 0x11D2, {0x8C, 0x3A, 0x00, 0xA0, 0xC9, 0xF1, 0xD2, 0x05}};
const IID kRegistryInterfaceId = {0x5B2C9A30, 0x4E77, 0x11D2, {0x8C, 0x3A, 0x00, 0xA0, 0xC9, 0xF1, 0xD2, 0x05}};
const IID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kClassFactoryId = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

const WCHAR kOtherMoniker[] = L"{6F1D2A40-93B5-4C1E-A7D2-5E8B0C3F4A19}";

LONG objectCount = 0;  // live objects, for DllCanUnloadNow
LONG lockCount = 0;

// ---- journal ----

std::wstring Environment(const WCHAR* name) {
    WCHAR buffer[4096];
    DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    if (n == 0 || n >= 4096) return std::wstring();
    return std::wstring(buffer, n);
}

void Journal(const std::wstring& line) {
    std::wstring whole = L"updater: " + line;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, whole.c_str(), (int)whole.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, whole.c_str(), (int)whole.size(), &utf8[0], bytes, nullptr, nullptr);
    AppendToJournalNamedBy("LMB_UPDATER_JOURNAL", utf8);
}

std::wstring Number(unsigned long value, bool hex = false) {
    WCHAR text[16];
    wsprintfW(text, hex ? L"%08lX" : L"%lu", value);
    return text;
}

std::wstring Describe(BSTR text) {
    if (text == nullptr) return L"null";
    std::wstring described = L"\"" + std::wstring(text) + L"\"";
    size_t terminated = lstrlenW(text);
    if (SysStringLen(text) != terminated) described += L" (length " + Number(SysStringLen(text)) + L")";
    return described;
}

std::wstring Describe(const VARIANT* v) {
    if (v == nullptr) return L"null";
    DWORD high = reinterpret_cast<const DWORD*>(&v->bstrVal)[1];
    if (v->vt == VT_BSTR && v->wReserved1 == 0 && v->wReserved2 == 0 && v->wReserved3 == 0 && high == 0)
        return Describe(v->bstrVal);
    return L"variant(vt=" + Number(v->vt) + L", reserved=" + Number(v->wReserved1) + L"/" + Number(v->wReserved2) +
           L"/" + Number(v->wReserved3) + L", high=" + Number(high, true) + L")";
}

std::wstring DescribeInterface(REFIID iid) {
    if (IsEqualIID(iid, kRegistryInterfaceId)) return L"registry";
    if (IsEqualIID(iid, kUnknownId)) return L"IUnknown";
    WCHAR text[40];
    if (StringFromGUID2(iid, text, 40) == 0) return L"?";
    return text;
}

// ---- answers ----

// The value of KEY in LMB_UPDATER_ANSWERS, or an empty text.
std::wstring Answer(const WCHAR* key) {
    std::wstring answers = Environment(L"LMB_UPDATER_ANSWERS");
    std::wstring wanted = std::wstring(key) + L"=";
    size_t at = 0;
    while (at < answers.size()) {
        size_t end = answers.find(L' ', at);
        if (end == std::wstring::npos) end = answers.size();
        std::wstring token = answers.substr(at, end - at);
        if (token.compare(0, wanted.size(), wanted) == 0) return token.substr(wanted.size());
        at = end + 1;
    }
    return std::wstring();
}

HRESULT Result(const WCHAR* key, HRESULT failure) {
    std::wstring value = Answer(key);
    if (value.empty() || value == L"ok") return S_OK;
    if (value == L"fail") return failure;
    if (value.size() > 2 && value[0] == L'0' && (value[1] == L'x' || value[1] == L'X'))
        return static_cast<HRESULT>(wcstoul(value.c_str() + 2, nullptr, 16));
    return failure;
}

// ---- the moniker object (a non-string moniker) ----

struct MonikerObject;
struct MonikerObjectVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(MonikerObject*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(MonikerObject*);
    ULONG(STDMETHODCALLTYPE* Release)(MonikerObject*);
};
struct MonikerObject {
    const MonikerObjectVtbl* vtbl;
    LONG references;
};

HRESULT STDMETHODCALLTYPE MonikerQueryInterface(MonikerObject* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, kUnknownId)) return E_NOINTERFACE;
    InterlockedIncrement(&self->references);
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE MonikerAddRef(MonikerObject* self) { return InterlockedIncrement(&self->references); }
ULONG STDMETHODCALLTYPE MonikerRelease(MonikerObject* self) {
    LONG left = InterlockedDecrement(&self->references);
    if (left == 0) {
        Journal(L"moniker object released");
        HeapFree(GetProcessHeap(), 0, self);
        InterlockedDecrement(&objectCount);
    } else if (left < 0) {
        Journal(L"moniker object released below zero");
    }
    return left < 0 ? 0 : (ULONG)left;
}
const MonikerObjectVtbl kMonikerObjectVtbl = {MonikerQueryInterface, MonikerAddRef, MonikerRelease};

IUnknown* NewMonikerObject() {
    MonikerObject* object = static_cast<MonikerObject*>(HeapAlloc(GetProcessHeap(), 0, sizeof(MonikerObject)));
    if (object == nullptr) return nullptr;
    object->vtbl = &kMonikerObjectVtbl;
    object->references = 1;
    InterlockedIncrement(&objectCount);
    return reinterpret_cast<IUnknown*>(object);
}

// ---- the registration object ----

struct Registry;
struct RegistryVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Registry*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(Registry*);
    ULONG(STDMETHODCALLTYPE* Release)(Registry*);
    HRESULT(STDMETHODCALLTYPE* AddProduct)(Registry*, BSTR name, BSTR version, BSTR language, void* reserved,
                                           VARIANT* moniker);
    HRESULT(STDMETHODCALLTYPE* RemoveProduct)(Registry*, BSTR moniker);
    HRESULT(STDMETHODCALLTYPE* SetProductProperty)(Registry*, BSTR moniker, BSTR name, BSTR value);
};
struct Registry {
    const RegistryVtbl* vtbl;
    LONG references;
};

HRESULT STDMETHODCALLTYPE RegistryQueryInterface(Registry* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, kUnknownId) && !IsEqualIID(iid, kRegistryInterfaceId)) return E_NOINTERFACE;
    InterlockedIncrement(&self->references);
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE RegistryAddRef(Registry* self) { return InterlockedIncrement(&self->references); }
ULONG STDMETHODCALLTYPE RegistryRelease(Registry* self) {
    LONG left = InterlockedDecrement(&self->references);
    if (left == 0) {
        Journal(L"release");
        HeapFree(GetProcessHeap(), 0, self);
        InterlockedDecrement(&objectCount);
    } else if (left < 0) {
        Journal(L"release below zero");
    }
    return left < 0 ? 0 : (ULONG)left;
}

// Replaces the VARIANT's content as an in-and-out argument must: the callee frees what came in.
void Replace(VARIANT* moniker, VARTYPE type, BSTR text, IUnknown* object, LONG number) {
    VariantClear(moniker);
    ZeroMemory(moniker, sizeof *moniker);
    moniker->vt = type;
    if (type == VT_BSTR) moniker->bstrVal = text;
    else if (type == VT_UNKNOWN) moniker->punkVal = object;
    else moniker->lVal = number;
}

BSTR Repeated(WCHAR character, unsigned count) {
    BSTR text = SysAllocStringLen(nullptr, count);
    if (text != nullptr) {
        for (unsigned i = 0; i < count; ++i) text[i] = character;
    }
    return text;
}

void AnswerMoniker(VARIANT* moniker) {
    std::wstring mode = Answer(L"moniker");
    if (mode.empty() || mode == L"same" || moniker == nullptr) return;
    if (mode == L"copy") {
        BSTR copy = moniker->vt == VT_BSTR ? SysAllocString(moniker->bstrVal) : nullptr;
        Replace(moniker, VT_BSTR, copy, nullptr, 0);
    } else if (mode == L"other") {
        Replace(moniker, VT_BSTR, SysAllocString(kOtherMoniker), nullptr, 0);
    } else if (mode == L"empty") {
        Replace(moniker, VT_BSTR, SysAllocString(L""), nullptr, 0);
    } else if (mode == L"null") {
        Replace(moniker, VT_BSTR, nullptr, nullptr, 0);
    } else if (mode.compare(0, 5, L"long:") == 0) {
        Replace(moniker, VT_BSTR, Repeated(L'L', wcstoul(mode.c_str() + 5, nullptr, 10)), nullptr, 0);
    } else if (mode.compare(0, 5, L"wide:") == 0) {
        Replace(moniker, VT_BSTR, Repeated(0x30BD, wcstoul(mode.c_str() + 5, nullptr, 10)), nullptr, 0);
    } else if (mode == L"i4") {
        Replace(moniker, VT_I4, nullptr, nullptr, 42);
    } else if (mode == L"object") {
        Replace(moniker, VT_UNKNOWN, nullptr, NewMonikerObject(), 0);
    }
}

HRESULT STDMETHODCALLTYPE RegistryAddProduct(Registry*, BSTR name, BSTR version, BSTR language, void* reserved,
                                             VARIANT* moniker) {
    std::wstring reservedText =
        reserved == nullptr ? std::wstring(L"null") : L"0x" + Number((unsigned long)(ULONG_PTR)reserved, true);
    Journal(L"AddProduct(" + Describe(name) + L", " + Describe(version) + L", " + Describe(language) + L", " +
            reservedText + L", " + Describe(moniker) + L")");
    HRESULT result = Result(L"add", static_cast<HRESULT>(0x80040201));
    AnswerMoniker(moniker);
    return result;
}

HRESULT STDMETHODCALLTYPE RegistryRemoveProduct(Registry*, BSTR moniker) {
    Journal(L"RemoveProduct(" + Describe(moniker) + L")");
    return Result(L"remove", static_cast<HRESULT>(0x80040203));
}

HRESULT STDMETHODCALLTYPE RegistrySetProductProperty(Registry*, BSTR moniker, BSTR name, BSTR value) {
    Journal(L"SetProductProperty(" + Describe(moniker) + L", " + Describe(name) + L", " + Describe(value) + L")");
    return Result(L"property", static_cast<HRESULT>(0x80040202));
}

const RegistryVtbl kRegistryVtbl = {RegistryQueryInterface, RegistryAddRef,        RegistryRelease,
                                    RegistryAddProduct,     RegistryRemoveProduct, RegistrySetProductProperty};

// ---- the class object ----

struct Factory;
struct FactoryVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Factory*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(Factory*);
    ULONG(STDMETHODCALLTYPE* Release)(Factory*);
    HRESULT(STDMETHODCALLTYPE* CreateInstance)(Factory*, IUnknown* outer, REFIID, void**);
    HRESULT(STDMETHODCALLTYPE* LockServer)(Factory*, BOOL);
};
struct Factory {
    const FactoryVtbl* vtbl;
};

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(Factory* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, kUnknownId) && !IsEqualIID(iid, kClassFactoryId)) return E_NOINTERFACE;
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE FactoryAddRef(Factory*) { return 2; }   // the class object is static
ULONG STDMETHODCALLTYPE FactoryRelease(Factory*) { return 1; }
HRESULT STDMETHODCALLTYPE FactoryCreateInstance(Factory*, IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Registry* object = static_cast<Registry*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Registry)));
    if (object == nullptr) return E_OUTOFMEMORY;
    object->vtbl = &kRegistryVtbl;
    object->references = 0;
    InterlockedIncrement(&objectCount);
    HRESULT hr = RegistryQueryInterface(object, iid, out);
    if (FAILED(hr)) {
        HeapFree(GetProcessHeap(), 0, object);
        InterlockedDecrement(&objectCount);
        return hr;
    }
    Journal(L"create iid=" + DescribeInterface(iid));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE FactoryLockServer(Factory*, BOOL lock) {
    if (lock) InterlockedIncrement(&lockCount);
    else InterlockedDecrement(&lockCount);
    return S_OK;
}
const FactoryVtbl kFactoryVtbl = {FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateInstance,
                                  FactoryLockServer};
Factory factory = {&kFactoryVtbl};

}  // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kRegistryClassId)) return CLASS_E_CLASSNOTAVAILABLE;
    return FactoryQueryInterface(&factory, iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    return objectCount == 0 && lockCount == 0 ? S_OK : S_FALSE;
}
