// WaitForSetup against stand-in engines in processes of their own: results, stage lengths and
// the thread priority. The table's calls run at once, each on a thread of its own with texts
// of its own, so that their grace waits overlap.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine_window_process.h"
#include "frame/exports.h"
#include "import_hook.h"
#include "setup/engine_wait.h"

namespace {

// Slack for timing: Wine's scheduling and a loaded machine. The clocks compared here (the DLL's
// tick count, the system time and a process's exit time) step every 15.6 ms on Windows: a wait the
// DLL times can end up to one tick early, and each of the test's two readings can be a tick off.
constexpr LONGLONG kLateMs = 900;
constexpr LONGLONG kCoarseTickMs = 16;
constexpr LONGLONG kEarlyMs = 3 * kCoarseTickMs;

struct ResultCase {
    const char* name;
    const char* engineClass;
    std::string engineTitle;
    const char* engineOptions;
    const char* wantedClass;   // null: the default
    const char* wantedTitle;   // null: the default
    DWORD limitSeconds;
    LONG result;
};

struct Outcome {
    LONG result = 1;
    LONGLONG startMs = 0;
    LONGLONG endMs = 0;
    int priorityAfter = 99;
};

Outcome CallOnThread(const ResultCase& c) {
    Outcome outcome;
    std::thread caller([&] {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        outcome.startMs = SystemTimeMs();
        outcome.result = WaitForSetup(c.wantedClass, c.wantedTitle, c.limitSeconds);
        outcome.endMs = SystemTimeMs();
        outcome.priorityAfter = GetThreadPriority(GetCurrentThread());
    });
    caller.join();
    return outcome;
}

TEST(WaitForSetup, ResultsAndStageLengths) {
    const std::string debugPrivilege = DropDebugPrivilege();
    if (!debugPrivilege.empty()) GTEST_SKIP() << debugPrivilege;
    const std::string first258(258, 'T');
    const std::string longTitle = first258 + " and more";
    const ResultCase cases[] = {
        {"defaults for null texts", "InstallShield_Win", "Setup", "", nullptr, nullptr, 30, 0},
        {"custom texts", "LmbCustomEngine", "Custom Setup", "", "LmbCustomEngine", "Custom Setup", 30, 0},
        {"title differing only in case", "LmbCaseEngine", "Case Setup", "", "lmbcaseengine", "CASE SETUP", 30, 0},
        {"exit code 7", "LmbCodeEngine", "Exit 7", "--exit-code 7", "LmbCodeEngine", "Exit 7", 30, 0},
        {"exit code 259, seen ended through its handle", "LmbCodeEngine", "Exit 259", "--exit-code 259",
         "LmbCodeEngine", "Exit 259", 30, 0},
        // Wine still grants this engine's process a waitable open; the refused one is made below.
        {"only query access granted", "LmbQueryEngine", "Query Setup", "--access query", "LmbQueryEngine",
         "Query Setup", 30, 0},
        {"title compared by its first 258 bytes", "LmbLongEngine", longTitle, "", "LmbLongEngine",
         first258.c_str(), 30, 0},
        {"process cannot be opened", "LmbClosedEngine", "Closed Setup", "--access none", "LmbClosedEngine",
         "Closed Setup", 30, -3},
        {"title with anything more", "LmbMoreEngine", "More Setup 2", "", "LmbMoreEngine", "More Setup", 2, -2},
        {"no window of that class", "LmbMoreEngine", "Lone Setup", "", "LmbNoSuchEngine", "Lone Setup", 1, -2},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    std::vector<HoldEvent*> holds;
    std::vector<EngineWindowProcess> engines(count);
    for (size_t i = 0; i < count; ++i) {
        std::string event = "lmbtest-engine-" + std::to_string(i);
        holds.push_back(new HoldEvent(event.c_str()));
        ASSERT_TRUE(engines[i].Start(cases[i].engineClass, cases[i].engineTitle,
                                     std::string(cases[i].engineOptions) + " --until-event " + event))
            << cases[i].name;
    }

    std::vector<Outcome> outcomes(count);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < count; ++i) {
        callers.emplace_back([&, i] { outcomes[i] = CallOnThread(cases[i]); });
    }
    Sleep(1500);  // the engines live on while the calls find them and wait
    for (HoldEvent* hold : holds) hold->Release();
    for (std::thread& caller : callers) caller.join();

    for (size_t i = 0; i < count; ++i) {
        const ResultCase& c = cases[i];
        const Outcome& o = outcomes[i];
        EXPECT_EQ(c.result, o.result) << c.name;
        EXPECT_EQ(THREAD_PRIORITY_NORMAL, o.priorityAfter) << c.name << ": normal after, not as before";
        LONGLONG spent = o.endMs - o.startMs;
        engines[i].Finish();
        if (c.result == 0) {
            LONGLONG afterExit = o.endMs - ExitTimeMs(engines[i].process());
            EXPECT_GE(afterExit, 6000 - kEarlyMs) << c.name << ": the grace wait after the engine ended";
            EXPECT_LE(afterExit, 6000 + kLateMs) << c.name;
        } else if (c.result == -2) {
            EXPECT_GE(spent, 1000 * static_cast<LONGLONG>(c.limitSeconds) - kEarlyMs) << c.name << ": the search";
            EXPECT_LE(spent, 1000 * static_cast<LONGLONG>(c.limitSeconds) + 1000 + kLateMs)
                << c.name << ": at most one slice past the limit";
        } else {
            EXPECT_LE(spent, kLateMs) << c.name << ": found at once, no exit or grace wait";
        }
    }
    for (HoldEvent* hold : holds) delete hold;
}

// Windows refuses a waitable handle to an engine that grants only query rights; Wine grants it
// regardless, so the refusal is made here, in this program's import table: every open that asks
// for SYNCHRONIZE fails with error 5. The calls the wait makes while it runs are traced.
namespace refused {

struct OpenCall {
    DWORD access;
    DWORD processId;
    bool opened;
    DWORD error;
};
bool operator==(const OpenCall& a, const OpenCall& b) {
    return a.access == b.access && a.processId == b.processId && a.opened == b.opened && a.error == b.error;
}
std::ostream& operator<<(std::ostream& out, const OpenCall& c) {
    return out << "{access " << std::hex << c.access << std::dec << ", process " << c.processId
               << (c.opened ? ", opened" : ", refused") << ", error " << c.error << "}";
}

std::vector<OpenCall> opens;
LONG exitCodeReads;       // GetExitCodeProcess calls so far
LONGLONG endSeenMs;       // when a read first gave an exit code other than STILL_ACTIVE
int waitsOnHandles;       // MsgWaitForMultipleObjects calls given any handle to wait on

HANDLE WINAPI OpenRefusingWait(DWORD access, BOOL inherit, DWORD processId) {
    if (access & SYNCHRONIZE) {
        opens.push_back({access, processId, false, ERROR_ACCESS_DENIED});
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE process = ImportHook<OpenRefusingWait>::Original()(access, inherit, processId);
    DWORD error = GetLastError();
    opens.push_back({access, processId, process != nullptr, process != nullptr ? 0 : error});
    SetLastError(error);
    return process;
}

BOOL WINAPI TraceExitCode(HANDLE process, LPDWORD exitCode) {
    BOOL ok = ImportHook<TraceExitCode>::Original()(process, exitCode);
    InterlockedIncrement(&exitCodeReads);
    if (ok && *exitCode != STILL_ACTIVE && endSeenMs == 0) endSeenMs = SystemTimeMs();
    return ok;
}

DWORD WINAPI TraceMsgWait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs, DWORD wakeMask) {
    if (count > 0) ++waitsOnHandles;
    return ImportHook<TraceMsgWait>::Original()(count, handles, waitAll, timeoutMs, wakeMask);
}

}  // namespace refused

TEST(WaitForSetup, WaitRefusedOpensForQueryAloneAndPollsTheExitCode) {
    const std::string debugPrivilege = DropDebugPrivilege();
    if (!debugPrivilege.empty()) GTEST_SKIP() << debugPrivilege;
    HoldEvent hold("lmbtest-refused-wait");
    EngineWindowProcess engine;
    ASSERT_TRUE(engine.Start("LmbRefusedEngine", "Refused Setup", "--access query --until-event lmbtest-refused-wait"));
    ImportHook<refused::OpenRefusingWait> open(&OpenProcess, "kernel32.dll", "OpenProcess");
    ImportHook<refused::TraceExitCode> exitCode(&GetExitCodeProcess, "kernel32.dll", "GetExitCodeProcess");
    ImportHook<refused::TraceMsgWait> wait(&MsgWaitForMultipleObjects, "user32.dll", "MsgWaitForMultipleObjects");
    ASSERT_TRUE(open.ok() && exitCode.ok() && wait.ok());
    refused::opens.clear();
    refused::exitCodeReads = 0;
    refused::endSeenMs = 0;
    refused::waitsOnHandles = 0;

    LONG result = 1;
    LONGLONG end = 0;
    std::thread caller([&] {
        result = WaitForSetup("LmbRefusedEngine", "Refused Setup", 30);
        end = SystemTimeMs();
    });
    const LONGLONG livedMs = 1000;
    Sleep(livedMs);
    const LONG readsWhileRunning = refused::exitCodeReads;
    hold.Release();
    caller.join();
    engine.Finish();

    EXPECT_EQ(0, result);
    const std::vector<refused::OpenCall> expectedOpens = {
        {PROCESS_QUERY_INFORMATION | SYNCHRONIZE, engine.id(), false, ERROR_ACCESS_DENIED},
        {PROCESS_QUERY_INFORMATION, engine.id(), true, 0},
    };
    EXPECT_EQ(expectedOpens, refused::opens) << "a waitable open, then one for the exit code alone";
    EXPECT_EQ(0, refused::waitsOnHandles) << "the handle of the second open is never waited on";
    // Polled every kExitPollMs while the engine ran: read again and again, with sleeps between.
    EXPECT_GE(readsWhileRunning, 5) << "exit-code reads in the " << livedMs << " ms the engine lived";
    EXPECT_LE(readsWhileRunning, static_cast<LONG>(livedMs / kExitPollMs) + 5) << "no faster than every "
                                                                                 << kExitPollMs << " ms";
    const LONGLONG exited = ExitTimeMs(engine.process());
    ASSERT_NE(0, refused::endSeenMs) << "the end was never read from the exit code";
    EXPECT_GE(refused::endSeenMs - exited, -kEarlyMs) << "the end seen after the engine ended";
    EXPECT_LE(refused::endSeenMs - exited, kExitPollMs + 300) << "the end seen within a poll or so";
    EXPECT_GE(end - exited, 6000 - kEarlyMs) << "the grace wait after the engine ended";
    EXPECT_LE(end - exited, 6000 + kLateMs);
}

// A limit of 0 seconds gives a search that does not run at all, even with a matching window
// present. 0xFFFFFFFF seconds is a search of 2^32 - 1000 ms, which runs wherever the tick count
// stands (its end lies before its start): it finds the window at once, here one whose process
// cannot be opened (-3), so that the call returns without waiting for the engine.
TEST(WaitForSetup, ALimitOfZeroFailsAtOnceAndTheLongestLimitSearches) {
    EngineWindowProcess engine;
    ASSERT_TRUE(engine.Start("LmbLimitEngine", "Setup", "--access none --lifetime 20000"));
    const struct {
        DWORD limit;
        LONG result;
    } cases[] = {{0u, -2}, {0xFFFFFFFFu, -3}};
    // The refused open needs SeDebugPrivilege gone (see the results' cases).
    const std::string debugPrivilege = DropDebugPrivilege();
    for (const auto& c : cases) {
        if (c.result == -3 && !debugPrivilege.empty()) {
            std::printf("limit %lu not tried: %s\n", static_cast<unsigned long>(c.limit), debugPrivilege.c_str());
            continue;
        }
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        LONGLONG start = SystemTimeMs();
        EXPECT_EQ(c.result, WaitForSetup("LmbLimitEngine", "Setup", c.limit)) << "limit " << c.limit;
        EXPECT_LT(SystemTimeMs() - start, 200) << "limit " << c.limit;
        EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(GetCurrentThread())) << "limit " << c.limit;
    }
    TerminateProcess(engine.process(), 0);
}

