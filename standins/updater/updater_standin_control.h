#pragma once
// Test-side control of the updater stand-in (updater_standin.dll, see registry_standin.cpp for
// the answers it knows and the journal lines it writes). Any test program can link the library
// updater_standin_control and include this header.
//
//   UpdaterStandIn updater;                    // registers the class, starts an empty journal
//   updater.SetAnswers("property=fail moniker=other");
//   ... call SetupFernwire, in this process or in a child (the settings are environment variables,
//       so child processes started afterwards inherit them) ...
//   std::vector<std::string> calls = updater.Journal();   // {"create iid=registry", "AddProduct(...)", ...}
//                                              // destruction unregisters the class, removes the file
//
// The class is registered under HKLM\Software\Classes\CLSID (the only place Wine looks for COM
// classes), with ThreadingModel Both. Afterwards the class is as the test found it: gone, or the
// registration that was there before (the real updater's, or another run's stand-in) put back.
#include <memory>
#include <string>
#include <vector>

// ReadJournalLines gives every line of a journal, each with its prefix ("updater: ", or another
// stand-in's); AppendJournalLine lets a test interleave its own observations with them.
#include "journal_file.h"

// The updater's product-registration class, as a registry key name.
extern const char kUpdaterClassIdText[];  // "{5B2C9A31-4E77-11D2-8C3A-00A0C9F1D205}"
// The product's moniker, as it appears in the journal.
extern const char kUpdaterProductMoniker[];  // "{A7E31C62-0D19-11D3-B5E0-0060B0C4D871}"
// The moniker the stand-in gives back with moniker=other.
extern const char kUpdaterOtherMoniker[];  // "{6F1D2A40-93B5-4C1E-A7D2-5E8B0C3F4A19}"

// The stand-in's full path: updater_standin.dll next to the running program.
std::string UpdaterStandInPath();

// Registers the stand-in as the updater's class (InprocServer32 = dllPath). false on failure.
bool RegisterUpdaterStandIn(const std::string& dllPath);
// Removes the class registration again (both keys). Harmless when it is not registered.
void UnregisterUpdaterStandIn();

// The updater lines of a journal file, in order, each without its "updater: " prefix. Lines of
// other stand-ins sharing the file are skipped. Empty when the file is missing.
std::vector<std::string> ReadUpdaterJournal(const std::string& journalPath);

class KeyBackup;

// Registration, answers and journal for the length of a test.
class UpdaterStandIn {
public:
    // Registers the class and points LMB_UPDATER_JOURNAL at journalPath (default: a fresh file in
    // the temporary folder), which is emptied. registerClass false leaves the class unregistered
    // (the updater "not installed") while the journal still works.
    explicit UpdaterStandIn(bool registerClass = true, const std::string& journalPath = std::string());
    ~UpdaterStandIn();
    UpdaterStandIn(const UpdaterStandIn&) = delete;
    UpdaterStandIn& operator=(const UpdaterStandIn&) = delete;

    bool registered() const { return registered_; }
    const std::string& journalPath() const { return journalPath_; }

    // Sets LMB_UPDATER_ANSWERS ("" for the defaults: every call succeeds, moniker=same).
    void SetAnswers(const std::string& answers);
    std::vector<std::string> Journal() const { return ReadUpdaterJournal(journalPath_); }
    void ClearJournal();

private:
    std::unique_ptr<KeyBackup> classBefore_;
    bool registered_ = false;
    bool ownJournal_ = false;
    std::string journalPath_;
};
