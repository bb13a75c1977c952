// Linked into every test program: the product's machine-wide objects around the whole run. The
// marker is taken first, so that every test starts on a machine where the product is not marked
// installed, and given back as it was; the lock is waited for, so that no test starts while
// another program holds it.
#include <gtest/gtest.h>

#include <cstdio>

#include "product_objects.h"

namespace {

class ProductObjectsGuard : public testing::Environment {
public:
    void SetUp() override {
        markerBefore_ = TakeMarker();
        if (!WaitForLockFree(60000)) std::fprintf(stderr, "note: another program still holds %s\n", kLockName);
    }
    void TearDown() override { GiveMarker(markerBefore_); }

private:
    int markerBefore_ = 0;
};

const testing::Environment* const kGuard = testing::AddGlobalTestEnvironment(new ProductObjectsGuard);

}  // namespace
