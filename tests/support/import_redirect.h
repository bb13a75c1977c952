#pragma once
// One owner per redirected import: for as long as it lives, a module's calls to one imported
// function go to a replacement, and afterwards they go where they went before.
#include <windows.h>

#include "import_patch.h"

class ImportRedirect {
public:
    ImportRedirect(HMODULE module, const char* importedDll, const char* functionName, const void* replacement)
        : module_(module), importedDll_(importedDll), functionName_(functionName) {
        changed_ = PatchImport(module, importedDll, functionName, replacement, &original_);
    }
    ~ImportRedirect() {
        if (changed_ > 0) PatchImport(module_, importedDll_, functionName_, original_, nullptr);
    }
    ImportRedirect(const ImportRedirect&) = delete;
    ImportRedirect& operator=(const ImportRedirect&) = delete;

    bool ok() const { return changed_ > 0; }
    // The real function, typed: OriginalAs<decltype(&RegOpenKeyExA)>().
    template <typename Function>
    Function OriginalAs() const {
        return reinterpret_cast<Function>(original_);
    }

private:
    HMODULE module_;
    const char* importedDll_;
    const char* functionName_;
    void* original_ = nullptr;
    int changed_ = 0;
};
