#pragma once
// While it lives, frame/nt_calls.h looks its entries up afresh, through whatever GetProcAddress
// hands out now: declare it after the ImportHook of GetProcAddress that hands out other entries
// (or none), so that it forgets them again before the hook goes.
#include "frame/nt_calls.h"

class FreshNtCalls {
public:
    FreshNtCalls() { ForgetNtCalls(); }
    ~FreshNtCalls() { ForgetNtCalls(); }
    FreshNtCalls(const FreshNtCalls&) = delete;
    FreshNtCalls& operator=(const FreshNtCalls&) = delete;
};
