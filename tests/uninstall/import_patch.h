#pragma once
// Redirects one imported function of a module (its import address table entry) to a replacement
// for as long as the patch lives, so that a test sees every call the module's code makes to it.
#include <windows.h>

class ImportPatch {
public:
    // functionName is the imported name, e.g. "RegOpenKeyExA"; every import table entry of that
    // name in the module is redirected. ok() is false when the module does not import it.
    ImportPatch(HMODULE module, const char* functionName, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool ok() const { return count_ > 0; }
    // The function the entries pointed to before the patch.
    void* original() const { return original_; }

private:
    static const int kMaxSlots = 4;
    void** slots_[kMaxSlots] = {};
    int count_ = 0;
    void* original_ = nullptr;
};

// A typed wrapper: Original<F>() calls through to the real function.
template <typename Function>
Function OriginalOf(const ImportPatch& patch) {
    return reinterpret_cast<Function>(patch.original());
}
