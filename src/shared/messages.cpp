/*
 * Keeps one process-wide set of message settings and builds a box from it on demand.
 * ConfigureMessages stores only ids and handles; ShowConfiguredMessage loads the strings anew at
 * each call, so the module must still be loaded then. The assertion report reads none of these
 * settings and passes its own capacity, so it works before any configuration.
 */
#include "shared/messages.h"

#include <stdlib.h>

#include "shared/bounded_string.h"

MessageSettings messageSettings;

namespace {
const int kTextSize = 256;
const int kCaptionSize = 128;
const int kReportCapacity = 260;
const char kAssertionFormat[] = "Assertion Failed!\nFile: %s\nLine: %d\n";
const char kAssertionCaption[] = "CWClass";
}  // namespace

LONG WINAPI ConfigureMessages(HWND ownerWindow, HINSTANCE instance, LONG capacity, UINT textId, UINT captionId) {
    messageSettings.ownerWindow = IsWindow(ownerWindow) ? ownerWindow : nullptr;
    messageSettings.instance = instance;
    defaultCapacity = capacity > 0 ? capacity : kDefaultCapacityAtLoad;
    messageSettings.textId = textId;
    messageSettings.captionId = captionId;
    return 1;
}

LONG WINAPI ShowConfiguredMessage() {
    // Zero-filled, so a skipped or failed load leaves an empty string; LoadStringA cuts a text
    // beyond 255 characters.
    char text[kTextSize] = {};
    char caption[kCaptionSize] = {};
    if (messageSettings.textId != 0 && messageSettings.instance != nullptr) {
        LoadStringA(messageSettings.instance, messageSettings.textId, text, kTextSize);
    }
    if (messageSettings.captionId != 0 && messageSettings.instance != nullptr) {
        LoadStringA(messageSettings.instance, messageSettings.captionId, caption, kCaptionSize);
    }
    if (text[0] == '\0') return 1;
    HWND owner = messageSettings.ownerWindow != nullptr ? messageSettings.ownerWindow : GetActiveWindow();
    MessageBoxA(owner, text, caption, MB_OK | MB_SYSTEMMODAL);
    return 1;
}

void WINAPI ReportAssertionFailure(const char* file, int line) {
    BoundedString report(kReportCapacity);
    // The fixed words before the path take 24 bytes, so a path of 235 bytes or more leaves no room
    // for the line number.
    report.Format(kAssertionFormat, file, line);  // cut to the capacity, so at most 259 bytes
    int choice = MessageBoxA(GetActiveWindow(), report.Buffer(), kAssertionCaption,
                             MB_ABORTRETRYIGNORE | MB_ICONHAND | MB_SYSTEMMODAL);
    if (choice == IDRETRY || choice == IDIGNORE) return;
    // Abort, or no box at all: the process cannot go on past a failed assertion unasked.
    abort();
}
