// Text comparison and the in-memory rewrite, on the system's code page: the same cases run on a
// single-byte code page (1252) and on a double-byte one (932), and each mode has cases of its own.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "helpfix/join_text.h"
#include "reference/string_replace.h"
#include "helpfix/text_compare.h"
#include "helpfix_files.h"

namespace {

// Reduces DoubleByteMode to yes or no, since the metric behind it promises only zero or nonzero.
// The comparison tests use it to skip the cases of the other mode, the StringReplace tests to pick
// which of a row's two expected results applies, so one run covers only the mode of the system it
// runs on.
bool DoubleByte() { return DoubleByteMode() != 0; }

// Brings a comparison result down to -1, 0 or 1, for calls such as lstrcmpA that define the sign
// of their answer but not its size.
int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// That the metric is asked for only once per process is shown by a program of its own
// (dbcs_mode_test.cpp), which sees the first comparison.
TEST(DoubleByteMode, FollowsTheSystemMetricAndTheCodePage) {
    EXPECT_EQ(GetSystemMetrics(SM_DBCSENABLED), DoubleByteMode());
    // Code page 932 is taken as the only double-byte one here: on another, such as 936, the metric
    // is nonzero and this fails. The byte strings in the double-byte cases below are 932
    // characters and would mean something else there.
    EXPECT_EQ(GetACP() == 932 ? 1 : 0, DoubleByteMode() != 0 ? 1 : 0) << "code page " << GetACP();
}

// One call of CompareTextDbcs and its answer. A count of -1 compares the whole texts; any other
// count limits how much of them is compared.
struct CompareCase {
    const char* name;
    const char* text1;
    const char* text2;
    int count;
    int ignoreCase;
    // Without exact this must be -1, 0 or 1, because it is compared with the sign of the result.
    // With exact it is the very number returned, which may be larger, as the 16-bit differences in
    // DoubleByteWalk are.
    int expected;
    bool exact;  // the value itself is defined, not only its sign
};

// Runs a table of cases, n being its number of rows and not its size in bytes. A failed row is
// reported by name and the rest still run.
void RunCompareCases(const CompareCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const CompareCase& c = cases[i];
        int r = CompareTextDbcs(c.text1, c.text2, c.count, c.ignoreCase);
        if (c.exact) {
            EXPECT_EQ(c.expected, r) << c.name;
        } else {
            EXPECT_EQ(c.expected, Sign(r)) << c.name << ": result " << r;
        }
    }
}

// Cases whose answer is the same in either mode.
const CompareCase kCompareCommon[] = {
    {"whole texts, case ignored", "Lumbra.HLP", "LUMBRA.hlp", -1, 1, 0, false},
    {"whole texts, case ignored, differ", "abc", "abd", -1, 1, -1, false},
    {"whole texts, case ignored, after", "abd", "ABC", -1, 1, 1, false},
    {"whole texts, with case, same", "abc", "abc", -1, 0, 0, false},
    {"first text shorter", "ab", "abc", -1, 1, -1, false},
    {"second text shorter", "abc", "ab", -1, 1, 1, false},
    {"count stops before the difference", "abcd", "ABCX", 3, 1, 0, true},
    {"count reaches the difference", "abcd", "abcx", 4, 1, -1, true},
    {"difference after, with case", "abx", "abc", 3, 0, 1, true},
    {"first text ends within the count", "ab", "abc", 3, 1, -1, true},
    {"second text ends within the count", "abc", "ab", 3, 1, 1, true},
    {"both end within the count", "ab", "AB", 10, 1, 0, true},
    {"count 0", "abc", "xyz", 0, 1, 0, true},
    {"count covers the search text", " Guide.HLP>main", " guide.hlp", 10, 1, 0, true},
};

