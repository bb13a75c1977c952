// The help-contents fix-up: in every contents file (*.cnt) of a folder, each reference to one of
// the folder's help files (*.hlp) or contents files gets the folder path in front of the name, by
// one in-place search-and-replace pass per reference form.
#include <windows.h>

#include "frame/exports.h"
#include "frame/trace.h"
#include "helpfix/file_replace.h"
#include "helpfix/join_text.h"
#include "helpfix/name_list.h"

namespace {

// How long the passes over one contents file may wait, in all, for other processes that hold it.
// A virus scanner looks at the file after every pass and a help viewer may keep it open: short
// holds are waited out (each pass waits at most kPassWaitMs), while a file held for good costs one
// pass's wait, since a wait that runs out uses up the file's budget.
const DWORD kFileWaitMs = 10000;

// What the passes over one contents file did, for the trace, and what they may still wait.
struct PassTally {
    int made;
    int rewrote;
    int refused;
    DWORD lastRefusal;  // the system's error code of the last pass that could not rewrite it
    DWORD waitBudgetMs;
};

// One pass: search "<delimiter><name>", replace with "<delimiter><folder>\<name>". A pass whose texts
// would not fit their buffers is left out; its result, like every pass's, does not change the call's.
void RunPass(const char* path, const char* delimiter, const char* folder, const char* name, PassTally* tally) {
    char search[MAX_PATH] = {};
    char replacement[MAX_PATH] = {};
    if (!JoinText(search, sizeof search, delimiter, name) ||
        !JoinText(replacement, sizeof replacement, delimiter, folder, "\\", name)) {
        TraceError(name, ERROR_FILENAME_EXCED_RANGE);  // left out: too long
        return;
    }
    DWORD systemError = 0;
    const int result = FileSearchAndReplace(path, search, replacement, &systemError, &tally->waitBudgetMs);
    ++tally->made;
    if (systemError != 0) {
        ++tally->refused;
        tally->lastRefusal = systemError;
    } else if (result > 0) {
        ++tally->rewrote;
    }
}

}  // namespace

extern "C" LONG WINAPI FindandFixupCNTFiles(LPCSTR folder) {
    TraceBegin("FindandFixupCNTFiles");
    if (folder == nullptr) return 1;
    const DWORD start = GetTickCount();
    char pattern[MAX_PATH] = {};
    NameList contentsFiles;
    NameList helpFiles;
    // A folder text too long for its pattern lists nothing, so no file is touched.
    if (JoinText(pattern, sizeof pattern, folder, "\\*.cnt")) ListMatchingFiles(&contentsFiles, pattern);
    if (JoinText(pattern, sizeof pattern, folder, "\\*.hlp")) ListMatchingFiles(&helpFiles, pattern);
    // The counts come first: a folder text of hundreds of bytes is cut at the end of the line.
    Trace("%d .cnt, %d .hlp in \"%s\"", contentsFiles.count(), helpFiles.count(), folder);

    for (int x = 0; x < contentsFiles.count(); ++x) {
        char path[MAX_PATH] = {};
        if (!JoinText(path, sizeof path, folder, "\\", contentsFiles.at(x))) {
            TraceError(contentsFiles.at(x), ERROR_FILENAME_EXCED_RANGE);  // left out
            continue;
        }
        PassTally tally = {};
        tally.waitBudgetMs = kFileWaitMs;
        for (int h = 0; h < helpFiles.count(); ++h) {
            RunPass(path, " ", folder, helpFiles.at(h), &tally);
            RunPass(path, "=", folder, helpFiles.at(h), &tally);
            RunPass(path, "@", folder, helpFiles.at(h), &tally);
        }
        for (int y = 0; y < contentsFiles.count(); ++y) RunPass(path, " ", folder, contentsFiles.at(y), &tally);
        Trace("%s: %d passes, %d rewrote, %d refused, error %lu", contentsFiles.at(x), tally.made, tally.rewrote,
              tally.refused, tally.lastRefusal);
    }
    Trace("done in %lu ms", GetTickCount() - start);
    return 1;
}
