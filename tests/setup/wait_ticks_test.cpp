// The tick arithmetic of the installer-engine wait, near the top of the 32-bit tick range.
#include <gtest/gtest.h>

#include "setup/wait_ticks.h"

namespace {

constexpr DWORD kTop = 0xFFFFFFFFu;  // the last tick before the count wraps to 0

TEST(WaitTicks, SearchLengthIsTakenModulo2To32) {
    struct Case {
        DWORD seconds;
        DWORD length;
    } cases[] = {{0, 0}, {1, 1000}, {10, 10000}, {4294967, 4294967000u}, {4294968, 704}, {0xFFFFFFFFu, kTop - 999}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.length, SearchLengthMs(c.seconds)) << c.seconds << " s";
    }
}

TEST(WaitTicks, AStageRunsOnlyWhenItsEndLiesAboveItsStart) {
    struct Case {
        DWORD start;
        DWORD length;
        bool runs;
    } cases[] = {
        {5000, 0, false},                       // a limit of 0 seconds
        {5000, 1000, true},
        {5000, SearchLengthMs(0xFFFFFFFFu), false},  // ends 1000 ms before it starts
        {999, SearchLengthMs(0xFFFFFFFFu), true},    // unless it starts below 1000
        {294, 4294967000u, true},
        {296, 4294967000u, false},
        {4294961295u, 6000, true},              // the last start whose grace wait runs
        {4294961296u, 6000, false},             // 2^32 - 6000: skipped
        {kTop, 6000, false},
        {0, 6000, true},                        // just after the wrap
        {kTop - 1000, 1000, true},
        {kTop - 999, 1000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.runs, StageRuns(c.start, c.length)) << "start " << c.start << ", length " << c.length;
    }
}

// A stage that the tick count wraps under still ends after its length, not 49.7 days later.
TEST(WaitTicks, TimeLeftCountsAcrossTheWrap) {
    struct Case {
        DWORD start;
        DWORD length;
        DWORD now;
        DWORD left;
    } cases[] = {
        {1000, 1000, 1000, 1000},
        {1000, 1000, 1999, 1},
        {1000, 1000, 2000, 0},
        {1000, 1000, 50000, 0},
        {kTop - 499, 1000, kTop - 499, 1000},
        {kTop - 499, 1000, kTop, 501},
        {kTop - 499, 1000, 0, 500},             // wrapped
        {kTop - 499, 1000, 499, 1},
        {kTop - 499, 1000, 500, 0},
        {kTop - 499, 1000, 700000, 0},
        {kTop - 5500, 6000, kTop, 500},
        {kTop - 5500, 6000, 0, 499},
        {kTop - 5500, 6000, 498, 1},
        {kTop - 5500, 6000, 499, 0},
        {kTop - 20000, SearchLengthMs(10), 5000, 0},  // a 10 s search that began 25 s before
        {kTop - 20000, SearchLengthMs(30), 5000, 4999},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left, StageTimeLeft(c.start, c.length, c.now))
            << "start " << c.start << ", length " << c.length << ", now " << c.now;
        EXPECT_EQ(c.left == 0, StageOver(c.start, c.length, c.now))
            << "start " << c.start << ", length " << c.length << ", now " << c.now;
    }
}

}  // namespace
