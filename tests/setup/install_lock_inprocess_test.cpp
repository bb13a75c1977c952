// The single-instance lock as the DLL's code sees it inside one process: what it stores in
// ModuleState and which handles it takes. (A program of its own: the lock it takes lives until
// the process ends.)
#include <gtest/gtest.h>

#include "frame/exports.h"
#include "frame/module_state.h"
#include "test_support.h"

namespace {

TEST(SingleInstanceInit, NameTakenByAnotherKindOfObjectFailsAndIsRetried) {
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "LumbraInstallLock");
    ASSERT_NE(nullptr, squatter);
    EXPECT_EQ(0, SingleInstanceInit()) << "an event holds the name";
    EXPECT_EQ(nullptr, moduleState.lockHandle) << "nothing stored after a failed create";
    CloseHandle(squatter);

    DWORD before = CountOpenHandles();
    EXPECT_EQ(1, SingleInstanceInit()) << "the next call tries again";
    HANDLE lock = moduleState.lockHandle;
    EXPECT_NE(nullptr, lock);
    EXPECT_EQ(before + 1, CountOpenHandles()) << "one mutex handle taken";

    EXPECT_EQ(0, SingleInstanceInit()) << "second call in the same load";
    EXPECT_EQ(lock, moduleState.lockHandle) << "the handle is kept, not replaced";
    EXPECT_EQ(before + 1, CountOpenHandles()) << "no second handle taken";
}

}  // namespace
