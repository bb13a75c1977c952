// The DLL's face to its host: the export table, the calling convention, what it imports, and
// loading and unloading it over and over.
#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "export_catalog.h"
#include "pe_image.h"
#include "stack_probe.h"
#include "test_support.h"

namespace {

// Holds one load of the DLL for a scope, so that a failed ASSERT, which returns early, still frees
// it. A failed load leaves a null module, which each test checks before use. Copying is ruled out
// because two owners would release the same load twice.
class LoadedDll {
public:
    LoadedDll() : module_(LoadLibraryA(BinPath("_LMBINST.DLL").c_str())) {}
    ~LoadedDll() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

// Compares the DLL's export table with the catalog in both directions: each exported name must be
// in the catalog with the same ordinal and address, and each catalog entry must have been seen in
// the table.
TEST(ExportTable, NamesTheModuleAndExportsEachFunctionByNameAndOrdinal) {
    LoadedDll dll;
    ASSERT_NE(nullptr, dll.get()) << "LoadLibrary error " << GetLastError();
    EXPECT_EQ("_LMBINST.dll", ExportModuleName(dll.get()));

    std::vector<ExportEntry> exports = NamedExports(dll.get());
    std::set<std::string> seen;
    for (const ExportEntry& e : exports) {
        const ExportInfo* info = FindExport(e.name.c_str());
        // This has to be an ASSERT, since info is dereferenced in the lines that follow.
        ASSERT_NE(nullptr, info) << "extra or decorated export '" << e.name << "'";
        EXPECT_EQ(info->ordinal, e.ordinal) << e.name;
        FARPROC byName = GetProcAddress(dll.get(), e.name.c_str());
        // MAKEINTRESOURCEA passes the number in place of a name pointer, which makes
        // GetProcAddress look up by ordinal.
        FARPROC byOrdinal = GetProcAddress(dll.get(), MAKEINTRESOURCEA(info->ordinal));
        EXPECT_NE(nullptr, byName) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name << ": by name and by ordinal " << info->ordinal;
        EXPECT_EQ(e.address, byName) << e.name;
        seen.insert(e.name);
    }
    // The set drops repeats, so a name listed twice leaves it smaller than the vector.
    EXPECT_EQ(exports.size(), seen.size()) << "a name exported twice";
    // Every ordinal slot up to the highest one carries a named function: no nameless exports.
    EXPECT_EQ(exports.size(), ExportFunctionCount(dll.get()));
    // The loop above can't notice a catalog entry that the table lacks; this one does.
    for (const ExportInfo& e : kExports) {
        EXPECT_EQ(1u, seen.count(e.name)) << e.name << " (@" << e.ordinal << ") is not exported";
    }
}

// Harmless arguments for each export: nothing to wait for, nothing to find, no updater.
void SafeArguments(const ExportInfo& info, DWORD* args) {
    // Static because their addresses go out through args and are used after this function has
    // returned.
    static const char kNoSuchFolder[] = "C:\\lmbtest-no-such-folder";
    static const char kNoSuchClass[] = "lmbtest-no-such-class";
    for (int i = 0; i < info.argCount; ++i) {
        // The first text argument gets the class name and later ones "none"; anything that isn't
        // text gets 0. Text, text, number thus becomes class name, "none", 0. Casting a pointer to
        // DWORD keeps it whole only in a 32-bit process.
        args[i] = info.args[i] == ArgKind::Text ? (DWORD)(UINT_PTR)(i == 0 ? kNoSuchClass : "none") : 0;
    }
    // A lone text argument gets the missing folder instead of the class name the loop gave it.
    if (info.argCount == 1 && info.args[0] == ArgKind::Text) args[0] = (DWORD)(UINT_PTR)kNoSuchFolder;
}

// Calls each export with harmless arguments and measures how far the stack pointer has moved
// afterwards. A WINAPI function pops its own arguments, so the difference must be 0; a wrong
// convention or argument count would corrupt the host's stack.
TEST(ExportTable, EveryExportRemovesItsOwnArguments) {
    LoadedDll dll;
    ASSERT_NE(nullptr, dll.get());
    int probed = 0;
    for (const ExportInfo& info : kExports) {
        FARPROC function = GetProcAddress(dll.get(), info.name);
        if (function == nullptr) continue;  // reported by the table test above
        // Room for three arguments. SafeArguments writes argCount entries, so an export with more
        // needs a larger array here.
        DWORD args[3] = {};
        SafeArguments(info, args);
        EXPECT_EQ(0, CallAndMeasureStack(function, info.argCount, args))
            << info.name << " with " << info.argCount << " arguments left the stack pointer moved";
        ++probed;
    }
    // Without this the test would pass if no export could be found at all.
    EXPECT_GT(probed, 0);
}

TEST(ExportTable, StackProbeSeesArgumentsLeftBehind) {
    // The probe itself: a cdecl function leaves its arguments to the caller.
    struct Cdecl {
        static LONG __cdecl Two(DWORD a, DWORD b) { return (LONG)(a + b); }
    };
    DWORD args[2] = {1, 2};
    // Two DWORDs of 4 bytes each stay on the stack, so the probe must report 8. This shows that a
    // 0 in the test above means something.
    EXPECT_EQ(8, CallAndMeasureStack(reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Cdecl::Two)), 2, args));
}

