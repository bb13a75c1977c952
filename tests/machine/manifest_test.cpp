// Every program beside this one carries the application manifest (and the DLLs carry none): run
// in build/bin it covers every program the build makes, in windows-tests every program a Windows
// machine runs. LMB_CHECKED_FOLDER names one more folder to check (CTest gives it windows-tests);
// a folder it names that holds no programs fails the check.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

const char* const kSupportedOs[] = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
};

std::vector<std::string> FilesOf(const std::string& folder, const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return names;
}

// The text of the module's manifest resource 1, "<none>" without one, "<unreadable>" when the file
// does not load as data.
std::string ManifestOf(const std::string& path) {
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return "<unreadable>";
    std::string text = "<none>";
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    if (loaded != nullptr) {
        text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return text;
}

std::vector<std::string> CheckedFolders() {
    std::vector<std::string> folders = {BinPath("")};
    folders.back().pop_back();  // BinPath("") ends in a backslash
    char extra[MAX_PATH] = {};
    if (GetEnvironmentVariableA("LMB_CHECKED_FOLDER", extra, MAX_PATH) > 0) folders.push_back(extra);
    return folders;
}

TEST(Manifest, EveryProgramRunsAsInvokerOnWindows7To11) {
    for (const std::string& folder : CheckedFolders()) {
        const std::vector<std::string> programs = FilesOf(folder, "*.exe");
        EXPECT_GT(programs.size(), 10u) << folder << ": programs found";
        for (const std::string& name : programs) {
            const std::string manifest = ManifestOf(folder + "\\" + name);
            EXPECT_NE(std::string::npos, manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"))
                << folder << "\\" << name << ": manifest " << manifest;
            for (const char* os : kSupportedOs) {
                EXPECT_NE(std::string::npos, manifest.find(std::string("<supportedOS Id=\"") + os + "\"/>"))
                    << folder << "\\" << name << ": supportedOS " << os << " in " << manifest;
            }
        }
    }
}

// A DLL needs none, and the product's DLL has no bytes to spare for one.
TEST(Manifest, NoDllCarriesOne) {
    for (const std::string& folder : CheckedFolders()) {
        const std::vector<std::string> libraries = FilesOf(folder, "*.dll");
        EXPECT_FALSE(libraries.empty()) << folder;
        for (const std::string& name : libraries) {
            EXPECT_EQ("<none>", ManifestOf(folder + "\\" + name)) << folder << "\\" << name;
        }
    }
}

// The check reads the folder it was given: this program run again with LMB_CHECKED_FOLDER naming
// a folder that is not there must fail, naming it. A check that read another variable (a
// misspelt name) would check its own folder alone and pass.
TEST(Manifest, AFolderThatIsNotThereFailsTheCheck) {
    char self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    const std::string missing = BinPath("lmb-no-such-folder");
    char saved[MAX_PATH] = {};
    const bool hadFolder = GetEnvironmentVariableA("LMB_CHECKED_FOLDER", saved, MAX_PATH) > 0;
    SetEnvironmentVariableA("LMB_CHECKED_FOLDER", missing.c_str());
    // The run again is one case, whatever shard this run is.
    SetEnvironmentVariableA("GTEST_TOTAL_SHARDS", nullptr);
    SetEnvironmentVariableA("GTEST_SHARD_INDEX", nullptr);
    std::string output;
    const DWORD rc = RunProcess(Quote(self) + " --gtest_filter=Manifest.EveryProgramRunsAsInvokerOnWindows7To11", &output,
                                60000, true);
    SetEnvironmentVariableA("LMB_CHECKED_FOLDER", hadFolder ? saved : nullptr);
    EXPECT_EQ(1u, rc) << "LMB_CHECKED_FOLDER=" << missing << ":\n" << output;
    EXPECT_NE(std::string::npos, output.find(missing + ": programs found")) << output;
}

}  // namespace
