#pragma once
// What this process sends to the debugger's output channel, as the tests read it: with no debugger
// attached, each OutputDebugStringA reaches a vectored exception handler as DBG_PRINTEXCEPTION_C.
#include <windows.h>

#include <string>
#include <vector>

// The text of a debuggee's OUTPUT_DEBUG_STRING_EVENT, read from its memory, without the terminator.
std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info);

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
