#include "updater_standin_control.h"

#include <windows.h>

const char kUpdaterClassIdText[] = "{5B2C9A31-4E77-11D2-8C3A-00A0C9F1D205}";
const char kUpdaterProductMoniker[] = "{A7E31C62-0D19-11D3-B5E0-0060B0C4D871}";
const char kUpdaterOtherMoniker[] = "{6F1D2A40-93B5-4C1E-A7D2-5E8B0C3F4A19}";

namespace {

std::string ClassKey() { return std::string("Software\\Classes\\CLSID\\") + kUpdaterClassIdText; }

bool SetText(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

std::string UpdaterStandInPath() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    size_t slash = dir.find_last_of('\\');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "\\updater_standin.dll";
}

bool RegisterUpdaterStandIn(const std::string& dllPath) {
    HKEY server = nullptr;
    std::string key = ClassKey() + "\\InprocServer32";
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &server, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = SetText(server, nullptr, dllPath) && SetText(server, "ThreadingModel", "Both");
    RegCloseKey(server);
    return ok;
}

void UnregisterUpdaterStandIn() {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (ClassKey() + "\\InprocServer32").c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, ClassKey().c_str());
}

std::vector<std::string> ReadUpdaterJournal(const std::string& journalPath) {
    std::vector<std::string> lines;
    const std::string prefix = "updater: ";
    for (const std::string& line : ReadJournalLines(journalPath)) {
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

UpdaterStandIn::UpdaterStandIn(bool registerClass, const std::string& journalPath) {
    if (journalPath.empty()) {
        journalPath_ = NewJournalFile("upd");
        ownJournal_ = true;
    } else {
        journalPath_ = journalPath;
    }
    ClearJournal();
    SetEnvironmentVariableA("LMB_UPDATER_JOURNAL", journalPath_.c_str());
    SetEnvironmentVariableA("LMB_UPDATER_ANSWERS", nullptr);
    if (registerClass) registered_ = RegisterUpdaterStandIn(UpdaterStandInPath());
}

UpdaterStandIn::~UpdaterStandIn() {
    if (registered_) UnregisterUpdaterStandIn();
    SetEnvironmentVariableA("LMB_UPDATER_ANSWERS", nullptr);
    SetEnvironmentVariableA("LMB_UPDATER_JOURNAL", nullptr);
    if (ownJournal_) DeleteFileA(journalPath_.c_str());
}

void UpdaterStandIn::SetAnswers(const std::string& answers) {
    SetEnvironmentVariableA("LMB_UPDATER_ANSWERS", answers.empty() ? nullptr : answers.c_str());
}

void UpdaterStandIn::ClearJournal() { EmptyJournal(journalPath_); }
