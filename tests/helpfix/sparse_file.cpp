/*
 * Makes a large test file that takes little disk space, with given bytes at its start and end.
 * MakeSparseFile returns an empty string on success and otherwise a message saying why the file
 * could not be made. It measures free space before and after extending the file, and writes the
 * two ends only once the file has proved sparse or cheap enough.
 */
#include "sparse_file.h"

#include <winioctl.h>

namespace {

// What even a sparse file needs here: its metadata and the pages the tests write around it.
const ULONGLONG kLeastFreeSpace = 64ull << 20;

// Keeps the trailing backslash, so "C:\t\a.bin" gives "C:\t\"; a bare file name gives the current
// folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

bool FreeSpace(const std::string& folder, ULONGLONG* free) {
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return false;
    *free = available.QuadPart;
    return true;
}

// Rounds down: 1572864 bytes, one and a half MiB, read as "1 MiB".
std::string MiB(ULONGLONG bytes) { return std::to_string(bytes >> 20) + " MiB"; }

bool WriteAt(HANDLE file, ULONGLONG offset, const std::string& bytes) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    // A short write counts as failure too.
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

}  // namespace

std::string MakeSparseFile(const std::string& path, ULONGLONG size, const std::string& head,
                           const std::string& tail) {
    const std::string folder = FolderOf(path);
    ULONGLONG freeBefore = 0;
    if (!FreeSpace(folder, &freeBefore)) {
        return "cannot read the free space of " + folder + " (error " + std::to_string(GetLastError()) + ")";
    }
    if (freeBefore < kLeastFreeSpace) {
        return "only " + MiB(freeBefore) + " free on the disk of " + folder + ": even a sparse file of " + MiB(size) +
               " needs " + MiB(kLeastFreeSpace);
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "cannot make " + path + " (error " + std::to_string(GetLastError()) + ")";
    // The first failure is kept here and makes the later steps skip themselves, so every path from
    // here on reaches the one place that closes the handle.
    std::string refusal;
    DWORD returned = 0;
    // Marked before it is extended, so that the gap need not be allocated.
    if (!DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        refusal = "the file system of " + folder + " cannot make sparse files (FSCTL_SET_SPARSE: error " +
                  std::to_string(GetLastError()) + "), and a real file of " + MiB(size) + " is not made for a test";
    }
    // Extended first and the free space read before anything is written at its end: a file system
    // that allocates the gap anyway has then only reserved it, not yet written zeros over it.
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (refusal.empty() && !(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file))) {
        refusal = "cannot extend " + path + " to " + MiB(size) + " (error " + std::to_string(GetLastError()) + ")";
    }
    ULONGLONG freeAfter = 0;
    if (refusal.empty()) {
        BY_HANDLE_FILE_INFORMATION info = {};
        const bool marked = GetFileInformationByHandle(file, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
        // An unreadable free space counts as none left, so an unmarked file is then judged by all
        // of freeBefore.
        if (!FreeSpace(folder, &freeAfter)) freeAfter = 0;
        // Other processes may free space meanwhile; the comparison keeps the unsigned difference
        // from wrapping.
        const ULONGLONG taken = freeBefore > freeAfter ? freeBefore - freeAfter : 0;
        // Both signs are needed to refuse: an unmarked file of 4096 MiB is refused once 2048 MiB
        // are gone, while a marked one passes whatever the disk shows.
        if (!marked && taken >= size / 2) {
            refusal = "the file system of " + folder + " took " + MiB(taken) + " of the disk for a file of " + MiB(size) +
                      " meant to be sparse";
        }
    }
    // The tail must not be longer than size, or the offset wraps; size 100 with a tail of 3 writes
    // at 97.
    if (refusal.empty() && !(WriteAt(file, 0, head) && WriteAt(file, size - tail.size(), tail))) {
        refusal = "cannot write the ends of " + path + " (error " + std::to_string(GetLastError()) + ")";
    }
    CloseHandle(file);
    // Deletion comes after CloseHandle because the file was opened without sharing.
    if (!refusal.empty()) DeleteFileA(path.c_str());
    return refusal;
}
