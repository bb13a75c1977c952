// BoundedString: construction, access, assignment, appending, conversions, and an object whose
// allocation failed.
#include <gtest/gtest.h>

#include <limits.h>

#include <functional>
#include <string>

#include "bounded_string_test_util.h"
#include "shared/bounded_string.h"

namespace {

// Far more than a 32-bit process can allocate in one block: the allocation fails.
constexpr int kUnallocatable = 0x7FFFFFF0;

// Both halves run in one process with the rest of the suite, so the setting is shared state. The
// checks are EXPECTs, which do not leave the test early, so the restoring line at the end is
// reached even when one fails.
TEST(BoundedStringConstruction, DefaultCapacityFollowsTheModuleSetting) {
    EXPECT_EQ(265, defaultCapacity) << "at load";
    EXPECT_EQ(265, BoundedString().Capacity());
    defaultCapacity = 100;
    EXPECT_EQ(100, BoundedString().Capacity()) << "after the setting changed";
    // Without this, later tests would see 100: the "no buffer yet" row of
    // OneByteClearsTheWholeBuffer expects the capacity a default buffer has at load.
    defaultCapacity = kDefaultCapacityAtLoad;
}

// Capacity 1 is the smallest buffer there is: its single byte is the terminator, so the text can
// only be empty.
TEST(BoundedStringConstruction, NewBuffersAreZeroFilled) {
    for (int capacity : {1, 2, 260, 265, 4096}) {
        BoundedString s(capacity);
        ASSERT_NE(nullptr, s.Buffer()) << "capacity " << capacity;
        EXPECT_EQ(capacity, s.Capacity());
        EXPECT_TRUE(ZeroFrom(s, 0)) << "capacity " << capacity;
        EXPECT_EQ(0, s.Length());
        EXPECT_EQ(1, s.IsEmpty());
    }
}

// A size below 0 has no meaning of its own: it is taken as 0, no buffer, and the object then
// behaves as any empty one (an append gives it a buffer of exactly the size needed).
TEST(BoundedStringConstruction, CapacityZeroOrBelowMeansNoBuffer) {
    BoundedString zero(0);
    BoundedString negative(-1);
    BoundedString mostNegative(INT_MIN);
    BoundedString resized(10);
    // Resize reports 1 for a size of 0 as well, so its result does not say that a buffer exists.
    EXPECT_EQ(1, resized.Resize(0));
    BoundedString resizedNegative(10);
    EXPECT_EQ(1, resizedNegative.Resize(-5));
    BoundedString freed(10);
    freed.FreeBuffer();
    // The rows point at the objects above instead of copying them, so each check sees the object
    // in the state its own constructor, Resize or FreeBuffer left it in.
    struct {
        const char* name;
        BoundedString* s;
    } cases[] = {{"constructed with 0", &zero},
                 {"constructed with -1", &negative},
                 {"constructed with INT_MIN", &mostNegative},
                 {"Resize(0)", &resized},
                 {"Resize(-5)", &resizedNegative},
                 {"FreeBuffer()", &freed}};
    // The append has to stay last in the loop body: it gives the object a buffer, after which the
    // null and zero expectations would no longer hold.
    for (auto& c : cases) {
        EXPECT_EQ(nullptr, c.s->Buffer()) << c.name;
        EXPECT_EQ(0, c.s->Capacity()) << c.name;
        EXPECT_EQ(0, c.s->Length()) << c.name;
        EXPECT_EQ(1, c.s->IsEmpty()) << c.name;
        EXPECT_EQ(0, c.s->GetAt(0)) << c.name;
        // SetAt hands back the index it was given, here 0, although nothing was stored.
        EXPECT_EQ(0, c.s->SetAt(0, 'x')) << c.name;
        EXPECT_EQ(nullptr, c.s->ElementAt(0)) << c.name;
        // WORD(0) selects the 16-bit overload; a plain 0 is an int and takes the 32-bit one.
        EXPECT_EQ(nullptr, c.s->ElementAt(WORD(0))) << c.name;
        c.s->Append("ab");
        // Two characters and the terminator make 3. The default capacity plays no part here,
        // unlike in Assign of a single byte to an object without a buffer.
        EXPECT_EQ(3, c.s->Capacity()) << c.name << ", then Append";
        EXPECT_EQ("ab", TextInside(*c.s)) << c.name << ", then Append";
    }
}

// The copy takes the source's capacity, not the length of its text: "x" in a buffer of 300 gives a
// copy of 300. When all 4 source bytes are text, as in "abcd", the last one gives way to the
// terminator and "abc" remains.
TEST(BoundedStringConstruction, CopyTakesTheCapacityAndTheTextIntoANewBuffer) {
    struct Case {
        int capacity;
        const char* source;  // raw bytes of the source's buffer
        const char* text;    // the copy's
    } cases[] = {
        {10, "abc", "abc"},
        {10, "", ""},
        {4, "abc", "abc"},
        {300, "x", "x"},
        // A source left unterminated through Buffer(): the copy keeps its terminator.
        {4, "abcd", "abc"},
    };
    for (const Case& c : cases) {
        BoundedString source = MakeString(c.capacity, c.source);
        BoundedString copy(source);
        EXPECT_EQ(c.capacity, copy.Capacity()) << c.source;
        EXPECT_EQ(std::string(c.text), TextInside(copy)) << c.source << ", capacity " << c.capacity;
        // With a shared buffer, a change to one string would show in the other.
        EXPECT_NE(source.Buffer(), copy.Buffer()) << "a buffer of its own";
        // A length below the capacity means that a zero byte lies inside the buffer, which is how
        // these tests check termination.
        EXPECT_LT(copy.Length(), copy.Capacity()) << c.source << ": terminated inside";
        EXPECT_TRUE(ZeroFrom(copy, copy.Length())) << c.source;
    }
    BoundedString none(0);
    BoundedString copyOfNone(none);
    EXPECT_EQ(nullptr, copyOfNone.Buffer());
    EXPECT_EQ(0, copyOfNone.Capacity());
}

// Resize discards the content even when the new size is larger, so a caller that wants to keep the
// text has to save it first.
TEST(BoundedStringConstruction, ResizeLosesTheTextAndClearKeepsTheCapacity) {
    BoundedString s = MakeString(10, "abcdef");
    EXPECT_EQ(1, s.Resize(20));
    EXPECT_EQ(20, s.Capacity());
    EXPECT_TRUE(ZeroFrom(s, 0)) << "the text is lost";

    // Six characters and a terminator fit in 20, so the assignment does not change the capacity
    // and the check after Clear still compares with 20.
    s.Assign("abcdef");
    s.Clear();
    EXPECT_EQ(20, s.Capacity());
    EXPECT_TRUE(ZeroFrom(s, 0)) << "every byte zero";
}

// An allocation that fails leaves no buffer but the requested capacity; every operation then
// treats the object as an empty text and stores nothing.
TEST(BoundedStringAllocationFailure, LeavesAnEmptyObjectThatEveryOperationTolerates) {
    // The lambdas that take a whole string as argument capture this one by reference. It holds
    // real text, so a store into the missing buffer would have something to copy.
    BoundedString other = MakeString(8, "abc");
    // Methods without a result are wrapped to return 0, so for them the expected value proves
    // nothing and the checks after the call count. SetAt(3) expects 3 because it returns its index
    // even when it stores nothing.
    struct Case {
        const char* name;
        std::function<int(BoundedString&)> call;
        int expected;
    } cases[] = {
        {"Length", [](BoundedString& s) { return s.Length(); }, 0},
        {"IsEmpty", [](BoundedString& s) { return s.IsEmpty(); }, 1},
        {"GetAt(0)", [](BoundedString& s) { return static_cast<int>(s.GetAt(0)); }, 0},
        {"SetAt(3)", [](BoundedString& s) { return s.SetAt(3, 'x'); }, 3},
        {"ElementAt(0) is null", [](BoundedString& s) { return s.ElementAt(0) == nullptr ? 1 : 0; }, 1},
        {"ElementAt(WORD) is null", [](BoundedString& s) { return s.ElementAt(WORD(0)) == nullptr ? 1 : 0; }, 1},
        {"Assign(text)", [](BoundedString& s) { s.Assign("abc"); return 0; }, 0},
        {"Assign(null)", [](BoundedString& s) { s.Assign(static_cast<const char*>(nullptr)); return 0; }, 0},
        {"Assign(c)", [](BoundedString& s) { s.Assign('x'); return 0; }, 0},
        {"Assign(string)", [&](BoundedString& s) { s.Assign(other); return 0; }, 0},
        {"Append(text)", [](BoundedString& s) { s.Append("abc"); return 0; }, 0},
        {"Append(c)", [](BoundedString& s) { s.Append('x'); return 0; }, 0},
        {"Append(string)", [&](BoundedString& s) { s.Append(other); return 0; }, 0},
        {"Clear", [](BoundedString& s) { s.Clear(); return 0; }, 0},
        {"ToLower", [](BoundedString& s) { s.ToLower(); return 0; }, 0},
        {"ToUpper", [](BoundedString& s) { s.ToUpper(); return 0; }, 0},
        {"ToOem", [](BoundedString& s) { s.ToOem(); return 0; }, 0},
        {"ToAnsi", [](BoundedString& s) { s.ToAnsi(); return 0; }, 0},
        {"StripLastPathElement", [](BoundedString& s) { return s.StripLastPathElement(); }, 0},
        {"StripExtension", [](BoundedString& s) { return s.StripExtension(); }, 0},
        {"AppendPathElement", [](BoundedString& s) { s.AppendPathElement("file"); return 0; }, 0},
        {"Format", [](BoundedString& s) { s.Format("%d", 5); return 0; }, 0},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh object, so no operation depends on what an earlier one left
        // behind.
        BoundedString s(kUnallocatable);
        // This stops the test if the allocation succeeds, since the expectations below hold only
        // for an object without a buffer.
        ASSERT_EQ(nullptr, s.Buffer()) << "the allocation was expected to fail";
        EXPECT_EQ(c.expected, c.call(s)) << c.name;
        EXPECT_EQ(nullptr, s.Buffer()) << c.name;
        // The object now has a null buffer and a huge capacity. Capacity alone therefore does not
        // tell whether there is memory to write to; the buffer pointer does.
        EXPECT_EQ(kUnallocatable, s.Capacity()) << c.name << ": the requested size is kept";
        EXPECT_EQ(0, s.Length()) << c.name;
    }

    BoundedString resized = MakeString(8, "abc");
    // The former text is gone too: the old buffer is not kept as a fallback. A caller learns of
    // the failure from Buffer(), not from this result.
    EXPECT_EQ(1, resized.Resize(kUnallocatable)) << "Resize reports 1 even when it fails";
    EXPECT_EQ(nullptr, resized.Buffer());
    EXPECT_EQ(kUnallocatable, resized.Capacity());
}

// Any index outside 0 to 7 is mapped to the last byte, offset 7, and this includes -1. ElementAt
// on an existing buffer thus gives a pointer inside it, for 8 and 100 alike.
TEST(BoundedStringAccess, IndexesInsideAndPastTheCapacity) {
    BoundedString s = MakeString(8, "abc");
    char* first = s.Buffer();
    struct Case {
        int index;
        char got;       // GetAt
        int element;    // ElementAt, as an offset from the buffer
    } cases[] = {{0, 'a', 0}, {2, 'c', 2}, {3, 0, 3}, {7, 0, 7}, {8, 0, 7}, {100, 0, 7}, {-1, 0, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, s.GetAt(c.index)) << "GetAt(" << c.index << ")";
        EXPECT_EQ(first + c.element, s.ElementAt(c.index)) << "ElementAt(" << c.index << ")";
        // The two free functions differ only in the order of their arguments and must agree with
        // the member for every index.
        EXPECT_EQ(first + c.element, ElementAt(s, c.index)) << "ElementAt(s, " << c.index << ")";
        EXPECT_EQ(first + c.element, ElementAt(c.index, s)) << "ElementAt(" << c.index << ", s)";
    }
}

// A store is dropped when the index lies outside the buffer or when it would overwrite the only
// zero left. Position 7 shows both outcomes: with "abc" the zero at 3 still ends the text and 'z'
// is stored, while with "abcdefg" byte 7 is the last zero and 'h' is refused.
TEST(BoundedStringAccess, SetAtStoresOnlyInsideTheBufferAndKeepsItTerminated) {
    struct Case {
        const char* name;
        std::string text;  // raw content of an 8-byte buffer
        int index;
        char c;
        std::string after;
    } cases[] = {
        {"inside the text", "abc", 1, 'X', std::string("aXc\0\0\0\0\0", 8)},
        {"at the terminator", "abc", 3, 'd', std::string("abcd\0\0\0\0", 8)},
        {"last byte, text ends earlier", "abc", 7, 'z', std::string("abc\0\0\0\0z", 8)},
        {"last byte of a full text", "abcdefg", 7, 'h', std::string("abcdefg\0", 8)},
        {"zero into the last byte", "abcdefg", 7, 0, std::string("abcdefg\0", 8)},
        {"at the capacity", "abcdefg", 8, 'h', std::string("abcdefg\0", 8)},
        {"far past the capacity", "abc", 1000, 'h', std::string("abc\0\0\0\0\0", 8)},
        {"below 0", "abc", -1, 'h', std::string("abc\0\0\0\0\0", 8)},
    };
    for (const Case& c : cases) {
        BoundedString s = MakeString(8, c.text);
        // The index comes back in the refused rows too, so the result cannot be used to detect a
        // dropped store.
        EXPECT_EQ(c.index, s.SetAt(c.index, c.c)) << c.name;
        // All 8 bytes are compared, because a comparison of the text alone would stop at the first
        // zero and miss the 'z' stored behind it.
        EXPECT_EQ(Hex(c.after), Hex(AllBytes(s))) << c.name;
        EXPECT_LT(s.Length(), s.Capacity()) << c.name;
    }
}

// Zeros overwritten one after another: the last one left in the buffer is never given away,
// wherever it stands.
TEST(BoundedStringAccess, SetAtNeverTakesTheLastZero) {
    // The buffer starts with zeros at 3 to 7. Storing 'z' at 7 leaves those at 3 to 6; the loop
    // then fills 3, 4 and 5 and is refused at 6, where the only remaining zero stands.
    BoundedString s = MakeString(8, "abc");
    EXPECT_EQ(7, s.SetAt(7, 'z')) << "an earlier zero still ends the text";
    for (int index = 3; index <= 6; ++index) EXPECT_EQ(index, s.SetAt(index, 'd')) << index;
    EXPECT_EQ(Hex(std::string("abcddd\0z", 8)), Hex(AllBytes(s))) << "position 6 held the last zero";
    EXPECT_EQ(6, s.Length());
    EXPECT_EQ(6, s.SetAt(6, 0)) << "a zero may always be written";
    // Position 5 holds a 'd', so replacing it gives up no zero, and the one at 6 keeps ending the
    // text.
    EXPECT_EQ(5, s.SetAt(5, 'e')) << "a non-zero byte where another zero remains";
    EXPECT_EQ(Hex(std::string("abcdde\0z", 8)), Hex(AllBytes(s)));
}

// The 16-bit index form compares with the capacity modulo 65536.
TEST(BoundedStringAccess, SixteenBitIndexSeesTheCapacityModulo65536) {
    // A capacity of 65546 counts as 10 here: index 9 is found, but 10 already goes to the last
    // byte, 65545. A capacity of 65536 counts as 0, so every index goes to the last byte. For
    // 70000 the limit is 4464. The last byte itself is taken from the full capacity, not the
    // reduced one.
    struct Case {
        int capacity;
        WORD index;
        int element;  // offset from the buffer
    } cases[] = {
        {300, 299, 299},       {300, 300, 299},        {300, 65535, 299},
        {65536, 0, 65535},     {65536, 1, 65535},      {65536, 65535, 65535},
        {65546, 9, 9},         {65546, 10, 65545},     {65546, 65535, 65545},
        {70000, 4463, 4463},   {70000, 4464, 69999},   {70000, 30000, 69999},
    };
    for (const Case& c : cases) {
        BoundedString s(c.capacity);
        ASSERT_NE(nullptr, s.Buffer());
        EXPECT_EQ(s.Buffer() + c.element, s.ElementAt(c.index))
            << "capacity " << c.capacity << ", index " << c.index;
    }
    BoundedString big(70000);
    // The same index as a WORD gives offset 69999 in the table above, so the type of the argument
    // alone decides which byte is reached.
    EXPECT_EQ(big.Buffer() + 30000, big.ElementAt(30000)) << "the 32-bit form reaches the whole buffer";
}

// The limit counts the terminator: 7 characters fill a buffer of 8 and 8 characters need 9. A
// shorter text does not shrink the buffer.
TEST(BoundedStringAssign, FromTextGrowsOnlyWhenTheTextDoesNotFit) {
    struct Case {
        int length;
        int capacity;  // after, from 8
    } cases[] = {{0, 8}, {3, 8}, {7, 8}, {8, 9}, {20, 21}};
    for (const Case& c : cases) {
        BoundedString s = MakeString(8, "zzzzzzz");
        std::string text(static_cast<size_t>(c.length), 'a');
        s.Assign(text.c_str());
        EXPECT_EQ(c.capacity, s.Capacity()) << "length " << c.length;
        EXPECT_EQ(text, Text(s)) << "length " << c.length;
    }
}

TEST(BoundedStringAssign, WithoutGrowthOnlyTheTextAndTerminatorAreOverwritten) {
    BoundedString s = MakeString(8, "zzzzzzz");
    s.Assign("ab");
    // The buffer held seven 'z' and a zero. Bytes 0 to 2 are replaced and the four 'z' from 3 to 6
    // stay behind the new terminator, so the bytes after the text cannot be assumed to be zero
    // after this call.
    EXPECT_EQ(Hex(std::string("ab\0zzzz\0", 8)), Hex(AllBytes(s)));
}

TEST(BoundedStringAssign, NullTextClearsEveryByte) {
    BoundedString s = MakeString(8, "zzzzzzz");
    // The cast is needed to choose the text overload. Null differs from an empty text: it clears
    // the whole buffer instead of writing just a terminator.
    s.Assign(static_cast<const char*>(nullptr));
    EXPECT_EQ(8, s.Capacity());
    EXPECT_TRUE(ZeroFrom(s, 0));
}

// "ab" would fit in the 8 bytes already there, yet the capacity becomes 100 because the source has
// 100. In the other direction nothing shrinks: 100 stays 100 for a source of 8. A source without a
// buffer counts as an empty text.
TEST(BoundedStringAssign, FromAnotherStringTakesALargerCapacityNotItsLength) {
    struct Case {
        const char* name;
        int ownCapacity;
        int sourceCapacity;
        const char* sourceText;
        int capacity;  // after
    } cases[] = {
        {"larger source, short text", 8, 100, "ab", 100},
        {"smaller source", 100, 8, "abc", 100},
        {"same capacity", 8, 8, "abcdefg", 8},
        {"source without a buffer", 8, 0, "", 8},
    };
    for (const Case& c : cases) {
        BoundedString s = MakeString(c.ownCapacity, "zzzzzzz");
        BoundedString source = MakeString(c.sourceCapacity, c.sourceText);
        s.Assign(source);
        EXPECT_EQ(c.capacity, s.Capacity()) << c.name;
        EXPECT_EQ(std::string(c.sourceText), Text(s)) << c.name;
    }
    BoundedString self = MakeString(8, "abc");
    // Clearing or replacing the buffer before reading the source would lose the text here, since
    // both are the same object.
    self.Assign(self);
    EXPECT_EQ("abc", Text(self)) << "assigned to itself";
}

TEST(BoundedStringAssign, OneByteClearsTheWholeBuffer) {
    struct Case {
        const char* name;
        int capacity;
        char c;
        int capacityAfter;
        std::string text;
    } cases[] = {
        {"ordinary", 8, 'x', 8, "x"},
        {"zero byte", 8, 0, 8, ""},
        {"no buffer yet", 0, 'x', kDefaultCapacityAtLoad, "x"},
        {"capacity 2", 2, 'x', 2, "x"},
        // No room for a terminator after the byte: the text stays empty instead.
        {"capacity 1", 1, 'x', 1, ""},
    };
    for (const Case& c : cases) {
        // Every byte is 'z', with no terminator, so any zero found afterwards was written by
        // Assign.
        BoundedString s = MakeString(c.capacity, std::string(static_cast<size_t>(c.capacity), 'z'));
        s.Assign(c.c);
        EXPECT_EQ(c.capacityAfter, s.Capacity()) << c.name;
        EXPECT_EQ(c.text, Text(s)) << c.name;
        EXPECT_TRUE(ZeroFrom(s, 1)) << c.name << ": cleared after the byte";
        EXPECT_LT(s.Length(), s.Capacity()) << c.name;
    }
}

// Appending grows to exactly the joined length plus the terminator, keeps the text and
// zero-fills the rest.
TEST(BoundedStringAppend, GrowsToExactlyTheSizeNeeded) {
    // The sizes follow own length + added length + 1: 3 + 4 + 1 is 8 and still fits, 3 + 5 + 1
    // gives 9, and 3 + 13 + 1 gives 17. An empty addition to no buffer still makes a buffer of 1
    // for the terminator.
    struct Case {
        const char* name;
        int capacity;
        const char* own;
        const char* added;
        int capacityAfter;
    } cases[] = {
        {"fits", 8, "abc", "de", 8},
        {"fills to the terminator", 8, "abc", "defg", 8},
        {"one byte too many", 8, "abc", "defgh", 9},
        {"much too long", 8, "abc", "defghijklmnop", 17},
        {"no buffer", 0, "", "abc", 4},
        {"empty addition to no buffer", 0, "", "", 1},
    };
    for (const Case& c : cases) {
        std::string joined = std::string(c.own) + c.added;
        BoundedString byText = MakeString(c.capacity, c.own);
        byText.Append(c.added);
        EXPECT_EQ(c.capacityAfter, byText.Capacity()) << "Append(text): " << c.name;
        EXPECT_EQ(joined, Text(byText)) << "Append(text): " << c.name;
        EXPECT_TRUE(ZeroFrom(byText, byText.Length())) << "Append(text): " << c.name;

        BoundedString byString = MakeString(c.capacity, c.own);
        // The source has 50 bytes more than its text needs. The result must nevertheless match
        // that of Append(text), which shows that the source's length counts here and not its
        // capacity, as it does in Assign.
        BoundedString source(static_cast<int>(strlen(c.added)) + 50);
        source.Assign(c.added);
        byString.Append(source);
        EXPECT_EQ(c.capacityAfter, byString.Capacity()) << "Append(string): " << c.name;
        EXPECT_EQ(joined, Text(byString)) << "Append(string): " << c.name;
    }
}

TEST(BoundedStringAppend, OneByteGrowsByOneWhenFull) {
    // Six characters, the new one and the terminator are exactly 8; with seven the sum is 9 and
    // the buffer grows.
    struct Case {
        int ownLength;
        int capacityAfter;  // from 8
    } cases[] = {{0, 8}, {5, 8}, {6, 8}, {7, 9}};
    for (const Case& c : cases) {
        std::string own(static_cast<size_t>(c.ownLength), 'a');
        BoundedString s = MakeString(8, own);
        s.Append('b');
        EXPECT_EQ(c.capacityAfter, s.Capacity()) << "text of " << c.ownLength;
        EXPECT_EQ(own + "b", Text(s)) << "text of " << c.ownLength;
    }
    BoundedString full = MakeString(4, "abc");
    // The capacity goes 5, 6, 7, 8, 9, one step for each call, so a long text built byte by byte
    // grows its buffer every time. A Resize beforehand would make room, at the cost of the text.
    for (int i = 0; i < 5; ++i) {
        full.Append('x');
        EXPECT_EQ(5 + i, full.Capacity()) << "append " << i << ": no spare room is added";
    }
    BoundedString none(0);
    none.Append('x');
    // One byte and its terminator: the buffer gets 2 bytes, whereas Assign('x') on such an object
    // makes one of the default capacity.
    EXPECT_EQ(2, none.Capacity());
    EXPECT_EQ("x", Text(none));
}

TEST(BoundedStringAppend, NullEmptyAndOwnTexts) {
    BoundedString s = MakeString(8, "abc");
    s.Append(static_cast<const char*>(nullptr));
    EXPECT_EQ("abc", Text(s)) << "null adds nothing";
    EXPECT_EQ(8, s.Capacity());

    BoundedString noBuffer(0);
    s.Append(noBuffer);
    EXPECT_EQ("abc", Text(s)) << "a string without a buffer adds nothing";

    // 3 + 3 + 1 is 7 and fits in 8, so the copy happens in place. Its first byte lands on the
    // terminator of the text being read, so a copy that looked for that terminator as it went
    // would not find it.
    s.Append(s);
    EXPECT_EQ("abcabc", Text(s)) << "itself";
    EXPECT_EQ(8, s.Capacity());

    // A text inside the object's own buffer, while the buffer is replaced by a larger one.
    BoundedString own = MakeString(4, "abc");
    // "bc" lies in the buffer that has to be replaced, since 3 + 2 + 1 is 6 and only 4 bytes are
    // there. The old bytes must stay readable until the addition has been copied.
    own.Append(own.Buffer() + 1);
    EXPECT_EQ("abcbc", Text(own));
    EXPECT_EQ(6, own.Capacity());
}

TEST(BoundedStringConversion, CaseInPlace) {
    BoundedString s = MakeString(16, "MiXed 9");
    s.ToUpper();
    EXPECT_EQ("MIXED 9", Text(s));
    s.ToLower();
    EXPECT_EQ("mixed 9", Text(s));
}

// Under code page 932 the OEM code page is 932 as well and the conversion changes nothing, so it
// is tried on 1252, whose accented letters lie elsewhere in the OEM code pages 437 and 850 (the
// same place in both for these three).
TEST(BoundedStringConversion, ToOemAndBackOnCodePage1252) {
    if (!RunsOnCodePage(1252)) GTEST_SKIP() << "needs code page 1252";
    // The expected bytes below are right only for these two OEM code pages, so on another one the
    // test stops here.
    ASSERT_TRUE(GetOEMCP() == 437 || GetOEMCP() == 850) << "OEM code page " << GetOEMCP();
    // The literal is split before the final a because a hex escape takes every hex digit that
    // follows, and a is one.
    const std::string ansi = "\xE9\xC4\xFC" "a";  // e acute, A diaeresis, u diaeresis
    const std::string oem = "\x82\x8E\x81" "a";
    BoundedString converted = MakeString(16, ansi);
    converted.ToOem();
    EXPECT_EQ(Hex(oem), Hex(Text(converted))) << "ToOem of " << Hex(ansi) << ", OEM code page " << GetOEMCP();
    EXPECT_TRUE(ZeroFrom(converted, 4)) << "the rest of the buffer";
    // All three letters exist in both code pages, so the way back restores the same bytes.
    converted.ToAnsi();
    EXPECT_EQ(Hex(ansi), Hex(Text(converted))) << "ToAnsi back";
}

TEST(BoundedStringConversion, CaseLeavesADoubleByteTrailAlone) {
    if (!RunsOnCodePage(932)) GTEST_SKIP() << "needs code page 932";
    // The second trail byte, 0x61, is also the code of 'a'. A conversion that went byte by byte
    // would make it 0x41 and so change the character; only the 'a' standing alone may become 'A'.
    BoundedString s = MakeString(16, "\x83\x5C" "a\x83\x61");  // U+30BD, 'a', U+30C2
    s.ToUpper();
    EXPECT_EQ(Hex("\x83\x5C" "A\x83\x61"), Hex(Text(s)));
}

}  // namespace
