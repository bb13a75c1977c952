#pragma once
// The updater's product-registration class and the one interface of it that this library uses.
// Declared here from the updater's published contract: the three operations follow the IUnknown
// ones in exactly this order, and each takes the interface pointer first (COM convention).
#include <windows.h>
#include <oaidl.h>

// The updater's product-registration class.
extern const CLSID kUpdaterRegistryClassId;  // {5B2C9A31-4E77-11D2-8C3A-00A0C9F1D205}
// IUpdaterProductRegistry.
extern const IID kUpdaterRegistryInterfaceId;  // {5B2C9A30-4E77-11D2-8C3A-00A0C9F1D205}

struct IUpdaterProductRegistry : public IUnknown {
    // Registers the product. reserved is always passed as null. moniker is in and out: it goes in
    // as a VT_BSTR holding the product's moniker, and on success comes back holding the moniker
    // under which the updater now knows the product (the same one or another).
    virtual HRESULT STDMETHODCALLTYPE AddProduct(BSTR productName, BSTR version, BSTR language,
                                                 void* reserved, VARIANT* moniker) = 0;
    // Removes the registration known under moniker.
    virtual HRESULT STDMETHODCALLTYPE RemoveProduct(BSTR moniker) = 0;
    // Stores one named property for the product known under moniker.
    virtual HRESULT STDMETHODCALLTYPE SetProductProperty(BSTR moniker, BSTR propertyName, BSTR value) = 0;
};

// The product's moniker with the updater. Both exports use this same constant: nothing is kept
// from one call to the next, so removal never depends on an earlier registration's answer.
extern const WCHAR kProductMoniker[];  // L"{A7E31C62-0D19-11D3-B5E0-0060B0C4D871}"

// The property that carries the product's descriptive name.
extern const WCHAR kDescriptiveNameProperty[];  // L"DescriptiveName"

// Creates the updater's registration object the way both exports do: no outer object, in-process
// server, in-process handler or local server. *registry is null unless the result succeeded.
HRESULT CreateUpdaterRegistry(IUpdaterProductRegistry** registry);