// Counted rows are exact, whole-text rows are checked by sign only. The last row shows why a count
// is useful: " guide.hlp" is 10 characters long, so a count of 10 stops before ">main" and the
// name matches although more text follows it.
TEST(CompareTextDbcs, CasesAlikeInBothModes) {
    RunCompareCases(kCompareCommon, sizeof kCompareCommon / sizeof kCompareCommon[0]);
}

// CompareStringA answers 1, 2 or 3 for less, equal and greater, and 0 when it fails. Less 2, that
// is -1, 0 or 1, and -2 for a failure, which is what a null text must give in this mode.
TEST(CompareTextDbcs, SingleByteModeUsesTheLocaleComparisonsResults) {
    if (DoubleByte()) GTEST_SKIP() << "double-byte system";
    // The first two expectations are asked of the system at run time, so the table does not fix
    // how the user's locale orders upper and lower case.
    const CompareCase cases[] = {
        {"with case, lower before upper", "abc", "ABC", -1, 0, Sign(lstrcmpA("abc", "ABC")), false},
        {"with case, counted", "abc", "ABC", 3, 0, CompareStringA(LOCALE_USER_DEFAULT, 0, "abc", 3, "ABC", 3) - 2, true},
        {"null first text, counted: a failed comparison", nullptr, "abc", 3, 1, -2, true},
        {"null second text, counted: a failed comparison", "abc", nullptr, 3, 1, -2, true},
        {"empty texts, counted", "", "", 5, 1, 0, true},
        {"empty first text, counted", "", "a", 5, 1, -1, true},
    };
    RunCompareCases(cases, sizeof cases / sizeof cases[0]);
}

// 932: 82 60 is full-width A, 82 81 full-width a, 82 61 full-width B; 83 5C is katakana SO, whose
// trail byte is a backslash.
TEST(CompareTextDbcs, DoubleByteWalk) {
    if (!DoubleByte()) GTEST_SKIP() << "single-byte system";
    // Null and empty texts are decided before the count: a null or empty first text against "a"
    // gives -1 even with count 0, where two texts with characters in them give 0. A pair the
    // locale calls equal but whose bytes differ gives the difference of the two characters read as
    // little-endian words: 82 81 is 0x8182, 82 60 is 0x6082, and the result is 0x2100.
    const CompareCase cases[] = {
        {"both null", nullptr, nullptr, 3, 1, 0, true},
        {"first null", nullptr, "a", 3, 1, -1, true},
        {"first null, count 0", nullptr, "a", 0, 1, -1, true},
        {"first null, second empty", nullptr, "", -1, 1, -1, true},
        {"second null", "a", nullptr, 3, 1, 1, true},
        {"both empty", "", "", 3, 1, 0, true},
        {"first empty", "", "a", -1, 1, -1, true},
        {"first empty, count 0", "", "a", 0, 0, -1, true},
        {"second empty", "a", "", -1, 1, 1, true},
        {"whole texts, first ends first", "ab", "abc", -1, 1, -1, true},
        {"whole texts, second ends first", "abc", "ab", -1, 1, 1, true},
        {"whole texts equal", "abc", "ABC", -1, 1, 0, true},
        {"count used up as the first text ends", "ab", "abc", 2, 1, 0, true},
        {"same double-byte character", "\x83\x5C.HLP", "\x83\x5C.hlp", -1, 1, 0, true},
        {"double-byte characters in order", "\x82\x60", "\x82\x61", -1, 1, -1, true},
        {"double-byte characters in order, reversed", "\x82\x61", "\x82\x60", -1, 1, 1, true},
        {"count runs out inside a double-byte character: compared whole", "\x82\x60", "\x82\x61", 1, 1, -1, true},
        {"count runs out inside the second character", "a\x82\x60", "A\x82\x61", 2, 1, -1, true},
        {"count used up by a double-byte character", "\x82\x60x", "\x82\x60y", 2, 1, 0, true},
        {"one byte of count left for a double-byte character", "a\x82\x60x", "a\x82\x60y", 2, 1, 0, true},
        {"same letter, other case: 16-bit difference", "\x82\x81", "\x82\x60", -1, 1, 0x8182 - 0x6082, true},
        {"same letter, other case: difference, reversed", "\x82\x60", "\x82\x81", -1, 1, 0x6082 - 0x8182, true},
        {"same letter, other case, after equal bytes", "x\x82\x81", "X\x82\x60", 3, 1, 0x8182 - 0x6082, true},
        {"double-byte against a single-byte character", "\x82\x60", "A", -1, 0,
         CompareStringA(LOCALE_USER_DEFAULT, 0, "\x82\x60", 2, "A", 1) - 2, true},
    };
    RunCompareCases(cases, sizeof cases / sizeof cases[0]);
    // The same two characters with case ignored give a positive number in the table above; with
    // case the locale's order decides and the sign turns round. Only the sign is checked.
    EXPECT_EQ(-1, Sign(CompareTextDbcs("\x82\x81", "\x82\x60", -1, 0)))
        << "with case, full-width a sorts before full-width A, as a before A";
}

