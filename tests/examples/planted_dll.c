// A stand-in for a _LMBINST.DLL that someone planted in a product's folder: loaded, it appends
// "planted _LMBINST.DLL loaded by PROGRAM" to the stand-ins' journal (LMB_STANDIN_JOURNAL), and
// it exports nothing. A test copies it into the install folder as _LMBINST.DLL and looks for that
// line after each step that must not load it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char journal[MAX_PATH], program[MAX_PATH], line[2 * MAX_PATH];
    if (GetEnvironmentVariableA("LMB_STANDIN_JOURNAL", journal, MAX_PATH) - 1u >= MAX_PATH - 1u) return TRUE;
    if (GetModuleFileNameA(NULL, program, MAX_PATH) == 0) lstrcpyA(program, "?");
    int length = wsprintfA(line, "planted _LMBINST.DLL loaded by %s\r\n", program);
    HANDLE file = CreateFileA(journal, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, (DWORD)length, &written, NULL);
        CloseHandle(file);
    }
    return TRUE;
}
