#include "dsp/PPM.h"

#include "dsp/ResultCodes.h"
#include "dsp/TBuffer.h"
#include "dsp/VectorFunctions.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace qMetering
{

CPPM::CPPM (int32_t sampleRate_, int32_t numChannels_, int32_t type_)
    : CMetering (sampleRate_, numChannels_, type_)
{
    // Types 1 and 2 calibrate once, with both times set: calibrations with only the attack
    // time set would be replaced before anything could observe them.
    const float attack = type == 1 ? 5.0f : 10.0f;
    const float release = type == 1 ? 1800.0f : type == 2 ? 2800.0f
                                                          : 1500.0f;
    CMetering::setParameter (0, attack);
    CMetering::setParameter (1, release);
    if (usesDroppingRelease())
        calibrate();
}

int32_t CPPM::setParameter (int32_t index, float value)
{
    const int32_t result = CMetering::setParameter (index, value);
    if (usesDroppingRelease())
        calibrate();
    return result;
}

void CPPM::calibrate()
{
    // Fixed by the first meter that calibrates, for the rest of the process.
    static const int64_t length = int64_t (calibrationSeconds) * int64_t (sampleRate);

    if (length < 1 || numChannels < 1)
        return; // nothing to measure: the gain stays as it is

    // The reading depends only on the coefficients: a repeated calibration with the same
    // ones (setParameter with an unchanged time) reuses the last peak.
    if (! (calibratedPeak > 0.0f && calibratedAttack == attackCoeff && calibratedRelease == releaseCoeff))
    {
        // Every channel of the interleaved sine block carries the same samples and runs the
        // same ballistics, so the largest of its first `length` values is the largest of one
        // channel's first ceil(length / numChannels) readings: only those are computed.
        const int64_t frames64 = (length - 1) / numChannels + 1;
        if (frames64 > int64_t (INT32_MAX / 4))
            throw std::bad_alloc(); // the sine would not fit one allocation
        const int32_t frames = int32_t (frames64);

        CTBuffer<float> buffer;
        buffer.init (1, frames, false);
        float* x = buffer.channels[0];
        const float rate = float (sampleRate);
        for (int32_t k = 0; k < frames; ++k)
            x[k] = std::fabs (std::sin (float (k) * 6.2831855f * 1000.0f / rate));

        float s = 0.0f; // the state after reset(0)
        dropBallistics (x, frames, 1, s);

        float peak = 0.0f;
        uint32_t index = 0;
        vectorFunctionTable.maxWithIndex (x, &peak, &index, frames);
        calibratedPeak = peak > 0.0f ? peak : 1.0f;
        calibratedAttack = attackCoeff;
        calibratedRelease = releaseCoeff;
    }

    reset (0);
    setCalibrationGain (1.0f / calibratedPeak);
}

void CPPM::dropBallistics (float* x, int32_t numFrames, int32_t spacing, float& s) const
{
    const float attack = attackCoeff, release = releaseCoeff;
    for (int32_t i = 0; i < numFrames; ++i)
    {
        float& v = x[i * spacing];
        s = v > s ? s + (v - s) * attack : s * release;
        v = s;
    }
}

void CPPM::exponentialBallistics (float* x, int32_t numFrames, int32_t spacing, float& s) const
{
    const double keep = 1.0 - double (releaseCoeff);
    const double attack = attackCoeff;
    for (int32_t i = 0; i < numFrames; ++i)
    {
        float& v = x[i * spacing];
        const double rise = std::fabs (double (v)) - double (s);
        s = float (double (s) * keep + attack * (rise > 0.0 ? rise : 0.0));
        v = s;
    }
}

int32_t CPPM::ballisticsInterleaved (float* buffer, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        if (usesDroppingRelease())
            dropBallistics (buffer + ch, numFrames, numChannels, state[ch]);
        else
            exponentialBallistics (buffer + ch, numFrames, numChannels, state[ch]);
    }
    return dspResult::success;
}

int32_t CPPM::ballisticsPlanar (float* const* channels, int32_t numFrames)
{
    for (int32_t ch = 0; ch < numChannels; ++ch)
    {
        if (usesDroppingRelease())
            dropBallistics (channels[ch], numFrames, 1, state[ch]);
        else
            exponentialBallistics (channels[ch], numFrames, 1, state[ch]);
    }
    return dspResult::success;
}

} // namespace qMetering
