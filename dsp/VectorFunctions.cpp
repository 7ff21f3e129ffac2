/*
 * Installs and serves the process-wide vector table. The portable and accelerated slot sets are
 * each built once into function-local statics, and initVectorFunctions copies one of them into
 * vectorFunctionTable and records which in installedBackend. A static object calls it with -1
 * during static initialisation. Besides the table, the installed flag and the back-end id are the
 * only shared state, and the testing hook resets all three together.
 */
#include "dsp/VectorFunctions.h"

#include "dsp/DspAllocation.h"
#include "dsp/VectorBackends.h"

#include <cstring>
#include <limits>

VectorFunctionTable vectorFunctionTable = {};

namespace
{
bool installed = false;
int32_t installedBackend = -1;

// Interleaved layout: bin k's real part sits at 2k and its imaginary part at 2k + 1, whatever h
// is.
int32_t realIndexInterleaved (int32_t k) { return 2 * k; }
int32_t imagIndexInterleaved (int32_t k, int32_t /*h*/) { return 2 * k + 1; }

// Every source file that uses the library installs the table during static
// initialisation, so it is in place before any thread starts.
struct StaticInstaller
{
    StaticInstaller() { initVectorFunctions (-1); }
} staticInstaller;
} // namespace

float* allocateFloatArray (int32_t n, int32_t alignment)
{
    const int64_t bytes = static_cast<int64_t> (n) * int64_t (sizeof (float));
    // Negative counts and byte sizes past 32 bits throw; e.g. n = 600 million is 2.4 GB and
    // throws.
    if (bytes < 0 || bytes > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    return static_cast<float*> (dspAllocate (static_cast<int32_t> (bytes), alignment));
}

void freeFloatArray (float** array)
{
    if (array != nullptr && *array != nullptr)
    {
        dspFree (*array);
        *array = nullptr;
    }
}

void initVectorFunctions (int32_t maxBackend)
{
    // A request below the installed back end (0 after 10) does not return here and reinstalls.
    if (installed && (maxBackend == -1 || installedBackend <= maxBackend))
        return;

    installed = true;
    vectorFunctionTable.realIndex = realIndexInterleaved;
    vectorFunctionTable.imagIndex = imagIndexInterleaved;

    // Slots 1-36 from the portable back end; slot 0 keeps what it held.
    VectorFunctionTable portable = getPortableVectorFunctions();
    portable.squareRootAligned = vectorFunctionTable.squareRootAligned;
    // realIndex and imagIndex were just set above, so the copy keeps the interleaved ones.
    portable.realIndex = vectorFunctionTable.realIndex;
    portable.imagIndex = vectorFunctionTable.imagIndex;
    vectorFunctionTable = portable;
    installedBackend = kVectorBackendPortable;

    // Any maxBackend other than 0, -1 included, goes on to the accelerated table, which replaces
    // every slot.
    if (maxBackend != 0)
    {
        vectorFunctionTable = getAcceleratedVectorFunctions(); // slot 10 is the portable one
        installedBackend = kVectorBackendAccelerated;
    }
}

bool areVectorFunctionsInstalled() { return installed; }

void uninstallVectorFunctionsForTesting()
{
    vectorFunctionTable = {};
    installed = false;
    installedBackend = -1;
}
int32_t getInstalledVectorBackend() { return installedBackend; }

const VectorFunctionTable& getPortableVectorFunctions()
{
    static const VectorFunctionTable table = [] {
        VectorFunctionTable t {};
        fillPortableVectorFunctions (t);
        t.squareRootAligned = nullptr;
        t.realIndex = realIndexInterleaved;
        t.imagIndex = imagIndexInterleaved;
        return t;
    }();
    return table;
}

const VectorFunctionTable& getAcceleratedVectorFunctions()
{
    static const VectorFunctionTable table = [] {
        VectorFunctionTable t {};
        fillAcceleratedVectorFunctions (t);
        t.addScalar = getPortableVectorFunctions().addScalar;
        return t;
    }();
    return table;
}

int32_t ceilLog2 (int32_t n)
{
    int32_t bits = 0;
    // Counts significant bits: n = 5 has 3 bits and is not a power of two, so 3; n = 8 has 4 bits
    // and is a power of two, so 3.
    for (uint32_t v = static_cast<uint32_t> (n); v != 0; v >>= 1)
        ++bits;
    const bool powerOfTwo = n > 0 && (n & (n - 1)) == 0;
    return powerOfTwo ? bits - 1 : bits;
}
