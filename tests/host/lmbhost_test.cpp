// lmbhost, the command-line host: its listing, its calls, and one line and a status of its own
// for every kind of mistake.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "export_catalog.h"
#include "test_support.h"

namespace {

struct Outcome {
    DWORD status;
    std::string output;  // standard output and standard error together
};

Outcome Host(const std::string& arguments) {
    Outcome o;
    o.status = RunProcess(HostCommand(arguments), &o.output, 60000, true);
    return o;
}

TEST(Lmbhost, HelpListsEveryExportWithItsArguments) {
    for (const char* arguments : {"--help", "-h", "/?", "--trace --help"}) {
        Outcome o = Host(arguments);
        EXPECT_EQ(0u, o.status) << "lmbhost " << arguments;
        for (const ExportInfo& e : kExports) {
            std::string entry = "@" + std::to_string(e.ordinal) + " " + std::string(e.name) + "(";
            EXPECT_NE(std::string::npos, o.output.find(entry)) << "lmbhost " << arguments << " lacks " << entry;
        }
        EXPECT_NE(std::string::npos, o.output.find("text className, text windowTitle, number timeLimitSeconds"))
            << "lmbhost " << arguments;
    }
}

// list gives the names alone, one a line, for scripts to read.
TEST(Lmbhost, ListGivesTheExportNamesOneALine) {
    std::string names;
    for (const ExportInfo& e : kExports) names += std::string(e.name) + "\n";
    Outcome o = Host("list");
    EXPECT_EQ(0u, o.status);
    EXPECT_EQ(names, o.output);
}

// Nothing to call is a usage error, not a request for help: a script that lost its arguments fails.
TEST(Lmbhost, NoExportIsAUsageError) {
    for (const char* arguments : {"", "--trace", "--dll C:\\lmbtest.dll"}) {
        Outcome o = Host(arguments);
        EXPECT_EQ(2u, o.status) << "lmbhost " << arguments << ": " << o.output;
        EXPECT_EQ(0u, o.output.rfind("lmbhost: no export named", 0)) << "lmbhost " << arguments << ": " << o.output;
        EXPECT_NE(std::string::npos, o.output.find("usage: lmbhost")) << "lmbhost " << arguments << ": " << o.output;
    }
}

TEST(Lmbhost, MistakesGiveOneLineAndTheirOwnStatus) {
    const std::string kernel = "C:\\windows\\system32\\kernel32.dll";
    const struct {
        std::string arguments;
        DWORD status;
        const char* mentions;
    } cases[] = {
        {"NoSuchExport", 2, "unknown export 'NoSuchExport'"},
        {"isinstalled", 2, "unknown export"},  // names are exact, as GetProcAddress takes them
        {"IsInstalled + Bogus", 2, "unknown export 'Bogus'"},
        {"IsInstalled 1", 3, "IsInstalled takes 0 arguments, 1 given"},
        {"WaitForSetup a b", 3, "WaitForSetup takes 3 arguments, 2 given"},
        {"FindandFixupCNTFiles", 3, "takes 1 argument, 0 given"},
        {"UninstInitialize 0 0", 3, "takes 3 arguments, 2 given"},
        {"WaitForSetup a b 12x", 4, "is not a number: '12x'"},
        {"WaitForSetup a b 0x", 4, "is not a number"},
        {"WaitForSetup a b 4294967296", 4, "is not a number"},
        {"WaitForSetup a b -2147483649", 4, "is not a number"},
        {"WaitForSetup a b -", 4, "is not a number"},
        {"--dll C:\\lmbtest-missing.dll IsInstalled", 5, "cannot load 'C:\\lmbtest-missing.dll'"},
        {"--dll " + kernel + " IsInstalled", 6, "does not export IsInstalled"},
        {"--bogus IsInstalled", 7, "bad option '--bogus'"},
        {"--dll", 7, "bad option '--dll'"},
        {"--hold-limit 5 IsInstalled", 7, "bad option '--hold-limit 5'"},  // a limit needs a hold
        {"--hold-event lmbtest-limit --hold-limit 0 IsInstalled", 7, "bad option '--hold-limit 0'"},
        {"--hold-event lmbtest-limit --hold-limit soon IsInstalled", 7, "bad option '--hold-limit soon'"},
        {"--hold-event lmbtest-limit --hold-limit 4294968 IsInstalled", 7, "bad option '--hold-limit 4294968'"},
    };
    for (const auto& c : cases) {
        Outcome o = Host(c.arguments);
        EXPECT_EQ(c.status, o.status) << "lmbhost " << c.arguments << ": " << o.output;
        EXPECT_EQ(0u, o.output.rfind("lmbhost: ", 0)) << "lmbhost " << c.arguments << ": " << o.output;
        EXPECT_EQ(o.output.size() - 1, o.output.find('\n')) << "lmbhost " << c.arguments << ": one line, got "
                                                            << o.output;
        EXPECT_NE(std::string::npos, o.output.find(c.mentions)) << "lmbhost " << c.arguments << ": " << o.output;
    }
}

TEST(Lmbhost, CallsEachExportInTurnInOneProcess) {
    Outcome o = Host("IsInstalled + SetIsInstalled + IsInstalled");
    EXPECT_EQ(0u, o.status);
    EXPECT_EQ("0\n1\n1\n", o.output);
}

TEST(Lmbhost, AMistakeAnywhereRunsNoCallAtAll) {
    for (ATOM atom; (atom = GlobalFindAtomA("LumbraIsInstalled")) != 0;) GlobalDeleteAtom(atom);
    Outcome o = Host("SetIsInstalled + IsInstalled extra");
    EXPECT_EQ(3u, o.status);
    EXPECT_EQ(0, GlobalFindAtomA("LumbraIsInstalled")) << "SetIsInstalled ran before the mistake was seen";
}

// --trace switches the DLL's trace on for the calls and prints its lines on standard error as they
// come; standard output still holds the results alone. Without it nothing more is printed.
TEST(Lmbhost, TracePrintsTheDllsLinesOnStandardError) {
    for (ATOM atom; (atom = GlobalFindAtomA("LumbraIsInstalled")) != 0;) GlobalDeleteAtom(atom);
    const struct {
        const char* arguments;
        bool merged;
        const char* output;
    } cases[] = {
        {"--trace IsInstalled + SetIsInstalled", false, "0\n1\n"},
        {"--trace IsInstalled", true, "LMBINST IsInstalled: marker found\n1\n"},
        {"IsInstalled", true, "1\n"},
        {"--trace WaitForSetup LmbNoEngine --null 0", true,
         "LMBINST WaitForSetup: class \"LmbNoEngine\" title \"Setup\", 0 s\n"
         "LMBINST WaitForSetup: search 0 passes, "},
    };
    for (const auto& c : cases) {
        std::string output;
        DWORD status = RunProcess(HostCommand(c.arguments), &output, 60000, c.merged);
        EXPECT_EQ(0u, status) << "lmbhost " << c.arguments;
        EXPECT_EQ(0u, output.rfind(c.output, 0)) << "lmbhost " << c.arguments << ": " << output;
    }
}

// CallExport, the host's one way into an export: every argument count of the table reaches the
// function with its arguments and brings its result back; any other count calls nothing and
// gives no result, rather than a 0 that would print as the export's answer.
DWORD calledWith[4];
int calls;
LONG WINAPI NoArguments() {
    ++calls;
    return -7;
}
LONG WINAPI OneArgument(DWORD a) {
    ++calls;
    calledWith[0] = a;
    return 11;
}
LONG WINAPI ThreeArguments(DWORD a, DWORD b, DWORD c) {
    ++calls;
    calledWith[0] = a, calledWith[1] = b, calledWith[2] = c;
    return 0x1234;
}
LONG WINAPI TwoArguments(DWORD a, DWORD b) {
    ++calls;
    calledWith[0] = a, calledWith[1] = b;
    return 0;
}

TEST(CallExport, CallsWithEachCountOfTheTableAndRefusesAnyOther) {
    const DWORD args[3] = {0xA1, 0xB2, 0xC3};
    const LONG kSentinel = 0x5A5A5A5A;
    const struct {
        const char* name;
        FARPROC function;
        int argCount;
        bool called;
        LONG result;
        int argsSeen;
    } cases[] = {
        {"no arguments", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&NoArguments)), 0, true, -7, 0},
        {"one argument", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&OneArgument)), 1, true, 11, 1},
        {"three arguments", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ThreeArguments)), 3, true, 0x1234, 3},
        {"two arguments, a count no export has", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&TwoArguments)), 2, false, kSentinel, 0},
        {"four arguments", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ThreeArguments)), 4, false, kSentinel, 0},
        {"a negative count", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&NoArguments)), -1, false, kSentinel, 0},
    };
    for (const auto& c : cases) {
        calls = 0;
        memset(calledWith, 0xEE, sizeof calledWith);
        LONG result = kSentinel;
        EXPECT_EQ(c.called, CallExport(c.function, c.argCount, args, &result)) << c.name;
        EXPECT_EQ(c.called ? 1 : 0, calls) << c.name << ": calls made";
        EXPECT_EQ(c.result, result) << c.name << ": result";
        for (int i = 0; i < c.argsSeen; ++i) EXPECT_EQ(args[i], calledWith[i]) << c.name << ": argument " << i;
    }
}

