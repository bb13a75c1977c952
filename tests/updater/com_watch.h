#pragma once
// Watches what the library and the updater stand-in do with COM strings and COM initialisation,
// by replacing their imports of oleaut32 and ole32 (see import_hook.h). Other modules of the
// process, the test itself included, are not affected.
//
// Strings: a ledger of every COM string either module allocates and frees. A string freed that
// is not live (freed twice, or never allocated by a watched module) is a problem and is not passed
// on to the system; a string still live at the end of a call is a problem. Each string freed is
// overwritten with '#' first, so that a string used after its release shows up in the journal.
//
// COM: the library's CoInitialize(Ex), CoCreateInstance and CoUninitialize calls are appended to
// the journal file, as "library: CoInitialize returned S_OK", "library: CoCreateInstance returned
// S_OK", "library: CoUninitialize", between the stand-in's own lines.
#include <windows.h>

#include <string>
#include <vector>

namespace comwatch {

enum Party { kLibrary = 0, kUpdater = 1 };

// Replaces module's imports once per module; party names it in problems.
void Watch(HMODULE module, Party party);

// Starts a fresh observation: empties the ledger and the counters; COM events go to journalPath.
void Reset(const std::string& journalPath);

// Makes the library's n-th allocation of a COM string (counted from the last Reset, from 1) fail,
// returning null without allocating; 0 lets every allocation through.
void FailLibraryAllocation(int n);

// The number of COM strings the library asked for since the last Reset (failed ones included).
int LibraryAllocations();

// What went wrong with COM strings since the last Reset: double or foreign frees, and (when
// endOfCall) every string still live. Empty when every string was freed exactly once.
std::vector<std::string> Problems(bool endOfCall = true);

// The functions the library imports from oleaut32 that the ledger does not watch and that are not
// known to neither allocate nor free (should be none).
std::vector<std::string> UnwatchedStringImports(HMODULE module);

// Names an HRESULT the way the journal does: S_OK, S_FALSE, RPC_E_CHANGED_MODE, ... or 0x....
std::string ResultName(HRESULT hr);

}  // namespace comwatch
