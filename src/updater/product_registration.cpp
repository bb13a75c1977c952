// Registering the product with the updater and removing that registration again.
#include "frame/last_error.h"
#include "frame/exports.h"
#include "frame/com_owners.h"
#include "frame/trace.h"
#include "updater/product_identity.h"
#include "updater/updater_registry.h"

namespace {

// What the updater gave back as the product's moniker must convert to the ANSI code page within
// 1024 bytes, terminator included. The text itself is not used.
HRESULT CheckMonikerConverts(BSTR moniker) {
    char converted[1024];
    if (WideCharToMultiByte(CP_ACP, 0, moniker, -1, converted, sizeof converted, nullptr, nullptr) == 0) {
        DWORD code = LastError();
        if (code != 0) return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
    }
    return S_OK;
}

// Undoes a registration. Its answer is not looked at: the failure that led here is the one that
// counts, and a registration left behind is the updater's affair.
void Undo(IUpdaterProductRegistry* registry, BSTR moniker) {
    const HRESULT undone = registry->RemoveProduct(moniker);
    TraceHresult("undone", undone);
}

// Registers the product and sets its descriptive name, undoing the registration when the name
// cannot be set. Every string made here is freed (the moniker VARIANT cleared) before it returns,
// after the last call that uses it.
HRESULT RegisterProduct(IUpdaterProductRegistry* registry) {
    UniqueBstr productName = LoadIdentityString(kProductNameString);
    if (!productName.valid()) return E_OUTOFMEMORY;
    UniqueBstr version = LoadIdentityString(kProductVersionString);
    if (!version.valid()) return E_OUTOFMEMORY;
    UniqueBstr language = LoadIdentityString(kProductLanguageString);
    if (!language.valid()) return E_OUTOFMEMORY;
    UniqueBstr propertyName(SysAllocString(kDescriptiveNameProperty));
    if (!propertyName.valid()) return E_OUTOFMEMORY;
    UniqueBstr descriptiveName = LoadIdentityString(kDescriptiveNameString);
    if (!descriptiveName.valid()) return E_OUTOFMEMORY;
    // The moniker travels in a VARIANT, in and out: it goes in as the VARIANT's string (VT_BSTR,
    // the rest zero), typed only once the string exists, and comes back as whatever the updater
    // left there. The owner holds it from then on, whether the call succeeds or not: the updater
    // may hand the same string back or replace it (and then frees ours).
    UniqueVariant monikerOwner;
    VARIANT& moniker = *monikerOwner.addressof();
    moniker.bstrVal = SysAllocString(kProductMoniker);
    if (moniker.bstrVal == nullptr) return E_OUTOFMEMORY;
    moniker.vt = VT_BSTR;
    HRESULT status = registry->AddProduct(productName.get(), version.get(), language.get(), nullptr, &moniker);
    TraceHresult("AddProduct", status);
    if (FAILED(status)) return status;  // nothing registered, nothing to undo

    if (moniker.vt != VT_BSTR) {
        TraceNumber("moniker type", moniker.vt);
        // No usable moniker came back: undo under the one we asked for, in a string of our own.
        UniqueBstr fixedMoniker(SysAllocString(kProductMoniker));
        if (fixedMoniker.valid()) Undo(registry, fixedMoniker.get());
        return E_FAIL;
    }
    BSTR registered = moniker.bstrVal;
    Trace("registered as %ls", registered != nullptr ? registered : L"");
    status = CheckMonikerConverts(registered);
    if (FAILED(status)) {
        TraceHresult("moniker not ANSI", status);
        Undo(registry, registered);
        return status;
    }
    status = registry->SetProductProperty(registered, propertyName.get(), descriptiveName.get());
    TraceHresult("SetProductProperty", status);
    if (FAILED(status)) Undo(registry, registered);
    return status;
}

// Both exports run alike: COM on this thread, then the updater's object, then their own work with
// it. 1 when all of that succeeds, 0 when any of it fails.
LONG WithUpdater(const char* exportName, HRESULT (*work)(IUpdaterProductRegistry* registry)) {
    TraceBegin(exportName);
    ComInitialization com(CoInitialize(nullptr));
    if (!com.valid()) {
        TraceHresult("CoInitialize", com.get());
        return 0;
    }
    UniqueInterface<IUpdaterProductRegistry> registry;
    const HRESULT created = CreateUpdaterRegistry(registry.put());
    TraceHresult("updater object", created);
    if (FAILED(created)) return 0;
    return SUCCEEDED(work(registry.get())) ? 1 : 0;
}

// Always the fixed moniker, never one an earlier registration was answered with. A moniker string
// that cannot be made means nothing was removed: not reported as a success.
HRESULT RemoveRegistration(IUpdaterProductRegistry* registry) {
    UniqueBstr moniker(SysAllocString(kProductMoniker));
    if (!moniker.valid()) return E_OUTOFMEMORY;
    const HRESULT removed = registry->RemoveProduct(moniker.get());
    TraceHresult("RemoveProduct", removed);
    return removed;
}

}  // namespace

// A string that cannot be made means nothing was registered: reported as a failure.
extern "C" LONG WINAPI SetupFernwire() { return WithUpdater("SetupFernwire", RegisterProduct); }

extern "C" LONG WINAPI UnSetupFernwire() { return WithUpdater("UnSetupFernwire", RemoveRegistration); }
