// The help-contents fix-up: in every contents file (*.cnt) of a folder, each reference to one of
// the folder's help files (*.hlp) or contents files gets the folder path in front of the name, by
// one in-place search-and-replace pass per reference form.
#include <windows.h>

#include "frame/exports.h"
#include "helpfix/file_replace.h"
#include "helpfix/join_text.h"
#include "helpfix/name_list.h"

namespace {

// One pass: search "<delimiter><name>", replace with "<delimiter><folder>\<name>". A pass whose texts
// would not fit their buffers is left out; its result, like every pass's, does not matter.
void RunPass(const char* path, const char* delimiter, const char* folder, const char* name) {
    char search[MAX_PATH] = {};
    char replacement[MAX_PATH] = {};
    if (!JoinText(search, sizeof search, delimiter, name)) return;
    if (!JoinText(replacement, sizeof replacement, delimiter, folder, "\\", name)) return;
    FileSearchAndReplace(path, search, replacement);
}

}  // namespace

extern "C" LONG WINAPI FindandFixupCNTFiles(LPCSTR folder) {
    if (folder == nullptr) return 1;
    char pattern[MAX_PATH] = {};
    NameList contentsFiles;
    NameList helpFiles;
    // A folder text too long for its pattern lists nothing, so no file is touched.
    if (JoinText(pattern, sizeof pattern, folder, "\\*.cnt")) ListMatchingFiles(&contentsFiles, pattern);
    if (JoinText(pattern, sizeof pattern, folder, "\\*.hlp")) ListMatchingFiles(&helpFiles, pattern);

    for (int x = 0; x < contentsFiles.count(); ++x) {
        char path[MAX_PATH] = {};
        if (!JoinText(path, sizeof path, folder, "\\", contentsFiles.at(x))) continue;
        for (int h = 0; h < helpFiles.count(); ++h) {
            RunPass(path, " ", folder, helpFiles.at(h));
            RunPass(path, "=", folder, helpFiles.at(h));
            RunPass(path, "@", folder, helpFiles.at(h));
        }
        for (int y = 0; y < contentsFiles.count(); ++y) RunPass(path, " ", folder, contentsFiles.at(y));
    }
    return 1;
}
