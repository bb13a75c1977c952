// lmbhost: loads _LMBINST.DLL the way a setup script does and calls its exports from the
// command line, one line of output per call.
//
//   lmbhost [--dll PATH] [--trace] [--hold-event NAME [--hold-limit SECONDS]] [--set-event NAME]
//           EXPORT [ARG...] [+ EXPORT [ARG...]]...
//   lmbhost list | --help | -h | /?
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "export_catalog.h"
#include "frame/unique_handle.h"

namespace {

// Exit statuses, one per kind of failure, so that scripts can tell them apart.
enum ExitStatus {
    kExitOk = 0,
    kExitUnknownExport = 2,
    kExitArgumentCount = 3,
    kExitBadNumber = 4,
    kExitDllNotLoaded = 5,
    kExitExportMissing = 6,
    kExitBadOption = 7,
    kExitHoldLimit = 8,
};

const char kNullToken[] = "--null";
const char kTextPrefix[] = "--text=";

const char* KindName(ArgKind kind) {
    switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::Unsigned: return "number";
    case ArgKind::Unused: return "number";
    }
    return "?";
}

// Appends as much of text as fits and drops the rest. strncat's count leaves out the terminator it
// adds, hence the - 1: with 160 bytes holding 150 characters, at most 9 more go in. The buffer
// must already hold a terminated text.
void AppendText(char* buffer, size_t cb, const char* text) {
    strncat(buffer, text, cb - strlen(buffer) - 1);
}

const char kUsageLines[] =
    "usage: lmbhost [--dll PATH] [--trace] [--hold-event NAME [--hold-limit SECONDS]] [--set-event NAME]\n"
    "               EXPORT [ARG...] [+ EXPORT [ARG...]]...\n"
    "       lmbhost list | --help\n";

void PrintUsage() {
    printf("%s\n"
           "Loads _LMBINST.DLL (from lmbhost's own folder unless --dll names another), calls each\n"
           "export in turn in this one process and prints each result on a line of its own.\n"
           "  text argument:   given as is; --null passes a null pointer; --text=VALUE passes VALUE\n"
           "                   literally (for a text that itself starts with --)\n"
           "  number argument: decimal (-1 allowed, taken as 32 bits) or hex with 0x\n"
           "  unused values:   give all three, or none for three zeros\n"
           "  --trace:         sets LMBINST_TRACE=1 for the DLL and prints what it sends to the\n"
           "                   debugger's output channel (its trace lines) to standard error\n"
           "  --hold-event NAME: after the calls, keep the process (and what it holds, such as the\n"
           "                   single-instance lock) alive until the named event is set\n"
           "  --hold-limit SECONDS: end the hold after SECONDS even when the event was not set\n"
           "                   (exit status 8); without it the hold lasts as long as it must\n"
           "  --set-event NAME: after the calls, set the named event (ends another lmbhost's hold)\n"
           "  list:            the export names, one a line\n\n"
           "Exports:\n",
           kUsageLines);
    for (const ExportInfo& e : kExports) {
        char signature[160];
        snprintf(signature, sizeof signature, "%s(", e.name);
        for (int i = 0; i < e.argCount; ++i) {
            AppendText(signature, sizeof signature, i ? ", " : "");
            AppendText(signature, sizeof signature, KindName(e.args[i]));
            AppendText(signature, sizeof signature, " ");
            AppendText(signature, sizeof signature, e.argNames[i]);
        }
        AppendText(signature, sizeof signature, ")");
        printf("  @%u %s\n        %s\n", e.ordinal, signature, e.summary);
    }
    printf("\nExit status: 0 all calls made; 2 usage error (no export named) or unknown export; 3 wrong\n"
           "number of arguments; 4 malformed number; 5 the DLL does not load; 6 the DLL lacks the export;\n"
           "7 bad option; 8 the hold limit passed before the event was set.\n");
}

// Accepts the whole text or nothing: one stray character, a blank included, fails it, and *value
// is written only on success. "0x1F" gives 31; "-1" gives 0xFFFFFFFF.
bool ParseNumber(const char* text, DWORD* value) {
    if (text == nullptr || *text == '\0') return false;
    bool negative = false;
    const char* p = text;
    int base = 10;
    // The prefix and the sign exclude each other: "-0x10" goes on in base 10 and fails at the x. A
    // bare "0x" or "-" has no digits left and fails just below.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '-') {
        negative = true;
        ++p;
    }
    if (*p == '\0') return false;
    unsigned long long v = 0;
    for (; *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else return false;
        v = v * base + digit;
        // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // the 64-bit product cannot wrap, however long the text.
        if (v > 0xFFFFFFFFull) return false;
    }
    // A negative number must fit a signed 32-bit value: -2147483648 passes as 0x80000000,
    // -2147483649 fails.
    if (negative && v > 0x80000000ull) return false;
    *value = negative ? (DWORD)(0u - (DWORD)v) : (DWORD)v;
    return true;
}

// One checked call, ready for CallExport. info points into kExports, and a text argument is the
// address of characters inside argv, so nothing here owns or frees anything.
struct Call {
    const ExportInfo* info;
    DWORD args[3];
};

