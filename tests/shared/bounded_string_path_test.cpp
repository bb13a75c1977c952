// BoundedString: the path operations and Format, on single-byte text (every code page) and on
// double-byte text of code page 932, where a trail byte may have the code of a backslash (0x5C)
// or a dot (0x2E).
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "bounded_string_test_util.h"
#include "import_hook.h"
#include "shared/bounded_string.h"

namespace {

constexpr int kRoomy = 64;

struct StripCase {
    const char* text;
    const char* after;
    int result;
};

void CheckStripLastPathElement(const StripCase& c) {
    BoundedString s = MakeString(kRoomy, c.text);
    EXPECT_EQ(c.result, s.StripLastPathElement()) << "[" << Hex(c.text) << "]";
    EXPECT_EQ(Hex(c.after), Hex(Text(s))) << "[" << Hex(c.text) << "]";
    EXPECT_TRUE(ZeroFrom(s, s.Length())) << "[" << Hex(c.text) << "]: the stripped bytes are zero";
}

void CheckStripExtension(const StripCase& c) {
    BoundedString s = MakeString(kRoomy, c.text);
    EXPECT_EQ(c.result, s.StripExtension()) << "[" << Hex(c.text) << "]";
    EXPECT_EQ(Hex(c.after), Hex(Text(s))) << "[" << Hex(c.text) << "]";
}

struct AppendCase {
    int capacity;
    const char* text;
    const char* element;
    const char* after;
};

void CheckAppendPathElement(const AppendCase& c) {
    BoundedString s = MakeString(c.capacity, c.text);
    s.AppendPathElement(c.element);
    EXPECT_EQ(Hex(c.after), Hex(Text(s))) << "[" << c.text << "] + [" << c.element << "], capacity " << c.capacity;
    EXPECT_EQ(c.capacity, s.Capacity()) << "never grows";
    EXPECT_LT(s.Length(), s.Capacity()) << "[" << c.text << "] + [" << c.element << "]: terminated inside";
}

TEST(BoundedStringPath, StripLastPathElement) {
    const StripCase cases[] = {
        {"C:\\dir\\file", "C:\\dir", 1},
        {"C:\\dir\\", "C:\\dir", 1},
        {"C:\\file", "C:", 1},
        {"a\\b", "a", 1},
        {"file", "", 1},
        {"\\file", "\\", 0},
        {"", "", 1},
        {"x", "", 1},
        {"\\", "", 1},
        {"\\\\", "\\", 1},
        {"\\\\server", "\\", 1},
    };
    for (const StripCase& c : cases) CheckStripLastPathElement(c);

    BoundedString none(0);
    EXPECT_EQ(0, none.StripLastPathElement()) << "no buffer";
}

TEST(BoundedStringPath, StripExtension) {
    const StripCase cases[] = {
        {"name.ext", "name", 1},
        {"archive.tar.gz", "archive.tar", 1},
        {".profile", ".profile", 0},
        {"dir.d\\file", "dir", 1},
        {"noext", "noext", 0},
        {"", "", 0},
        {".", "", 1},
        {"a.", "a", 1},
    };
    for (const StripCase& c : cases) CheckStripExtension(c);

    BoundedString none(0);
    EXPECT_EQ(0, none.StripExtension()) << "no buffer";
}

TEST(BoundedStringPath, AppendPathElement) {
    const AppendCase cases[] = {
        {kRoomy, "C:\\dir", "file", "C:\\dir\\file"},
        {kRoomy, "C:\\dir\\", "file", "C:\\dir\\file"},
        {kRoomy, "", "file", "file"},
        {kRoomy, "X", "file", "Xfile"},
        {kRoomy, "C:", "f", "C:\\f"},
        {kRoomy, "C:\\dir", "", "C:\\dir\\"},
        // Results that do not fit are cut so that the terminator stays inside the buffer.
        {12, "C:\\dir", "file", "C:\\dir\\file"},
        {11, "C:\\dir", "file", "C:\\dir\\fil"},
        {8, "C:\\dir", "file", "C:\\dir\\"},
        {7, "C:\\dir", "file", "C:\\dir"},
        {8, "C:\\dir\\", "file", "C:\\dir\\"},
        {3, "", "file", "fi"},
    };
    for (const AppendCase& c : cases) CheckAppendPathElement(c);

    BoundedString s = MakeString(kRoomy, "C:\\dir");
    s.AppendPathElement(nullptr);
    EXPECT_EQ("C:\\dir", Text(s)) << "a null element adds nothing";
    BoundedString none(0);
    none.AppendPathElement("file");
    EXPECT_EQ(nullptr, none.Buffer()) << "no buffer: nothing happens";

    // An element taken from the string's own text.
    BoundedString own = MakeString(kRoomy, "C:\\dir");
    own.AppendPathElement(own.Buffer() + 3);
    EXPECT_EQ("C:\\dir\\dir", Text(own));
}

TEST(BoundedStringFormat, ReplacesTheTextAndCutsToTheCapacity) {
    struct Case {
        int capacity;
        const char* expected;
    } cases[] = {{kRoomy, "abc-42-ff"}, {10, "abc-42-ff"}, {9, "abc-42-f"}, {2, "a"}, {1, ""}};
    for (const auto& c : cases) {
        BoundedString s = MakeString(c.capacity, std::string(static_cast<size_t>(c.capacity - 1), 'z'));
        s.Format("%s-%d-%x", "abc", 42, 255);
        EXPECT_EQ(c.expected, Text(s)) << "capacity " << c.capacity;
        EXPECT_EQ(c.capacity, s.Capacity());
    }

    // wvsprintfA gives at most 1024 bytes of output; a buffer shorter than that gets a prefix.
    std::string longText(2000, 'a');
    for (int capacity : {265, 1024, 1025, 3000}) {
        BoundedString s(capacity);
        s.Format("%s", longText.c_str());
        if (capacity <= 1024) {
            EXPECT_EQ(capacity - 1, s.Length()) << "capacity " << capacity << ": cut to fit";
        } else {
            EXPECT_GE(s.Length(), 1023) << "capacity " << capacity << ": all of wvsprintfA's output";
            EXPECT_LE(s.Length(), 1024) << "capacity " << capacity;
        }
        EXPECT_EQ(std::string(static_cast<size_t>(s.Length()), 'a'), Text(s)) << "capacity " << capacity;
    }

    BoundedString none(0);
    none.Format("%d", 1);
    EXPECT_EQ(nullptr, none.Buffer());
}

// Code page 932: U+30BD is 83 5C, U+8868 is 95 5C; 83 2E is a lead byte and a trail byte 0x2E
// that CharNextA steps over as one character.
TEST(BoundedStringDoubleByte, StripLastPathElementTakesNoTrailByteForABackslash) {
    if (!RunsOnCodePage(932)) GTEST_SKIP() << "needs code page 932";
    const StripCase cases[] = {
        {"C:\\dir\\\x83\x5C", "C:\\dir", 1},
        {"C:\\\x83\x5C\x95\x5C", "C:", 1},
        {"C:\\\x83\x5C\\file", "C:\\\x83\x5C", 1},
        {"\x83\x5C", "", 1},
        {"a\x83\x5C", "", 1},
        {"\\\x83\x5C", "\\", 0},
        {"\x83\x5C\\", "\x83\x5C", 1},
    };
    for (const StripCase& c : cases) CheckStripLastPathElement(c);
}

TEST(BoundedStringDoubleByte, StripExtensionTakesNoTrailByteForADot) {
    if (!RunsOnCodePage(932)) GTEST_SKIP() << "needs code page 932";
    const StripCase cases[] = {
        {"ab\x83.c", "ab\x83.c", 0},
        {"a.b\x83.", "a", 1},
        {"x.d\\\x83\x5C", "x", 1},
        {"\x83.", "\x83.", 0},
        {"\x95\x5C.txt", "\x95\x5C", 1},
    };
    for (const StripCase& c : cases) CheckStripExtension(c);
}

TEST(BoundedStringDoubleByte, AppendPathElementSeesWholeCharacters) {
    if (!RunsOnCodePage(932)) GTEST_SKIP() << "needs code page 932";
    const AppendCase cases[] = {
        {kRoomy, "C:\\\x83\x5C", "f", "C:\\\x83\x5C\\f"},
        {kRoomy, "\x83\x5C", "f", "\x83\x5C" "f"},  // one character: no backslash
        {kRoomy, "\x83\x5C\\", "f", "\x83\x5C\\f"},
        {kRoomy, "a\x83\x5C", "f", "a\x83\x5C\\f"},
        // Cut at a character's end: never a lone lead byte.
        {6, "ab", "\x83\x5C\x83\x5C", "ab\\\x83\x5C"},
        {5, "ab", "\x83\x5C\x83\x5C", "ab\\"},
    };
    for (const AppendCase& c : cases) CheckAppendPathElement(c);
}

TEST(BoundedStringDoubleByte, FormatCutsAtACharactersEnd) {
    if (!RunsOnCodePage(932)) GTEST_SKIP() << "needs code page 932";
    struct Case {
        int capacity;
        const char* expected;
    } cases[] = {{4, "a\x83\x5C"}, {5, "a\x83\x5C"}, {6, "a\x83\x5C\x95\x5C"}};
    for (const auto& c : cases) {
        BoundedString s(c.capacity);
        s.Format("%s", "a\x83\x5C\x95\x5C");
        EXPECT_EQ(Hex(c.expected), Hex(Text(s))) << "capacity " << c.capacity;
    }
}

}  // namespace

