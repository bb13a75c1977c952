/*
 * Keeps no handle open between calls, so several processes can share one journal by its path
 * alone. The form taking a variable only resolves the path and passes it to AppendJournalLine,
 * whose line ends ReadJournalLines later splits on.
 */
#include "journal_file.h"

#include <windows.h>

namespace {

// Every writer and reader shares the file fully, so that none of them ever waits for another.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::string NewJournalFile(const char* prefix) {
    char folder[MAX_PATH];
    char file[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    // The 0 makes Windows pick an unused name and create the file; another number would only build
    // a name.
    GetTempFileNameA(folder, prefix, 0, file);
    return file;
}

void EmptyJournal(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void AppendJournalLine(const std::string& path, const std::string& line) {
    // Append access without general write access puts each write at the current end, so
    // simultaneous writers cannot overwrite each other.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string whole = line + "\n";
    DWORD written = 0;
    WriteFile(file, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
    CloseHandle(file);
}

void AppendToJournalNamedBy(const char* variable, const std::string& line) {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(variable, path, sizeof path);
    // A path too long for the buffer is dropped like an unset one.
    if (n == 0 || n >= sizeof path) return;
    AppendJournalLine(path, line);
}

std::vector<std::string> ReadJournalLines(const std::string& path) {
    std::vector<std::string> lines;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // An unfinished last line still counts: "a\n\nb" gives "a", "" and "b", while "a\n" gives
        // just "a".
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}
