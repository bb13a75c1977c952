/*
 * Starts one helper process per argument string as a debuggee and drives them all from a single
 * debug event loop. Each helper's "ready" message is counted, and the last one sets the event that
 * all of them wait for. From then on the loop files debug strings and exit codes under the index
 * of the argument that started the process. The maps keyed by process id tie each event to its
 * call.
 */
#include "gated_calls.h"

#include <map>

#include "debug_messages.h"
#include "test_support.h"

std::vector<GatedCall> CallTogether(const std::vector<std::string>& arguments) {
    std::vector<GatedCall> calls(arguments.size());
    const std::string gateName = "lmbtest-gate-" + std::to_string(GetCurrentProcessId());
    // Manual reset, so one SetEvent releases every waiting helper and the gate stays open for a
    // late one. It exists before the first helper starts, since the helpers open it by name.
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, gateName.c_str());
    std::map<DWORD, size_t> indexOf;     // process id -> call
    std::map<DWORD, HANDLE> processOf;
    std::map<DWORD, bool> ready;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string line = Quote(BinPath("lmbtest_gated_call.exe")) + " " + gateName + " " + arguments[i];
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                            &si, &pi)) {
            // The call keeps its exitCode of 0xFFFFFFFF and is not counted below: with three
            // arguments and one failed start, the second "ready" opens the gate.
            continue;
        }
        CloseHandle(pi.hThread);
        indexOf[pi.dwProcessId] = i;
        processOf[pi.dwProcessId] = pi.hProcess;
    }
    size_t running = indexOf.size();
    size_t waiting = 0;
    while (running > 0) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 60000)) {
            // No debug event for 60 seconds: the helpers are ended, and calls without an exit
            // event keep 0xFFFFFFFF.
            for (auto& entry : processOf) TerminateProcess(entry.second, 1);
            break;
        }
        DWORD status = DBG_CONTINUE;
        const DWORD id = event.dwProcessId;
        if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT && !event.u.DebugString.fUnicode) {
            const std::string text = ReadDebugString(processOf[id], event.u.DebugString);
            // Only the first "ready" counts as the signal; a later one is recorded like other
            // text, and text before it is dropped.
            if (!ready[id] && text == "ready") {
                ready[id] = true;
                if (++waiting == indexOf.size()) SetEvent(gate);
            } else if (ready[id]) {
                calls[indexOf[id]].debugTexts.push_back(text);
            }
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                   event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
            // The helper's own handlers must see its exceptions; only breakpoints, such as the one
            // the loader raises at startup under a debugger, are swallowed.
            status = DBG_EXCEPTION_NOT_HANDLED;
        } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            CloseHandle(event.u.LoadDll.hFile);
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            calls[indexOf[id]].exitCode = event.u.ExitProcess.dwExitCode;
            --running;
            // A helper that failed before its "ready" would hold the others at the gate for ever.
            if (!ready[id]) SetEvent(gate);
        }
        // The debuggee stays suspended until this call, so its memory can be read above without it
        // running on.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    for (auto& entry : processOf) CloseHandle(entry.second);
    CloseHandle(gate);
    return calls;
}
