// The cases of run-tests.cmd's own test (runner_test.sh): a program whose cases pass, fail, crash
// or skip, chosen by filter, so that the runner meets each kind of program it must tell apart.
// No CTest run has it.
#include <gtest/gtest.h>

namespace {

TEST(Passes, One) { EXPECT_EQ(2, 1 + 1); }
TEST(Passes, Two) { EXPECT_EQ(4, 2 * 2); }

TEST(Fails, One) { EXPECT_EQ(3, 1 + 1) << "a failing case"; }

// Run with --gtest_catch_exceptions=0: the access violation ends the process, as a real crash does.
TEST(Crashes, One) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

TEST(Skips, One) { GTEST_SKIP() << "this machine lacks what the case needs"; }
TEST(Skips, Two) { GTEST_SKIP() << "the system refuses the limit"; }

}  // namespace
