/*
 * Polls the top-level windows from a second thread until a visible dialog of the given process
 * turns up, records what it shows, then posts a button click to it. The constructor starts the
 * thread, and Run hands over to Watch, which drives the two enumeration callbacks. Only that
 * thread writes the record, and Wait lets it end before copying the record, so no lock is needed.
 */
#include "message_box_watcher.h"

namespace {

struct Search {
    DWORD processId;
    HWND box;
};

// Returning FALSE ends the enumeration at the first match; without one, box stays null and Watch
// polls again.
BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
    Search* search = reinterpret_cast<Search*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    // A dialog is made visible once it is filled in: only then is it worth reading.
    if (processId == search->processId && lstrcmpA(className, "#32770") == 0 &&
        (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0) {
        search->box = window;
        return FALSE;
    }
    return TRUE;
}

std::string TextOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

BOOL CALLBACK ReadControl(HWND control, LPARAM parameter) {
    SeenBox* seen = reinterpret_cast<SeenBox*>(parameter);
    char className[16] = {};
    GetClassNameA(control, className, sizeof className);
    const LONG style = GetWindowLongA(control, GWL_STYLE);
    const bool visible = (style & WS_VISIBLE) != 0;
    if (lstrcmpiA(className, "Button") == 0) {
        if (visible) seen->buttons.push_back(GetDlgCtrlID(control));
    } else if (lstrcmpiA(className, "Static") == 0) {
        if ((style & SS_TYPEMASK) == SS_ICON) {
            // The icon control is there in every box; only a box with an icon gives it one.
            DWORD_PTR icon = 0;
            SendMessageTimeoutA(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &icon);
            if (visible && icon != 0) {
                seen->iconShown = true;
                seen->icon = reinterpret_cast<HICON>(icon);
            }
        } else if (seen->text.empty()) {
            // Once a static control has given a non-empty text, later ones are ignored.
            seen->text = TextOf(control);
        }
    }
    return TRUE;
}

}  // namespace

MessageBoxWatcher::MessageBoxWatcher(DWORD processId, int button, DWORD timeoutMs)
    : processId_(processId), button_(button), timeoutMs_(timeoutMs) {
    // Created before the thread, because Watch waits on it.
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

MessageBoxWatcher::~MessageBoxWatcher() {
    // The thread uses this object and stop_, so it has to end before they go.
    Stop();
    CloseHandle(thread_);
    CloseHandle(stop_);
}

SeenBox MessageBoxWatcher::Wait() {
    WaitForSingleObject(thread_, INFINITE);
    return seen_;
}

SeenBox MessageBoxWatcher::Stop() {
    SetEvent(stop_);
    return Wait();
}

DWORD WINAPI MessageBoxWatcher::Run(void* self) {
    static_cast<MessageBoxWatcher*>(self)->Watch();
    return 0;
}

void MessageBoxWatcher::Watch() {
    const DWORD start = GetTickCount();
    Search search = {processId_, nullptr};
    while (search.box == nullptr) {
        // This wait is also the 10 ms pause between polls.
        if (WaitForSingleObject(stop_, 10) == WAIT_OBJECT_0) return;
        // Unsigned subtraction survives the tick count wrapping: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        if (GetTickCount() - start > timeoutMs_) return;
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    }
    seen_.found = true;
    seen_.owner = GetWindow(search.box, GW_OWNER);
    seen_.caption = TextOf(search.box);
    seen_.topmost = (GetWindowLongA(search.box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    EnumChildWindows(search.box, ReadControl, reinterpret_cast<LPARAM>(&seen_));
    // Comes last, since the click can close the box and its controls must be read before that.
    PostMessageA(search.box, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(search.box, button_)));
}
