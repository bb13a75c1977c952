// The help fix-up as a user's machine meets it: killed at random moments by a second process, and
// watched by an on-access virus scanner. Every contents file must end either exactly as it was or
// exactly as an undisturbed fix-up leaves it, never torn, never missing; the next fix-up finishes
// the job. The route of before (one in-place rewrite per pass, lmbtest_oldfixup) is run alongside
// to show that the kill test catches what it did.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "helpfix_files.h"
#include "test_support.h"

namespace {

struct HelpFolder {
    std::vector<std::string> help;
    std::vector<std::string> contents;
    std::vector<std::string> texts;
};

// contentsFiles contents files of about 2.5 KiB, each naming its help files in all three forms
// and including two other contents files.
HelpFolder MakeHelpFolder(int contentsFiles, int helpFiles) {
    HelpFolder f;
    char name[64];
    for (int h = 0; h < helpFiles; ++h) {
        snprintf(name, sizeof name, h % 2 ? "LmbTopic%03d.hlp" : "LMBHLP%03d.HLP", h);
        f.help.push_back(name);
    }
    for (int x = 0; x < contentsFiles; ++x) {
        snprintf(name, sizeof name, "Book%03d.cnt", x);
        f.contents.push_back(name);
    }
    unsigned seed = 21;
    for (int x = 0; x < contentsFiles; ++x) {
        std::string text = ":Base " + f.help[x % helpFiles] + ">main\r\n:Title Book " + std::to_string(x) + "\r\n";
        text += ":Include " + f.contents[(x + 1) % contentsFiles] + "\r\n:Include " +
                f.contents[(x + 2) % contentsFiles] + "\r\n";
        for (int t = 0; text.size() < 2500; ++t) {
            seed = seed * 1103515245u + 12345u;
            const std::string& h = f.help[(seed >> 8) % helpFiles];
            if (t % 8 == 0) text += ":Index Topics " + std::to_string(t) + "=" + h + "\r\n";
            text += "2 Topic number " + std::to_string(t) + "=topic_" + std::to_string(t) + "@" + h + ">main\r\n";
        }
        f.texts.push_back(text);
    }
    return f;
}

void WriteFolder(const HelpFolder& f, const TempFolder& folder) {
    for (const std::string& h : f.help) ASSERT_TRUE(WriteBytes(folder.File(h), "?_\x03"));
    for (size_t x = 0; x < f.contents.size(); ++x) ASSERT_TRUE(WriteBytes(folder.File(f.contents[x]), f.texts[x]));
}

std::vector<std::string> SortedNamesIn(const std::string& folder) {
    std::vector<std::string> names = NamesIn(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// The contents files as one undisturbed fix-up leaves them.
std::vector<std::string> FixedTexts(const HelpFolder& f, const TempFolder& folder) {
    WriteFolder(f, folder);
    EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
    std::vector<std::string> fixed;
    for (const std::string& x : f.contents) fixed.push_back(ReadBytes(folder.File(x)));
    return fixed;
}

struct KillTally {
    int trials = 0;
    int partWay = 0;      // some contents files fixed, others not
    int tornTrials = 0;   // a file neither as it was nor fixed (or missing)
    int tornFiles = 0;
    int untouched = 0;    // killed before any file was replaced
    int complete = 0;     // killed after the last
    int repairedAfter = 0;  // trials whose second fix-up ended exactly as an undisturbed one
    int temporaryLeft = 0;  // killed between making a temporary file and the rename
    int removedThenRestored = 0;  // a contents file removed after the kill came back, complete
};

std::string OldRouteCommand(const std::string& folder) {
    return Quote(BinPath("lmbtest_oldfixup.exe")) + " " + Quote(folder);
}

// Starts command, kills it after a random delay within the undisturbed run's duration, and
// classifies what it left; then a second fix-up (the current one) runs over the folder. The
// trials are numbered from firstTrial on, which also starts the delays' sequence.
KillTally KillTrials(const char* route, const std::string& command, const HelpFolder& f, const TempFolder& folder,
                     const std::vector<std::string>& fixed, int firstTrial, int trials, bool strict) {
    const std::vector<std::string> namesBefore = [&] {
        WriteFolder(f, folder);
        return SortedNamesIn(folder.path());
    }();
    // The undisturbed run's duration, process start included, bounds the delays. It is measured
    // again every tenth trial: on a machine whose load changes while the trials run (the other
    // tests starting or ending), a duration measured once would let the kills miss the run.
    auto undisturbed = [&] {
        WriteFolder(f, folder);
        const DWORD start = GetTickCount();
        EXPECT_EQ(0u, RunProcess(command)) << route;
        return GetTickCount() - start + 10;
    };
    DWORD duration = undisturbed();
    unsigned seed = 60 + duration + firstTrial;
    KillTally t;
    for (int trial = firstTrial; trial < firstTrial + trials; ++trial) {
        if (trial > firstTrial && trial % 10 == 0) duration = undisturbed();
        WriteFolder(f, folder);
        seed = seed * 1103515245u + 12345u;
        const DWORD delay = (seed >> 8) % duration;
        ChildProcess child;
        EXPECT_TRUE(child.Start(command)) << route;
        Sleep(delay);
        TerminateProcess(child.process(), 9);
        child.Finish();
        int asItWas = 0, done = 0, torn = 0;
        for (size_t x = 0; x < f.contents.size(); ++x) {
            const std::string now = ReadBytes(folder.File(f.contents[x]));
            if (now == f.texts[x]) {
                ++asItWas;
            } else if (now == fixed[x]) {
                ++done;
            } else {
                ++torn;
                if (strict) {
                    ADD_FAILURE() << route << ", trial " << trial << " killed after " << delay << " ms: "
                                  << f.contents[x] << " is neither as it was nor fixed ("
                                  << (now == "<unreadable>" ? std::string("missing") : std::to_string(now.size()) + " bytes")
                                  << ")";
                }
            }
        }
        ++t.trials;
        t.tornFiles += torn;
        t.tornTrials += torn != 0 ? 1 : 0;
        t.partWay += done != 0 && (asItWas != 0 || torn != 0) ? 1 : 0;
        t.untouched += asItWas == static_cast<int>(f.contents.size()) ? 1 : 0;
        t.complete += done == static_cast<int>(f.contents.size()) ? 1 : 0;
        std::string leftFor;  // the contents file a killed replace left a temporary file for
        for (const std::string& name : SortedNamesIn(folder.path())) {
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".~lmb") == 0) {
                ++t.temporaryLeft;
                leftFor = name.substr(0, name.find(".cnt") + 4);
            }
        }
        // In every trial that left a temporary file, and in every other trial besides, a contents
        // file goes between the kill and the next run (a user or an uninstaller removed it): the one
        // a temporary file was left for, else one at random. The next run brings it back only
        // complete (a temporary file proven by its name), or not at all.
        std::string removed;
        if (strict && (trial % 2 == 1 || !leftFor.empty())) {
            removed = !leftFor.empty() ? leftFor : f.contents[(seed >> 4) % f.contents.size()];
            EXPECT_TRUE(DeleteFileA(folder.File(removed).c_str())) << route << ", trial " << trial << ": " << removed;
        }
        // The next fix-up finishes the job: every file as an undisturbed run leaves it, and the
        // folder holds exactly what it held (a killed run's temporary file recovered or removed).
        EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str()));
        std::vector<std::string> namesNow = SortedNamesIn(folder.path());
        bool same = true;
        for (size_t x = 0; x < f.contents.size(); ++x) {
            const std::string now = ReadBytes(folder.File(f.contents[x]));
            if (f.contents[x] == removed && now == "<unreadable>") {
                namesNow.push_back(removed);  // gone for good: the one difference allowed
                std::sort(namesNow.begin(), namesNow.end());
                continue;
            }
            if (f.contents[x] == removed) t.removedThenRestored += now == fixed[x] ? 1 : 0;
            // A file gone for good is no name of the folder: a reference to it that was not
            // qualified before the kill is not qualified now.
            std::string without = fixed[x];
            const std::string qualified = " " + folder.path() + "\\" + removed;
            for (size_t at = without.find(qualified); !removed.empty() && at != std::string::npos; at = without.find(qualified, at)) {
                without.replace(at, qualified.size(), " " + removed);
            }
            const bool gone = !removed.empty() && ReadBytes(folder.File(removed)) == "<unreadable>";
            const bool whole = now == fixed[x] || (gone && now == without);
            same = same && whole;
            if (strict && !whole) {
                ADD_FAILURE() << route << ", trial " << trial << ": after the next run " << f.contents[x]
                              << " is torn (" << now.size() << " bytes)" << (f.contents[x] == removed ? ", removed before it" : "");
            }
        }
        same = same && namesNow == namesBefore;
        t.repairedAfter += same ? 1 : 0;
        if (strict) {
            EXPECT_TRUE(same) << route << ", trial " << trial << " killed after " << delay
                              << " ms: the second fix-up did not end as an undisturbed one";
        }
    }
    printf("%s: undisturbed run %lu ms (the last measured); %d trials killed at 0-%lu ms: %d part-way, %d with torn files (%d files), "
           "%d before any file, %d after the last, %d inside a replace (a temporary file left); second fix-up ended "
           "as an undisturbed one in %d; a contents file removed after the kill came back complete in %d\n",
           route, duration - 10, t.trials, duration, t.partWay, t.tornTrials, t.tornFiles, t.untouched, t.complete,
           t.temporaryLeft, t.repairedAfter, t.removedThenRestored);
    return t;
}

