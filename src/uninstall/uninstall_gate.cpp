// The uninstall gate: removal may go on only while no class is registered in the maker's
// shared-components category. When it may, the product's claim on the virus definitions and its
// registration with the updater are given up first.
#include <windows.h>
#include <comcat.h>
#include <objbase.h>

#include "frame/com_owners.h"
#include "frame/exports.h"
#include "frame/trace.h"

namespace {

const CLSID kMakerCategoryManager = {0x8E4F1200, 0x2B61, 0x11D3, {0x9D, 0x7A, 0x00, 0x60, 0x97, 0x3C, 0x5A, 0x14}};
const CLSID kStdCategoryManager = {0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kCatInformationId = {0x0002E013, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CATID kSharedComponents = {0x3C7D5E42, 0x2B75, 0x11D3, {0x9D, 0x7A, 0x00, 0x60, 0x97, 0x3C, 0x5A, 0x14}};

// Any category the classes require is accepted: only membership of the shared category counts.
const ULONG kAnyRequiredCategories = static_cast<ULONG>(-1);

// The class that holds up the removal, as the setup engineer looks it up in the registry.
void TraceFirstClass(const CLSID& classId) {
    if (!TraceOn()) return;
    WCHAR text[40];
    StringFromGUID2(classId, text, 40);
    Trace("first class %ls", text);
}

// The number of classes the category registry delivers for the shared-components category; 0 when
// no manager can be made or the query fails. Every interface obtained is released here.
ULONG CountSharedComponentClasses() {
    UniqueInterface<ICatInformation> manager;
    // The maker's own manager knows the shared components first; the system's is the fallback.
    HRESULT hr = CoCreateInstance(kMakerCategoryManager, nullptr, CLSCTX_INPROC_SERVER, kCatInformationId,
                                  reinterpret_cast<void**>(manager.put()));
    TraceHresult("maker's manager", hr);
    if (FAILED(hr)) {
        hr = CoCreateInstance(kStdCategoryManager, nullptr, CLSCTX_INPROC_SERVER, kCatInformationId,
                              reinterpret_cast<void**>(manager.put()));
        TraceHresult("system's manager", hr);
    }
    if (FAILED(hr) || manager.get() == nullptr) {
        return 0;
    }

    ULONG found = 0;
    UniqueInterface<IEnumCLSID> classes;
    // The one category asked for: a list of one, the constant itself.
    hr = manager.get()->EnumClassesOfCategories(1, &kSharedComponents, kAnyRequiredCategories, nullptr, classes.put());
    TraceHresult("category query", hr);
    if (SUCCEEDED(hr) && classes.get() != nullptr) {
        CLSID classId;
        ULONG delivered = 0;
        // Only S_OK delivers a class; the end (S_FALSE) and any failure stop the count.
        while (classes.get()->Next(1, &classId, &delivered) == S_OK) {
            if (++found == 1) TraceFirstClass(classId);
        }
    }
    return found;  // the enumerator is released before the manager, as they were obtained
}

}  // namespace

extern "C" LONG WINAPI UninstInitialize(DWORD, DWORD, DWORD) {
    // A thread already in a multithreaded apartment refuses (RPC_E_CHANGED_MODE): the gate then
    // works within that initialisation and owes nothing back.
    TraceBegin("UninstInitialize");
    ULONG sharedClasses;
    {
        ComInitialization com(CoInitialize(nullptr));
        sharedClasses = CountSharedComponentClasses();
    }  // COM is left before the definitions and the updater are called
    Trace(sharedClasses != 0 ? "refused" : "allowed");
    if (sharedClasses != 0) {
        return -1;  // another product still uses the shared components: nothing may be removed
    }
    UninstVexDefs();
    UnSetupFernwire();  // initialises COM for itself; its answer does not hold up the removal
    return 0;
}