namespace {

// A string whose buffer ends right at the end of a page, the next page a guard page: the first
// read or write past the buffer is caught and counted, the access then goes on (the guard is gone
// after its first hit), and the page is checked for writes afterwards.
// The string's heap block comes from HeapAlloc, watched at this program's import table while the
// string is made; its HeapFree is answered here too.
char* guardedRegion;
int accessesPastTheBuffer;

LONG CALLBACK CountGuardHit(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    if (record->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    char* address = reinterpret_cast<char*>(record->ExceptionInformation[1]);
    if (address < guardedRegion + 4096 || address >= guardedRegion + 8192) return EXCEPTION_CONTINUE_SEARCH;
    ++accessesPastTheBuffer;
    return EXCEPTION_CONTINUE_EXECUTION;
}

SIZE_T requestedSize;
LPVOID WINAPI BlockAtPageEnd(HANDLE, DWORD, SIZE_T size) {
    requestedSize = size;
    return guardedRegion + 4096 - size;
}
BOOL WINAPI FreeNothing(HANDLE, DWORD, LPVOID) { return TRUE; }

// The page after the buffer holds a marker, and a zero in its last byte that ends any text read
// on into it.
const char kPageMarker = 0x2A;
void FillPageAfter() {
    memset(guardedRegion + 4096, kPageMarker, 4095);
    guardedRegion[8191] = 0;
}
bool PageAfterIsUnchanged() {
    for (int i = 4096; i < 8191; ++i) {
        if (guardedRegion[i] != kPageMarker) return false;
    }
    return guardedRegion[8191] == 0;
}

// Every byte of the buffer written through Buffer(), no terminator. Under code page 932 the last
// byte of the strip rows is a lead byte, whose step with CharNextA would reach the next byte.
TEST(BoundedStringPath, AnUnterminatedTextIsNeverReadOrWrittenPastItsBuffer) {
    guardedRegion = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(nullptr, guardedRegion);
    void* handler = AddVectoredExceptionHandler(1, CountGuardHit);
    struct Case {
        const char* name;
        std::string text;  // all 8 bytes of the buffer
        int (*call)(BoundedString&);
        int result;
        std::string after;  // the bytes before the first zero, within the buffer
    } cases[] = {
        {"Length", "abcdefgh", [](BoundedString& s) { return s.Length(); }, 8, "abcdefgh"},
        {"StripLastPathElement", std::string("abc\\def") + "\x83",
         [](BoundedString& s) { return s.StripLastPathElement(); }, 1, "abc"},
        {"StripExtension", std::string("ab.cdef") + "\x83", [](BoundedString& s) { return s.StripExtension(); }, 1,
         "ab"},
        // No room for anything: the text stays as it is.
        {"AppendPathElement", "abcdefgh",
         [](BoundedString& s) { s.AppendPathElement("x"); return 0; }, 0, "abcdefgh"},
    };
    for (const Case& c : cases) {
        DWORD old = 0;
        memset(guardedRegion, 0x55, 4096);
        FillPageAfter();
        ASSERT_TRUE(VirtualProtect(guardedRegion + 4096, 4096, PAGE_READWRITE | PAGE_GUARD, &old)) << c.name;
        accessesPastTheBuffer = 0;
        {
            ImportHook<FreeNothing> frees(&HeapFree, "kernel32.dll", "HeapFree");
            BoundedString* s;
            {
                ImportHook<BlockAtPageEnd> allocations(&HeapAlloc, "kernel32.dll", "HeapAlloc");
                ASSERT_TRUE(allocations.ok() && frees.ok()) << c.name;
                s = new BoundedString(8);
            }
            ASSERT_EQ(guardedRegion + 4096 - 8, s->Buffer()) << c.name;
            memcpy(s->Buffer(), c.text.data(), 8);
            EXPECT_EQ(c.result, c.call(*s)) << c.name;
            EXPECT_EQ(Hex(c.after), Hex(TextInside(*s))) << c.name;
            EXPECT_EQ(0, accessesPastTheBuffer) << c.name << ": bytes read or written after the buffer's end";
            EXPECT_TRUE(PageAfterIsUnchanged()) << c.name << ": bytes written after the buffer's end";
            delete s;
        }
    }
    RemoveVectoredExceptionHandler(handler);
    VirtualFree(guardedRegion, 0, MEM_RELEASE);
}

}  // namespace
