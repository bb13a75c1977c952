// A stand-in for the maker's component-categories manager: an in-process COM server for the
// maker's class that answers ICatInformation::EnumClassesOfCategories as the test chose, and
// writes every call it receives to a journal.
//
// Environment, read at each call (unset means the default):
//   LMB_CATMGR_QUERY    result of EnumClassesOfCategories: ok, or a hexadecimal HRESULT [ok]
//   LMB_CATMGR_CLASSES  how many classes the enumerator delivers with S_OK, decimal [0]
//   LMB_CATMGR_END      what Next returns after them: sfalse, or a hexadecimal HRESULT [sfalse]
//   LMB_STANDIN_JOURNAL file the journal lines are appended to, each starting "catmgr: "
//
// Journal lines (after the prefix):
//   create
//   EnumClassesOfCategories(<count>, <first category or null>, <required count, signed>,
//                           <required categories: null or set>, <enumerator pointer: null or set>) -> <hr>
//   Next(<count>, <fetched pointer: null or set>) -> <hr>
//   enumerator released            its last reference went
//   manager released               its last reference went
//   <other operation> -> E_NOTIMPL
#include <windows.h>
#include <comcat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "journal_file.h"

namespace {

const CLSID kMakerManagerClassId = {0x8E4F1200, 0x2B61, 0x11D3, {0x9D, 0x7A, 0x00, 0x60, 0x97, 0x3C, 0x5A, 0x14}};
const IID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kClassFactoryId = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kCatInformationId = {0x0002E013, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kEnumGuidId = {0x0002E000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

void Journal(const char* line) { AppendToJournalNamedBy("LMB_STANDIN_JOURNAL", std::string("catmgr: ") + line); }

// An HRESULT setting: "ok" or unset gives okValue, "sfalse" gives S_FALSE, else hexadecimal.
HRESULT ResultSetting(const char* name, HRESULT okValue) {
    char text[32];
    DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    if (n == 0 || n >= sizeof text || strcmp(text, "ok") == 0) return okValue;
    if (strcmp(text, "sfalse") == 0) return S_FALSE;
    return static_cast<HRESULT>(strtoul(text, nullptr, 16));
}

ULONG CountSetting(const char* name) {
    char text[32];
    DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    if (n == 0 || n >= sizeof text) return 0;
    return strtoul(text, nullptr, 10);
}

void GuidText(const GUID& g, char* out, size_t size) {
    snprintf(out, size, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
             g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

class ClassEnumerator final : public IEnumGUID {
public:
    explicit ClassEnumerator(ULONG classes) : remaining_(classes) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, kUnknownId) || IsEqualIID(iid, kEnumGuidId)) {
            *out = static_cast<IEnumGUID*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            Journal("enumerator released");
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, GUID* elements, ULONG* fetched) override {
        HRESULT hr;
        if (remaining_ > 0 && count >= 1 && elements != nullptr) {
            // A made-up class identifier per element; the caller only counts them.
            elements[0] = kMakerManagerClassId;
            elements[0].Data1 = 0x7E570000 + remaining_;
            --remaining_;
            if (fetched != nullptr) *fetched = 1;
            hr = S_OK;
        } else {
            if (fetched != nullptr) *fetched = 0;
            hr = ResultSetting("LMB_CATMGR_END", S_FALSE);
        }
        char line[96];
        snprintf(line, sizeof line, "Next(%lu, %s) -> 0x%08lX", count, fetched != nullptr ? "set" : "null",
                 static_cast<unsigned long>(hr));
        Journal(line);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return NotImplemented("Skip"); }
    HRESULT STDMETHODCALLTYPE Reset() override { return NotImplemented("Reset"); }
    HRESULT STDMETHODCALLTYPE Clone(IEnumGUID** out) override {
        if (out != nullptr) *out = nullptr;
        return NotImplemented("Clone");
    }

private:
    static HRESULT NotImplemented(const char* operation) {
        char line[64];
        snprintf(line, sizeof line, "%s -> E_NOTIMPL", operation);
        Journal(line);
        return E_NOTIMPL;
    }
    LONG references_ = 1;
    ULONG remaining_;
};

class CategoryManager final : public ICatInformation {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, kUnknownId) || IsEqualIID(iid, kCatInformationId)) {
            *out = static_cast<ICatInformation*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            Journal("manager released");
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE EnumCategories(LCID, IEnumCATEGORYINFO** out) override {
        if (out != nullptr) *out = nullptr;
        return NotImplemented("EnumCategories");
    }
    HRESULT STDMETHODCALLTYPE GetCategoryDesc(REFCATID, LCID, LPWSTR* out) override {
        if (out != nullptr) *out = nullptr;
        return NotImplemented("GetCategoryDesc");
    }
    HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG implementedCount, const CATID implemented[],
                                                      ULONG requiredCount, const CATID required[],
                                                      IEnumCLSID** out) override {
        char first[48] = "null";
        if (implementedCount >= 1 && implemented != nullptr) GuidText(implemented[0], first, sizeof first);
        HRESULT hr = ResultSetting("LMB_CATMGR_QUERY", S_OK);
        if (out == nullptr) {
            hr = E_POINTER;
        } else if (FAILED(hr)) {
            *out = nullptr;
        } else {
            *out = new ClassEnumerator(CountSetting("LMB_CATMGR_CLASSES"));
        }
        char line[200];
        snprintf(line, sizeof line, "EnumClassesOfCategories(%lu, %s, %ld, %s, %s) -> 0x%08lX", implementedCount,
                 first, static_cast<long>(requiredCount), required != nullptr ? "set" : "null",
                 out != nullptr ? "set" : "null", static_cast<unsigned long>(hr));
        Journal(line);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE IsClassOfCategories(REFCLSID, ULONG, const CATID[], ULONG, const CATID[]) override {
        return NotImplemented("IsClassOfCategories");
    }
    HRESULT STDMETHODCALLTYPE EnumImplCategoriesOfClass(REFCLSID, IEnumCATID** out) override {
        if (out != nullptr) *out = nullptr;
        return NotImplemented("EnumImplCategoriesOfClass");
    }
    HRESULT STDMETHODCALLTYPE EnumReqCategoriesOfClass(REFCLSID, IEnumCATID** out) override {
        if (out != nullptr) *out = nullptr;
        return NotImplemented("EnumReqCategoriesOfClass");
    }

private:
    static HRESULT NotImplemented(const char* operation) {
        char line[64];
        snprintf(line, sizeof line, "%s -> E_NOTIMPL", operation);
        Journal(line);
        return E_NOTIMPL;
    }
    LONG references_ = 1;
};

class ManagerFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, kUnknownId) || IsEqualIID(iid, kClassFactoryId)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory: its references do not matter.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        Journal("create");
        CategoryManager* manager = new CategoryManager;
        HRESULT hr = manager->QueryInterface(iid, out);
        manager->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ManagerFactory factory;

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(classId, kMakerManagerClassId)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}

// Stays loaded once loaded: the tests change its answers between calls, not its code.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
