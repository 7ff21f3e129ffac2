/*
 * Implements the base meter pipeline. Each block is copied to the output, with a small fixed noise
 * added when antiDenormal is set, then rectified to magnitudes. It is smoothed per channel by a
 * one-pole filter whose state carries between blocks, scaled by the calibration gain and
 * optionally turned into decibels. The per-channel block maximum then sets current and raises
 * hold. The noise comes from one table built on first use from a private generator and read by
 * every meter; setParameter turns attack and release times into per-sample coefficients.
 */
#include "dsp/Metering.h"

#include "dsp/DspAllocation.h"
#include "dsp/ResultCodes.h"
#include "dsp/VectorBackends.h"
#include "dsp/VectorFunctions.h"

#include <cmath>
#include <cstring>

namespace qMetering
{
namespace
{
constexpr float decibelFloor = 1e-17f;              // reading 0 -> -340 dB
constexpr float twentyOverLn10 = 8.68588924407959f; // 20 / ln 10

// Allocates n floats with alignment argument 16 and fills them; a throw from the allocation
// reaches the constructor's catch.
float* makeFilled (int32_t n, float value)
{
    float* a = allocateFloatArray (n, 16);
    for (int32_t i = 0; i < n; ++i)
        a[i] = value;
    return a;
}

// The sequence rand() of the GNU C library gives a process that never seeds it (seed 1): its
// additive generator of degree 31, run here on a state of our own so that nothing else
// drawing from, or seeding, the process-wide one changes the noise.
class UnseededRand
{
public:
    // Each seed word is 16807 times the previous one modulo 2^31 - 1, so state[1] is 16807; the
    // first 310 outputs are then discarded before any is used.
    UnseededRand()
    {
        int32_t word = 1;
        state[0] = uint32_t (word);
        for (int i = 1; i < degree; ++i)
        {
            // 16807 * word mod (2^31 - 1) without overflow (Schrage's method).
            const int32_t hi = word / 127773;
            const int32_t lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0)
                word += 2147483647;
            state[i] = uint32_t (word);
        }
        for (int i = 0; i < degree * 10; ++i)
            (void) next();
    }

    // Adds the rear word into the front one, both stepping round the 31-word ring, and drops the
    // lowest bit, so results lie in 0..2^31-1.
    uint32_t next()
    {
        state[front] += state[rear];
        const uint32_t result = state[front] >> 1;
        front = (front + 1) % degree;
        rear = (rear + 1) % degree;
        return result;
    }

private:
    static constexpr int degree = 31;
    uint32_t state[degree] {};
    int front = 3; // the separation of the two taps
    int rear = 0;
};

struct NoiseTable
{
    alignas (16) float values[CMetering::noiseTableSize];
};

// Noise of about +-1e-16 keeps the recursive filters out of denormal numbers. Every meter
// adds the same values, the ones the first meter of a process drew from rand() when each
// meter drew its own: a meter's readings then depend on its input alone, and making one
// takes no lock. Built once, on first use (a thread-safe static), and only read afterwards.
const float* sharedNoiseTable()
{
    static const NoiseTable table = [] {
        NoiseTable t;
        UnseededRand generator;
        for (int32_t i = 0; i < CMetering::noiseTableSize; ++i)
        {
            const uint32_t a = generator.next();
            const uint32_t b = generator.next();
            const auto value = static_cast<int32_t> (a + b - 1073741823u); // two's-complement wrap
            // 4.656613e-10 times 2^31 is about 1, so the int32 range of value maps to about
            // +-1e-16; for example, value 2^30 gives about 5e-17.
            t.values[i] = float (value) * 1e-16f * 4.656613e-10f;
        }
        return t;
    }();
    return table.values;
}
} // namespace

CMetering::CMetering (int32_t sampleRate_, int32_t numChannels_, int32_t type_)
    : sampleRate (sampleRate_)
    , numChannels (numChannels_)
    , type (type_)
    , noise (sharedNoiseTable())
{
    initVectorFunctions (-1);
    // A negative channel count allocates empty arrays, and every per-channel loop below then does
    // nothing.
    const int32_t channelCount = numChannels > 0 ? numChannels : 0;
    try
    {
        state = makeFilled (channelCount, 0.0f);
        // current and hold start at noReading so that the first block's maximum replaces them.
        current = makeFilled (channelCount, noReading);
        hold = makeFilled (channelCount, noReading);
    }
    catch (...)
    {
        // Frees the arrays already allocated, then rethrows the same exception.
        releaseArrays();
        throw;
    }
}

