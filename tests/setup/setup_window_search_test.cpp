// The window-enumeration callback of the installer-engine wait, against stand-in engines in
// processes of their own and against windows of this test's own process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_window_process.h"
#include "setup/setup_window_search.h"

namespace {

// The record borrows both texts, so they must outlive the search. Zeroing it first leaves
// foundWindow and foundProcessId empty, which is how the tests recognise a search that matched
// nothing.
SetupWindowSearch NewSearch(const char* className, const char* title) {
    SetupWindowSearch search = {};
    search.ownProcessId = GetCurrentProcessId();
    search.className = className;
    search.windowTitle = title;
    return search;
}

// Every top-level window, in the system's enumeration order.
BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
    // EnumWindows hands its second argument through unchanged, so the vector's address travels as
    // an LPARAM and is cast back here.
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    // FALSE would end the enumeration and cut the list short.
    return TRUE;
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// A top-level window of this process.
class OwnWindow {
public:
    // The null parent and the overlapped style make this a top-level window, the kind EnumWindows
    // reports. It is never shown, as WS_VISIBLE is not among the styles; enumeration includes
    // hidden windows too.
    OwnWindow(const char* className, const char* title) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = className;
        RegisterClassA(&windowClass);
        window_ = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    }
    // Windows lets only the creating thread destroy a window, so an OwnWindow must be destroyed on
    // the thread that made it.
    ~OwnWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }

private:
    HWND window_;
};

// One engine's real texts beside the texts searched for. The wanted ones are bare pointers, some
// into strings local to the test, so those strings must live as long as the table.
struct MatchCase {
    const char* name;
    std::string engineClass;
    std::string engineTitle;
    const char* wantedClass;
    const char* wantedTitle;
    bool matches;
};

TEST(SetupWindowEnumProc, MatchesWholeTextsWithoutRegardToCase) {
    // 282 bytes in all: 258 times L, then 24 more. The last three cases search for its first 258
    // bytes, all 282, and its first 257; only the 258-byte text may match, which pins both the
    // cut-off and the comparison of the whole remaining text.
    const std::string longTitle = std::string(258, 'L') + "-and-more-than-258-bytes";
    const std::string first258 = longTitle.substr(0, 258);
    const std::string first257 = longTitle.substr(0, 257);
    const MatchCase cases[] = {
        {"same texts", "LmbEngineClass", "Setup", "LmbEngineClass", "Setup", true},
        {"title differs in case", "LmbEngineClass", "Setup", "LmbEngineClass", "sETUP", true},
        {"class differs in case", "LmbEngineClass", "Setup", "LMBENGINECLASS", "Setup", true},
        {"title with more", "LmbEngineClass", "Setup 2", "LmbEngineClass", "Setup", false},
        {"title with less", "LmbEngineClass", "Setu", "LmbEngineClass", "Setup", false},
        {"class with more", "LmbEngineClass2", "Setup", "LmbEngineClass", "Setup", false},
        {"other class", "LmbOtherClass", "Setup", "LmbEngineClass", "Setup", false},
        {"empty title wanted, empty title", "LmbEngineClass", "", "LmbEngineClass", "", true},
        {"empty title wanted, a title", "LmbEngineClass", "Setup", "LmbEngineClass", "", false},
        {"long title by its first 258 bytes", "LmbEngineClass", longTitle, "LmbEngineClass", first258.c_str(), true},
        {"long title, all of it wanted", "LmbEngineClass", longTitle, "LmbEngineClass", longTitle.c_str(), false},
        {"long title, 257 bytes wanted", "LmbEngineClass", longTitle, "LmbEngineClass", first257.c_str(), false},
    };
    for (const MatchCase& c : cases) {
        EngineWindowProcess engine;
        ASSERT_TRUE(engine.Start(c.engineClass, c.engineTitle, "--lifetime 20000")) << c.name;
        SetupWindowSearch search = NewSearch(c.wantedClass, c.wantedTitle);
        // The return value is no test of success here: EnumWindows also returns FALSE when the
        // callback stops it at a match. The outcome is read from the record instead.
        EnumWindows(SetupWindowEnumProc, reinterpret_cast<LPARAM>(&search));
        if (c.matches) {
            EXPECT_EQ(engine.window(), search.foundWindow) << c.name;
            EXPECT_EQ(engine.id(), search.foundProcessId) << c.name;
        } else {
            // Without a match the callback has seen the other windows of the desktop too, and the
            // fields must still hold the zeros from NewSearch.
            EXPECT_EQ(nullptr, search.foundWindow) << c.name;
            EXPECT_EQ(0u, search.foundProcessId) << c.name;
        }
        EXPECT_EQ(GetCurrentProcessId(), search.ownProcessId) << c.name << ": left as it was";
        // Both sides are const char pointers, so this compares addresses, not characters.
        EXPECT_EQ(c.wantedTitle, search.windowTitle) << c.name << ": the caller's text, not a copy";
        TerminateProcess(engine.process(), 0);
    }
}

