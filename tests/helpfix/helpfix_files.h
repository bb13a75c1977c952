#pragma once
// Files, folders and debugger messages for the help fix-up tests.
#include <windows.h>

#include <string>
#include <vector>

#include "debug_messages.h"
#include "test_support.h"

// A folder of its own under the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const char* stem);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

bool WriteBytes(const std::string& path, const std::string& bytes);
// The file's whole content; "<unreadable>" when it cannot be opened.
std::string ReadBytes(const std::string& path);
// The file's length on disk as the directory reports it (no open), or -1.
long long FileLength(const std::string& path);
// The first and the last three bytes of a file of that size; "<unreadable>" when it cannot be opened.
std::string EndBytes(const std::string& path, ULONGLONG size);
// The names in the folder but "." and "..", in the order the system lists them.
std::vector<std::string> NamesIn(const std::string& folder);
// Every occurrence of "{F}" in text replaced by folder.
std::string WithFolder(std::string text, const std::string& folder);
// Bytes made printable for failure messages: \r, \n, \t, \0 and bytes >= 0x7F escaped.
std::string Printable(const std::string& bytes);

// Where the test fixtures are copied at build time.
std::string FixturePath(const char* name);

// True when this process may open a read-only file for writing (root with its file capabilities,
// under Wine): read-only cases cannot be shown then.
bool ReadOnlyFilesAreWritable();

// Another process that holds a file open, with no sharing or with FILE_SHARE_READ ("none", "read"),
// until it is destroyed; with releaseMs, until releaseMs after Release().
class FileHeldElsewhere {
public:
    explicit FileHeldElsewhere(const std::string& path, const char* share = "none", DWORD releaseMs = 0);
    ~FileHeldElsewhere();
    FileHeldElsewhere(const FileHeldElsewhere&) = delete;
    FileHeldElsewhere& operator=(const FileHeldElsewhere&) = delete;
    // True once the other process reported that it holds the file.
    bool held() const { return held_; }
    // Starts the other process's countdown of releaseMs (at once without it).
    void Release() { SetEvent(event_); }

private:
    HANDLE event_ = nullptr;
    ChildProcess child_;
    bool held_ = false;
};