// 12 contents files and 40 help files, the fix-up killed at random moments from this process: 80
// trials of today's route, and 60 of the route of before, which must tear files (the trials can
// see tearing). Each route's trials run in two halves, each a case of its own with delays of its
// own and each held to the whole bound, so that the four (15 to 40 seconds each) run side by side.
class KilledAtAnyMoment : public testing::TestWithParam<int> {};

TEST_P(KilledAtAnyMoment, EachFileIsLeftAsItWasOrFixed) {
    const HelpFolder f = MakeHelpFolder(12, 40);
    TempFolder folder("lmb-fix-kill");
    const std::vector<std::string> fixed = FixedTexts(f, folder);

    const KillTally now = KillTrials("one read and one replace per file", HostCommand("FindandFixupCNTFiles " + Quote(folder.path())),
                                     f, folder, fixed, GetParam() * 40, 40, true);
    EXPECT_EQ(0, now.tornTrials);
    EXPECT_EQ(now.trials, now.repairedAfter);
    EXPECT_GE(now.partWay * 10, now.trials) << "fewer than a tenth of the kills fell part-way: the delays missed the run";
}

TEST_P(KilledAtAnyMoment, TheRouteOfBeforeTearsFiles) {
    const HelpFolder f = MakeHelpFolder(12, 40);
    TempFolder folder("lmb-fix-kill-before");
    const std::vector<std::string> fixed = FixedTexts(f, folder);

    const KillTally before = KillTrials("one in-place rewrite per pass (the route of before)",
                                        OldRouteCommand(folder.path()), f, folder, fixed, GetParam() * 30, 30, false);
    EXPECT_GT(before.tornTrials, 0) << "the kill test did not catch the route of before tearing files";
}

