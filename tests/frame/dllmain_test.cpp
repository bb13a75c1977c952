// The entry point keeps the instance handle and nothing else; thread notifications change nothing.
#include <gtest/gtest.h>

#include "frame/module_state.h"
#include "test_support.h"

// Declared here so the test can call the entry point as a plain function, with no loader involved.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

TEST(DllMain, ProcessAttachStoresTheInstanceAndOtherNotificationsChangeNothing) {
    // Two different made-up handles, so that storing the wrong one shows in the comparisons below.
    HINSTANCE attached = reinterpret_cast<HINSTANCE>(0x10000000);
    HINSTANCE other = reinterpret_cast<HINSTANCE>(0x20000000);
    moduleState = ModuleState{};
    EXPECT_TRUE(DllMain(attached, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(attached, moduleState.instanceHandle);
    EXPECT_EQ(nullptr, moduleState.lockHandle);

    // A lock handle that isn't null makes both clearing and replacing it visible.
    moduleState.lockHandle = reinterpret_cast<HANDLE>(0x1234);
    for (DWORD reason : {DWORD(DLL_THREAD_ATTACH), DWORD(DLL_THREAD_DETACH), DWORD(DLL_PROCESS_DETACH)}) {
        EXPECT_TRUE(DllMain(other, reason, nullptr)) << "reason " << reason;
        EXPECT_EQ(attached, moduleState.instanceHandle) << "reason " << reason;
        EXPECT_EQ(reinterpret_cast<HANDLE>(0x1234), moduleState.lockHandle) << "reason " << reason;
    }
    // The state is global to the test program, so the made-up handles must not stay behind in it.
    moduleState = ModuleState{};
}

DWORD WINAPI DoNothing(LPVOID) { return 0; }

TEST(DllMain, ThreadsComingAndGoingLeaveTheLoadedDllsStateAlone) {
    // This loads the real DLL, which has its own copy of the state, apart from the moduleState
    // linked into this program.
    HMODULE dll = LoadLibraryA(BinPath("_LMBINST.DLL").c_str());
    ASSERT_NE(nullptr, dll);
    auto singleInstanceInit = reinterpret_cast<LONG(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(dll, "SingleInstanceInit")));
    ASSERT_NE(nullptr, singleInstanceInit);
    // The first call comes before the count, so that any handle it opens is already part of the
    // baseline.
    ASSERT_EQ(1, singleInstanceInit());
    DWORD handles = CountOpenHandles();

    for (int i = 0; i < 5; ++i) {  // each thread sends DLL_THREAD_ATTACH and DLL_THREAD_DETACH
        HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        // Waiting and closing keeps the test's own thread handles out of the count.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    EXPECT_EQ(handles, CountOpenHandles()) << "the lock handle is neither closed nor duplicated";
    EXPECT_EQ(0, singleInstanceInit()) << "the lock handle is still stored";

    char text[32] = {};
    // LoadStringA returns the length without the terminator, so string 1 must have 11 characters.
    EXPECT_EQ(11, LoadStringA(dll, 1, text, sizeof text));
    FreeLibrary(dll);
}

}  // namespace