// A matching window of the calling process itself is never waited for.
TEST(WaitForSetup, PassesOverTheCallersOwnWindow) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "LmbOwnSetupClass";
    ASSERT_NE(0, RegisterClassA(&windowClass));
    HWND own = CreateWindowExA(0, "LmbOwnSetupClass", "Own Setup", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr,
                               nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(nullptr, own);
    LONGLONG start = SystemTimeMs();
    EXPECT_EQ(-2, WaitForSetup("LmbOwnSetupClass", "Own Setup", 1));
    EXPECT_GE(SystemTimeMs() - start, 1000 - kEarlyMs) << "searched for the whole limit";
    DestroyWindow(own);
}

// Reads the priority of another thread at some point while it waits.
TEST(WaitForSetup, ThreadRunsAtTheLowestPriorityWhileItWaits) {
    HANDLE waiter = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &waiter, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    int seen = 99;
    std::thread watcher([&] {
        Sleep(700);
        seen = GetThreadPriority(waiter);
    });
    EXPECT_EQ(-2, WaitForSetup("LmbNoSuchEngine", "Setup", 1));
    watcher.join();
    EXPECT_EQ(THREAD_PRIORITY_LOWEST, seen) << "during the search";
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(GetCurrentThread())) << "after";
    CloseHandle(waiter);
}

