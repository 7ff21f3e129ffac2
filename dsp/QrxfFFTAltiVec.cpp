/*
 * Implements the split-layout back end of the FFT interface on top of the split-complex real FFT
 * routines. init allocates the window, two half-length split arrays and a full-length scratch
 * array, and builds the routine's setup. forward windows and pads the input, runs the forward
 * split FFT and writes real parts then imaginary parts. inverse runs the way back and keeps the
 * first blockLength samples.
 */
#include "dsp/QrxfFFTAltiVec.h"

#include <cstring>
#include <memory>

#include "dsp/DspAllocation.h"
#include "dsp/QrxfFFTInstances.h"
#include "dsp/ResultCodes.h"
#include "dsp/WindowGenerator.h"

CqrxfFFTAltiVec::CqrxfFFTAltiVec (int32_t blockLength_, int32_t zeroPadFactor, int32_t windowType_)
    : transformLength (blockLength_ * zeroPadFactor)
    , blockLength (blockLength_)
    , order (0)
    , half (blockLength_ * zeroPadFactor / 2)
    , windowType (windowType_)
{
    initVectorFunctions (-1);
    order = ceilLog2 (transformLength);
}

CqrxfFFTAltiVec::~CqrxfFFTAltiVec()
{
    releaseArrays();
}

void CqrxfFFTAltiVec::releaseArrays()
{
    // The setup is released first, so releaseArrays leaves no setup behind when init starts over.
    destroySetup();
    dspFree (window);
    dspFree (real);
    dspFree (imag);
    dspFree (temp);
    window = real = imag = temp = nullptr;
}

int32_t CqrxfFFTAltiVec::createSetup()
{
    destroySetup();
    setup = createFftSplitSetup (order);
    return dspResult::success;
}

void CqrxfFFTAltiVec::destroySetup()
{
    destroyFftSplitSetup (setup);
    setup = nullptr;
}

void CqrxfFFTAltiVec::init()
{
    releaseArrays(); // a second init starts over instead of leaking
    window = static_cast<float*> (dspAllocate (blockLength * 4, 16));
    // An unknown window type leaves the window as it is: cleared, so such a transform
    // gives a defined (zero) spectrum instead of one weighted by stale memory.
    std::memset (window, 0, size_t (blockLength) * 4);
    real = static_cast<float*> (dspAllocate (half * 4, 16));
    imag = static_cast<float*> (dspAllocate (half * 4, 16));
    temp = static_cast<float*> (dspAllocate (transformLength * 4, 16));
    // createSetup replaces any earlier setup, and its result is ORed into status, which getStatus
    // reports.
    status |= createSetup();
    generateWindow (window, blockLength, windowType);
}

void CqrxfFFTAltiVec::forward (float* dst, const float* src)
{
    const int32_t n = transformLength;
    fftInstances::loadWindowedBlock (dst, src, blockLength, n, window, windowType);

    fftSplitFromInterleaved (dst, real, imag, half);
    fftSplitReal (setup, real, imag, order, kFftSplitForward);
    // Real parts fill the first half of dst and imaginary parts the second, the split layout the
    // interface documents.
    std::memcpy (dst, real, size_t (half) * 4);
    std::memcpy (dst + half, imag, size_t (half) * 4);
    // The split routine yields twice the DFT.
    vectorFunctionTable.scale (dst, n, 0.5f);
}

void CqrxfFFTAltiVec::inverse (float* dst, const float* src)
{
    // src is only copied into the split arrays, so the caller's spectrum stays unchanged.
    std::memcpy (real, src, size_t (half) * 4);
    std::memcpy (imag, src + half, size_t (half) * 4);
    fftSplitReal (setup, real, imag, order, kFftSplitInverse);
    fftInterleavedFromSplit (real, imag, temp, half);
    // Only the first blockLength of the N outputs are kept, and the padded tail is dropped.
    std::memcpy (dst, temp, size_t (blockLength) * 4);
}

int32_t CqrxfFFTAltiVec::create (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType)
{
    return fftInstances::create<CqrxfFFTAltiVec> (out, blockLength, zeroPadFactor, windowType);
}

int32_t CqrxfFFTAltiVec::destroy (CqrxfFFT_If** instance)
{
    return fftInstances::destroy<CqrxfFFTAltiVec> (instance);
}
