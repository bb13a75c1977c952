/*
 * Builds, reads and describes the files that the help fix-up tests work on, and keeps a file open
 * from a second process. A TempFolder owns a directory from construction to destruction, and the
 * byte helpers open and close their own handle within one call, so no handle of theirs outlives
 * it. Failures come back as values (false, -1, "<unreadable>" or an empty list) instead of
 * exceptions. FileHeldElsewhere works through a named event shared with its child process, and its
 * destructor must signal that event before it waits for the child.
 */
#include "helpfix_files.h"

#include <stdio.h>

#include "test_support.h"

TempFolder::TempFolder(const char* stem) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    static int serial = 0;
    char name[64];
    snprintf(name, sizeof name, "%s-%lu-%d", stem, GetCurrentProcessId(), ++serial);
    // The process id keeps concurrent test runs apart and the serial keeps folders within one run
    // apart. GetTempPathA ends its result with a backslash, so the name is appended directly.
    path_ = std::string(temp) + name;
    // Process ids are reused, so a folder left by an earlier run may bear this name; it is cleared
    // first.
    RemoveFolderTree(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveFolderTree(path_); }

bool WriteBytes(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty content skips WriteFile, leaving written at 0, which equals the size, so an empty file
    // counts as success.
    BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string ReadBytes(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

long long FileLength(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The high half is widened before the shift: high 1 and low 5 give 4294967301.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string EndBytes(const std::string& path, ULONGLONG size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<unreadable>";
    // Six bytes are read at most, so the seventh stays zero and ends the string returned below.
    char bytes[7] = {};
    DWORD got = 0;
    ReadFile(file, bytes, 3, &got, nullptr);
    LARGE_INTEGER at;
    // The size is unsigned, so it must be at least 3; a size of 10 reads from offset 7.
    at.QuadPart = static_cast<LONGLONG>(size - 3);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    ReadFile(file, bytes + 3, 3, &got, nullptr);
    CloseHandle(file);
    return bytes;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = entry.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return names;
}

std::string WithFolder(std::string text, const std::string& folder) {
    // The search resumes behind the inserted folder, so a folder that itself contains "{F}" cannot
    // make the loop endless.
    for (size_t at = text.find("{F}"); at != std::string::npos; at = text.find("{F}", at + folder.size())) {
        text.replace(at, 3, folder);
    }
    return text;
}

std::string Printable(const std::string& bytes) {
    std::string out;
    // Unsigned, so that byte 0xE9 prints as \xE9 and is not sign-extended.
    for (unsigned char c : bytes) {
        char escaped[8];
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c >= 0x7F) {
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string FixturePath(const char* name) { return BinPath("helpfix-fixtures") + "\\" + name; }

bool ReadOnlyFilesAreWritable() {
    TempFolder folder("lmb-ro-probe");
    std::string path = folder.File("probe.txt");
    WriteBytes(path, "probe");
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Closed before the return destroys folder, because an open handle without sharing would block
    // the removal.
    CloseHandle(file);
    return true;
}

FileHeldElsewhere::FileHeldElsewhere(const std::string& path, const char* share, DWORD releaseMs) {
    static int serial = 0;
    char name[64];
    snprintf(name, sizeof name, "lmbtest-filehold-%lu-%d", GetCurrentProcessId(), ++serial);
    // Manual reset: once set, the event stays set, so a Release() before the child waits is not
    // lost.
    event_ = CreateEventA(nullptr, TRUE, FALSE, name);
    std::string line;
    if (child_.Start(Quote(BinPath("lmbtest_filehold.exe")) + " " + Quote(path) + " " + name + " " + share + " " +
                     std::to_string(releaseMs)) &&
        child_.ReadLine(&line)) {
        held_ = line == "held";
    }
}

FileHeldElsewhere::~FileHeldElsewhere() {
    if (event_ != nullptr) SetEvent(event_);
    if (child_.process() != nullptr) child_.Finish(nullptr, 10000);
    if (event_ != nullptr) CloseHandle(event_);
}
