#pragma once
// Finds a message box of a process on a thread of its own, reads what the user would see and
// presses one of its buttons, as a user would.
#include <windows.h>

#include <string>
#include <vector>

struct SeenBox {
    bool found = false;
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    std::vector<int> buttons;  // ids of the visible buttons (IDOK, IDCANCEL, IDABORT, ...)
    bool iconShown = false;
    HICON icon = nullptr;      // the icon the box shows, as its icon control gives it
    // WS_EX_TOPMOST once the box is visible. Under Wine a system-modal box has it by then; one
    // made with MB_TOPMOST, MB_TASKMODAL or MB_APPLMODAL instead does not.
    bool topmost = false;
};

class MessageBoxWatcher {
public:
    // Starts watching processId's windows for a box, for at most timeoutMs; presses button in it.
    MessageBoxWatcher(DWORD processId, int button, DWORD timeoutMs = 20000);
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    // Waits until a box was found and answered, or the time ran out, and says what was seen.
    SeenBox Wait();
    // Ends the watch at once (for a call that should have shown nothing) and says what was seen.
    SeenBox Stop();

private:
    static DWORD WINAPI Run(void* self);
    void Watch();

    DWORD processId_;
    int button_;
    DWORD timeoutMs_;
    HANDLE stop_;
    HANDLE thread_;
    SeenBox seen_;
};
