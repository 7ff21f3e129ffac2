#pragma once

#include <cstdint>

// Every allocation of the library goes through these two process-wide hooks. They start as
// the C runtime's malloc (alignment ignored: glibc already returns 16-byte aligned blocks)
// and free. Replace them, if ever, before any thread uses the library.
using DspAllocationHook = void* (*) (int32_t sizeInBytes, int32_t alignmentInBytes);
using DspFreeHook = void (*) (void* pointer);

extern DspAllocationHook allocationHook;
extern DspFreeHook freeHook;

// Calls allocationHook; throws std::bad_alloc when it returns null.
void* dspAllocate (int32_t sizeInBytes, int32_t alignmentInBytes);

// Calls freeHook (also for null, as the C runtime's free accepts it).
void dspFree (void* pointer);
