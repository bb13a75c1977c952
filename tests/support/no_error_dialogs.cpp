// Linked into every test program, stand-in and child program: a crash, a failed critical file
// operation or a missing module ends the program with a failure status instead of opening a
// dialog of Windows (or of Windows Error Reporting) that nobody on a test machine can answer and
// that would hold the run until its time limit. The mode is set before main and is inherited by
// every process the program starts.
#include <windows.h>

namespace {

struct NoErrorDialogs {
    NoErrorDialogs() {
        const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
        SetErrorMode(SetErrorMode(wanted) | wanted);
    }
};

const NoErrorDialogs kNoErrorDialogs;

}  // namespace
