/* The start-up code that an MSVC runtime would bring, reduced to what the example C caller
 * needs here: no Microsoft runtime library is on this machine. msvcrt.dll initialises its stdio
 * itself when it is loaded, so the entry point only runs main and ends the process with its
 * result. lld-link takes mainCRTStartup as the entry point of a console program with a main. */
int main(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);

void mainCRTStartup(void) {
    ExitProcess((unsigned int)main());
}