CMetering::~CMetering()
{
    releaseArrays();
}

void CMetering::releaseArrays()
{
    freeFloatArray (&state);
    freeFloatArray (&current);
    freeFloatArray (&hold);
}

void CMetering::conditionInterleaved (const float* in, float* out, int32_t numFrames) const
{
    const int32_t n = numFrames * numChannels;
    // The table index wraps with a mask, which needs noiseTableSize to be a power of two. It
    // restarts at 0 on each call and, interleaved, runs over samples, so the channels of one frame
    // get different values.
    if (antiDenormal)
    {
        for (int32_t i = 0; i < n; ++i)
            out[i] = in[i] + noise[i & (noiseTableSize - 1)];
    }
    else if (out != in && n > 0)
    {
        std::memmove (out, in, size_t (n) * sizeof (float));
    }
}

void CMetering::conditionPlanar (const float* const* in, float* const* out, int32_t numFrames) const
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        const float* src = in[ch];
        float* dst = out[ch];
        if (antiDenormal)
        {
            // Planar, each channel takes table entries from index 0, so every channel of a block
            // gets the same noise.
            for (int32_t i = 0; i < numFrames; ++i)
                dst[i] = src[i] + noise[i & (noiseTableSize - 1)];
        }
        else if (dst != src && numFrames > 0)
        {
            std::memmove (dst, src, size_t (numFrames) * sizeof (float));
        }
    }
}

int32_t CMetering::processInterleaved (const float* in, float* out, int32_t numFrames)
{
    // Every step works in place on out, so in is read only by the conditioning.
    conditionInterleaved (in, out, numFrames);
    rectifyInterleaved (out, numFrames);
    ballisticsInterleaved (out, numFrames);
    outputInterleaved (out, numFrames);

    if (numChannels < 1)
        return dspResult::success;
    // current is the maximum of this block alone; with zero frames it stays noReading and hold is
    // unchanged.
    for (int32_t ch = 0; ch < numChannels; ++ch)
        current[ch] = noReading;
    for (int32_t frame = 0; frame < numFrames; ++frame)
        for (int32_t ch = 0; ch < numChannels; ++ch)
        {
            const float reading = out[frame * numChannels + ch];
            if (reading > current[ch])
                current[ch] = reading;
        }
    for (int32_t ch = 0; ch < numChannels; ++ch)
        if (current[ch] > hold[ch])
            hold[ch] = current[ch];
    return dspResult::success;
}

int32_t CMetering::preprocessInterleaved (const float* in, float* out, int32_t numFrames)
{
    conditionInterleaved (in, out, numFrames);
    return dspResult::success;
}

int32_t CMetering::processPlanar (const float* const* in, float* const* out, int32_t numFrames)
{
    conditionPlanar (in, out, numFrames);
    rectifyPlanar (out, numFrames);
    ballisticsPlanar (out, numFrames);
    outputPlanar (out, numFrames);

    if (numChannels < 1)
        return dspResult::success;
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        uint32_t index = 0;
        // maxWithIndex writes the channel's maximum straight into current[ch]; its position is
        // discarded.
        vectorFunctionTable.maxWithIndex (out[ch], &current[ch], &index, numFrames);
        if (current[ch] > hold[ch])
            hold[ch] = current[ch];
    }
    return dspResult::success;
}

int32_t CMetering::preprocessPlanar (const float* const* in, float* const* out, int32_t numFrames)
{
    conditionPlanar (in, out, numFrames);
    return dspResult::success;
}

int32_t CMetering::setParameter (int32_t index, float value)
{
    // Only index 0 (attack) and 1 (release) with a non-negative value are accepted; a rejected
    // call leaves params and the coefficients untouched.
    if (value < 0.0f || (index != 0 && index != 1))
        return dspResult::invalidArgument;
    params[index] = value;
    const float rate = float (sampleRate);
    if (index == 0)
    {
        // Times under 0.01 give coefficient 1, so the ballistics pass each reading through
        // unchanged.
        if (value < 0.01f)
            attackCoeff = 1.0f;
        else
        {
            // Types 1 and 2 reach 98 % of a jump within the attack time, the others 89 %.
            const float k = (type == 1 || type == 2) ? 3951.0f : 2200.0f;
            // Example: 48000 Hz and value 10 give 1 - exp(-2200 / 480000), about 0.00457 per
            // sample.
            attackCoeff = 1.0f - std::exp (-k / (rate * value));
        }
    }
    else
    {
        // The base ballistics steps apply only attackCoeff; type 0, 7 or 8 gets a one-pole release
        // coefficient, and types other than 0, 1, 2, 7 and 8 get 0.
        if (type == 0 || type == 7 || type == 8)
            releaseCoeff = value < 0.01f ? 1.0f : 1.0f - std::exp (-2200.0f / (rate * value));
        else if (type == 1 || type == 2)
            releaseCoeff = std::pow (0.063095726f, 1.0f / (value / 1000.0f * rate)); // -24 dB over the time
        else
            releaseCoeff = 0.0f;
    }
    return dspResult::success;
}

