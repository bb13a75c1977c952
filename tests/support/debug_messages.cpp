/*
 * Gathers debug strings from two sources. For this process, a vectored exception handler appends
 * each message to a shared vector under a lock, and Take empties that vector. For a debuggee,
 * ReadDebugString copies the text out of the other process's memory.
 */
#include "debug_messages.h"

#include <windows.h>

namespace {

// The one active collector; messages arrive on the thread that sends them, one at a time here.
std::vector<std::string>* collected = nullptr;
CRITICAL_SECTION* collectedLock = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 && collected != nullptr) {
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        EnterCriticalSection(collectedLock);
        // The reported length counts the terminator, so "ready" arrives as 6 and is stored as 5
        // characters; a length of 0 stays 0 instead of wrapping round.
        collected->push_back(std::string(text, static_cast<size_t>(record->ExceptionInformation[0] > 0
                                                                        ? record->ExceptionInformation[0] - 1
                                                                        : 0)));
        LeaveCriticalSection(collectedLock);
    }
    // The exception is only observed here, so the search goes on to the handlers that would have
    // dealt with it anyway.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

DebugMessages::DebugMessages() {
    collected = new std::vector<std::string>;
    collectedLock = new CRITICAL_SECTION;
    InitializeCriticalSection(collectedLock);
    handler_ = AddVectoredExceptionHandler(1, OnException);
}

DebugMessages::~DebugMessages() {
    // The handler goes first, because it uses the lock and the vector freed below.
    RemoveVectoredExceptionHandler(handler_);
    DeleteCriticalSection(collectedLock);
    delete collectedLock;
    delete collected;
    collected = nullptr;
    collectedLock = nullptr;
}

std::vector<std::string> DebugMessages::Take() {
    EnterCriticalSection(collectedLock);
    std::vector<std::string> taken;
    taken.swap(*collected);
    LeaveCriticalSection(collectedLock);
    return taken;
}

std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    std::string text(info.nDebugStringLength, '\0');
    SIZE_T got = 0;
    ReadProcessMemory(process, info.lpDebugStringData, &text[0], text.size(), &got);
    // Only the bytes really copied are kept, so a read that copies nothing gives an empty string.
    text.resize(got);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}
