#include "standin_journal.h"

#include <windows.h>

namespace {
const char kVariable[] = "LMB_STANDIN_JOURNAL";
}

StandinJournal::StandinJournal() : path_(NewJournalFile("jrn")) { SetEnvironmentVariableA(kVariable, path_.c_str()); }

StandinJournal::~StandinJournal() {
    SetEnvironmentVariableA(kVariable, nullptr);
    DeleteFileA(path_.c_str());
}

void StandinJournal::Clear() { EmptyJournal(path_); }

std::vector<std::string> StandinJournal::Lines() const { return ReadJournalLines(path_); }

void AppendToJournal(const std::string& line) { AppendToJournalNamedBy(kVariable, line); }

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

int CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : lines) count += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

int FindLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
    }
    return -1;
}

std::string LineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    const int at = FindLineStartingWith(lines, prefix);
    return at >= 0 ? lines[at] : std::string();
}
