#pragma once
// ImportHook: for as long as it lives, one module's calls to one imported function go to a
// replacement, and afterwards they go where they went before. The hook is named by its
// replacement, so the replacement finds the real function without a global of its own:
//
//   LONG WINAPI WatchRegDeleteKeyA(HKEY root, LPCSTR path) {
//       deleted.push_back(path);
//       return ImportHook<WatchRegDeleteKeyA>::Original()(root, path);
//   }
//   ...
//   ImportHook<WatchRegDeleteKeyA> hook(&RegDeleteKeyA, "advapi32.dll", "RegDeleteKeyA");
//   ASSERT_TRUE(hook.ok()) << "the program does not import RegDeleteKeyA";
//
// The first argument is there for its type only: a replacement whose signature differs from the
// function it stands in for does not compile. One hook per replacement is live at a time.
#include <windows.h>

#include "import_patch.h"

template <auto Replacement>
class ImportHook {
public:
    using Function = decltype(Replacement);

    ImportHook(Function /*realForItsType*/, const char* importedDll, const char* functionName,
               HMODULE module = GetModuleHandleA(nullptr))
        : module_(module), importedDll_(importedDll), functionName_(functionName) {
        void* original = nullptr;
        changed_ = PatchImport(module, importedDll, functionName, reinterpret_cast<const void*>(Replacement),
                               &original);
        if (changed_ > 0) original_ = reinterpret_cast<Function>(original);
    }
    ~ImportHook() {
        if (changed_ > 0) PatchImport(module_, importedDll_, functionName_, reinterpret_cast<const void*>(original_),
                                      nullptr);
    }
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    bool ok() const { return changed_ > 0; }
    // The function the slot held before the hook: what the replacement calls to pass a call on.
    static Function Original() { return original_; }

private:
    static inline Function original_ = nullptr;
    HMODULE module_;
    const char* importedDll_;
    const char* functionName_;
    int changed_ = 0;
};
