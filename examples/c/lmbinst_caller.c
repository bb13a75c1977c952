/* lmbinst_caller: a C program that calls _LMBINST.DLL through lmbinst.h and the import library
 * (lib_LMBINST.a), as a setup engineer's own C or C++ tool would: the loader binds the imports,
 * no GetProcAddress. Each call's result is compared with the one its comment in lmbinst.h gives
 * for a fresh logon with no other setup running; the program prints every call and exits 1 when
 * any result differs. It calls nothing that changes files or the registry.
 *
 *   lmbinst_caller.exe      (with _LMBINST.DLL in the same folder or on the path)
 */
#include <stdio.h>

#include "frame/lmbinst.h"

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

    printf("%s\n", failures == 0 ? "all results as documented" : "some results differ");
    return failures == 0 ? 0 : 1;
}