// One replacement with its outcome in both modes. The result is the number of occurrences
// replaced, so 0 means that the text comes back unchanged.
struct ReplaceCase {
    const char* name;
    const char* source;
    const char* search;
    const char* replacement;
    int singleByteResult;
    const char* singleByteText;
    int doubleByteResult;
    const char* doubleByteText;
};

// Two tests share these rows and copy them into buffers of 256 bytes, so a source or new text must
// stay shorter than that. In "aBC Abc abc" the search for "abc" finds two: the first byte must
// match exactly, which rules out "Abc", while the rest may differ in case.
const ReplaceCase kReplaceCases[] = {
    {"walk resumes after an occurrence", "aaa", "aa", "b", 1, "ba", 1, "ba"},
    {"replacement not searched again", "xyx", "x", "xx", 2, "xxyxx", 2, "xxyxx"},
    {"first byte with case, the rest without", "aBC Abc abc", "abc", "#", 2, "# Abc #", 2, "# Abc #"},
    {"empty text", "", "abc", "x", 0, "", 0, ""},
    {"exactly the search text", " Guide.HLP", " Guide.HLP", " C:\\Help\\Guide.HLP", 1, " C:\\Help\\Guide.HLP", 1,
     " C:\\Help\\Guide.HLP"},
    {"empty replacement deletes", "a-b-c-", "-", "", 3, "abc", 3, "abc"},
    {"start of the search text at the very end", "xx ab", "abc", "#", 0, "xx ab", 0, "xx ab"},
    {"no occurrence", "Lumbra Disk", "@x", "#", 0, "Lumbra Disk", 0, "Lumbra Disk"},
    {"occurrence at the very end", ":Link x.hlp", " X.HLP", " C:\\x.hlp", 1, ":Link C:\\x.hlp", 1, ":Link C:\\x.hlp"},
    {"name followed by more text", "=Guide.HLP>main", "=guide.hlp", "=C:\\Guide.HLP", 1, "=C:\\Guide.HLP>main", 1,
     "=C:\\Guide.HLP>main"},
    // 83 5C: in 932 one character whose trail byte is a backslash; in 1252 two characters.
    {"trail byte equal to the search text's first byte", "\x83\x5Cx.hlp", "\\x.hlp", "#", 1, "\x83#", 0,
     "\x83\x5Cx.hlp"},
    // 83 40: in 932 one character whose trail byte is an at sign.
    {"trail byte equal to a delimiter", "t=t\x83@Guide.HLP", "@Guide.HLP", "@C:\\Guide.HLP", 1,
     "t=t\x83@C:\\Guide.HLP", 0, "t=t\x83@Guide.HLP"},
    {"name with a 0x5C trail byte rewritten whole", ":Base \x83\x5C\x83\x74\x83\x67.HLP>main",
     " \x83\x5C\x83\x74\x83\x67.hlp", " C:\\\x83\x5C\x83\x74\x83\x67.HLP", 1,
     ":Base C:\\\x83\x5C\x83\x74\x83\x67.HLP>main", 1, ":Base C:\\\x83\x5C\x83\x74\x83\x67.HLP>main"},
    {"double-byte characters with both bytes equal match", "x\x82\x60y", "x\x82\x60", "#", 1, "#y", 1, "#y"},
    {"double-byte characters equal only to the locale do not match", "x\x82\x81y", "x\x82\x60", "#", 0, "x\x82\x81y",
     0, "x\x82\x81y"},
    {"text ending in a lone lead byte", "ab\x83", "zz", "#", 0, "ab\x83", 0, "ab\x83"},
};

