#pragma once
// Message boxes of the component library: one configured message made of two string resources,
// and the report of a failed assertion. Both boxes are system-modal and block the calling thread
// until the user answers.
#include <windows.h>

// What ShowConfiguredMessage shows, for the whole process. All zero until ConfigureMessages.
struct MessageSettings {
    UINT textId;        // string that holds the text; 0 for none
    UINT captionId;     // string that holds the caption; 0 for none
    HWND ownerWindow;   // null: the window active when the box is shown
    HINSTANCE instance; // module whose string table holds both strings; null for none
};

extern MessageSettings messageSettings;

// Replaces all settings and sets BoundedString's default capacity (a capacity of 0 or below puts
// it back to its value at load). An owner that is not a window is dropped. Returns 1.
LONG WINAPI ConfigureMessages(HWND ownerWindow, HINSTANCE instance, LONG capacity, UINT textId, UINT captionId);

// Shows the configured text under the configured caption with an OK button; shows nothing when
// there is no text. Returns 1 either way.
LONG WINAPI ShowConfiguredMessage();

// Asks the user about a failed assertion in file at line. Returns when the user chooses Retry or
// Ignore; Abort, or a box that cannot be shown, ends the process at once through abort().
void WINAPI ReportAssertionFailure(const char* file, int line);
