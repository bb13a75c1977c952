// lmbtest_marker: the product's installed marker for the shell tests, which set it through the
// DLL and must leave it as they found it.
//
//   lmbtest_marker take        removes the marker; prints how many references it had
//   lmbtest_marker give COUNT  leaves exactly COUNT references (what take printed)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "product_objects.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "take") == 0) {
        std::printf("%d\n", TakeMarker());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "give") == 0) {
        GiveMarker(std::atoi(argv[2]));
        return 0;
    }
    std::fprintf(stderr, "usage: lmbtest_marker take | give COUNT\n");
    return 2;
}
