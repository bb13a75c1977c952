/* lmbinst_caller: a C program that calls _LMBINST.DLL through lmbinst.h and an import library
 * (lib_LMBINST.a for mingw-w64, _LMBINST.lib for MSVC-style linkers), as a setup engineer's own C
 * or C++ tool would: the loader binds the imports, no GetProcAddress. Each call's result is
 * compared with the one its comment in lmbinst.h gives for a fresh logon with no other setup
 * running; the program prints every call and exits 1 when any result differs. It changes no file
 * or registry value, and it takes the installed mark away again at its end.
 *
 *   lmbinst_caller.exe      (with _LMBINST.DLL in the same folder or on the path)
 *
 * Built from the release zip's folder, which holds lmbinst.h and the import libraries:
 *   i686-w64-mingw32-gcc -I. examples/c/lmbinst_caller.c -L. -l_LMBINST -o lmbinst_caller.exe
 *   cl /I. examples\c\lmbinst_caller.c _LMBINST.lib
 */
#include <stdio.h>

#include "lmbinst.h"

static int failures = 0;

static void Expect(const char* call, LONG got, LONG wanted) {
    printf("%-45s = %ld%s\n", call, got, got == wanted ? "" : "   UNEXPECTED");
    if (got != wanted) {
        printf("    wanted %ld\n", wanted);
        ++failures;
    }
}

int main(void) {
    /* In call order: each row's result depends on the rows above it. */
    Expect("IsInstalled()", IsInstalled(), 0);
    Expect("SetIsInstalled()", SetIsInstalled(), 1);
    Expect("IsInstalled()", IsInstalled(), 1);
    Expect("SingleInstanceInit()", SingleInstanceInit(), 1);
    Expect("SingleInstanceInit() again, same process", SingleInstanceInit(), 0);
    /* A time limit of 0 s: the search does not run, so no window can be found. */
    Expect("WaitForSetup(NULL, NULL, 0)", WaitForSetup(NULL, NULL, 0), -2);
    Expect("FindandFixupCNTFiles(\"C:\\no such folder\")", FindandFixupCNTFiles("C:\\no such folder"), 1);

    /* The mark was set only to see it set: the logon is left as it was found. Every
     * SetIsInstalled adds one count to the atom, so it is deleted until it is gone. */
    {
        ATOM mark;
        while ((mark = GlobalFindAtomA("LumbraIsInstalled")) != 0 && GlobalDeleteAtom(mark) == 0) {
        }
    }
    Expect("IsInstalled() after the mark was taken away", IsInstalled(), 0);

    printf("%s\n", failures == 0 ? "all results as documented" : "some results differ");
    return failures == 0 ? 0 : 1;
}
