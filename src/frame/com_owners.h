#pragma once
// The COM kinds of owner, as traits of UniqueOwner (unique_handle.h): the thread's apartment, an
// interface pointer, a COM string and a VARIANT. Each is released exactly once, on every path out
// of an export and in the reverse order of acquisition, and like every owner keeps the thread's
// last error when it releases.
//
//   ComInitialization com(CoInitialize(nullptr));   if (!com.valid()) return 0;
//   UniqueInterface<ICatInformation> manager;       CoCreateInstance(..., reinterpret_cast<void**>(manager.put()));
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include "frame/unique_handle.h"

// The calling thread's single-threaded apartment, held as the result of CoInitialize. A successful
// one (S_OK, or S_FALSE when the thread already was in one) owes exactly one CoUninitialize; a
// failed one (for example RPC_E_CHANGED_MODE on a multithreaded thread) owes none.
struct ComInitializationTraits {
    using Value = HRESULT;
    static Value Invalid() { return CO_E_NOTINITIALIZED; }
    static bool IsValid(Value result) { return SUCCEEDED(result); }
    static void Close(Value) { CoUninitialize(); }
};
using ComInitialization = UniqueOwner<ComInitializationTraits>;

// An interface pointer, released once. Every interface is released through IUnknown, so every
// kind is held as its IUnknown: the DLL then carries one closing routine for all of them (one per
// interface would cost about 40 bytes each). get() and put() give it as the interface it is.
struct InterfaceTraits {
    using Value = IUnknown*;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value pointer) { return pointer != nullptr; }
    static void Close(Value pointer) { pointer->Release(); }
};
template <typename Interface>
class UniqueInterface : public UniqueOwner<InterfaceTraits> {
public:
    Interface* get() const { return static_cast<Interface*>(UniqueOwner::get()); }
    // (An Interface* and its IUnknown* are one address: a COM interface derives from IUnknown singly.)
    Interface** put() { return reinterpret_cast<Interface**>(UniqueOwner::put()); }
};

// A COM string, freed once with SysFreeString unless handed on by release().
struct BstrTraits {
    using Value = BSTR;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value string) { return string != nullptr; }
    static void Close(Value string) { SysFreeString(string); }
};
using UniqueBstr = UniqueOwner<BstrTraits>;

// A VARIANT whose content, whatever its type, is released once by VariantClear: a string with
// SysFreeString, an object with Release, and so on. An empty one (VT_EMPTY) holds nothing.
struct VariantTraits {
    using Value = VARIANT;
    static Value Invalid() {
        VARIANT empty = {};  // VT_EMPTY, as VariantInit leaves it
        return empty;
    }
    static bool IsValid(const Value& value) { return value.vt != VT_EMPTY; }
    static void Close(Value& value) { VariantClear(&value); }
};
using UniqueVariant = UniqueOwner<VariantTraits>;
