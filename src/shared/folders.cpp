#include "shared/folders.h"

#include "frame/module_state.h"
#include "frame/unique_handle.h"

namespace {

// Where the system records its program-files and common-files folders, under HKEY_LOCAL_MACHINE.
const char kWindowsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// String ids in the module's table: value names in the Windows key, and the maker's key and value.
const UINT kProgramFilesValueName = 60;
const UINT kCommonFilesValueName = 61;
const UINT kTessmarkKeyPath = 35;
const UINT kTessmarkValueName = 59;

const char kProgramFiles[] = "Program Files";
const char kCommonFiles[] = "\\Common Files";
const char kTessmarkSeparator[] = "\\";
const char kTessmark[] = "Tessmark";
const char kTessmarkShared[] = "\\Tessmark Shared";

// The drive root of the Windows folder ("C:\") is this long; "Program Files" goes right after it.
const int kDriveRootLength = 3;

typedef char PathBuffer[MAX_PATH];

// Loads one of the module's strings into a zero-filled buffer. false when it yields no text, which
// counts as a failed lookup.
bool LoadName(UINT id, PathBuffer& text) {
    ZeroMemory(text, sizeof text);
    return LoadStringA(moduleState.instanceHandle, id, text, MAX_PATH) > 0;
}

// Reads a recorded folder into the caller's buffer, at most size bytes. Strings may be recorded
// without their terminator: a shorter one gets it added, one that fills the whole buffer is no
// usable folder and counts as a failed read.
bool ReadRecordedFolder(HKEY key, const char* valueName, char* buffer, DWORD size) {
    DWORD count = size;
    if (RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &count) != ERROR_SUCCESS) {
        return false;
    }
    if (count > size) return false;
    if (count > 0 && buffer[count - 1] == '\0') return true;
    if (count < size) {
        buffer[count] = '\0';
        return true;
    }
    return false;
}

// Adds the texts to the folder in the buffer when all of them and the terminator fit size bytes;
// otherwise leaves the buffer as it is.
bool AppendIfFits(char* buffer, DWORD size, const char* first, const char* second = "") {
    DWORD needed = static_cast<DWORD>(lstrlenA(buffer)) + static_cast<DWORD>(lstrlenA(first)) +
                   static_cast<DWORD>(lstrlenA(second)) + 1;
    if (needed > size) return false;
    lstrcatA(buffer, first);
    lstrcatA(buffer, second);
    return true;
}

typedef bool (*BuildDefault)(PathBuffer& folder);

bool BuildProgramFilesDefault(PathBuffer& folder) {
    // Its result is not needed: when it fails the buffer stays empty and the folder cannot be made.
    GetWindowsDirectoryA(folder, MAX_PATH);
    lstrcpyA(folder + kDriveRootLength, kProgramFiles);
    return true;
}

bool BuildCommonFilesDefault(PathBuffer& folder) {
    if (!GetProgramFilesFolder(folder, MAX_PATH)) return false;
    return AppendIfFits(folder, MAX_PATH, kCommonFiles);
}

// A folder that the system records in the Windows key: the recorded value, or else the default,
// which is created on disk and recorded. A default that already exists gives 0 and is not recorded.
int RecordedOrNewFolder(UINT valueNameId, BuildDefault buildDefault, char* buffer, DWORD size) {
    if (buffer == nullptr) return 0;
    PathBuffer name;
    {
        UniqueRegKey key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kWindowsKey, key.put()) == ERROR_SUCCESS &&
            LoadName(valueNameId, name) && ReadRecordedFolder(key.get(), name, buffer, size)) {
            return 1;
        }
    }  // the key is closed before the default is made

    PathBuffer folder = {};
    if (!buildDefault(folder)) return 0;
    if (!CreateDirectoryA(folder, nullptr)) return 0;
    LONG written = ERROR_FILE_NOT_FOUND;
    {
        UniqueRegKey key;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kWindowsKey, key.put()) != ERROR_SUCCESS) return 0;
        if (LoadName(valueNameId, name)) {
            written = RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                                     static_cast<DWORD>(lstrlenA(folder)) + 1);
        }
    }
    if (written != ERROR_SUCCESS) return 0;
    if (static_cast<DWORD>(lstrlenA(folder)) + 1 > size) return 0;
    lstrcpyA(buffer, folder);
    return 1;
}

}  // namespace

int GetProgramFilesFolder(char* buffer, DWORD size) {
    return RecordedOrNewFolder(kProgramFilesValueName, BuildProgramFilesDefault, buffer, size);
}

int GetCommonFilesFolder(char* buffer, DWORD size) {
    return RecordedOrNewFolder(kCommonFilesValueName, BuildCommonFilesDefault, buffer, size);
}

int GetTessmarkFolder(char* buffer, DWORD size) {
    if (buffer == nullptr) return 0;
    PathBuffer text;
    if (LoadName(kTessmarkKeyPath, text)) {
        UniqueRegKey key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, text, key.put()) == ERROR_SUCCESS && LoadName(kTessmarkValueName, text) &&
            ReadRecordedFolder(key.get(), text, buffer, size)) {
            return 1;  // as recorded, nothing appended
        }
    }  // the key is closed before the default is looked up
    // The default is only named, never created or recorded.
    if (!GetProgramFilesFolder(buffer, size)) return 0;
    return AppendIfFits(buffer, size, kTessmarkSeparator, kTessmark) ? 1 : 0;
}

int GetTessmarkSharedFolder(char* buffer, DWORD size) {
    if (!GetCommonFilesFolder(buffer, size)) return 0;
    return AppendIfFits(buffer, size, kTessmarkShared) ? 1 : 0;
}
