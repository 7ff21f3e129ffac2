/*
 * Implements the VU meter's ballistics on top of the engine's CMetering: a 2.1 Hz second-order
 * low-pass run per channel in double, with its two delay values in s1 and s2. When the attack time
 * is not 300 ms, the engine's one-pole step runs instead. The constructor computes the
 * coefficients from the sample rate and allocates zeroed delay arrays before it sets both
 * parameters; reset(0) clears the delays along with the engine's state. Both ballistics entry
 * points route each channel through filterChannel and differ only in the spacing of the samples.
 */
#include "dsp/VU.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"

#include <cmath>
#include <cstring>
#include <new>

namespace qMetering
{
namespace
{
double* makeZeroedDoubles (int32_t n)
{
    // A negative count becomes 0, and the byte count is formed in 64 bits, so e.g. 300 million
    // doubles (2.4 GB) throws instead of wrapping.
    const int64_t bytes = int64_t (n > 0 ? n : 0) * int64_t (sizeof (double));
    if (bytes > INT32_MAX)
        throw std::bad_alloc();
    auto* a = static_cast<double*> (dspAllocate (int32_t (bytes), 16));
    // A zero count skips the memset, so nothing is written through the returned pointer.
    if (bytes > 0)
        std::memset (a, 0, size_t (bytes));
    return a;
}

void freeDoubles (double** a)
{
    if (*a != nullptr)
        dspFree (*a);
    *a = nullptr;
}
} // namespace

VUCoefficients computeVUCoefficients (int32_t sampleRate)
{
    const float w0 = 13.194689f / float (sampleRate); // 2 pi 2.1 / fs
    const double cosW0 = std::cos (double (w0));
    const double alpha = std::sin (double (w0)) / 1.24; // Q 0.62
    VUCoefficients c;
    c.b0 = float (0.5 * (1.0 - cosW0) / (1.0 + alpha));
    c.b1 = float ((1.0 - cosW0) / (1.0 + alpha));
    c.b2 = c.b0;
    c.f1 = 2.0 * cosW0 / (1.0 + alpha);
    c.f2 = -(1.0 - alpha) / (1.0 + alpha);
    return c;
}

CVU::CVU (int32_t sampleRate_, int32_t numChannels_, int32_t type_)
    : CMetering (sampleRate_, numChannels_, type_)
    , coefficients (computeVUCoefficients (sampleRate_))
{
    // If the second allocation throws, the first is freed before rethrowing, because the
    // destructor does not run for a constructor that throws.
    try
    {
        s1 = makeZeroedDoubles (numChannels);
        s2 = makeZeroedDoubles (numChannels);
    }
    catch (...)
    {
        freeDoubles (&s1);
        freeDoubles (&s2);
        throw;
    }
    // Parameter 0 is the attack time; 300 selects the filter path in usesFilter.
    setParameter (0, 300.0f);
    setParameter (1, 0.0f);
}

CVU::~CVU()
{
    freeDoubles (&s1);
    freeDoubles (&s2);
}

int32_t CVU::reset (int32_t which)
{
    CMetering::reset (which);
    // Only which == 0 clears the filter's delays; other values leave them to the engine's reset
    // alone.
    if (which == 0)
        for (int32_t ch = 0; ch < numChannels; ++ch)
            s1[ch] = s2[ch] = 0.0;
    return dspResult::success;
}

void CVU::filterChannel (float* x, int32_t numFrames, int32_t spacing, int32_t ch)
{
    if (usesFilter())
    {
        const double b0 = coefficients.b0, b1 = coefficients.b1, b2 = coefficients.b2;
        const double f1 = coefficients.f1, f2 = coefficients.f2;
        double z1 = s1[ch], z2 = s2[ch];
        for (int32_t i = 0; i < numFrames; ++i)
        {
            float& v = x[i * spacing];
            // Direct form II: w is the input plus the feedback of the two delays, and y applies
            // the numerator to w and the same delays.
            const double w = (double (v) + f1 * z1) + f2 * z2;
            const double y = (b0 * w + b1 * z1) + b2 * z2;
            state[ch] = float (z1); // the engine's state follows the filter's old s1
            z2 = z1;
            z1 = w;
            // The filter's negative undershoot is clamped to 0.
            v = float (y > 0.0 ? y : 0.0);
        }
        s1[ch] = z1;
        s2[ch] = z2;
    }
    else
    {
        float s = state[ch];
        for (int32_t i = 0; i < numFrames; ++i)
        {
            float& v = x[i * spacing];
            // One-pole step toward the input by the attackCoeff fraction of the distance, per
            // sample.
            s = s + (v - s) * attackCoeff;
            v = s;
        }
        state[ch] = s;
        // The filter's first delay takes the one-pole level, so switching back to 300 ms resumes
        // from it.
        if (numFrames > 0)
            s1[ch] = double (s);
    }
}

int32_t CVU::ballisticsInterleaved (float* buffer, int32_t numFrames)
{
    // Interleaved: channel ch starts at buffer + ch, and its samples lie numChannels apart.
    for (int32_t ch = 0; ch < numChannels; ++ch)
        filterChannel (buffer + ch, numFrames, numChannels, ch);
    return dspResult::success;
}

int32_t CVU::ballisticsPlanar (float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
        filterChannel (channels[ch], numFrames, 1, ch);
    return dspResult::success;
}

} // namespace qMetering