// The exit wait on its own, with handles of every kind of access.
TEST(EngineExitWait, EndsByHandleOrByPollingAndReportsAnUnreadableExitCode) {
    struct Case {
        const char* name;
        DWORD access;
        bool waitable;
        LONG result;
    } cases[] = {
        {"waitable handle", PROCESS_QUERY_INFORMATION | SYNCHRONIZE, true, 0},
        {"query only, polled", PROCESS_QUERY_INFORMATION, false, 0},
        {"query only, offered as waitable", PROCESS_QUERY_INFORMATION, true, 0},
        {"no query right", SYNCHRONIZE, true, -4},
    };
    for (const Case& c : cases) {
        HoldEvent hold("lmbtest-exit-wait");
        EngineWindowProcess engine;
        ASSERT_TRUE(engine.Start("LmbExitWait", "Setup", "--until-event lmbtest-exit-wait")) << c.name;
        HANDLE process = OpenProcess(c.access, FALSE, engine.id());
        ASSERT_NE(nullptr, process) << c.name;
        LONG result = 1;
        FILETIME created, exited, kernel = {}, user = {};
        LONGLONG end = 0;
        std::thread waiter([&] {
            result = WaitForEngineExit(process, c.waitable);
            end = SystemTimeMs();
            GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
        });
        Sleep(600);
        hold.Release();
        waiter.join();
        EXPECT_EQ(c.result, result) << c.name;
        engine.Finish();
        if (c.result == 0) {
            LONGLONG late = end - ExitTimeMs(engine.process());
            EXPECT_GE(late, -kEarlyMs) << c.name << ": not before the engine ended";
            EXPECT_LE(late, kExitPollMs + 300) << c.name << ": soon after it ended";
            ULONGLONG cpu100ns = (static_cast<ULONGLONG>(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
                                 (static_cast<ULONGLONG>(user.dwHighDateTime) << 32 | user.dwLowDateTime);
            EXPECT_LT(cpu100ns / 10000, 100u) << c.name << ": processor time of the wait, ms (no spinning)";
        }
        CloseHandle(process);
    }
}

TEST(EngineExitWait, OpensWithSynchronizeWhereAllowed) {
    const std::string debugPrivilege = DropDebugPrivilege();
    if (!debugPrivilege.empty()) GTEST_SKIP() << debugPrivilege;
    EngineWindowProcess engine;
    ASSERT_TRUE(engine.Start("LmbOpenEngine", "Setup", "--lifetime 20000"));
    bool waitable = false;
    HANDLE process = OpenEngineProcess(engine.id(), &waitable);
    ASSERT_NE(nullptr, process);
    EXPECT_TRUE(waitable);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(process, 0)) << "a handle to wait on";
    CloseHandle(process);

    EngineWindowProcess closed;
    ASSERT_TRUE(closed.Start("LmbOpenEngine", "Closed", "--lifetime 20000 --access none"));
    waitable = true;
    EXPECT_EQ(nullptr, OpenEngineProcess(closed.id(), &waitable)) << "no access at all";
    TerminateProcess(engine.process(), 0);
    TerminateProcess(closed.process(), 0);
}

// The cases whose open must be refused run only once SeDebugPrivilege is gone from the token:
// where it cannot be dropped (Wine never enables it), they skip, saying why. Shown with the drop
// refused and the privilege reported enabled at the program's own imports.
BOOL WINAPI RefuseAdjustTokenPrivileges(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI ReportPrivilegeEnabled(HANDLE, PPRIVILEGE_SET, LPBOOL enabled) {
    *enabled = TRUE;
    return TRUE;
}

TEST(EngineAccess, ATokenThatKeepsDebugPrivilegeSkipsTheRefusedOpenCases) {
    testing::TestPartResultArray results;
    {
        ImportHook<RefuseAdjustTokenPrivileges> adjust(&AdjustTokenPrivileges, "advapi32.dll", "AdjustTokenPrivileges");
        ImportHook<ReportPrivilegeEnabled> check(&PrivilegeCheck, "advapi32.dll", "PrivilegeCheck");
        ASSERT_TRUE(adjust.ok() && check.ok());
        EXPECT_EQ("SeDebugPrivilege stays enabled in this process's token (dropping it: error 5), and with it every "
                  "process opens whatever its DACL",
                  DropDebugPrivilege());
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        [] {
            const std::string debugPrivilege = DropDebugPrivilege();
            if (!debugPrivilege.empty()) GTEST_SKIP() << debugPrivilege;
            ADD_FAILURE() << "ran on";
        }();
    }
    ASSERT_EQ(1, results.size());
    EXPECT_TRUE(results.GetTestPartResult(0).skipped()) << results.GetTestPartResult(0).message();
    EXPECT_EQ("", DropDebugPrivilege()) << "with the system's own answers";
}

}  // namespace
