// run-tests.cmd's reading of one test: what its GoogleTest output says ran, beside its exit code.
//
//   lmbtest_outcome NAME EXIT-CODE LOG
//
// Prints the test's line on standard error:
//   passed    NAME
//   passed    NAME (K of N skipped: REASON; REASON...)
//   FAILED    NAME (exit code C) | (crashed: exception 0xC...) | (time limit S s)
//   FAILED    NAME (ran no test case) | (all N cases skipped: REASON...)
// and "CASES SKIPPED FAILED" on standard output, for the summary (FAILED: 1 or 0). Exit code 0
// when the test passed, 1 when it failed, 2 for a usage error. A test that exits with 0 but ran no case, or skipped every
// case it ran, tested nothing: it fails. A program without GoogleTest's output (no "[==========]"
// line, as a plain C caller) is judged by its exit code alone. The time limit, for the line, is
// LMB_TEST_TIMEOUT's.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const long kTimedOut = 1460;  // ERROR_TIMEOUT, lmbtest_time_limit's code for a test it ended

struct Outcome {
    bool gtest = false;  // the log has GoogleTest's "[==========]" lines
    int run = 0;         // cases run
    int skipped = 0;     // of them skipped
    std::vector<std::string> reasons;  // distinct, in order of first appearance
};

bool StartsWith(const std::string& line, const char* prefix) { return line.compare(0, strlen(prefix), prefix) == 0; }
bool EndsWith(const std::string& line, const char* suffix) {
    const size_t n = strlen(suffix);
    return line.size() >= n && line.compare(line.size() - n, n, suffix) == 0;
}

// "[==========] 12 tests from 3 test suites ran." or "[  SKIPPED ] 1 test, listed below:": the count.
int CountIn(const std::string& line, const char* prefix, const char* tail) {
    if (!StartsWith(line, prefix) || line.find(tail) == std::string::npos) return -1;
    return atoi(line.c_str() + strlen(prefix));
}

// The counts are GoogleTest's summary at the end ("N tests from M test suites ran.", "[  SKIPPED ]
// K tests, listed below:"); a program that ended before it (a crash) has them counted from the
// cases' own lines. GoogleTest prints a skip as "FILE:LINE: Skipped" (FILE(LINE) on some builds)
// and then the message given to GTEST_SKIP, whose first line is the reason.
Outcome Read(FILE* log) {
    Outcome o;
    int started = 0, skippedCases = 0, ran = -1, skippedListed = 0;
    std::string line;
    bool reasonNext = false;
    for (int c = fgetc(log);; c = fgetc(log)) {
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (reasonNext) {
            reasonNext = false;
            const std::string reason = line.empty() || StartsWith(line, "[") ? "no reason given" : line;
            bool known = false;
            for (const std::string& r : o.reasons) known = known || r == reason;
            if (!known) o.reasons.push_back(reason);
        }
        if (StartsWith(line, "[==========]")) o.gtest = true;
        if (StartsWith(line, "[ RUN      ] ")) ++started;
        // The list at the end names each skipped case again, without its time.
        if (StartsWith(line, "[  SKIPPED ] ") && EndsWith(line, " ms)")) ++skippedCases;
        const int total = CountIn(line, "[==========] ", " ran.");
        if (total >= 0) ran = total;
        const int listed = CountIn(line, "[  SKIPPED ] ", ", listed below:");
        if (listed >= 0) skippedListed = listed;
        if (EndsWith(line, ": Skipped")) reasonNext = true;
        line.clear();
        if (c == EOF) break;
    }
    o.run = ran >= 0 ? ran : started;
    o.skipped = ran >= 0 ? skippedListed : skippedCases;
    return o;
}

std::string Reasons(const Outcome& o) {
    std::string text;
    for (const std::string& r : o.reasons) text += (text.empty() ? "" : "; ") + r;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: lmbtest_outcome NAME EXIT-CODE LOG\n");
        return 2;
    }
    const char* name = argv[1];
    const long rc = strtol(argv[2], nullptr, 10);
    FILE* log = fopen(argv[3], "rb");
    Outcome o;
    if (log != nullptr) {
        o = Read(log);
        fclose(log);
    }
    const auto verdict = [&](int failed) {
        printf("%d %d %d\n", o.run, o.skipped, failed);
        return failed;
    };

    char why[64];
    const unsigned long code = static_cast<unsigned long>(rc);
    if (rc == kTimedOut) {
        const char* limit = getenv("LMB_TEST_TIMEOUT");
        snprintf(why, sizeof why, "time limit %s s", limit != nullptr ? limit : "?");
    } else if (code >= 0xC0000000ul) {
        snprintf(why, sizeof why, "crashed: exception 0x%08lX", code);
    } else if (rc != 0) {
        snprintf(why, sizeof why, "exit code %ld", rc);
    } else if (log == nullptr) {
        snprintf(why, sizeof why, "no log %s", argv[3]);
    } else if (o.gtest && o.run == 0) {
        snprintf(why, sizeof why, "ran no test case");
    } else if (o.gtest && o.skipped == o.run) {
        fprintf(stderr, "FAILED    %s (all %d cases skipped: %s)\n", name, o.run, Reasons(o).c_str());
        return verdict(1);
    } else {
        if (o.skipped == 0) {
            fprintf(stderr, "passed    %s\n", name);
        } else {
            fprintf(stderr, "passed    %s (%d of %d skipped: %s)\n", name, o.skipped, o.run, Reasons(o).c_str());
        }
        return verdict(0);
    }
    fprintf(stderr, "FAILED    %s (%s)\n", name, why);
    return verdict(1);
}
