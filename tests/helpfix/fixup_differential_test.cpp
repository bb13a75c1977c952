// The fix-up against the library's one-pass operation: over random folders, each contents file
// that FindandFixupCNTFiles leaves is byte for byte what FileSearchAndReplace gives when it runs
// the same passes one after another over the file, in code page 1252 and (the .cp932 run) 932.
// The one intended difference: zero bytes alone after the text, which the fix-up cuts off.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "frame/exports.h"
#include "reference/file_replace.h"
#include "helpfix/text_compare.h"
#include "helpfix_files.h"

namespace {

// A linear congruential generator: the same seed gives the same sequence of draws, so a failing
// round comes back on the next run as long as no draw is added, removed or reordered.
class Random {
public:
    explicit Random(unsigned seed) : state_(seed) {}
    // Gives a number from 0 to below - 1; below must not be 0.
    unsigned Next(unsigned below) {
        // The unsigned product wraps by design. The lowest bits of such a generator repeat after
        // short periods, so the shift drops eight of them. Seed 1252 gives state 2916597069,
        // shifted 11392957, and Next(4) returns 1.
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 8) % below;
    }
    bool OneIn(unsigned n) { return Next(n) == 0; }

private:
    unsigned state_;
};

// Pieces of names and texts. The double-byte ones (932) include characters whose trail byte is a
// backslash or an at sign, and full-width letters of both cases.
std::vector<std::string> NamePieces(bool doubleByte) {
    std::vector<std::string> pieces = {"a", "B", "c", "Lmb", "DISK", "tool", "X", "7", "_", "-"};
    if (doubleByte) {
        for (const char* p : {"\x83\x5C", "\x95\x5C", "\x83\x40", "\x82\x60", "\x82\x81", "\x8F\x5C"}) pieces.push_back(p);
    }
    return pieces;
}

// The name with its ASCII letters' case changed at random, as a help author might write it.
std::string Respelled(const std::string& name, Random* random, bool doubleByte) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(out[i]);
        // A double-byte character is stepped over whole: its trail byte may have the value of an
        // ASCII letter, and changing that would make another character.
        if (doubleByte && IsDBCSLeadByte(b) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (random->OneIn(3)) out[i] = static_cast<char>(isupper(b) ? tolower(b) : toupper(b));
    }
    return out;
}

// texts[i] is the content of contents[i]. Names within one list differ by more than case, and
// neither list of names is empty.
struct RandomFolder {
    std::vector<std::string> help;
    std::vector<std::string> contents;
    std::vector<std::string> texts;
};

RandomFolder MakeRandomFolder(Random* random, bool doubleByte) {
    const std::vector<std::string> pieces = NamePieces(doubleByte);
    RandomFolder f;
    auto name = [&](const char* extension) {
        std::string n;
        for (unsigned i = 0, parts = 1 + random->Next(3); i < parts; ++i) n += pieces[random->Next(pieces.size())];
        return n + extension;
    };
    // Tries one to four names. A duplicate is dropped, not drawn again, but the first is always
    // kept, so the draws by from.size() and the use of f.help[0] below have a name to take.
    for (unsigned i = 0, n = 1 + random->Next(4); i < n; ++i) {
        std::string h = name(random->OneIn(2) ? ".hlp" : ".HLP");
        bool taken = false;
        // Compared without case, since two spellings of one name would be the same file on disk
        // and the second write would replace the first.
        for (const std::string& other : f.help) taken = taken || lstrcmpiA(other.c_str(), h.c_str()) == 0;
        if (!taken) f.help.push_back(h);
    }
    for (unsigned i = 0, n = 1 + random->Next(4); i < n; ++i) {
        std::string x = name(random->OneIn(2) ? ".cnt" : ".CNT");
        bool taken = false;
        for (const std::string& other : f.contents) taken = taken || lstrcmpiA(other.c_str(), x.c_str()) == 0;
        if (!taken) f.contents.push_back(x);
    }
    const char* const words[] = {"Checking", "disk", "Tools", "=", "@", " ", "\t", ">main", "\\", ":Base", ":Include"};
    for (size_t x = 0; x < f.contents.size(); ++x) {
        std::string text;
        for (unsigned line = 0, lines = random->Next(30); line < lines; ++line) {
            for (unsigned part = 0, parts = 1 + random->Next(6); part < parts; ++part) {
                // Of ten kinds, four give a delimiter with a respelled file name, four a word from
                // the list and two a bare name piece, so real references stand among near misses.
                const unsigned kind = random->Next(10);
                if (kind < 4) {
                    // Space, equals and at sign are delimiters the passes search for; a name after
                    // a tab or a backslash has none of them in front.
                    text += " =@\t\\"[random->Next(5)];
                    const std::vector<std::string>& from = random->OneIn(3) ? f.contents : f.help;
                    text += Respelled(from[random->Next(from.size())], random, doubleByte);
                } else if (kind < 8) {
                    text += words[random->Next(sizeof words / sizeof words[0])];
                } else {
                    text += pieces[random->Next(pieces.size())];
                }
            }
            text += "\r\n";
        }
        // Sometimes a NUL and bytes after it: other bytes, or zero bytes alone.
        if (random->OneIn(4)) {
            text += '\0';
            if (random->OneIn(2)) {
                text += std::string(random->Next(50), '\0');
            } else {
                // A reference placed after the NUL lies outside the text and has to survive
                // unchanged; the closing "end" keeps this tail from being zero bytes alone.
                text += " " + f.help[0] + std::string(random->Next(3), '\0') + "end";
            }
        }
        f.texts.push_back(text);
    }
    return f;
}

