/*
 * Runs an export on a fresh thread put into a chosen COM state, then reports whether that state
 * survived the call. CallOnThread prepares the worker, calls the export and has ProbeAndClear
 * measure what is left, all on that worker, because COM initialisation is counted per thread. The
 * probing consumes the state it measures, so it must come last.
 */
#include "thread_call.h"

#include <objbase.h>

#include <thread>

#include "com_watch.h"

namespace {

// Finds how many levels of COM initialisation the thread holds, and in which apartment, by
// probing with one more single-threaded initialisation (S_FALSE: single-threaded levels left,
// RPC_E_CHANGED_MODE: multithreaded ones, S_OK: none) and undoing one level after each probe.
// Leaves the thread uninitialised.
std::string ProbeAndClear(ThreadApartment expected) {
    int levels = 0;
    std::string kind = "uninitialised";
    while (levels < 16) {
        HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (probe == S_OK) {
            CoUninitialize();
            break;
        }
        if (probe == S_FALSE) {
            // Only the first probe names the apartment; later rounds just count.
            if (levels == 0) kind = "single-threaded";
            CoUninitialize();  // the probe's own level
        } else if (probe == RPC_E_CHANGED_MODE) {
            if (levels == 0) kind = "multithreaded";
        } else {
            kind = "unknown (" + comwatch::ResultName(probe) + ")";
            break;
        }
        // Removes one level that was there before the probe. A probe that failed with
        // RPC_E_CHANGED_MODE added none, so this is its only undo.
        CoUninitialize();
        ++levels;
    }
    // If the export leaks one CoInitialize on a single-threaded thread, levels is 2 and
    // "single-threaded, 2 level(s)" fails to match the expected text.
    std::string seen = levels == 0 ? kind : kind + ", " + std::to_string(levels) + " level(s)";
    const char* wanted = expected == ThreadApartment::kNone             ? "uninitialised"
                         : expected == ThreadApartment::kSingleThreaded ? "single-threaded, 1 level(s)"
                                                                        : "multithreaded, 1 level(s)";
    return seen == wanted ? "as before" : "left " + seen + " (expected " + wanted + ")";
}

}  // namespace

const char* ApartmentName(ThreadApartment apartment) {
    switch (apartment) {
    case ThreadApartment::kNone: return "thread without COM";
    case ThreadApartment::kSingleThreaded: return "thread already single-threaded";
    case ThreadApartment::kMultiThreaded: return "thread already multithreaded";
    }
    return "?";
}

ThreadCallResult CallOnThread(LONG(WINAPI* exportFunction)(), ThreadApartment apartment) {
    // These values stay in result when preparation fails and the export is never called.
    ThreadCallResult outcome = {-12345, "not run"};
    std::thread worker([&] {
        HRESULT before = S_OK;
        if (apartment == ThreadApartment::kSingleThreaded) before = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (apartment == ThreadApartment::kMultiThreaded) before = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // kNone keeps the initial S_OK and passes.
        if (before != S_OK) {
            outcome.comAfter = "could not prepare the thread: " + comwatch::ResultName(before);
            return;
        }
        outcome.result = exportFunction();
        outcome.comAfter = ProbeAndClear(apartment);
    });
    // The worker writes outcome by reference, so it must finish before outcome is returned.
    worker.join();
    return outcome;
}
