#pragma once

#include "dsp/QrxfFFT.h"
#include "dsp/ResultCodes.h"
#include "dsp/VectorFunctions.h"

#include <cstdint>
#include <cstring>
#include <memory>

// What every FFT back end shares: the factory and destroyer (vector slots 34 and 35), which
// differ only in the class they build and accept, and the forward transform's input step.
namespace fftInstances
{
template <class Transform>
int32_t create (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType)
{
    if (out == nullptr)
        return dspResult::invalidArgument;
    *out = nullptr;
    if (! isValidFftSize (blockLength, zeroPadFactor))
        return dspResult::invalidArgument;

    // An allocation failure frees the partly built transform and passes std::bad_alloc on.
    auto fft = std::make_unique<Transform> (blockLength, zeroPadFactor, windowType);
    fft->init();
    *out = fft.release();
    return dspResult::success;
}

template <class Transform>
int32_t destroy (CqrxfFFT_If** instance)
{
    if (instance == nullptr || dynamic_cast<Transform*> (*instance) == nullptr)
        return dspResult::invalidArgument;
    delete *instance;
    *instance = nullptr;
    return dspResult::success;
}

// The forward transform's input: the block copied to dst (unless it is already there), the
// zero padding up to the transform length cleared, the window applied (type 0: none).
inline void loadWindowedBlock (float* dst, const float* src, int32_t blockLength, int32_t transformLength,
                               const float* window, int32_t windowType)
{
    if (dst != src)
        std::memcpy (dst, src, size_t (blockLength) * 4);
    if (transformLength > blockLength)
        vectorFunctionTable.clearFloats (dst + blockLength, transformLength - blockLength);
    if (windowType != 0)
        vectorFunctionTable.multiply (dst, window, blockLength);
}
} // namespace fftInstances
