// The configured message and the assertion report, shown for real: a watcher thread finds each
// box, reads its owner, text, caption and buttons, and presses a button. The strings of the
// configured message come from this program's own string table (messages_test.rc).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message_box_watcher.h"
#include "shared/bounded_string.h"
#include "shared/messages.h"
#include "test_support.h"

namespace {

const UINT kText = 101;
const UINT kCaption = 102;
const UINT kLongText = 103;     // 300 characters
const UINT kLongCaption = 104;  // 200 characters
const UINT kMissing = 999;      // not in the table

const char kAssertionText[] = "Assertion Failed!\nFile: x\nLine: 42\n";

HINSTANCE ThisModule() { return GetModuleHandleA(nullptr); }

std::string LoadText(UINT id) {
    char text[1024] = {};
    LoadStringA(ThisModule(), id, text, sizeof text);
    return text;
}

// A top-level window of this thread, so that it can be the active window.
HWND MakeWindow(const char* title) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = ThisModule();
        windowClass.lpszClassName = "LmbTestOwner";
        RegisterClassA(&windowClass);
        registered = true;
    }
    return CreateWindowExA(0, "LmbTestOwner", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                           nullptr, ThisModule(), nullptr);
}

std::vector<int> Sorted(std::vector<int> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Runs before anything in this program configures the messages.
TEST(ShowConfiguredMessage, BeforeAnyConfigurationShowsNothingAndReturns1) {
    ASSERT_EQ(0u, messageSettings.textId) << "this test must run first";
    EXPECT_EQ(0u, messageSettings.captionId);
    EXPECT_EQ(nullptr, messageSettings.ownerWindow);
    EXPECT_EQ(nullptr, messageSettings.instance);
    MessageBoxWatcher watcher(GetCurrentProcessId(), IDOK);
    EXPECT_EQ(1, ShowConfiguredMessage());
    EXPECT_FALSE(watcher.Stop().found);
}

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        other_ = MakeWindow("other");
        gone_ = MakeWindow("gone");
        DestroyWindow(gone_);
        active_ = MakeWindow("active");
    }
    // Makes the test's window the active one, as far as the system lets it (on a real desktop the
    // foreground rules may refuse), and returns the window that is active now: a box without an
    // owner of its own is owned by that one.
    HWND MakeActive() {
        SetActiveWindow(active_);
        HWND active = GetActiveWindow();
        if (active != active_) printf("the system did not make the test's window active (the active one: %p)\n", static_cast<void*>(active));
        return active;
    }
    void TearDown() override {
        ConfigureMessages(nullptr, nullptr, 0, 0, 0);
        DestroyWindow(active_);
        DestroyWindow(other_);
    }
    HWND other_ = nullptr;   // a window that is not the active one
    HWND gone_ = nullptr;    // a handle that is no longer a window
    HWND active_ = nullptr;  // this thread's active window
};

TEST_F(MessagesTest, ConfigureMessagesStoresTheSettingsAndTheDefaultCapacity) {
    struct Case {
        LONG capacity;
        int expected;
    } cases[] = {{-5, 265}, {0, 265}, {1, 1}, {100, 100}, {265, 265}, {4096, 4096}};
    for (const Case& c : cases) {
        EXPECT_EQ(1, ConfigureMessages(other_, ThisModule(), c.capacity, kText, kCaption)) << c.capacity;
        EXPECT_EQ(c.expected, defaultCapacity) << "capacity " << c.capacity;
        BoundedString string;
        EXPECT_EQ(c.expected, string.Capacity()) << "capacity " << c.capacity;
        EXPECT_EQ(other_, messageSettings.ownerWindow);
        EXPECT_EQ(ThisModule(), messageSettings.instance);
        EXPECT_EQ(kText, messageSettings.textId);
        EXPECT_EQ(kCaption, messageSettings.captionId);
    }
    const HINSTANCE notAModule = reinterpret_cast<HINSTANCE>(0x1234);
    EXPECT_EQ(1, ConfigureMessages(gone_, notAModule, 0, 7, 8));
    EXPECT_EQ(nullptr, messageSettings.ownerWindow) << "not a window any more: dropped";
    EXPECT_EQ(notAModule, messageSettings.instance) << "kept untested";
    EXPECT_EQ(7u, messageSettings.textId);
    EXPECT_EQ(8u, messageSettings.captionId);
}

