// The single-instance lock and the installed marker, across real processes: every call here runs
// in an lmbhost child that loads the DLL, as separate setup programs would.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Starts lmbhost with the calls, held alive after them by the event, and returns its first line.
std::string StartHeld(ChildProcess* child, const HoldEvent& hold, const std::string& calls) {
    std::string line;
    EXPECT_TRUE(child->Start(HostCommand("--hold-event " + hold.name() + " " + calls))) << calls;
    EXPECT_TRUE(child->ReadLine(&line)) << calls << ": no result line";
    return line;
}

TEST(SingleInstanceInit, FirstCallInAProcessWinsAndTheSecondDoesNot) {
    std::string output;
    ASSERT_EQ(0u, RunProcess(HostCommand("SingleInstanceInit + SingleInstanceInit"), &output));
    EXPECT_EQ("1\n0\n", output);
}

TEST(SingleInstanceInit, LockLivesAsLongAsAnyProcessHoldsIt) {
    HoldEvent holdFirst("lmbtest-hold-first");
    HoldEvent holdSecond("lmbtest-hold-second");
    ChildProcess first, second;
    EXPECT_EQ("1", StartHeld(&first, holdFirst, "SingleInstanceInit")) << "first process";
    EXPECT_EQ("0", StartHeld(&second, holdSecond, "SingleInstanceInit")) << "second process, first alive";

    holdFirst.Release();
    EXPECT_EQ(0u, first.Finish());
    std::string output;
    RunProcess(HostCommand("SingleInstanceInit"), &output);
    EXPECT_EQ("0\n", output) << "third process: the second one's handle keeps the lock alive";

    holdSecond.Release();
    EXPECT_EQ(0u, second.Finish());
    RunProcess(HostCommand("SingleInstanceInit"), &output);
    EXPECT_EQ("1\n", output) << "after every holder ended, the lock is free again";
}

TEST(InstalledMarker, SetInOneProcessSeenFromLaterOnes) {
    std::string output;
    RunProcess(HostCommand("IsInstalled"), &output);
    EXPECT_EQ("0\n", output) << "before any SetIsInstalled";

    RunProcess(HostCommand("SetIsInstalled + SetIsInstalled"), &output);
    EXPECT_EQ("1\n1\n", output) << "two calls in one process";

    RunProcess(HostCommand("IsInstalled"), &output);
    EXPECT_EQ("1\n", output) << "a later process, after the setter ended";

    // Two additions mean a count of two: the marker survives one deletion, not two.
    ATOM atom = GlobalFindAtomA("LumbraIsInstalled");
    ASSERT_NE(0, atom);
    GlobalDeleteAtom(atom);
    RunProcess(HostCommand("IsInstalled"), &output);
    EXPECT_EQ("1\n", output) << "after one of two deletions";
    GlobalDeleteAtom(atom);
    RunProcess(HostCommand("IsInstalled"), &output);
    EXPECT_EQ("0\n", output) << "after both deletions";
}

}  // namespace
