// lmbtest_told98 PROGRAM [ARGS...]: runs PROGRAM (a program beside this one) told by Wine that it
// runs on Windows 98, through Wine's setting for that program's name alone
// (HKCU\Software\Wine\AppDefaults\PROGRAM, value Version "win98"), as a Windows 95/98/ME
// compatibility mode tells a program on Windows; everything else in the prefix stays NT. Sets
// LMB_TOLD_WIN98=1 for it, so that it can check that it was told. The setting is removed again
// afterwards. Its result is PROGRAM's exit code (125 when PROGRAM cannot be started).
#include <windows.h>

#include <stdio.h>

#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: lmbtest_told98 PROGRAM [ARGS...]\n");
        return 2;
    }
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string folder(self, length);
    folder.resize(folder.find_last_of('\\') + 1);
    const std::string key = std::string("Software\\Wine\\AppDefaults\\") + argv[1];
    HKEY setting = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &setting, nullptr) !=
        ERROR_SUCCESS) {
        fprintf(stderr, "lmbtest_told98: cannot make %s\n", key.c_str());
        return 125;
    }
    RegSetValueExA(setting, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win98"), 6);
    RegCloseKey(setting);
    std::string line = "\"" + folder + argv[1] + "\"";
    for (int i = 2; i < argc; ++i) line += std::string(" \"") + argv[i] + "\"";
    SetEnvironmentVariableA("LMB_TOLD_WIN98", "1");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    DWORD exitCode = 125;
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        fprintf(stderr, "lmbtest_told98: cannot start %s: error %lu\n", line.c_str(), GetLastError());
    }
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    return static_cast<int>(exitCode);
}