TEST_F(MessagesTest, ShowConfiguredMessageShowsTheTextUnderItsCaption) {
    enum Owner { kOther, kGone, kNone };
    struct Case {
        const char* name;
        Owner owner;
        bool withInstance;
        UINT textId;
        UINT captionId;
        bool shown;
        std::string text;
        std::string caption;
    } cases[] = {
        {"text and caption, owner given", kOther, true, kText, kCaption, true, LoadText(kText), LoadText(kCaption)},
        {"caption id 0: an empty title", kOther, true, kText, 0, true, LoadText(kText), ""},
        {"caption not in the table: an empty title", kOther, true, kText, kMissing, true, LoadText(kText), ""},
        {"owner no longer a window: the active window", kGone, true, kText, kCaption, true, LoadText(kText),
         LoadText(kCaption)},
        {"no owner: the active window", kNone, true, kText, kCaption, true, LoadText(kText), LoadText(kCaption)},
        {"long strings are cut to 255 and 127 bytes", kOther, true, kLongText, kLongCaption, true,
         LoadText(kLongText).substr(0, 255), LoadText(kLongCaption).substr(0, 127)},
        {"text id 0: no box", kOther, true, 0, kCaption, false, "", ""},
        {"text not in the table: no box", kOther, true, kMissing, kCaption, false, "", ""},
        {"no instance: no box", kOther, false, kText, kCaption, false, "", ""},
    };
    ASSERT_EQ(300u, LoadText(kLongText).size());
    ASSERT_EQ(200u, LoadText(kLongCaption).size());
    for (const Case& c : cases) {
        HWND owner = c.owner == kOther ? other_ : c.owner == kGone ? gone_ : nullptr;
        ConfigureMessages(owner, c.withInstance ? ThisModule() : nullptr, 0, c.textId, c.captionId);
        // A box that closes activates its owner again.
        const HWND active = MakeActive();
        MessageBoxWatcher watcher(GetCurrentProcessId(), IDOK);
        EXPECT_EQ(1, ShowConfiguredMessage()) << c.name;
        SeenBox seen = c.shown ? watcher.Wait() : watcher.Stop();
        ASSERT_EQ(c.shown, seen.found) << c.name;
        if (!c.shown) continue;
        EXPECT_EQ(c.owner == kOther ? other_ : active, seen.owner) << c.name;
        EXPECT_EQ(c.text, seen.text) << c.name;
        EXPECT_EQ(c.caption, seen.caption) << c.name;
        EXPECT_EQ(std::vector<int>{IDOK}, seen.buttons) << c.name;
        EXPECT_FALSE(seen.iconShown) << c.name;
        EXPECT_TRUE(seen.topmost) << c.name << ": system-modal";
    }
}

TEST_F(MessagesTest, AssertionReportReturnsOnRetryAndOnIgnore) {
    // The configured owner plays no part: the report is owned by the active window.
    ConfigureMessages(other_, ThisModule(), 0, kText, kCaption);
    for (int button : {IDRETRY, IDIGNORE}) {
        const HWND active = MakeActive();
        MessageBoxWatcher watcher(GetCurrentProcessId(), button);
        ReportAssertionFailure("x", 42);
        SeenBox seen = watcher.Wait();
        ASSERT_TRUE(seen.found) << "button " << button;
        EXPECT_EQ(kAssertionText, seen.text) << "button " << button;
        EXPECT_EQ("CWClass", seen.caption) << "button " << button;
        EXPECT_EQ(active, seen.owner) << "button " << button;
        EXPECT_EQ(Sorted({IDABORT, IDRETRY, IDIGNORE}), Sorted(seen.buttons)) << "button " << button;
        EXPECT_TRUE(seen.iconShown) << "button " << button << ": an icon";
        // The system's stop icon is one shared handle within a process: the box in this process
        // shows that very handle, and no other icon (exclamation, question, information) does.
        EXPECT_EQ(LoadIconA(nullptr, IDI_HAND), seen.icon) << "button " << button << ": the stop icon";
        EXPECT_TRUE(seen.topmost) << "button " << button << ": system-modal";
    }
}

