#pragma once
// The journal file that the stand-ins and the tests write together, one line per event. Each line
// is appended by opening the file, writing the whole line at once and closing it again, so that
// the lines of every writer (stand-ins, tests, child processes) keep their true order and the file
// can be read at any time.
#include <string>
#include <vector>

// A new empty file in the temporary folder, its name starting with prefix (three characters).
std::string NewJournalFile(const char* prefix);
// Makes the file at path empty, creating it when it is missing.
void EmptyJournal(const std::string& path);

// Appends line and a line end to the file at path, which is made when missing. Nothing happens
// when it cannot be opened.
void AppendJournalLine(const std::string& path, const std::string& line);
// The same for the file that the environment variable names; nothing when it is unset.
void AppendToJournalNamedBy(const char* variable, const std::string& line);

// Every line of the file at path, in order, without line ends. Empty when the file is missing.
std::vector<std::string> ReadJournalLines(const std::string& path);
