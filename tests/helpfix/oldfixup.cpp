// lmbtest_oldfixup FOLDER: the help fix-up as it was done before each contents file was read once
// and replaced in one step: one in-place FileSearchAndReplace per pass, each pass waiting at most
// its share of a 10 s budget per file for a holder. The interruption tests run it to show what a
// kill or a scanner did to the files then.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "reference/file_replace.h"

namespace {

std::vector<std::string> List(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.push_back(entry.cFileName);
    while (FindNextFileA(search, &entry));
    FindClose(search);
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: lmbtest_oldfixup FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::string> contents = List(folder + "\\*.cnt");
    const std::vector<std::string> help = List(folder + "\\*.hlp");
    int refused = 0;
    for (const std::string& x : contents) {
        const std::string path = folder + "\\" + x;
        DWORD budget = 10000;
        auto pass = [&](const std::string& search, const std::string& replacement) {
            DWORD error = 0;
            FileSearchAndReplace(path.c_str(), search.c_str(), replacement.c_str(), &error, &budget);
            refused += error != 0 ? 1 : 0;
        };
        for (const std::string& h : help) {
            for (const char* delimiter : {" ", "=", "@"}) pass(delimiter + h, delimiter + folder + "\\" + h);
        }
        for (const std::string& y : contents) pass(" " + y, " " + folder + "\\" + y);
    }
    printf("refused %d\n", refused);
    return 0;
}
