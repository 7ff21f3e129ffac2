#include "dsp/FFTSplitLayer.h"

#include <cassert>
#include <new>

#include "dsp/DspAllocation.h"
#include "dsp/FFTRealKernel.h"

FftSplitSetup* createFftSplitSetup (int32_t order)
{
    const int32_t n = int32_t (1) << order;
    auto* setup = static_cast<FftSplitSetup*> (dspAllocate (int32_t (sizeof (FftSplitSetup)), 16));
    new (setup) FftSplitSetup();
    setup->order = order;
    try
    {
        setup->twiddles = static_cast<float*> (dspAllocate (fftKernel::twiddleFloatCount (n) * 4, 16));
    }
    catch (...)
    {
        setup->~FftSplitSetup();
        dspFree (setup);
        throw;
    }
    fftKernel::computeTwiddles (setup->twiddles, n);
    return setup;
}

void destroyFftSplitSetup (FftSplitSetup* setup)
{
    if (setup == nullptr)
        return;
    dspFree (setup->twiddles);
    setup->~FftSplitSetup();
    dspFree (setup);
}

void fftSplitReal (const FftSplitSetup* setup, float* realp, float* imagp, int32_t order, int32_t direction)
{
    assert (setup != nullptr && setup->order == order);
    const int32_t n = int32_t (1) << order;
    const int32_t pairs = n / 2;
    if (direction == kFftSplitForward)
    {
        fftKernel::realForwardSplit (realp, imagp, n, setup->twiddles);
    }
    else
    {
        // The kernel's inverse undoes the forward transform up to n/2; the convention here
        // is the plain sum over the (Hermitian) spectrum, n times the block.
        fftKernel::realInverseSplit (realp, imagp, n, setup->twiddles);
    }
    // Forward: twice the DFT. Inverse: twice the kernel's n/2. Powers of two scale exactly.
    for (int32_t j = 0; j < pairs; ++j)
    {
        realp[j] *= 2.0f;
        imagp[j] *= 2.0f;
    }
}

void fftSplitFromInterleaved (const float* interleaved, float* realp, float* imagp, int32_t numPairs)
{
    for (int32_t j = 0; j < numPairs; ++j)
    {
        realp[j] = interleaved[2 * j];
        imagp[j] = interleaved[2 * j + 1];
    }
}

void fftInterleavedFromSplit (const float* realp, const float* imagp, float* interleaved, int32_t numPairs)
{
    for (int32_t j = 0; j < numPairs; ++j)
    {
        interleaved[2 * j] = realp[j];
        interleaved[2 * j + 1] = imagp[j];
    }
}
