// The double-byte mode is asked of the system once per process, on the first comparison, and kept.
// A program of its own, so that no comparison has run before the system metric is watched.
#include <gtest/gtest.h>

#include <windows.h>

#include "reference/string_replace.h"
#include "helpfix/text_compare.h"
#include "import_hook.h"

namespace {

int doubleByteQueries;

int WINAPI CountGetSystemMetrics(int index) {
    if (index == SM_DBCSENABLED) ++doubleByteQueries;
    return ImportHook<CountGetSystemMetrics>::Original()(index);
}

TEST(DoubleByteMode, AskedOnceOnTheFirstComparisonAndKept) {
    ImportHook<CountGetSystemMetrics> hook(&GetSystemMetrics, "user32.dll", "GetSystemMetrics");
    ASSERT_TRUE(hook.ok()) << "the program does not import GetSystemMetrics";
    const int system = ImportHook<CountGetSystemMetrics>::Original()(SM_DBCSENABLED);

    EXPECT_EQ(0, CompareTextDbcs("Guide.HLP", "GUIDE.hlp", -1, 1));
    EXPECT_EQ(1, doubleByteQueries) << "the first comparison asks for the mode";

    struct {
        const char* text1;
        const char* text2;
        int count;
        int ignoreCase;
    } more[] = {
        {"abc", "abd", -1, 0},
        {" Guide.HLP>main", " guide.hlp", 10, 1},
        {"", "a", 3, 1},
        {"ab", "AB", 10, 0},
    };
    for (const auto& c : more) CompareTextDbcs(c.text1, c.text2, c.count, c.ignoreCase);
    char buffer[64];
    EXPECT_EQ(1, StringReplace(buffer, sizeof buffer, ":Base a.hlp\r\n2 T=t@A.HLP", "@a.hlp", "@C:\\A.HLP"));
    EXPECT_EQ(system, DoubleByteMode());
    EXPECT_EQ(1, doubleByteQueries) << "later comparisons and the rewrite walk keep the mode taken first";
    EXPECT_EQ(GetACP() == 932 ? 1 : 0, DoubleByteMode() != 0 ? 1 : 0) << "code page " << GetACP();
}

}  // namespace
