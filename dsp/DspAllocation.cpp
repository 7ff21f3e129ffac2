#include "dsp/DspAllocation.h"

#include <cstdlib>
#include <new>

namespace
{
void* mallocHook (int32_t sizeInBytes, int32_t /*alignment: malloc's 16 bytes suffice*/)
{
    return std::malloc (static_cast<size_t> (sizeInBytes));
}

void freeWithRuntime (void* pointer)
{
    std::free (pointer);
}
} // namespace

DspAllocationHook allocationHook = mallocHook;
DspFreeHook freeHook = freeWithRuntime;

void* dspAllocate (int32_t sizeInBytes, int32_t alignmentInBytes)
{
    // A negative size is an overflowed count upstream: never hand it to the hook as a
    // huge unsigned size.
    if (sizeInBytes < 0)
        throw std::bad_alloc();
    void* pointer = allocationHook (sizeInBytes, alignmentInBytes);
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}

void dspFree (void* pointer)
{
    freeHook (pointer);
}