// The passes one after another through FileSearchAndReplace, in the fix-up's order, with the names
// as the enumeration gives them.
void RunPassesOneByOne(const std::string& folder) {
    // Both lists are complete before the first rewrite, and a pattern without a match leaves its
    // list empty.
    std::vector<std::string> contents, help;
    for (auto* list : {&contents, &help}) {
        WIN32_FIND_DATAA entry;
        HANDLE search =
            FindFirstFileA((folder + (list == &contents ? "\\*.cnt" : "\\*.hlp")).c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) continue;
        do list->push_back(entry.cFileName);
        while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    for (const std::string& x : contents) {
        const std::string path = folder + "\\" + x;
        for (const std::string& h : help) {
            // The delimiter belongs to the search text and is repeated in the replacement:
            // "=a.hlp" becomes "=", the folder, a backslash and "a.hlp".
            for (const char* delimiter : {" ", "=", "@"}) {
                FileSearchAndReplace(path.c_str(), (delimiter + h).c_str(), (delimiter + folder + "\\" + h).c_str());
            }
        }
        // Contents names are searched for after a space only, and the list includes the file being
        // rewritten.
        for (const std::string& y : contents) {
            FileSearchAndReplace(path.c_str(), (" " + y).c_str(), (" " + folder + "\\" + y).c_str());
        }
    }
}

// Also true when from is at or past the end.
bool OnlyZerosFrom(const std::string& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] != '\0') return false;
    }
    return true;
}

// Each round writes a random folder, runs the separate passes and keeps their results, then writes
// the same files again and runs the fix-up. Both runs use one folder because its path goes into
// the replacements.
TEST(FindandFixupCNTFiles, EndsAsTheOnePassOperationRunPassByPass) {
    const bool doubleByte = DoubleByteMode() != 0;
    Random random(doubleByte ? 932u : 1252u);
    int files = 0, differing = 0, replacedSomewhere = 0;
    for (int round = 0; round < 40; ++round) {
        const RandomFolder f = MakeRandomFolder(&random, doubleByte);
        TempFolder folder("lmb-fix-diff");
        auto make = [&] {
            for (const std::string& h : f.help) ASSERT_TRUE(WriteBytes(folder.File(h), "?_\x03")) << h;
            for (size_t x = 0; x < f.contents.size(); ++x) {
                ASSERT_TRUE(WriteBytes(folder.File(f.contents[x]), f.texts[x])) << Printable(f.contents[x]);
            }
        };
        make();
        RunPassesOneByOne(folder.path());
        std::vector<std::string> expected;
        for (size_t x = 0; x < f.contents.size(); ++x) {
            std::string bytes = ReadBytes(folder.File(f.contents[x]));
            const size_t nul = f.texts[x].find('\0');
            // The original text decides whether the tail is zeros alone, but the cut is looked up
            // in the rewritten bytes, where the NUL has moved: if two bytes before it grew to
            // thirty, the cut is at 30, not 2.
            if (nul != std::string::npos && OnlyZerosFrom(f.texts[x], nul)) bytes.resize(bytes.find('\0'));
            expected.push_back(bytes);
        }
        make();
        DebugMessages messages;
        ASSERT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
        EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << "round " << round;
        for (size_t x = 0; x < f.contents.size(); ++x) {
            const std::string actual = ReadBytes(folder.File(f.contents[x]));
            ++files;
            // Counts any change from the original, including a file that only lost its trailing
            // zeros.
            replacedSomewhere += actual != f.texts[x] ? 1 : 0;
            if (actual != expected[x]) ++differing;
            EXPECT_EQ(Printable(expected[x]), Printable(actual))
                << "round " << round << ", " << Printable(f.contents[x]) << ", text before: " << Printable(f.texts[x]);
        }
    }
    printf("code page %u: %d contents files in 40 random folders, %d rewritten, %d differing\n", GetACP(), files,
           replacedSomewhere, differing);
    // Keeps the comparison from passing on texts that hardly ever match: with 101 files, at least
    // 51 must have changed.
    EXPECT_GT(replacedSomewhere, files / 2);
}

}  // namespace