// Takes the DLL names from the import table and checks where each loaded module really comes from.
// The compiler's runtime libraries are refused by name, wherever they lie.
TEST(Imports, OnlyWindowsSystemDlls) {
    LoadedDll dll;
    ASSERT_NE(nullptr, dll.get());
    // A 32-bit process on 64-bit Windows (WoW64) loads the system DLLs from SysWOW64, though
    // GetSystemDirectory names System32 for it too; Wine names them in System32 either way.
    char systemDir[MAX_PATH];
    char wow64Dir[MAX_PATH] = "";
    UINT n = GetSystemDirectoryA(systemDir, MAX_PATH);
    ASSERT_GT(n, 0u);
    BOOL wow64 = FALSE;
    UINT wow64Length = 0;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) wow64Length = GetSystemWow64DirectoryA(wow64Dir, MAX_PATH);
    const auto inFolder = [](const char* path, const char* folder, UINT length) {
        // The length test matters when there is no WoW64 folder: comparing zero characters would
        // succeed. The backslash test stops a folder that merely begins alike: with
        // "C:\Windows\System32", 19 characters long, path[19] must be a backslash, so
        // "C:\Windows\System32x\a.dll" is refused.
        return length > 0 && _strnicmp(path, folder, length) == 0 && path[length] == '\\';
    };
    std::vector<std::string> imports = ImportedDllNames(dll.get());
    EXPECT_FALSE(imports.empty());
    for (const std::string& name : imports) {
        std::string lower = name;
        CharLowerA(&lower[0]);
        EXPECT_EQ(std::string::npos, lower.find("libgcc")) << name;
        EXPECT_EQ(std::string::npos, lower.find("libstdc++")) << name;
        EXPECT_EQ(std::string::npos, lower.find("libwinpthread")) << name;
        // GetModuleHandleA adds no reference, so there is nothing to free. The imports are loaded
        // as long as dll is.
        HMODULE imported = GetModuleHandleA(name.c_str());
        ASSERT_NE(nullptr, imported) << name << " is imported but not loaded";
        char path[MAX_PATH];
        GetModuleFileNameA(imported, path, MAX_PATH);
        EXPECT_TRUE(inFolder(path, systemDir, n) || inFolder(path, wow64Dir, wow64Length))
            << name << " loads from " << path << ", not from " << systemDir << (wow64 ? " or " : "") << wow64Dir;
    }
}

