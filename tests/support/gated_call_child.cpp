// A child program, the one CallTogether (gated_calls.cpp) starts once per caller.
// lmbtest_gated_call GATE EXPORT [TEXT]: loads the built DLL, says "ready" on the debug channel,
// waits until the named event is set, and then calls the export: with three zero arguments, or
// with the one text. Exits with the export's result, so that several copies released by one
// event call the DLL at the same moment and each reports what it got.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc < 3) return 200;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    lstrcpyA(path + n, "_LMBINST.DLL");
    HMODULE dll = LoadLibraryA(path);
    if (dll == nullptr) return 201;
    FARPROC function = GetProcAddress(dll, argv[2]);
    if (function == nullptr) return 202;
    HANDLE gate = OpenEventA(SYNCHRONIZE, FALSE, argv[1]);
    if (gate == nullptr) return 203;
    OutputDebugStringA("ready");
    if (WaitForSingleObject(gate, 60000) != WAIT_OBJECT_0) return 204;
    LONG result = argc > 3
                      ? reinterpret_cast<LONG(WINAPI*)(const char*)>(reinterpret_cast<void*>(function))(argv[3])
                      : reinterpret_cast<LONG(WINAPI*)(DWORD, DWORD, DWORD)>(reinterpret_cast<void*>(function))(0, 0, 0);
    return static_cast<int>(result);
}
