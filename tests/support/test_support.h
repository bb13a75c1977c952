#pragma once
// Small pieces the tests share: where the built programs are, and child processes whose output
// and exit status a test reads.
#include <windows.h>

#include <string>

// The folder of the running test program, where the DLL, lmbhost and the stand-ins are built.
std::string BinDir();
std::string BinPath(const char* fileName);

// Quotes one argument for a Windows command line.
std::string Quote(const std::string& argument);

// A child process whose standard output the test reads through a pipe.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts commandLine (program and arguments, already quoted). false when it cannot start.
    // With mergeStderr, the child's standard error goes into the same pipe as its output.
    bool Start(const std::string& commandLine, DWORD creationFlags = 0, bool mergeStderr = false);
    // Reads one line of output (without its line end); false at the end of the output or after
    // timeoutMs.
    bool ReadLine(std::string* line, DWORD timeoutMs = 30000);
    // Reads the rest of the output, waits for the process to end and returns its exit code
    // (or 0xFFFFFFFF when it did not end within timeoutMs; it is then terminated).
    DWORD Finish(std::string* restOfOutput = nullptr, DWORD timeoutMs = 60000);

    HANDLE process() const { return process_; }
    DWORD id() const { return id_; }

private:
    bool ReadMore(DWORD timeoutMs);
    HANDLE process_ = nullptr;
    HANDLE output_ = nullptr;
    DWORD id_ = 0;
    std::string buffer_;
};

// Runs commandLine to its end: returns its exit code, and its output in *output when given.
DWORD RunProcess(const std::string& commandLine, std::string* output = nullptr, DWORD timeoutMs = 60000,
                 bool mergeStderr = false);

// lmbhost with the given arguments (already quoted where needed), as a command line.
std::string HostCommand(const std::string& arguments);

// A named manual-reset event that releases lmbhost's --hold-event when set or destroyed.
class HoldEvent {
public:
    explicit HoldEvent(const char* name);
    ~HoldEvent();
    HoldEvent(const HoldEvent&) = delete;
    HoldEvent& operator=(const HoldEvent&) = delete;
    void Release();
    const std::string& name() const { return name_; }

private:
    std::string name_;
    HANDLE event_;
};

// Removes the folder at path with everything in it, read-only files too; paths beyond the usual
// length limit are reached in their long form. Nothing happens when it does not exist.
void RemoveFolderTree(const std::string& path);

// The number of open handles in this process, registry keys included.
DWORD CountOpenHandles();
