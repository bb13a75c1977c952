// A stand-in for the virus-definitions library VEXDEF32.DLL. It does no work of its own: it
// answers each call with the result the test chose and writes one journal line per call.
//
// Settings, read from the environment at each call (unset means the default):
//   LMB_VEXDEF_INIT_RESULT        VirusDefInit's result, decimal (default 1)
//   LMB_VEXDEF_HANDLE             handle VirusDefInit stores, hexadecimal (default 5EED0001)
//   LMB_VEXDEF_UNINSTALL_RESULT   VirusDefUninstall's result, decimal (default 1)
//   LMB_STANDIN_JOURNAL           file the journal lines are appended to (no journal when unset)
//
// Journal lines, each starting "vexdef32: ":
//   loaded <module path>           attached by a load
//   unloaded                       detached by a FreeLibrary (not at the end of the process)
//   VirusDefInit handle-in=<hex> result=<n> handle-out=<hex>
//   VirusDefUninstall handle=<hex> vexdefs-length=<bytes before the terminator> vexdefs=<text> result=<n>
//     (bytes outside printable ASCII, and backslashes, are written \xNN)
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "journal_file.h"

namespace {

DWORD Setting(const char* name, DWORD defaultValue, int base) {
    char text[32];
    DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    if (n == 0 || n >= sizeof text) return defaultValue;
    return strtoul(text, nullptr, base);
}

void Journal(const char* line) { AppendToJournalNamedBy("LMB_STANDIN_JOURNAL", std::string("vexdef32: ") + line); }

#ifndef LMB_VEXDEF_WITHOUT_UNINSTALL
// The definitions entry as the journal shows it: printable bytes as they are, others as \xNN.
void Escape(const char* text, char* out, size_t outSize) {
    size_t used = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (used + 5 >= outSize) break;
        if (*p >= 0x20 && *p < 0x7F && *p != '\\') {
            out[used++] = static_cast<char>(*p);
        } else {
            used += snprintf(out + used, outSize - used, "\\x%02X", *p);
        }
    }
    out[used] = 0;
}
#endif

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    char line[MAX_PATH + 64];
    if (reason == DLL_PROCESS_ATTACH) {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(instance, path, sizeof path);
        snprintf(line, sizeof line, "loaded %s", path);
        Journal(line);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Only a FreeLibrary that unloads it; the end of the process is not of interest.
        Journal("unloaded");
    }
    return TRUE;
}

extern "C" int WINAPI VirusDefInit(DWORD* definitionsHandle) {
    const int result = static_cast<int>(Setting("LMB_VEXDEF_INIT_RESULT", 1, 10));
    char line[128];
    const DWORD handleIn = definitionsHandle != nullptr ? *definitionsHandle : 0xFFFFFFFF;
    if (result != 0 && definitionsHandle != nullptr) {
        *definitionsHandle = Setting("LMB_VEXDEF_HANDLE", 0x5EED0001, 16);
    }
    snprintf(line, sizeof line, "VirusDefInit handle-in=%08lX result=%d handle-out=%08lX", handleIn, result,
             definitionsHandle != nullptr ? *definitionsHandle : 0xFFFFFFFF);
    Journal(line);
    return result;
}

#ifndef LMB_VEXDEF_WITHOUT_UNINSTALL
extern "C" int WINAPI VirusDefUninstall(DWORD definitionsHandle, char* vexDefs) {
    const int result = static_cast<int>(Setting("LMB_VEXDEF_UNINSTALL_RESULT", 1, 10));
    char escaped[4 * 300 + 8];
    char line[sizeof escaped + 96];
    Escape(vexDefs != nullptr ? vexDefs : "", escaped, sizeof escaped);
    snprintf(line, sizeof line, "VirusDefUninstall handle=%08lX vexdefs-length=%u vexdefs=%s result=%d",
             definitionsHandle, vexDefs != nullptr ? static_cast<unsigned>(strlen(vexDefs)) : 0u, escaped, result);
    Journal(line);
    return result;
}
#endif