TEST(Lmbhost, NumbersInDecimalHexAndNegative) {
    // WaitForSetup with no window to find: a limit of 0 seconds, or of 2^31 seconds (whose 1000
    // times is 0 modulo 2^32: a search of no length), gives -2 at once; a limit of 3 seconds
    // searches for 3 seconds. The time each call takes shows the value the number was read as
    // (2^31 - 1 or 2^31 + 1 would search for weeks).
    const struct {
        const char* limit;
        bool searches;
    } cases[] = {
        {"0", false},          {"0x0", false}, {"-2147483648", false}, {"0x80000000", false},
        {"2147483648", false}, {"3", true},    {"0x3", true},
    };
    for (const auto& c : cases) {
        DWORD start = GetTickCount();
        Outcome o = Host(std::string("WaitForSetup --null --null ") + c.limit);
        DWORD took = GetTickCount() - start;
        EXPECT_EQ(0u, o.status) << c.limit << ": " << o.output;
        EXPECT_EQ("-2\n", o.output) << c.limit;
        if (c.searches) {
            EXPECT_GE(took, 2900u) << c.limit << " read as less than 3 seconds";
        } else {
            EXPECT_LT(took, 2000u) << c.limit << " searched, so it was not read as 0 or 0x80000000";
        }
    }
}

// A hold lasts until its event is set; only a limit given on the command line ends it sooner, and
// then says so. An event set beforehand ends it at once.
TEST(Lmbhost, HoldEndsWithItsEventOrItsLimit) {
    DWORD start = GetTickCount();
    Outcome o = Host("--hold-event lmbtest-hold-unset --hold-limit 2 IsInstalled");
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(8u, o.status) << o.output;
    EXPECT_GE(took, 1900u) << "the hold ended before its limit";
    EXPECT_NE(std::string::npos, o.output.find("lmbhost: the event 'lmbtest-hold-unset' was not set within 2 s; the hold ends\n"))
        << o.output;

    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, "lmbtest-hold-set");
    ASSERT_NE(nullptr, event);
    start = GetTickCount();
    o = Host("--hold-event lmbtest-hold-set --hold-limit 30 IsInstalled");
    took = GetTickCount() - start;
    CloseHandle(event);
    EXPECT_EQ(0u, o.status) << o.output;
    EXPECT_LT(took, 10000u) << "a set event did not end the hold";
}

}  // namespace
