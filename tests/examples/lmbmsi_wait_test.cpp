// The Windows Installer example's wait action (lmbmsi.dll's LmbWaitForSetup), loaded as msiexec
// loads it: which results of WaitForSetup stop the installation, and what it makes of
// LMB_WAIT_SECONDS. The installer's side is stood in for at lmbmsi.dll's own imports: the
// property read answers from the case, the log lines are kept; the engine whose end cannot be
// seen is a real engine window whose process open (-3) or exit-code read (-4) is refused there.
#include <gtest/gtest.h>

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "engine_window_process.h"
#include "import_hook.h"

namespace {

namespace installer {
const char* waitSeconds = nullptr;  // LMB_WAIT_SECONDS of the case; null: the property is not set
std::vector<std::string> log;
}  // namespace installer

UINT WINAPI ReadProperty(MSIHANDLE, LPCSTR name, LPSTR value, LPDWORD length) {
    const char* text = lstrcmpA(name, "LMB_WAIT_SECONDS") == 0 && installer::waitSeconds != nullptr ? installer::waitSeconds : "";
    const DWORD needed = static_cast<DWORD>(lstrlenA(text));
    if (needed >= *length) {
        *length = needed;
        return ERROR_MORE_DATA;
    }
    lstrcpyA(value, text);
    *length = needed;
    return ERROR_SUCCESS;
}

int WINAPI KeepMessage(MSIHANDLE, INSTALLMESSAGE kind, MSIHANDLE record) {
    char text[1024];
    DWORD length = sizeof text;
    if (kind == INSTALLMESSAGE_INFO && MsiRecordGetStringA(record, 1, text, &length) == ERROR_SUCCESS)
        installer::log.push_back(text);
    return IDOK;
}

HANDLE WINAPI RefuseOpen(DWORD, BOOL, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

BOOL WINAPI RefuseExitCode(HANDLE, LPDWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += (all.empty() ? "" : " | ") + line;
    return all;
}

enum class Refused { kNothing, kOpen, kExitCode };

TEST(LmbWaitForSetup, StopsSetupOnMinus3AndMinus4AndLogsAnUnreadableLimit) {
    HMODULE actions = LoadLibraryA("lmbmsi.dll");
    ASSERT_NE(nullptr, actions) << "lmbmsi.dll beside the test, error " << GetLastError();
    auto wait = reinterpret_cast<UINT(WINAPI*)(MSIHANDLE)>(reinterpret_cast<void*>(GetProcAddress(actions, "LmbWaitForSetup")));
    ASSERT_NE(nullptr, wait);
    ImportHook<ReadProperty> property(&MsiGetPropertyA, "msi.dll", "MsiGetPropertyA", actions);
    ImportHook<KeepMessage> message(&MsiProcessMessage, "msi.dll", "MsiProcessMessage", actions);
    ASSERT_TRUE(property.ok() && message.ok()) << "lmbmsi.dll reads properties and logs through msi.dll";

    // The installer engine's window, with the defaults the action looks for.
    EngineWindowProcess engine;
    ASSERT_TRUE(engine.Start("InstallShield_Win", "Setup", "--lifetime 60000"));

    const std::string unreadable = "is not a number of seconds (0 to 4294967295): the default, 2, is used";
    const struct Case {
        const char* waitSeconds;
        Refused refused;
        UINT status;
        std::vector<std::string> log;
    } cases[] = {
        {"abc", Refused::kOpen, ERROR_INSTALL_FAILURE,
         {"LMB_WAIT_SECONDS \"abc\" " + unreadable, "WaitForSetup(null, null, 2): -3",
          "another installation is still running, and its end cannot be seen: setup stops"}},
        {"-5", Refused::kOpen, ERROR_INSTALL_FAILURE,
         {"LMB_WAIT_SECONDS \"-5\" " + unreadable, "WaitForSetup(null, null, 2): -3",
          "another installation is still running, and its end cannot be seen: setup stops"}},
        {"4294967296", Refused::kOpen, ERROR_INSTALL_FAILURE,
         {"LMB_WAIT_SECONDS \"4294967296\" " + unreadable, "WaitForSetup(null, null, 2): -3",
          "another installation is still running, and its end cannot be seen: setup stops"}},
        {"4294967295", Refused::kOpen, ERROR_INSTALL_FAILURE,
         {"WaitForSetup(null, null, 4294967295): -3",
          "another installation is still running, and its end cannot be seen: setup stops"}},
        {nullptr, Refused::kOpen, ERROR_INSTALL_FAILURE,
         {"WaitForSetup(null, null, 2): -3", "another installation is still running, and its end cannot be seen: setup stops"}},
        // Its process opened, its exit code not read: -4, after the grace wait.
        {"1", Refused::kExitCode, ERROR_INSTALL_FAILURE,
         {"WaitForSetup(null, null, 1): -4", "another installation is still running, and its end cannot be seen: setup stops"}},
    };
    for (const Case& c : cases) {
        const std::string name = c.waitSeconds != nullptr ? std::string("LMB_WAIT_SECONDS ") + c.waitSeconds : "LMB_WAIT_SECONDS unset";
        installer::waitSeconds = c.waitSeconds;
        installer::log.clear();
        UINT status = ERROR_SUCCESS;
        if (c.refused == Refused::kOpen) {
            ImportHook<RefuseOpen> open(&OpenProcess, "kernel32.dll", "OpenProcess", actions);
            ASSERT_TRUE(open.ok()) << name;
            status = wait(1);
        } else {
            ImportHook<RefuseExitCode> exitCode(&GetExitCodeProcess, "kernel32.dll", "GetExitCodeProcess", actions);
            ASSERT_TRUE(exitCode.ok()) << name;
            status = wait(1);
        }
        EXPECT_EQ(c.status, status) << name;
        EXPECT_EQ(Joined(c.log), Joined(installer::log)) << name;
    }
    TerminateProcess(engine.process(), 0);
    engine.Finish();

    // No engine: -2 within the limit, and setup goes on.
    installer::waitSeconds = "1";
    installer::log.clear();
    EXPECT_EQ(static_cast<UINT>(ERROR_SUCCESS), wait(1)) << "no engine";
    EXPECT_EQ("WaitForSetup(null, null, 1): -2", Joined(installer::log)) << "no engine";
}

}  // namespace
