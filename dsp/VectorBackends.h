#pragma once

// Internal to the library: the two back ends' slot sets.
#include "dsp/VectorFunctions.h"

#include <cstdint>
#include <new>

void fillPortableVectorFunctions (VectorFunctionTable& table);
void fillAcceleratedVectorFunctions (VectorFunctionTable& table);

// n floats through dspAllocate; a count whose byte size does not fit 32 bits fails as an
// allocation (never wraps to a small block).
float* allocateFloatArray (int32_t n, int32_t alignment);
void freeFloatArray (float** array);