INSTANTIATE_TEST_SUITE_P(Half, KilledAtAnyMoment, testing::Values(0, 1));

// A scanner stand-in that holds each contents file 40-50 ms the moment it changes, with no
// sharing or sharing everything, over 6 contents files and 100 help files: the fix-up waits for
// each hold once (one open and one replace per file) and ends exactly as an undisturbed run does,
// with no message. LMB_COMPARE_OLD_ROUTE=1 also times the route of before under the same scanner
// (about a minute: every pass rewrites the file and so calls the scanner again).
TEST(FindandFixupCNTFiles, ScannerThatHoldsEachChangedFileIsWaitedForOnce) {
    const HelpFolder f = MakeHelpFolder(6, 100);
    TempFolder folder("lmb-fix-scan");
    const std::vector<std::string> fixed = FixedTexts(f, folder);
    const bool compareOld = getenv("LMB_COMPARE_OLD_ROUTE") != nullptr;
    for (const char* share : {"none", "all"}) {
        for (int old = 0; old < (compareOld ? 2 : 1); ++old) {
            const std::string where = std::string("share ") + share + (old ? ", route of before" : "");
            WriteFolder(f, folder);
            const std::string event = "lmb-scanner-stop-" + std::to_string(GetCurrentProcessId());
            HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
            ChildProcess scanner;
            ASSERT_TRUE(scanner.Start(Quote(BinPath("lmbtest_scanner.exe")) + " " + Quote(folder.path()) + " " + event +
                                      " " + share));
            std::string line;
            ASSERT_TRUE(scanner.ReadLine(&line) && line == "watching") << where << ": " << line;
            DebugMessages messages;
            const DWORD start = GetTickCount();
            if (old) {
                EXPECT_EQ(0u, RunProcess(OldRouteCommand(folder.path()), nullptr, 300000)) << where;
            } else {
                EXPECT_EQ(1, FindandFixupCNTFiles(folder.path().c_str())) << where;
            }
            const DWORD elapsed = GetTickCount() - start;
            Sleep(100);  // the scanner's last hold
            SetEvent(stop);
            std::string rest;
            scanner.Finish(&rest);
            CloseHandle(stop);
            int unfixed = 0;
            for (size_t x = 0; x < f.contents.size(); ++x) {
                const std::string now = ReadBytes(folder.File(f.contents[x]));
                unfixed += now != fixed[x] ? 1 : 0;
                if (!old) {
                    EXPECT_EQ(Printable(fixed[x]), Printable(now)) << where << ": " << f.contents[x];
                }
            }
            if (!old) {
                EXPECT_EQ(std::vector<std::string>{}, messages.Take()) << where;
            }
            for (char& c : rest) c = c == '\r' || c == '\n' ? ' ' : c;
            printf("scanner (%s): fix-up took %lu ms, %d of %zu contents files not as an undisturbed run leaves them; "
                   "scanner: %s\n",
                   where.c_str(), elapsed, unfixed, f.contents.size(), rest.c_str());
        }
    }
}

}  // namespace
