#pragma once
// Owners of what the code opens: one move-only template, one small traits struct per kind of
// handle. A traits struct names the handle's type, its "no handle" value, how to tell a real one
// and how to close it. An owner closes its handle exactly once, when it ends or by Close(), and
// closing keeps the thread's last error, which is often the result being reported. The COM
// kinds (the apartment, interfaces, strings, VARIANTs) are traits of the same template:
// com_owners.h.
//
//   UniqueHandle file(CreateFileA(...));        if (!file.valid()) return GetLastError();
//   UniqueRegKey key;                           RegOpenKeyExA(root, path, 0, KEY_READ, key.put());
#include <windows.h>

#include "frame/last_error.h"

template <typename Traits>
class UniqueOwner {
public:
    using Value = typename Traits::Value;

    UniqueOwner() : value_(Traits::Invalid()) {}
    explicit UniqueOwner(Value value) : value_(value) {}
    ~UniqueOwner() { Close(); }
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;
    UniqueOwner(UniqueOwner&& other) : value_(other.release()) {}
    UniqueOwner& operator=(UniqueOwner&& other) {
        if (this != &other) reset(other.release());
        return *this;
    }

    Value get() const { return value_; }
    bool valid() const { return Traits::IsValid(value_); }
    // Gives the handle up without closing it.
    Value release() {
        Value value = value_;
        value_ = Traits::Invalid();
        return value;
    }
    // Closes the handle held and takes value in its place.
    void reset(Value value) {
        Close();
        value_ = value;
    }
    // Closes the handle held and gives the slot to a call that opens one: RegOpenKeyExA(..., key.put()).
    Value* put() {
        Close();
        return &value_;
    }
    // The slot itself, for a call that reads what it holds and may replace it (an in-out VARIANT).
    Value* addressof() { return &value_; }
    // A value of one word (a handle, a pointer, a status) is taken out of the slot before it is
    // closed, so that nothing of the owner is needed once the close is made: the routine, one per
    // kind, is then shorter. A larger value (a VARIANT) is closed where it lies, since a copy of
    // it would cost more than it saves.
    __attribute__((noinline)) void Close() {
        if (!Traits::IsValid(value_)) return;
        if constexpr (sizeof(Value) <= sizeof(void*)) {
            const Value value = release();
            KeepLastError kept;
            Traits::Close(value);
        } else {
            KeepLastError kept;
            Traits::Close(value_);
            value_ = Traits::Invalid();
        }
    }

private:
    Value value_;
};

// A kernel object: a file, a file mapping, a process, a mutex. Null and INVALID_HANDLE_VALUE both
// mean "no handle", since the calls that make handles answer a failure with one or the other.
struct KernelHandleTraits {
    using Value = HANDLE;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(Value handle) { CloseHandle(handle); }
};
using UniqueHandle = UniqueOwner<KernelHandleTraits>;

// A directory listing of FindFirstFileA/W.
struct FindHandleTraits {
    using Value = HANDLE;
    static Value Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Value handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(Value handle) { FindClose(handle); }
};
using UniqueFind = UniqueOwner<FindHandleTraits>;

// A view of a file mapping.
struct MappedViewTraits {
    using Value = char*;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value view) { return view != nullptr; }
    static void Close(Value view) { UnmapViewOfFile(view); }
};
using UniqueView = UniqueOwner<MappedViewTraits>;

// A block of the process heap, typed as the bytes or records it holds.
template <typename T>
struct HeapBlockTraits {
    using Value = T*;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value block) { return block != nullptr; }
    static void Close(Value block) { HeapFree(GetProcessHeap(), 0, block); }
};
template <typename T>
using UniqueHeapBlock = UniqueOwner<HeapBlockTraits<T>>;

// A movable global memory block, held locked: the value is the locked address, and closing
// unlocks and frees the block behind it.
struct LockedGlobalTraits {
    using Value = char*;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value bytes) { return bytes != nullptr; }
    static void Close(Value bytes) {
        HGLOBAL block = GlobalHandle(bytes);
        GlobalUnlock(block);
        GlobalFree(block);
    }
};
using UniqueLockedGlobal = UniqueOwner<LockedGlobalTraits>;

// An open registry key. A predefined root (HKEY_LOCAL_MACHINE and the rest) is never closed: an
// owner handed one leaves it open, so that code may hold "the root or a key below it" in one owner.
struct RegistryKeyTraits {
    using Value = HKEY;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value key) { return key != nullptr; }
    static void Close(Value key) {
        ULONG_PTR bits = reinterpret_cast<ULONG_PTR>(key);
        if (bits >= 0x80000000u && bits <= 0x800000FFu) return;
        RegCloseKey(key);
    }
};
using UniqueRegKey = UniqueOwner<RegistryKeyTraits>;
