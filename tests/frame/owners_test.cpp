// The owners of unique_handle.h and com_owners.h: each closes what it holds once, on every way
// out (its end, reset, put, Close, a VARIANT given a new string), and none of those closes
// disturbs the thread's last error, which the code that closes is often about to report. Every
// close call here is hooked at the program's imports so that it sets another error after it has
// done its work: an owner that does not keep the last error shows the hook's value.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/com_owners.h"
#include "frame/unique_handle.h"
#include "import_hook.h"

namespace {

const DWORD kSentinel = 0x5E7E;   // the error the code had when the owner closed
const DWORD kDisturbed = 0xD157;  // what every hooked close leaves behind

int closes = 0;

void Closed() {
    ++closes;
    SetLastError(kDisturbed);
}

BOOL WINAPI HookedCloseHandle(HANDLE handle) {
    BOOL r = ImportHook<HookedCloseHandle>::Original()(handle);
    Closed();
    return r;
}
BOOL WINAPI HookedFindClose(HANDLE handle) {
    BOOL r = ImportHook<HookedFindClose>::Original()(handle);
    Closed();
    return r;
}
BOOL WINAPI HookedUnmapViewOfFile(LPCVOID view) {
    BOOL r = ImportHook<HookedUnmapViewOfFile>::Original()(view);
    Closed();
    return r;
}
BOOL WINAPI HookedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    BOOL r = ImportHook<HookedHeapFree>::Original()(heap, flags, block);
    Closed();
    return r;
}
HGLOBAL WINAPI HookedGlobalFree(HGLOBAL block) {
    HGLOBAL r = ImportHook<HookedGlobalFree>::Original()(block);
    Closed();
    return r;
}
LONG WINAPI HookedRegCloseKey(HKEY key) {
    LONG r = ImportHook<HookedRegCloseKey>::Original()(key);
    Closed();
    return r;
}
void WINAPI HookedSysFreeString(BSTR string) {
    ImportHook<HookedSysFreeString>::Original()(string);
    Closed();
}
HRESULT WINAPI HookedVariantClear(VARIANTARG* value) {
    const bool holdsSomething = value->vt != VT_EMPTY;  // clearing an empty one releases nothing
    HRESULT r = ImportHook<HookedVariantClear>::Original()(value);
    if (holdsSomething) Closed();
    return r;
}
void WINAPI HookedCoUninitialize() {
    ImportHook<HookedCoUninitialize>::Original()();
    Closed();
}

// An object whose Release sets another error, as a real one's may (it may free memory, unload a
// library or talk to another process).
class ObjectThatSetsAnError : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        Closed();
        return --references_;
    }
    int references() const { return references_; }

private:
    int references_ = 1;
};

HANDLE AnEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

BSTR AString() { return SysAllocString(L"product moniker"); }

// A VARIANT whose whole content is string (VT_BSTR, the rest zero).
VARIANT StringVariant(BSTR string) {
    VARIANT value = {};
    value.vt = VT_BSTR;
    value.bstrVal = string;
    return value;
}

struct Case {
    const char* name;
    int closes;      // close calls the case makes, all while the sentinel is set
    void (*run)();   // acquires, sets the sentinel, closes
};