// Parses one call starting at argv[*index]; leaves *index after its last argument.
int ParseCall(int argc, char** argv, int* index, Call* call) {
    const char* name = argv[*index];
    call->info = FindExport(name);
    if (call->info == nullptr) {
        fprintf(stderr, "lmbhost: unknown export '%s' (try: lmbhost list)\n", name);
        return kExitUnknownExport;
    }
    // Steps past the name, then runs on to the next "+" or the end. For "WaitForSetup A B 5 +
    // IsInstalled", first is at A, *index stops at the "+" and given is 3. A bare "+" can
    // therefore not be a text argument; --text=+ passes one.
    int first = ++*index;
    while (*index < argc && strcmp(argv[*index], "+") != 0) ++*index;
    int given = *index - first;
    const ExportInfo& e = *call->info;
    // The first kind is enough to look at, because no row of the table mixes Unused with another
    // kind. When none is given, the loop below does not run and the zeros main put into call->args
    // stand.
    bool unusedOnly = e.argCount > 0 && e.args[0] == ArgKind::Unused;
    if (given != e.argCount && !(unusedOnly && given == 0)) {
        fprintf(stderr, "lmbhost: %s takes %d argument%s, %d given\n", e.name, e.argCount,
                e.argCount == 1 ? "" : "s", given);
        return kExitArgumentCount;
    }
    for (int i = 0; i < given; ++i) {
        const char* arg = argv[first + i];
        if (e.args[i] == ArgKind::Text) {
            // The pointer goes into a 32-bit argument slot, which holds it whole only in a 32-bit
            // build. The prefix is cut off by moving the pointer, so --text=--null passes the text
            // "--null".
            if (strcmp(arg, kNullToken) == 0) call->args[i] = 0;
            else if (strncmp(arg, kTextPrefix, sizeof kTextPrefix - 1) == 0)
                call->args[i] = (DWORD)(UINT_PTR)(arg + sizeof kTextPrefix - 1);
            else call->args[i] = (DWORD)(UINT_PTR)arg;
        } else if (!ParseNumber(arg, &call->args[i])) {
            fprintf(stderr, "lmbhost: %s: argument %d (%s) is not a number: '%s'\n", e.name, i + 1,
                    e.argNames[i], arg);
            return kExitBadNumber;
        }
    }
    return kExitOk;
}

// With no debugger attached, each OutputDebugStringA reaches the process's vectored handlers as a
// DBG_PRINTEXCEPTION_C exception: parameter 0 is the text's length with its terminator, parameter
// 1 the text. The exception goes on to the system's own handling unchanged.
LONG CALLBACK PrintDebugString(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        // Drops the terminator from the count: "ready\n" arrives as 7 and gives 6. A count of 0
        // stays 0 instead of wrapping to a huge size.
        const size_t length = record->ExceptionInformation[0] > 0 ? record->ExceptionInformation[0] - 1 : 0;
        if (text != nullptr) {
            fwrite(text, 1, strnlen(text, length), stderr);
            if (length == 0 || text[length - 1] != '\n') fputc('\n', stderr);
            fflush(stderr);
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void DefaultDllPath(char* path, DWORD cch) {
    DWORD n = GetModuleFileNameA(nullptr, path, cch);
    // 0 means failure and a result of cch a path cut short; either way the bare file name is used,
    // and LoadLibraryA then looks for it in its usual search order.
    if (n == 0 || n >= cch) {
        lstrcpynA(path, "_LMBINST.DLL", (int)cch);
        return;
    }
    char* slash = strrchr(path, '\\');
    char* name = slash ? slash + 1 : path;
    // Overwrites the program's own file name in place. The room left starts after the last
    // backslash: with the name at offset 20 of 260 it is 240 bytes.
    lstrcpynA(name, "_LMBINST.DLL", (int)(cch - (name - path)));
}

bool IsHelp(const char* arg) {
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "/?") == 0;
}

}  // namespace