// Every function the DLL imports, one a line, sorted: the C runtime (msvcrt) is not among them, and
// neither is anything that only code no export reaches would call. An import that comes or goes
// is a change to this list.
const char* const kExpectedImports[] = {
    "ADVAPI32.DLL!RegCloseKey",
    "ADVAPI32.DLL!RegDeleteKeyA",
    "ADVAPI32.DLL!RegEnumKeyA",
    "ADVAPI32.DLL!RegOpenKeyExA",
    "ADVAPI32.DLL!RegOpenKeyExW",
    "ADVAPI32.DLL!RegQueryValueExA",
    "KERNEL32.DLL!CloseHandle",
    "KERNEL32.DLL!CompareStringA",
    "KERNEL32.DLL!CreateFileA",
    "KERNEL32.DLL!CreateFileW",
    "KERNEL32.DLL!CreateMutexA",
    "KERNEL32.DLL!DeleteFileW",
    "KERNEL32.DLL!FindClose",
    "KERNEL32.DLL!FindFirstFileA",
    "KERNEL32.DLL!FindFirstFileW",
    "KERNEL32.DLL!FindNextFileA",
    "KERNEL32.DLL!FindNextFileW",
    "KERNEL32.DLL!FlushFileBuffers",
    "KERNEL32.DLL!FreeLibrary",
    "KERNEL32.DLL!GetCurrentProcessId",
    "KERNEL32.DLL!GetCurrentThread",
    "KERNEL32.DLL!GetEnvironmentVariableA",
    "KERNEL32.DLL!GetExitCodeProcess",
    "KERNEL32.DLL!GetFileAttributesW",
    "KERNEL32.DLL!GetFileSize",
    "KERNEL32.DLL!GetFileTime",
    "KERNEL32.DLL!GetFullPathNameA",
    "KERNEL32.DLL!GetLastError",
    "KERNEL32.DLL!GetModuleHandleA",
    "KERNEL32.DLL!GetProcAddress",
    "KERNEL32.DLL!GetProcessHeap",
    "KERNEL32.DLL!GetTickCount",
    "KERNEL32.DLL!GlobalAddAtomA",
    "KERNEL32.DLL!GlobalFindAtomA",
    "KERNEL32.DLL!HeapAlloc",
    "KERNEL32.DLL!HeapFree",
    "KERNEL32.DLL!HeapReAlloc",
    "KERNEL32.DLL!IsDBCSLeadByte",
    "KERNEL32.DLL!LoadLibraryA",
    "KERNEL32.DLL!MultiByteToWideChar",
    "KERNEL32.DLL!OpenProcess",
    "KERNEL32.DLL!OutputDebugStringA",
    "KERNEL32.DLL!ReadFile",
    "KERNEL32.DLL!SetEndOfFile",
    "KERNEL32.DLL!SetFilePointer",
    "KERNEL32.DLL!SetFileTime",
    "KERNEL32.DLL!SetLastError",
    "KERNEL32.DLL!SetThreadPriority",
    "KERNEL32.DLL!Sleep",
    "KERNEL32.DLL!WideCharToMultiByte",
    "KERNEL32.DLL!WriteFile",
    "KERNEL32.DLL!lstrcmpA",
    "KERNEL32.DLL!lstrcmpiA",
    "KERNEL32.DLL!lstrcpyA",
    "KERNEL32.DLL!lstrlenA",
    "OLE32.DLL!CoCreateInstance",
    "OLE32.DLL!CoInitialize",
    "OLE32.DLL!CoUninitialize",
    "OLE32.DLL!StringFromGUID2",
    "OLEAUT32.DLL!SysAllocString",
    "OLEAUT32.DLL!SysFreeString",
    "OLEAUT32.DLL!VariantClear",
    "USER32.DLL!CharNextA",
    "USER32.DLL!EnumWindows",
    "USER32.DLL!GetClassNameA",
    "USER32.DLL!GetSystemMetrics",
    "USER32.DLL!GetWindowTextA",
    "USER32.DLL!GetWindowThreadProcessId",
    "USER32.DLL!LoadStringA",
    "USER32.DLL!MsgWaitForMultipleObjects",
    "USER32.DLL!PeekMessageA",
    "USER32.DLL!wsprintfA",
    "USER32.DLL!wvsprintfA",
};

