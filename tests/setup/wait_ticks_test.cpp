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

// A stage runs whenever it has a length, wherever it starts: also when its end passes 2^32, as
// in the last minutes before the tick count wraps (a search or grace wait skipped there would let
// setup go on while another engine runs).
TEST(WaitTicks, AStageRunsWheneverItHasALength) {
    struct Case {
        DWORD start;
        DWORD length;
        bool runs;
    } cases[] = {
        {5000, 0, false},                            // a limit of 0 seconds
        {kTop, 0, false},
        {5000, 1000, true},
        {5000, SearchLengthMs(0xFFFFFFFFu), true},   // 2^32 - 1000 ms, its end 1000 ms before its start
        {999, SearchLengthMs(0xFFFFFFFFu), true},
        {294, 4294967000u, true},
        {296, 4294967000u, true},                    // its end passes 2^32
        {4294961295u, 6000, true},                   // the grace wait's last start whose end stays below 2^32
        {4294961296u, 6000, true},                   // 2^32 - 6000: the end is 2^32 itself
        {kTop, 6000, true},
        {0, 6000, true},                             // just after the wrap
        {kTop - 1000, 1000, true},
        {kTop - 999, 1000, true},
        {kTop - 9999, SearchLengthMs(10), true},     // a 10 s search in the last 10 s before the wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.runs, StageRuns(c.start, c.length)) << "start " << c.start << ", length " << c.length;
    }
}

// A stage that starts near the top of the range waits its full length, read by read: with the
// readings given, it is not over one millisecond before start + length (modulo 2^32), and over at
// that reading and after it.
TEST(WaitTicks, AStageNearTheWrapLastsItsFullLength) {
    struct Case {
        DWORD start;
        DWORD length;
    } cases[] = {
        {4294961296u, 6000},          // grace wait from 2^32 - 6000: ends at 0
        {kTop, 6000},                 // from the last tick: ends at 5999
        {kTop - 2999, 6000},          // ends at 3000
        {kTop - 9999, SearchLengthMs(10)},  // a 10 s search: ends at 0
        {kTop - 499, 1000},           // a slice: ends at 500
        {kTop - 5000, SearchLengthMs(60)},  // a 60 s search: ends at 54999
    };
    for (const Case& c : cases) {
        const DWORD end = c.start + c.length;  // modulo 2^32
        ASSERT_TRUE(StageRuns(c.start, c.length)) << "start " << c.start << ", length " << c.length;
        const DWORD readings[] = {c.start, c.start + 1, kTop, 0, end - 1};
        for (DWORD now : readings) {
            if (now - c.start >= c.length) continue;  // a reading outside this stage
            EXPECT_FALSE(StageOver(c.start, c.length, now))
                << "start " << c.start << ", length " << c.length << ": over at " << now << ", before its end " << end;
            EXPECT_EQ(c.length - (now - c.start), StageTimeLeft(c.start, c.length, now))
                << "start " << c.start << ", length " << c.length << ", now " << now;
        }
        EXPECT_TRUE(StageOver(c.start, c.length, end)) << "start " << c.start << ", length " << c.length << ", at its end " << end;
        EXPECT_TRUE(StageOver(c.start, c.length, end + 1)) << "start " << c.start << ", length " << c.length;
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