TEST_F(MessagesTest, AssertionTextHasThreeLinesAndIsCutAt259Bytes) {
    const std::string longName(300, 'f');
    struct Case {
        const char* name;
        std::string file;
        int line;
        std::string text;
    } cases[] = {
        {"file x, line 42", "x", 42, kAssertionText},
        {"a path and a negative line", "C:\\src\\key.cpp", -7, "Assertion Failed!\nFile: C:\\src\\key.cpp\nLine: -7\n"},
        {"an empty file name", "", 0, "Assertion Failed!\nFile: \nLine: 0\n"},
        {"a file name too long: cut at 259 bytes", longName, 1,
         ("Assertion Failed!\nFile: " + longName).substr(0, 259)},
    };
    for (const Case& c : cases) {
        MessageBoxWatcher watcher(GetCurrentProcessId(), IDIGNORE);
        ReportAssertionFailure(c.file.c_str(), c.line);
        SeenBox seen = watcher.Wait();
        ASSERT_TRUE(seen.found) << c.name;
        EXPECT_EQ(c.text, seen.text) << c.name;
    }
    // The three lines of the first case, one by one.
    MessageBoxWatcher watcher(GetCurrentProcessId(), IDRETRY);
    ReportAssertionFailure("x", 42);
    const std::string text = watcher.Wait().text;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ((std::vector<std::string>{"Assertion Failed!", "File: x", "Line: 42"}), lines);
    EXPECT_EQ(text.size(), start) << "ends with a line break";
}

// The report in a second process: Abort ends it at once with exit status 3, Retry lets it go on.
TEST(AssertionReportInAChild, AbortEndsTheProcessWithStatus3) {
    struct Case {
        const char* name;
        int button;
        DWORD exitCode;
        bool returned;
    } cases[] = {
        {"Abort", IDABORT, 3, false},
        {"Retry", IDRETRY, 0, true},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(Quote(BinPath("shared_assertion_child.exe")))) << c.name;
        std::string line;
        ASSERT_TRUE(child.ReadLine(&line)) << c.name;
        EXPECT_EQ("reporting", line) << c.name;
        MessageBoxWatcher watcher(child.id(), c.button);
        SeenBox seen = watcher.Wait();
        EXPECT_TRUE(seen.found) << c.name;
        EXPECT_EQ(kAssertionText, seen.text) << c.name;
        EXPECT_EQ("CWClass", seen.caption) << c.name;
        std::string rest;
        EXPECT_EQ(c.exitCode, child.Finish(&rest)) << c.name;
        EXPECT_EQ(c.returned, rest.find("returned") != std::string::npos) << c.name << ": " << rest;
    }
}

TEST(AssertionReportInAChild, ABoxThatCannotBeShownEndsTheProcessLikeAbort) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(Quote(BinPath("shared_assertion_child.exe")) + " no-box"));
    MessageBoxWatcher watcher(child.id(), IDRETRY);
    std::string output;
    EXPECT_EQ(3u, child.Finish(&output));
    EXPECT_EQ(std::string::npos, output.find("returned")) << output;
    EXPECT_NE(std::string::npos, output.find("reporting")) << output;
    EXPECT_FALSE(watcher.Stop().found) << "no box was shown";
}

}  // namespace
