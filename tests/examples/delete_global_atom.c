/* delete_global_atom: deletes a global atom until it is gone, however often it was added, so that
 * a test leaves the logon's atom table as it found it.
 *
 *   delete_global_atom.exe NAME      exit 0 when NAME is no longer in the table, else 1
 */
#include <windows.h>

int main(int argc, char** argv) {
    ATOM atom;
    int rounds = 0;
    if (argc != 2) return 2;
    /* Each GlobalDeleteAtom takes one count away; the bound stops a table that will not let go. */
    while ((atom = GlobalFindAtomA(argv[1])) != 0 && rounds++ < 100000) GlobalDeleteAtom(atom);
    return GlobalFindAtomA(argv[1]) == 0 ? 0 : 1;
}
