#include "setup/setup_window_search.h"

#include "frame/trace.h"
#include "shared/bounded_string.h"

namespace {

// Room for a window's texts: the reads stop one byte short of it, so at most 258 bytes of a
// longer title or class name are compared.
constexpr int kTextCapacity = 260;
constexpr int kReadLimit = kTextCapacity - 1;

}  // namespace

BOOL CALLBACK SetupWindowEnumProc(HWND window, LPARAM record) {
    BoundedString title(kTextCapacity);
    BoundedString className(kTextCapacity);
    // The three reads come first for every window, record or not.
    if (title.Buffer() != nullptr) GetWindowTextA(window, title.Buffer(), kReadLimit);
    if (className.Buffer() != nullptr) GetClassNameA(window, className.Buffer(), kReadLimit);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);

    SetupWindowSearch* search = reinterpret_cast<SetupWindowSearch*>(record);
    if (search == nullptr || title.Buffer() == nullptr || className.Buffer() == nullptr) {
        return TRUE;
    }
    if (lstrcmpiA(className.Buffer(), search->className) != 0 ||
        lstrcmpiA(title.Buffer(), search->windowTitle) != 0 || processId == search->ownProcessId) {
        return TRUE;
    }
    Trace("found 0x%08lX class \"%s\" title \"%s\" process %lu", reinterpret_cast<UINT_PTR>(window),
          className.Buffer(), title.Buffer(), processId);
    search->foundWindow = window;
    search->foundProcessId = processId;
    return FALSE;
}