const Case kCases[] = {
    {"a kernel handle at the owner's end", 1, [] {
         UniqueHandle owner(AnEvent());
         ASSERT_TRUE(owner.valid());
         SetLastError(kSentinel);
     }},
    {"a kernel handle by Close", 1, [] {
         UniqueHandle owner(AnEvent());
         SetLastError(kSentinel);
         owner.Close();
         EXPECT_FALSE(owner.valid());
     }},
    {"a kernel handle replaced by reset, then the new one at the end", 2, [] {
         UniqueHandle owner(AnEvent());
         HANDLE next = AnEvent();
         SetLastError(kSentinel);
         owner.reset(next);
         EXPECT_EQ(next, owner.get());
     }},
    {"a kernel handle given up by put", 1, [] {
         UniqueHandle owner(AnEvent());
         SetLastError(kSentinel);
         HANDLE* slot = owner.put();
         EXPECT_EQ(nullptr, *slot);
     }},
    {"a directory listing", 1, [] {
         WIN32_FIND_DATAA found;
         UniqueFind owner(FindFirstFileA("C:\\windows\\*", &found));
         ASSERT_TRUE(owner.valid());
         SetLastError(kSentinel);
     }},
    {"a view and its mapping", 2, [] {
         UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
         ASSERT_TRUE(mapping.valid());
         UniqueView view(static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0)));
         ASSERT_TRUE(view.valid());
         SetLastError(kSentinel);
     }},
    {"a heap block", 1, [] {
         UniqueHeapBlock<char> owner(static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 64)));
         ASSERT_TRUE(owner.valid());
         SetLastError(kSentinel);
     }},
    {"a locked global block", 1, [] {
         UniqueLockedGlobal owner(static_cast<char*>(GlobalLock(GlobalAlloc(GMEM_MOVEABLE, 64))));
         ASSERT_TRUE(owner.valid());
         SetLastError(kSentinel);
     }},
    {"a registry key", 1, [] {
         UniqueRegKey owner;
         ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, owner.put()));
         SetLastError(kSentinel);
     }},
    {"an interface at the owner's end", 1, [] {
         static ObjectThatSetsAnError object;
         {
             UniqueInterface<IUnknown> owner;
             *owner.put() = &object;
             SetLastError(kSentinel);
         }
         EXPECT_EQ(0, object.references());
     }},
    {"an interface given up by put", 1, [] {
         static ObjectThatSetsAnError object;
         UniqueInterface<IUnknown> owner;
         *owner.put() = &object;
         SetLastError(kSentinel);
         EXPECT_EQ(nullptr, *owner.put());
         EXPECT_EQ(0, object.references());
     }},
    {"a COM string at the owner's end", 1, [] {
         UniqueBstr owner(AString());
         ASSERT_NE(nullptr, owner.get());
         SetLastError(kSentinel);
     }},
    {"a COM string replaced by reset, then the new one at the end", 2, [] {
         UniqueBstr owner(AString());
         BSTR next = AString();
         SetLastError(kSentinel);
         owner.reset(next);
         EXPECT_EQ(next, owner.get());
     }},
    {"a VARIANT holding a string at the owner's end", 1, [] {
         UniqueVariant owner(StringVariant(AString()));
         SetLastError(kSentinel);
     }},
    {"a VARIANT holding a string replaced by reset, then the new one at the end", 2, [] {
         UniqueVariant owner(StringVariant(AString()));
         BSTR next = AString();
         SetLastError(kSentinel);
         owner.reset(StringVariant(next));
         EXPECT_EQ(VT_BSTR, owner.get().vt);
         EXPECT_EQ(next, owner.get().bstrVal);
     }},
    {"the thread's apartment", 1, [] {
         ComInitialization com(CoInitialize(nullptr));
         ASSERT_TRUE(com.valid());
         SetLastError(kSentinel);
     }},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string TestName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        if (IsCharAlphaNumericA(*p)) name += *p;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    return name;
}

class OwnerKeepsTheLastError : public testing::TestWithParam<Case> {};

TEST_P(OwnerKeepsTheLastError, OnEveryClose) {
    const Case& c = GetParam();
    ImportHook<HookedCloseHandle> closeHandle(&CloseHandle, "kernel32.dll", "CloseHandle");
    ImportHook<HookedFindClose> findClose(&FindClose, "kernel32.dll", "FindClose");
    ImportHook<HookedUnmapViewOfFile> unmap(&UnmapViewOfFile, "kernel32.dll", "UnmapViewOfFile");
    ImportHook<HookedHeapFree> heapFree(&HeapFree, "kernel32.dll", "HeapFree");
    ImportHook<HookedGlobalFree> globalFree(&GlobalFree, "kernel32.dll", "GlobalFree");
    ImportHook<HookedRegCloseKey> regCloseKey(&RegCloseKey, "advapi32.dll", "RegCloseKey");
    ImportHook<HookedSysFreeString> sysFreeString(&SysFreeString, "oleaut32.dll", "SysFreeString");
    ImportHook<HookedVariantClear> variantClear(&VariantClear, "oleaut32.dll", "VariantClear");
    ImportHook<HookedCoUninitialize> coUninitialize(&CoUninitialize, "ole32.dll", "CoUninitialize");
    for (bool hooked : {closeHandle.ok(), findClose.ok(), unmap.ok(), heapFree.ok(), globalFree.ok(), regCloseKey.ok(),
                        sysFreeString.ok(), variantClear.ok(), coUninitialize.ok()}) {
        ASSERT_TRUE(hooked) << "the program does not import one of the close calls";
    }

    closes = 0;
    c.run();
    const DWORD seen = GetLastError();
    EXPECT_EQ(c.closes, closes) << c.name << ": close calls";
    EXPECT_EQ(kSentinel, seen) << c.name << ": the last error after the close is 0x" << std::hex << seen;
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerKeepsTheLastError, testing::ValuesIn(kCases), TestName);

}  // namespace