TEST(SetupWindowEnumProc, PassesOverTheCallersOwnWindows) {
    OwnWindow own("LmbOwnEngineClass", "Own Setup");
    ASSERT_NE(nullptr, own.get());
    SetupWindowSearch search = NewSearch("LmbOwnEngineClass", "Own Setup");
    // Called directly, so that the answer for this one window is visible. Class and title both
    // match, which leaves the process id as the only ground for passing over it.
    EXPECT_EQ(TRUE, SetupWindowEnumProc(own.get(), reinterpret_cast<LPARAM>(&search))) << "own window";
    EXPECT_EQ(nullptr, search.foundWindow);

    // With an engine's matching window as well, the enumeration goes on to that one.
    EngineWindowProcess engine;
    ASSERT_TRUE(engine.Start("LmbOwnEngineClass", "Own Setup", "--lifetime 20000"));
    // The same record is used again: passing over the own window must have left it fit for a
    // further search.
    EnumWindows(SetupWindowEnumProc, reinterpret_cast<LPARAM>(&search));
    EXPECT_EQ(engine.window(), search.foundWindow);
    EXPECT_EQ(engine.id(), search.foundProcessId);
}

// Of several matching windows the first in enumeration order is taken, and the callback stops
// the enumeration there: it answers TRUE for every window before it.
TEST(SetupWindowEnumProc, TakesTheFirstMatchInEnumerationOrderAndStops) {
    // All three engines get the same class and title, so only enumeration order can decide between
    // them.
    EngineWindowProcess engines[3];
    for (EngineWindowProcess& engine : engines) {
        ASSERT_TRUE(engine.Start("LmbManyEngines", "Setup", "--lifetime 20000"));
    }
    // This window matches by its texts as well, but belongs to the caller; wherever it stands in
    // the order, the callback must answer TRUE for it.
    OwnWindow own("LmbManyEngines", "Setup");
    // A single snapshot serves both for working out the expected window and for feeding the
    // callback, so a change in the windows' order in between cannot make the two disagree.
    std::vector<HWND> order = TopLevelWindows();
    HWND firstOfAnother = nullptr;
    for (HWND window : order) {
        for (EngineWindowProcess& engine : engines) {
            // The null check keeps the earliest hit; later engine windows in the list do not
            // replace it.
            if (window == engine.window() && firstOfAnother == nullptr) firstOfAnother = window;
        }
    }
    ASSERT_NE(nullptr, firstOfAnother);

    // The case differs from the engines' texts on purpose, so the match found here also depends on
    // ignoring case.
    SetupWindowSearch search = NewSearch("lmbmanyengines", "SETUP");
    int goOn = 0;
    int stopped = 0;
    for (HWND window : order) {
        // The loop plays the part of EnumWindows, which would not show the answer given for each
        // window.
        BOOL answer = SetupWindowEnumProc(window, reinterpret_cast<LPARAM>(&search));
        if (!answer) {
            ++stopped;
            EXPECT_EQ(firstOfAnother, window) << "stopped at the first matching window of another process";
            break;
        }
        ++goOn;
    }
    // Zero here would mean that the list ran out without a match.
    EXPECT_EQ(1, stopped);
    EXPECT_EQ(firstOfAnother, search.foundWindow);
    DWORD processId = 0;
    // The expected id comes from the system, because firstOfAnother does not tell which of the
    // three engines owns it.
    GetWindowThreadProcessId(firstOfAnother, &processId);
    EXPECT_EQ(processId, search.foundProcessId);
    for (EngineWindowProcess& engine : engines) TerminateProcess(engine.process(), 0);
}

TEST(SetupWindowEnumProc, WithoutARecordGoesOnForEveryWindow) {
    EngineWindowProcess engine;
    ASSERT_TRUE(engine.Start("LmbNoRecord", "Setup", "--lifetime 20000"));
    // The LPARAM of 0 is a null record: the callback has nowhere to read the wanted texts or store
    // a match, and must still answer TRUE.
    EXPECT_EQ(TRUE, SetupWindowEnumProc(engine.window(), 0));
    TerminateProcess(engine.process(), 0);
}

}  // namespace
