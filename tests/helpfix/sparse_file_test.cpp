// The large files of the size-limit cases: made sparse with their ends in place, or, where the
// system cannot give a sparse file (as Windows may and Wine never does here), a reason for the
// case to skip and no file left. The refusals are injected at the program's own imports.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "helpfix_files.h"
#include "import_hook.h"
#include "sparse_file.h"

namespace {

const ULONGLONG kSize = 0x100000010ull;  // 4 GiB and 16 bytes

// What the injected calls answer.
DWORD sparseControlError;    // 0: FSCTL_SET_SPARSE as the system answers it
ULONGLONG freeSpaceReported;  // 0: the free space as the system reports it
ULONGLONG freeSpaceTaken;     // subtracted from every report after the first

BOOL WINAPI RefuseSparseControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                LPDWORD returned, LPOVERLAPPED overlapped) {
    if (sparseControlError != 0) {
        SetLastError(sparseControlError);
        return FALSE;
    }
    return ImportHook<RefuseSparseControl>::Original()(device, code, in, inSize, out, outSize, returned, overlapped);
}

int freeSpaceReads;

BOOL WINAPI ReportFreeSpace(LPCSTR folder, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER free) {
    const BOOL ok = ImportHook<ReportFreeSpace>::Original()(folder, available, total, free);
    if (ok && available != nullptr) {
        if (freeSpaceReported != 0) available->QuadPart = freeSpaceReported;
        if (freeSpaceReads++ > 0) available->QuadPart -= freeSpaceTaken;
    }
    return ok;
}

TEST(SparseFile, IsMadeWithItsEndsOrRefusedWithTheReasonAndNoFileLeft) {
    TempFolder folder("lmb-sparse");
    const std::string path = folder.File("huge.cnt");
    const struct {
        const char* name;
        DWORD sparseControlError;
        ULONGLONG freeSpace;
        ULONGLONG taken;
        const char* reason;  // "": made
    } cases[] = {
        {"the system's own answers", 0, 0, 0, ""},
        {"FSCTL_SET_SPARSE refused", ERROR_INVALID_FUNCTION, 0, 0, "cannot make sparse files (FSCTL_SET_SPARSE: error 1)"},
        {"too little free space", 0, 10ull << 20, 0, "only 10 MiB free on the disk of"},
        {"the whole size taken from the disk", 0, 64ull << 30, kSize, "took 4096 MiB of the disk for a file of 4096 MiB"},
        {"a third of the size taken (a busy disk)", 0, 64ull << 30, kSize / 3, ""},
    };
    for (const auto& c : cases) {
        sparseControlError = c.sparseControlError;
        freeSpaceReported = c.freeSpace;
        freeSpaceTaken = c.taken;
        freeSpaceReads = 0;
        std::string refusal;
        {
            ImportHook<RefuseSparseControl> control(&DeviceIoControl, "kernel32.dll", "DeviceIoControl");
            ImportHook<ReportFreeSpace> space(&GetDiskFreeSpaceExA, "kernel32.dll", "GetDiskFreeSpaceExA");
            ASSERT_TRUE(control.ok() && space.ok()) << c.name;
            refusal = MakeSparseFile(path, kSize, "abc", "end");
        }
        if (c.reason[0] == 0) {
            EXPECT_EQ("", refusal) << c.name;
            EXPECT_EQ(static_cast<long long>(kSize), FileLength(path)) << c.name;
            EXPECT_EQ("abcend", EndBytes(path, kSize)) << c.name;
        } else {
            EXPECT_NE(std::string::npos, refusal.find(c.reason)) << c.name << ": " << refusal;
            EXPECT_EQ(-1, FileLength(path)) << c.name << ": no file left";
        }
        DeleteFileA(path.c_str());
    }
}

}  // namespace