// Works in stages: options, then help or list, then the check of every call, and only then the
// load, the calls in order, --set-event and the hold. An export the DLL lacks ends the run at its
// turn: earlier calls have already taken effect, and neither --set-event nor the hold takes place.
int main(int argc, char** argv) {
    const char* dllPath = nullptr;
    const char* holdEvent = nullptr;
    const char* holdLimit = nullptr;
    const char* setEvent = nullptr;
    bool trace = false;
    int i = 1;
    // Options count only ahead of the first export name. Help words end the loop too, so that
    // --help is not refused as an unknown option.
    while (i < argc && strncmp(argv[i], "--", 2) == 0 && !IsHelp(argv[i])) {
        if (strcmp(argv[i], "--trace") == 0) {
            trace = true;
            ++i;
            continue;
        }
        const char** option = strcmp(argv[i], "--dll") == 0          ? &dllPath
                              : strcmp(argv[i], "--hold-event") == 0 ? &holdEvent
                              : strcmp(argv[i], "--hold-limit") == 0 ? &holdLimit
                              : strcmp(argv[i], "--set-event") == 0  ? &setEvent
                                                                     : nullptr;
        // An option at the very end has no value and is refused like an unknown one. A value is
        // taken as it stands, even if it starts with "--", and a repeated option keeps its last
        // value.
        if (option != nullptr && i + 1 < argc) {
            *option = argv[i + 1];
            i += 2;
        } else {
            fprintf(stderr, "lmbhost: bad option '%s' (try: lmbhost --help)\n", argv[i]);
            return kExitBadOption;
        }
    }
    if (i >= argc) {
        fprintf(stderr, "lmbhost: no export named (try: lmbhost --help)\n%s", kUsageLines);
        return kExitUnknownExport;
    }
    if (IsHelp(argv[i])) {
        PrintUsage();
        return kExitOk;
    }
    if (strcmp(argv[i], "list") == 0) {
        for (const ExportInfo& e : kExports) printf("%s\n", e.name);
        return kExitOk;
    }
    // A limit is milliseconds in a DWORD; INFINITE (all bits set) stays for "no limit".
    DWORD holdLimitSeconds = 0;
    // 0xFFFFFFFE / 1000 is 4294967, so the later product in milliseconds is at most 4294967000,
    // below INFINITE. "-1" parses as 4294967295 and is turned down by this upper bound.
    if (holdLimit != nullptr && (holdEvent == nullptr || !ParseNumber(holdLimit, &holdLimitSeconds) ||
                                 holdLimitSeconds == 0 || holdLimitSeconds > 0xFFFFFFFEu / 1000)) {
        fprintf(stderr, "lmbhost: bad option '--hold-limit %s' (seconds, 1 to 4294967, with --hold-event)\n",
                holdLimit);
        return kExitBadOption;
    }

    // Check every call before loading anything, so that a typo runs no export at all.
    Call calls[64];
    int callCount = 0;
    while (i < argc) {
        if (callCount == (int)(sizeof calls / sizeof calls[0])) {
            fprintf(stderr, "lmbhost: too many calls in one run\n");
            return kExitBadOption;
        }
        Call& call = calls[callCount++];
        memset(&call, 0, sizeof call);
        int status = ParseCall(argc, argv, &i, &call);
        if (status != kExitOk) return status;
        if (i < argc) ++i;  // the "+" between calls
    }

    char defaultPath[MAX_PATH];
    if (dllPath == nullptr) {
        DefaultDllPath(defaultPath, MAX_PATH);
        dllPath = defaultPath;
    }
    if (trace) {
        // The DLL reads the switch from this process's environment at each call.
        SetEnvironmentVariableA("LMBINST_TRACE", "1");
        // Put in place before the DLL loads, so that text it sends while loading is printed as
        // well. The 1 puts the handler ahead of those registered earlier.
        AddVectoredExceptionHandler(1, PrintDebugString);
    }
    HMODULE dll = LoadLibraryA(dllPath);
    if (dll == nullptr) {
        fprintf(stderr, "lmbhost: cannot load '%s' (error %lu)\n", dllPath, GetLastError());
        return kExitDllNotLoaded;
    }
    for (int c = 0; c < callCount; ++c) {
        const ExportInfo& e = *calls[c].info;
        FARPROC function = GetProcAddress(dll, e.name);
        if (function == nullptr) {
            fprintf(stderr, "lmbhost: '%s' does not export %s\n", dllPath, e.name);
            return kExitExportMissing;
        }
        LONG result = 0;
        if (!CallExport(function, e.argCount, calls[c].args, &result)) {
            fprintf(stderr, "lmbhost: cannot call %s with %d arguments\n", e.name, e.argCount);
            return kExitArgumentCount;
        }
        if (e.hasResult) printf("%ld\n", result);
        else printf("done\n");
        // Sent out before the next call or the hold, either of which may block for long, so a
        // script reading through a pipe has the result by then.
        fflush(stdout);
    }
    if (setEvent != nullptr) {
        // Opens the event if the name exists and creates it otherwise. Being manual-reset, it
        // stays set, but a named event goes away with its last handle, so the holding process must
        // have it open before this one ends.
        UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, setEvent));
        if (event.valid()) SetEvent(event.get());
    }
    if (holdEvent != nullptr) {
        // A setup may take as long as it takes: without a limit the hold ends only with the event.
        UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, holdEvent));
        if (!event.valid()) {
            fprintf(stderr, "lmbhost: cannot make the event '%s' (error %lu)\n", holdEvent, GetLastError());
            return kExitBadOption;
        }
        DWORD waited = WaitForSingleObject(event.get(), holdLimit != nullptr ? holdLimitSeconds * 1000 : INFINITE);
        event.Close();
        if (waited != WAIT_OBJECT_0) {
            fprintf(stderr, "lmbhost: the event '%s' was not set within %lu s; the hold ends\n", holdEvent,
                    holdLimitSeconds);
            return kExitHoldLimit;
        }
    }
    // The DLL stays loaded until the process ends, as it does in a setup program.
    return kExitOk;
}