// Takes the difference of the two lists both ways, so that a failure names the functions that were
// added and those that went missing, rather than just saying that the lists differ.
TEST(Imports, ExactlyTheFunctionsItsExportsCall) {
    LoadedDll dll;
    ASSERT_NE(nullptr, dll.get());
    std::vector<std::string> imported = ImportedFunctions(dll.get());
    // set_difference needs both ranges in the same order. A function imported twice would also
    // show up as extra, since repeats are counted.
    std::sort(imported.begin(), imported.end());
    const std::vector<std::string> expected(std::begin(kExpectedImports), std::end(kExpectedImports));
    // The order is by character code, so lower-case names come after upper-case ones: lstrcmpA
    // follows WriteFile.
    ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end())) << "keep the expected list sorted";
    std::vector<std::string> extra, missing;
    std::set_difference(imported.begin(), imported.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), imported.begin(), imported.end(), std::back_inserter(missing));
    std::string extraText, missingText;
    for (const std::string& name : extra) extraText += " " + name;
    for (const std::string& name : missing) missingText += " " + name;
    EXPECT_TRUE(extra.empty()) << "imported beyond the list:" << extraText;
    EXPECT_TRUE(missing.empty()) << "listed but not imported:" << missingText;
}

// What ships must come out the same from every build of one commit, and a loader or signing tool
// that checks the header's checksum must find it right.
TEST(ShippedImage, HeaderHasNoLinkTimeAndItsChecksumIsRight) {
    for (const char* file : {"_LMBINST.DLL", "lmbhost.exe"}) {
        const std::string path = BinPath(file);
        // Loading as a data file maps the image without running its entry point or loading its
        // imports, so the program can be inspected the same way as the DLL.
        HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, image) << file << ": error " << GetLastError();
        // The low bits of a data-file module's handle mark it; the image starts below them.
        const BYTE* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR(3));
        // e_lfanew, in the DOS header at the very start, is the offset of the NT headers from the
        // base.
        const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        EXPECT_EQ(0u, nt->FileHeader.TimeDateStamp) << file;
        // Takes the handle as LoadLibraryExA returned it, marker bits included, not the masked
        // base.
        FreeLibrary(image);

        DWORD stored = 0xDEADBEEF, computed = 0xDEADBEEF;
        ASSERT_EQ(DWORD(CHECKSUM_SUCCESS), MapFileAndCheckSumA(path.c_str(), &stored, &computed)) << file;
        // A header without a checksum holds zero, so this tells a missing checksum apart from a
        // wrong one.
        EXPECT_NE(0u, stored) << file;
        EXPECT_EQ(computed, stored) << file;
    }
}

// Loads the DLL, asks IsInstalled once and frees it again, so the answer comes from newly
// initialised state if nothing else holds the DLL. Gives -1 when the export isn't found.
LONG IsInstalledInFreshLoad(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    auto isInstalled = reinterpret_cast<LONG(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "IsInstalled")));
    LONG result = isInstalled ? isInstalled() : -1;
    FreeLibrary(module);
    return result;
}

// Repeats load, call and unload 200 times and compares the process's open handles before and
// after. The call in each round makes the DLL do some work, so that more than bare loading is
// covered.
TEST(Loading, LoadsAndUnloadsManyTimesWithoutLeaking) {
    const std::string path = BinPath("_LMBINST.DLL");
    // One round first, so that the system DLLs it pulls in are loaded before counting.
    {
        // The inner scope unloads the DLL again before the handles are counted.
        LoadedDll warmUp;
        ASSERT_NE(nullptr, warmUp.get());
    }
    DWORD handlesBefore = CountOpenHandles();
    // The value itself isn't judged, since it may depend on the machine; what counts is that each
    // round gives the same one.
    const LONG marker = IsInstalledInFreshLoad(path);
    for (int round = 0; round < 200; ++round) {
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_NE(nullptr, module) << "round " << round << ", error " << GetLastError();
        auto isInstalled = reinterpret_cast<LONG(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, "IsInstalled")));
        ASSERT_NE(nullptr, isInstalled) << "round " << round;
        EXPECT_EQ(marker, isInstalled()) << "round " << round;
        ASSERT_TRUE(FreeLibrary(module)) << "round " << round;
        // A null handle proves that the last reference is gone. Otherwise the next LoadLibraryA
        // would just raise the count, and the rounds would no longer test loading.
        ASSERT_EQ(nullptr, GetModuleHandleA("_LMBINST.DLL")) << "round " << round << ": still loaded";
    }
    // One handle leaked per round would show here as 200 more than before.
    EXPECT_EQ(handlesBefore, CountOpenHandles()) << "open handles after 200 rounds";
}

}  // namespace