TEST(StringReplace, RewritesEveryOccurrence) {
    const bool doubleByte = DoubleByte();
    for (const ReplaceCase& c : kReplaceCases) {
        char buffer[256];
        // The fill makes a stray write visible: a byte that no longer holds 0xA5 was written.
        memset(buffer, 0xA5, sizeof buffer);
        int r = StringReplace(buffer, sizeof buffer, c.source, c.search, c.replacement);
        int expected = doubleByte ? c.doubleByteResult : c.singleByteResult;
        const char* text = doubleByte ? c.doubleByteText : c.singleByteText;
        EXPECT_EQ(expected, r) << c.name;
        EXPECT_EQ(Printable(text), Printable(buffer)) << c.name;
        // The cast is needed because 0xA5 is 165 as an int but negative as a signed char, so the
        // bare constant would never equal the byte in the buffer.
        EXPECT_EQ(static_cast<char>(0xA5), buffer[strlen(text) + 1]) << c.name << ": written past the new text's NUL";
    }
}

// The new text may be longer than the old. With "xyx" and "x" replaced by "xx", writing straight
// into the buffer would put the second x over the y before it was read, so the source must survive
// until it has been used.
TEST(StringReplace, SourceMayBeTheDestination) {
    for (const ReplaceCase& c : kReplaceCases) {
        char buffer[256] = {};
        strcpy(buffer, c.source);
        int r = StringReplace(buffer, sizeof buffer, buffer, c.search, c.replacement);
        EXPECT_EQ(DoubleByte() ? c.doubleByteResult : c.singleByteResult, r) << c.name;
        EXPECT_EQ(Printable(DoubleByte() ? c.doubleByteText : c.singleByteText), Printable(buffer)) << c.name;
    }
}

// A refused call returns -1, which keeps it apart from 0, a valid call that found nothing, and
// leaves dest as it was.
TEST(StringReplace, RefusesNullArgumentsAndSizeZero) {
    char buffer[16];
    struct {
        const char* name;
        char* dest;
        int size;
        const char* source;
        const char* search;
        const char* replacement;
    } cases[] = {
        {"null dest", nullptr, 16, "abc", "b", "x"},
        {"size 0", buffer, 0, "abc", "b", "x"},
        {"null source", buffer, 16, nullptr, "b", "x"},
        {"null search", buffer, 16, "abc", nullptr, "x"},
        {"null replacement", buffer, 16, "abc", "b", nullptr},
    };
    for (const auto& c : cases) {
        memset(buffer, 0xA5, sizeof buffer);
        EXPECT_EQ(-1, StringReplace(c.dest, c.size, c.source, c.search, c.replacement)) << c.name;
        // Building both strings with an explicit length compares all 16 bytes; the fill holds no
        // NUL to end them.
        EXPECT_EQ(std::string(sizeof buffer, static_cast<char>(0xA5)), std::string(buffer, sizeof buffer))
            << c.name << ": dest touched";
    }
}

