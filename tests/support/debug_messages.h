#pragma once
// What this process sends to the debugger's output channel, as the tests read it: with no debugger
// attached, each OutputDebugStringA reaches a vectored exception handler as DBG_PRINTEXCEPTION_C.
#include <string>
#include <vector>

// Collects every message sent to the debugger's output channel by this process while it lives.
class DebugMessages {
public:
    DebugMessages();
    ~DebugMessages();
    DebugMessages(const DebugMessages&) = delete;
    DebugMessages& operator=(const DebugMessages&) = delete;
    std::vector<std::string> Take();

private:
    void* handler_;
};