float CMetering::getParameter (int32_t index)
{
    return (index == 0 || index == 1) ? params[index] : 0.0f;
}

int32_t CMetering::setAntiDenormal (bool enabled)
{
    antiDenormal = enabled;
    return dspResult::success;
}

bool CMetering::getAntiDenormal() { return antiDenormal; }

int32_t CMetering::setDecibelOutput (bool enabled)
{
    decibelOutput = enabled;
    return dspResult::success;
}

bool CMetering::getDecibelOutput() { return decibelOutput; }

int32_t CMetering::getValues (int32_t which, float* out)
{
    if (out == nullptr || (which != 0 && which != 1))
        return dspResult::invalidArgument;
    // out must have room for numChannels floats; 0 selects the last block's maxima and 1 the held
    // ones.
    const float* source = which == 0 ? current : hold;
    for (int32_t ch = 0; ch < numChannels; ++ch)
        out[ch] = source[ch];
    return dspResult::success;
}

int32_t CMetering::reset (int32_t which)
{
    // Only which 0 also clears the filter state and the calibration gain. Any which, even an
    // unknown one, clears hold and returns success, while current keeps the last block's maxima.
    if (which == 0 && state != nullptr)
    {
        for (int32_t ch = 0; ch < numChannels; ++ch)
            state[ch] = 0.0f;
        calibrationGain = 1.0f;
    }
    for (int32_t ch = 0; ch < numChannels; ++ch)
        hold[ch] = noReading;
    return dspResult::success;
}

int32_t CMetering::rectifyInterleaved (float* buffer, int32_t numFrames)
{
    vectorFunctionTable.absolute (buffer, numFrames * numChannels);
    return dspResult::success;
}

int32_t CMetering::ballisticsInterleaved (float* buffer, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        // One-pole smoothing carried across blocks in state: with attackCoeff 0.5 and state 0, a
        // steady input of 1 reads 0.5, 0.75, 0.875.
        float s = state[ch];
        for (int32_t frame = 0; frame < numFrames; ++frame)
        {
            float& x = buffer[frame * numChannels + ch];
            s = s + (x - s) * attackCoeff;
            x = s;
        }
        state[ch] = s;
    }
    return dspResult::success;
}

int32_t CMetering::outputInterleaved (float* buffer, int32_t numFrames)
{
    const int32_t n = numFrames * numChannels;
    // Calibration scales the linear magnitudes before the log, so a gain of 2 adds about 6.02 dB.
    vectorFunctionTable.scale (buffer, n, calibrationGain);
    if (decibelOutput)
    {
        // With decibelFloor as the clamp, the log times 20/ln 10 gives 20*log10, so a reading of
        // 0.5 becomes about -6.02 dB.
        vectorFunctionTable.clampedLog (buffer, n, decibelFloor, decibelFloor);
        vectorFunctionTable.scale (buffer, n, twentyOverLn10);
    }
    return dspResult::success;
}

int32_t CMetering::rectifyPlanar (float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
        vectorFunctionTable.absolute (channels[ch], numFrames);
    return dspResult::success;
}

int32_t CMetering::ballisticsPlanar (float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        float s = state[ch];
        float* x = channels[ch];
        for (int32_t i = 0; i < numFrames; ++i)
        {
            s = s + (x[i] - s) * attackCoeff;
            x[i] = s;
        }
        state[ch] = s;
    }
    return dspResult::success;
}

int32_t CMetering::outputPlanar (float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        // Same order as outputInterleaved, applied one channel at a time.
        vectorFunctionTable.scale (channels[ch], numFrames, calibrationGain);
        if (decibelOutput)
        {
            vectorFunctionTable.clampedLog (channels[ch], numFrames, decibelFloor, decibelFloor);
            vectorFunctionTable.scale (channels[ch], numFrames, twentyOverLn10);
        }
    }
    return dspResult::success;
}

} // namespace qMetering
