// While WaitForSetup waits, messages that another thread sends to the waiting thread's window
// are delivered promptly in every stage (search, exit wait, grace wait), at the lowest
// priority, and messages posted to it stay queued.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_window_process.h"
#include "frame/exports.h"

namespace {

constexpr UINT kProbe = WM_APP + 1;   // sent from another thread
constexpr UINT kPosted = WM_APP + 2;  // posted before the call, must survive it
// "A few tens of milliseconds" for a sent message to be handled by the waiting thread.
constexpr LONGLONG kDeliveryLimitMs = 60;

// Milliseconds on the precise clock: a round trip of a few milliseconds, timed with the system
// time (which steps every 15.6 ms on Windows), could read as a tick more than it took.
LONGLONG PreciseMs() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return now.QuadPart * 1000 / frequency.QuadPart;
}

struct Sample {
    LONGLONG sentMs;
    LONGLONG roundTripMs;  // on the precise clock
    int priorityInHandler;
};

std::atomic<int> handlerPriority(99);

LRESULT CALLBACK WaiterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kProbe) {
        handlerPriority = GetThreadPriority(GetCurrentThread());
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(WaitForSetupMessages, SentMessagesAreDeliveredInEveryStage) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WaiterProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "LmbWaiterWindow";
    ASSERT_NE(0, RegisterClassA(&windowClass));
    HWND waiterWindow = CreateWindowExA(0, "LmbWaiterWindow", "Waiter", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                        nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(nullptr, waiterWindow);
    ASSERT_TRUE(PostMessageA(waiterWindow, kPosted, 17, 0));

    std::atomic<bool> done(false);
    std::mutex lock;
    std::vector<Sample> samples;
    std::thread sender([&] {
        while (!done) {
            LONGLONG sent = SystemTimeMs();
            const LONGLONG sentPrecise = PreciseMs();
            DWORD_PTR answer = 0;
            SendMessageTimeoutA(waiterWindow, kProbe, 0, 0, SMTO_NORMAL, 5000, &answer);
            const LONGLONG roundTrip = PreciseMs() - sentPrecise;
            {
                std::lock_guard<std::mutex> guard(lock);
                samples.push_back({sent, roundTrip, answer == 1 ? handlerPriority.load() : 98});
            }
            Sleep(150);
        }
    });

    // The engine appears after 1.5 s of search and lives 2.5 s; then comes the grace wait.
    LONGLONG engineReadyMs = 0;
    LONGLONG engineExitMs = 0;
    EngineWindowProcess engine;
    std::thread controller([&] {
        Sleep(1500);
        HoldEvent hold("lmbtest-messages-engine");
        if (!engine.Start("LmbMessagesEngine", "Setup", "--until-event lmbtest-messages-engine")) return;
        engineReadyMs = SystemTimeMs();
        Sleep(2500);
        hold.Release();
        engine.Finish();
        engineExitMs = ExitTimeMs(engine.process());
    });

    LONGLONG callStartMs = SystemTimeMs();
    LONG result = WaitForSetup("LmbMessagesEngine", "Setup", 20);
    LONGLONG callEndMs = SystemTimeMs();
    done = true;
    sender.join();
    controller.join();

    EXPECT_EQ(0, result);
    ASSERT_NE(0, engineReadyMs) << "the engine did not start";
    ASSERT_NE(0, engineExitMs);

    // Each stage, with a margin at its edges where the stage in force is not certain.
    struct Stage {
        const char* name;
        LONGLONG from;
        LONGLONG to;
        int count;
        LONGLONG worstMs;
    } stages[] = {
        {"search", callStartMs + 100, engineReadyMs - 100, 0, 0},
        {"exit wait", engineReadyMs + 1100, engineExitMs - 100, 0, 0},
        {"grace wait", engineExitMs + 100, callEndMs - 100, 0, 0},
    };
    for (const Sample& s : samples) {
        if (s.sentMs < callStartMs || s.sentMs + s.roundTripMs > callEndMs) continue;
        EXPECT_EQ(THREAD_PRIORITY_LOWEST, s.priorityInHandler) << "handled during the call at " << s.sentMs - callStartMs;
        for (Stage& stage : stages) {
            if (s.sentMs >= stage.from && s.sentMs <= stage.to) {
                ++stage.count;
                if (s.roundTripMs > stage.worstMs) stage.worstMs = s.roundTripMs;
            }
        }
    }
    for (const Stage& stage : stages) {
        EXPECT_GE(stage.count, 3) << stage.name << ": messages sent during the stage";
        EXPECT_LE(stage.worstMs, kDeliveryLimitMs) << stage.name << ": slowest delivery, ms";
        printf("%s: %d messages, slowest delivered in %lld ms\n", stage.name, stage.count, stage.worstMs);
    }

    MSG message;
    EXPECT_TRUE(PeekMessageA(&message, waiterWindow, kPosted, kPosted, PM_REMOVE)) << "the posted message stays queued";
    EXPECT_EQ(17u, message.wParam);
    DestroyWindow(waiterWindow);
}

}  // namespace
