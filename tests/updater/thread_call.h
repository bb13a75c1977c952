#pragma once
// Runs one export on a thread of its own, whose COM state the test chooses beforehand, and tells
// afterwards whether the export left that state as it found it.
#include <windows.h>

#include <string>

enum class ThreadApartment {
    kNone,            // COM never initialised on the thread
    kSingleThreaded,  // the thread called CoInitialize once before the export
    kMultiThreaded,   // the thread called CoInitializeEx(COINIT_MULTITHREADED) once before
};

const char* ApartmentName(ThreadApartment apartment);

struct ThreadCallResult {
    LONG result;
    // "as before" when the thread is in the same apartment with the same initialisation count as
    // before the call; otherwise what differs.
    std::string comAfter;
};

ThreadCallResult CallOnThread(LONG(WINAPI* exportFunction)(), ThreadApartment apartment);
