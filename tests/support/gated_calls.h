#pragma once
// Several processes that call one export of the built DLL at the same moment: each is started under
// this process's debugger, loads the DLL and waits at a gate; once every one is waiting, the gate
// opens. What each one wrote on the debug channel after the gate is collected.
#include <windows.h>

#include <string>
#include <vector>

struct GatedCall {
    DWORD exitCode = 0xFFFFFFFF;       // the export's result, or the helper's failure (200 and up)
    std::vector<std::string> debugTexts;  // debug strings after its "ready", in order
};

// Runs one lmbtest_gated_call per entry of arguments ("EXPORT" or "EXPORT TEXT", already quoted),
// all released together, and waits for all of them to end.
std::vector<GatedCall> CallTogether(const std::vector<std::string>& arguments);
