#pragma once
// One move-only owner per kind of COM resource the COM exports hold, so that every path out of
// an export releases each exactly once and in the reverse order of acquisition. None of them
// disturbs the thread's last-error code when it releases.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include "frame/last_error.h"

// Places the calling thread in a single-threaded apartment for the owner's lifetime. A successful
// CoInitialize (S_OK, or S_FALSE when the thread already was in one) owes exactly one
// CoUninitialize; a failed one (for example RPC_E_CHANGED_MODE on a multithreaded thread) owes none.
class ComInitialization {
public:
    // Not inlined: each COM export holds one, and one copy of each is enough.
    __attribute__((noinline)) ComInitialization() : result_(CoInitialize(nullptr)) {}
    __attribute__((noinline)) ~ComInitialization() {
        if (SUCCEEDED(result_)) {
            DWORD lastError = LastError();
            CoUninitialize();
            SetLastErrorTo(lastError);
        }
    }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;

    bool succeeded() const { return SUCCEEDED(result_); }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// An interface pointer released once when the owner ends.
template <typename Interface>
class UniqueInterface {
public:
    UniqueInterface() = default;
    ~UniqueInterface() { reset(); }
    UniqueInterface(const UniqueInterface&) = delete;
    UniqueInterface& operator=(const UniqueInterface&) = delete;

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    // For a creation call's out-argument: releases what is held, then hands out the slot.
    Interface** put() {
        reset();
        return &pointer_;
    }
    void reset() {
        if (pointer_ != nullptr) {
            DWORD lastError = LastError();
            pointer_->Release();
            SetLastErrorTo(lastError);
            pointer_ = nullptr;
        }
    }

private:
    Interface* pointer_ = nullptr;
};

// A COM string freed once with SysFreeString when the owner ends, unless handed on by release().
class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR value) : value_(value) {}
    ~UniqueBstr() { reset(); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    UniqueBstr(UniqueBstr&& other) : value_(other.release()) {}
    UniqueBstr& operator=(UniqueBstr&& other) {
        if (this != &other) {
            reset();
            value_ = other.release();
        }
        return *this;
    }

    BSTR get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    // Gives up ownership: the caller (or the VARIANT it stores the string in) now frees it.
    BSTR release() {
        BSTR value = value_;
        value_ = nullptr;
        return value;
    }
    void reset(BSTR value = nullptr) {
        if (value_ != nullptr) {
            DWORD lastError = LastError();
            SysFreeString(value_);
            SetLastErrorTo(lastError);
        }
        value_ = value;
    }

private:
    BSTR value_ = nullptr;
};

// A VARIANT whose content, whatever its type, is released once by VariantClear when the owner ends:
// a string with SysFreeString, an object with Release, and so on.
class UniqueVariant {
public:
    UniqueVariant() { VariantInit(&value_); }
    ~UniqueVariant() {
        DWORD lastError = LastError();
        VariantClear(&value_);
        SetLastErrorTo(lastError);
    }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;

    VARIANT* get() { return &value_; }
    const VARIANT& value() const { return value_; }

    // Hands a string to the VARIANT as its whole content (VT_BSTR, reserved words and the rest of
    // the value field zero). From here on the VARIANT owns the string.
    void TakeString(UniqueBstr string) {
        VariantClear(&value_);
        ZeroMemory(&value_, sizeof value_);
        value_.vt = VT_BSTR;
        value_.bstrVal = string.release();
    }

private:
    VARIANT value_;
};
