/*
 * Starts child programs, captures what they print, and supplies the path, event, folder and handle
 * helpers around that. A child's output travels from an anonymous pipe through ReadMore, which
 * appends it to buffer_; ReadLine and Finish take it from there, so text left over by one call is
 * still there for the next. Both use the handles that Start stores, so Start must have succeeded
 * first. RunProcess wraps the whole sequence for callers that need just the exit code and the
 * output.
 */
#include "test_support.h"

std::string BinDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    size_t slash = dir.find_last_of('\\');
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

std::string BinPath(const char* fileName) { return BinDir() + "\\" + fileName; }

std::string Quote(const std::string& argument) {
    // An empty argument has to be quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // The run is doubled and one more backslash escapes the quote itself: one backslash before
        // a quote becomes three.
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

ChildProcess::~ChildProcess() {
    if (process_ != nullptr) {
        // The zero timeout merely asks whether the child has ended; one still running is killed,
        // not waited for.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    if (output_ != nullptr) CloseHandle(output_);
}

bool ChildProcess::Start(const std::string& commandLine, DWORD creationFlags, bool mergeStderr) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    // Both ends were created inheritable, but the child needs just the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = mergeStderr ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string mutableLine = commandLine;
    BOOL ok = CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, creationFlags, nullptr,
                             nullptr, &si, &pi);
    // While this process held a write end, the pipe would never count as closed and ReadMore could
    // not see the end of the output.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    id_ = pi.dwProcessId;
    output_ = readEnd;
    return true;
}

// Pipes cannot be waited on, so the read is polled: PeekNamedPipe, then a short sleep.
bool ChildProcess::ReadMore(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) return false;  // closed
        if (available > 0) {
            char chunk[512];
            DWORD got = 0;
            // Asking for no more than is available keeps ReadFile from blocking past the timeout;
            // with 2000 bytes waiting, 512 are taken now and the rest by later calls.
            if (!ReadFile(output_, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) ||
                got == 0)
                return false;
            // Text-mode output ends lines with CR LF; tests compare against plain LF.
            for (DWORD i = 0; i < got; ++i) {
                // A CR in the last place of a chunk is kept, since the byte after it is not known
                // yet; ReadLine strips it if it ends a line.
                if (!(chunk[i] == '\r' && i + 1 < got && chunk[i + 1] == '\n')) buffer_ += chunk[i];
            }
            return true;
        }
        // Unsigned subtraction gives the right span even when the tick count wraps round to zero.
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(5);
    }
}

bool ChildProcess::ReadLine(std::string* line, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            *line = buffer_.substr(0, end);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            buffer_.erase(0, end + 1);
            return true;
        }
        DWORD spent = GetTickCount() - start;
        // The timeout covers the whole line, not each read: after 200 of 30000 ms, ReadMore gets
        // 29800. A last line without a line feed yields false and stays in buffer_ for Finish.
        if (spent >= timeoutMs || !ReadMore(timeoutMs - spent)) return false;
    }
}

DWORD ChildProcess::Finish(std::string* restOfOutput, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    // The pipe is drained before the wait, because a child blocked on a full pipe would never
    // exit.
    while (ReadMore(timeoutMs)) {
        if (GetTickCount() - start >= timeoutMs) break;
    }
    if (restOfOutput != nullptr) *restOfOutput = buffer_;
    buffer_.clear();
    DWORD spent = GetTickCount() - start;
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process_, spent < timeoutMs ? timeoutMs - spent : 0) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process_, &code);
    } else {
        TerminateProcess(process_, 1);
    }
    return code;
}

DWORD RunProcess(const std::string& commandLine, std::string* output, DWORD timeoutMs, bool mergeStderr) {
    ChildProcess child;
    if (!child.Start(commandLine, 0, mergeStderr)) return 0xFFFFFFFF;
    return child.Finish(output, timeoutMs);
}

std::string HostCommand(const std::string& arguments) {
    return Quote(BinPath("lmbhost.exe")) + " " + arguments;
}

// Manual-reset and initially unset: once set it stays set, so the destructor may call Release
// again after an explicit one.
HoldEvent::HoldEvent(const char* name) : name_(name), event_(CreateEventA(nullptr, TRUE, FALSE, name)) {}

HoldEvent::~HoldEvent() {
    Release();
    if (event_ != nullptr) CloseHandle(event_);
}

void HoldEvent::Release() {
    if (event_ != nullptr) SetEvent(event_);
}

namespace {

// The wide forms: only they reach a path beyond the usual length limit through its long form.
void RemoveFolderTreeW(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring below = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolderTreeW(below);
            } else {
                // DeleteFileW refuses a read-only file.
                SetFileAttributesW(below.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(below.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
}

}  // namespace

void RemoveFolderTree(const std::string& path) {
    // The prefix switches off path normalisation, so path must be absolute and use backslashes:
    // C:\t becomes \\?\C:\t.
    const std::string longPath = path.compare(0, 4, "\\\\?\\") == 0 ? path : "\\\\?\\" + path;
    std::wstring wide(MultiByteToWideChar(CP_ACP, 0, longPath.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, longPath.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    // The converted length counts the terminating NUL; left in, it would cut off whatever
    // RemoveFolderTreeW appends to the path.
    wide.resize(wide.size() - 1);
    RemoveFolderTreeW(wide);
}

// GetProcessHandleCount answers 0 under Wine, so the handle table is probed instead: every value
// that GetHandleInformation accepts is an open handle. Only the low values are probed, so that it
// is cheap enough to ask around every call: a test process holds a few hundred handles at most, and
// new handles take the lowest free values, so a leaked one always shows among them.
DWORD CountOpenHandles() {
    DWORD count = 0;
    // Handle values are multiples of four, which leaves 2047 to probe.
    for (UINT_PTR value = 4; value < 0x2000; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}