// The size counts the NUL. "a-b-c" with "123" for each hyphen becomes "a123b123c", 9 bytes and a
// NUL, so 10 is enough and 9 is not. The rows run out of room at different points: in copied text,
// in a replacement, and in the character after one.
TEST(StringReplace, NewTextMustFitWithItsNul) {
    struct {
        const char* name;
        int size;
        const char* source;
        const char* search;
        const char* replacement;
        int expected;
    } cases[] = {
        {"fits with one byte to spare", 8, "a-b", "-", "1234", 1},  // 6 bytes and NUL in 8
        {"fits exactly", 7, "a-b", "-", "1234", 1},                 // 6 bytes and NUL in 7
        {"character after the replacement one byte too long", 6, "a-b", "-", "1234", -1},
        {"replacement at the end fits exactly", 6, "a-", "-", "1234", 1},     // 5 bytes and NUL in 6
        {"replacement itself one byte too long", 5, "a-", "-", "1234", -1},  // nothing after it to copy
        {"copied text one byte too long", 3, "abc", "x", "y", -1},
        {"copied text fits exactly", 4, "abc", "x", "y", 0},
        {"second occurrence does not fit", 8, "a-b-c", "-", "123", -1},
        {"last character after the occurrences does not fit", 9, "a-b-c", "-", "123", -1},
        {"occurrences fit exactly", 10, "a-b-c", "-", "123", 2},
    };
    for (const auto& c : cases) {
        char buffer[32];
        memset(buffer, 0xA5, sizeof buffer);
        int r = StringReplace(buffer, c.size, c.source, c.search, c.replacement);
        EXPECT_EQ(c.expected, r) << c.name;
        if (r < 0) {
            // An untouched first byte shows that a text found too long halfway through has not
            // already been partly stored in dest.
            EXPECT_EQ(static_cast<char>(0xA5), buffer[0]) << c.name << ": dest written although the text does not fit";
        } else {
            EXPECT_LT(strlen(buffer), static_cast<size_t>(c.size)) << c.name;
        }
        // This runs for refused calls too. ASSERT ends the test at the first bad byte instead of
        // reporting each one after it.
        for (size_t i = static_cast<size_t>(c.size); i < sizeof buffer; ++i) {
            ASSERT_EQ(static_cast<char>(0xA5), buffer[i]) << c.name << ": byte " << i << " past the size written";
        }
    }
}

// Here too the size includes the NUL: 8, 1 and 5 characters make 14, so 15 fits and 14 does not.
// Unlike StringReplace, a refused join does change the buffer, leaving an empty string.
TEST(JoinText, NeverCutsNorWritesPastTheBuffer) {
    struct {
        const char* name;
        int cb;
        const char* a;
        const char* b;
        const char* c;
        bool fits;
        const char* text;
    } cases[] = {
        {"fits with room", 16, " C:\\Help", "\\", "A.HLP", true, " C:\\Help\\A.HLP"},
        {"fits exactly with its NUL", 15, " C:\\Help", "\\", "A.HLP", true, " C:\\Help\\A.HLP"},
        {"one byte too long", 14, " C:\\Help", "\\", "A.HLP", false, ""},
        {"null parts are empty", 4, "abc", nullptr, nullptr, true, "abc"},
        {"nothing at all", 1, "", "", "", true, ""},
    };
    for (const auto& c : cases) {
        char buffer[32];
        memset(buffer, 0xA5, sizeof buffer);
        EXPECT_EQ(c.fits, JoinText(buffer, c.cb, c.a, c.b, c.c)) << c.name;
        EXPECT_STREQ(c.text, buffer) << c.name;
        // The check starts right after the expected text's NUL, not at cb. For the refused join
        // that is byte 1, so even a part copied within the limit and then cut off by a NUL at the
        // start would be caught.
        for (size_t i = strlen(c.text) + 1; i < sizeof buffer; ++i) {
            ASSERT_EQ(static_cast<char>(0xA5), buffer[i]) << c.name << ": byte " << i << " written";
        }
    }
}

}  // namespace
