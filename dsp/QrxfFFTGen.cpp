/*
 * Implements the interleaved-layout back end of the FFT interface with a portable real FFT kernel,
 * and holds the size check both back ends share. init allocates the window, a small table whose
 * first two entries record the length the twiddles were built for, the twiddle table and a scratch
 * array. The first forward or inverse call fills the twiddles, and later calls reuse them.
 */
#include "dsp/QrxfFFTGen.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "dsp/DspAllocation.h"
#include "dsp/FFTRealKernel.h"
#include "dsp/QrxfFFTInstances.h"
#include "dsp/ResultCodes.h"
#include "dsp/WindowGenerator.h"

CqrxfFFTGen::CqrxfFFTGen (int32_t blockLength_, int32_t zeroPadFactor, int32_t windowType_)
    : transformLength (blockLength_ * zeroPadFactor)
    , blockLength (blockLength_)
    , windowType (windowType_)
{
    initVectorFunctions (-1);
}

CqrxfFFTGen::~CqrxfFFTGen()
{
    releaseArrays();
}

void CqrxfFFTGen::releaseArrays()
{
    dspFree (window);
    dspFree (bitReversal);
    dspFree (twiddles);
    dspFree (temp);
    window = twiddles = temp = nullptr;
    bitReversal = nullptr;
}

void CqrxfFFTGen::init()
{
    releaseArrays(); // a second init starts over instead of leaking
    const int32_t n = transformLength;
    window = static_cast<float*> (dspAllocate (blockLength * 4, 16));
    // An unknown window type leaves the window as it is: cleared, so such a transform
    // gives a defined (zero) spectrum instead of one weighted by stale memory.
    std::memset (window, 0, size_t (blockLength) * 4);

    // Example: N = 1024 gives int(sqrt(512)) + 2 = 24 entries, zeroed so that the first transform
    // builds the twiddles.
    const int32_t bitReversalCount = int32_t (std::sqrt (double (n / 2))) + 2;
    bitReversal = static_cast<int32_t*> (dspAllocate (bitReversalCount * 4, 16));
    std::memset (bitReversal, 0, size_t (bitReversalCount) * 4);

    // Holds 5 * (N/4) + 1 floats, e.g. 1281 for N = 1024.
    twiddles = static_cast<float*> (dspAllocate ((5 * (n / 4) + 1) * 4, 16));
    temp = static_cast<float*> (dspAllocate (n * 4, 16));

    generateWindow (window, blockLength, windowType);
}

void CqrxfFFTGen::prepareTables()
{
    const int32_t n = transformLength;
    // Both entries start at 0, so the first call computes the twiddles. Afterwards they hold N/4,
    // and 4 * (N/4) = N is not above N, so the tables are reused until init clears them.
    if (n > 4 * bitReversal[0] || n > 4 * bitReversal[1])
    {
        fftKernel::computeTwiddles (twiddles, n);
        bitReversal[0] = n / 4 > 0 ? n / 4 : 1;
        bitReversal[1] = bitReversal[0];
    }
}

void CqrxfFFTGen::forward (float* dst, const float* src)
{
    const int32_t n = transformLength;
    fftInstances::loadWindowedBlock (dst, src, blockLength, n, window, windowType);

    prepareTables();
    fftKernel::realForwardInterleaved (dst, n, twiddles);
}

void CqrxfFFTGen::inverse (float* dst, const float* src)
{
    const int32_t n = transformLength;
    std::memcpy (temp, src, size_t (n) * 4);
    prepareTables();
    fftKernel::realInverseInterleaved (temp, n, twiddles); // n/2 times the block
    std::memcpy (dst, temp, size_t (blockLength) * 4);
    // Doubling the kernel's output gives N times the windowed block, as the interface requires:
    // for N = 8, 4 times becomes 8 times.
    vectorFunctionTable.scale (dst, blockLength, 2.0f);
}

bool isValidFftSize (int32_t blockLength, int32_t zeroPadFactor)
{
    auto isPowerOfTwo = [] (int32_t v) { return v > 0 && (v & (v - 1)) == 0; };
    if (! isPowerOfTwo (blockLength) || blockLength % 4 != 0 || ! isPowerOfTwo (zeroPadFactor))
        return false;
    // The product is taken in 64 bits, so L = P = 65536 gives 2^32 and is refused without
    // overflowing.
    return int64_t (blockLength) * int64_t (zeroPadFactor) <= int64_t (kMaxFftLength);
}

int32_t CqrxfFFTGen::create (CqrxfFFT_If** out, int32_t blockLength, int32_t zeroPadFactor, int32_t windowType)
{
    return fftInstances::create<CqrxfFFTGen> (out, blockLength, zeroPadFactor, windowType);
}

int32_t CqrxfFFTGen::destroy (CqrxfFFT_If** instance)
{
    return fftInstances::destroy<CqrxfFFTGen> (instance);
}
