#include "updater/updater_registry.h"

const CLSID kUpdaterRegistryClassId = {0x5B2C9A31, 0x4E77, 0x11D2, {0x8C, 0x3A, 0x00, 0xA0, 0xC9, 0xF1, 0xD2, 0x05}};
const IID kUpdaterRegistryInterfaceId = {0x5B2C9A30, 0x4E77, 0x11D2, {0x8C, 0x3A, 0x00, 0xA0, 0xC9, 0xF1, 0xD2, 0x05}};

const WCHAR kProductMoniker[] = L"{A7E31C62-0D19-11D3-B5E0-0060B0C4D871}";
const WCHAR kDescriptiveNameProperty[] = L"DescriptiveName";

HRESULT CreateUpdaterRegistry(IUpdaterProductRegistry** registry) {
    // 7: in-process server, in-process handler or local server, whichever the updater installed.
    const DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
    HRESULT hr = CoCreateInstance(kUpdaterRegistryClassId, nullptr, context, kUpdaterRegistryInterfaceId,
                                  reinterpret_cast<void**>(registry));
    if (FAILED(hr)) *registry = nullptr;  // a failing server may still have written something
    return hr;
}
