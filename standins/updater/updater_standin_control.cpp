#include "updater_standin_control.h"

#include <windows.h>

#include "registry_backup.h"
#include "test_registry.h"
#include "test_support.h"

const char kUpdaterClassIdText[] = "{5B2C9A31-4E77-11D2-8C3A-00A0C9F1D205}";
const char kUpdaterProductMoniker[] = "{A7E31C62-0D19-11D3-B5E0-0060B0C4D871}";
const char kUpdaterOtherMoniker[] = "{6F1D2A40-93B5-4C1E-A7D2-5E8B0C3F4A19}";

namespace {

std::string ClassKey() { return std::string("Software\\Classes\\CLSID\\") + kUpdaterClassIdText; }

}  // namespace

std::string UpdaterStandInPath() { return BinPath("updater_standin.dll"); }

bool RegisterUpdaterStandIn(const std::string& dllPath) {
    const std::string server = ClassKey() + "\\InprocServer32";
    // The null value name writes the key's default value, where COM looks for the DLL's path.
    // Sizes count the terminating zero, hence 5 for "Both". If the path can't be written,
    // ThreadingModel is not tried.
    return SetRegistryValue(HKEY_LOCAL_MACHINE, server, nullptr, REG_SZ, dllPath.c_str(),
                            static_cast<DWORD>(dllPath.size() + 1)) &&
           SetRegistryValue(HKEY_LOCAL_MACHINE, server, "ThreadingModel", REG_SZ, "Both", 5);
}

void UnregisterUpdaterStandIn() { DeleteTree(HKEY_LOCAL_MACHINE, ClassKey()); }

std::vector<std::string> ReadUpdaterJournal(const std::string& journalPath) {
    std::vector<std::string> lines;
    const std::string prefix = "updater: ";
    for (const std::string& line : ReadJournalLines(journalPath)) {
        // A line shorter than the prefix compares unequal, so substr never starts past the end.
        // "updater: AddProduct" gives "AddProduct".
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
    // A null value deletes the variable, so answers left by an earlier test don't carry over.
    SetEnvironmentVariableA("LMB_UPDATER_ANSWERS", nullptr);
    // Whatever registration the machine has is the test's to replace for its length, not to lose.
    classBefore_.reset(new KeyBackup(HKEY_LOCAL_MACHINE, ClassKey()));
    // Must come after the backup, which would otherwise find the key already gone.
    UnregisterUpdaterStandIn();
    if (registerClass) registered_ = RegisterUpdaterStandIn(UpdaterStandInPath());
}

UpdaterStandIn::~UpdaterStandIn() {
    classBefore_.reset();
    SetEnvironmentVariableA("LMB_UPDATER_ANSWERS", nullptr);
    SetEnvironmentVariableA("LMB_UPDATER_JOURNAL", nullptr);
    // A journal the caller named stays on disk for the caller to read.
    if (ownJournal_) DeleteFileA(journalPath_.c_str());
}

void UpdaterStandIn::SetAnswers(const std::string& answers) {
    SetEnvironmentVariableA("LMB_UPDATER_ANSWERS", answers.empty() ? nullptr : answers.c_str());
}

void UpdaterStandIn::ClearJournal() { EmptyJournal(journalPath_); }
