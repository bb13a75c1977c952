#pragma once
// The journal the stand-ins write (one line per call they receive) and that the tests' own call
// traces write into as well, so that one file shows every call in its true order.
#include <string>
#include <vector>

#include "journal_file.h"

// Owns a fresh journal file for its lifetime and points LMB_STANDIN_JOURNAL at it.
class StandinJournal {
public:
    StandinJournal();
    ~StandinJournal();
    StandinJournal(const StandinJournal&) = delete;
    StandinJournal& operator=(const StandinJournal&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::string> Lines() const;
    void Clear();

private:
    std::string path_;
};

// Appends one line to the current journal (nothing when there is none), as the stand-ins do.
void AppendToJournal(const std::string& line);

// The journal's lines as one text, one line each, for failure messages.
std::string JoinLines(const std::vector<std::string>& lines);

// How many lines start with prefix.
int CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
// The first line that starts with prefix, or an empty text.
std::string LineStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
// Position of the first line that starts with prefix, or -1.
int FindLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
