#pragma once

// Counts the library's allocations while it lives: installs a counting allocation hook
// (malloc underneath, so the sanitizer still sees every block) and puts the previous hook
// back when it goes. For "process allocates nothing" checks.
#include "dsp/DspAllocation.h"

#include <cstdint>
#include <cstdlib>

class CountingAllocationHook
{
public:
    CountingAllocationHook()
        : previous (allocationHook)
    {
        counter() = 0;
        allocationHook = &allocate;
    }
    ~CountingAllocationHook() { allocationHook = previous; }

    CountingAllocationHook (const CountingAllocationHook&) = delete;
    CountingAllocationHook& operator= (const CountingAllocationHook&) = delete;

    int calls() const { return counter(); }

private:
    static int& counter()
    {
        static int count = 0;
        return count;
    }
    static void* allocate (int32_t size, int32_t)
    {
        ++counter();
        return std::malloc (size_t (size));
    }

    DspAllocationHook previous;
};
