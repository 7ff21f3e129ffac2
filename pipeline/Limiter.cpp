#include "pipeline/Limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/VectorFunctions.h"

namespace
{
// The default attack (and look-ahead), the release, and the largest attack accepted.
constexpr float defaultAttackMs = 10.0f;
constexpr float defaultReleaseMs = 150.0f;
constexpr float maxAttackMs = 1000.0f;
constexpr float defaultThresholdDb = -1.0f;
// The detector is set up for the highest rate any caller uses.
constexpr float detectorMaxRate = 192000.0f;

inline float larger (float a, float b) noexcept { return a > b ? a : b; }

void windowMaxReference (float* out, const float* raw, int32_t lookahead, int32_t count, float*, float*)
{
    for (int32_t k = 0; k < count; ++k)
    {
        float m = 0.0f;
        uint32_t index = 0;
        vectorFunctionTable.maxWithIndex (raw + k, &m, &index, lookahead + 1);
        out[k] = m;
    }
}

// van Herk / Gil-Werman: split the input into segments of the window length; every window
// spans the tail of one segment and the head of the next, so its maximum is the larger of
// a running maximum from the segment's end and one from the next segment's start.
void windowMaxFast (float* out, const float* raw, int32_t lookahead, int32_t count, float* fromStart, float* toEnd)
{
    const int32_t width = lookahead + 1;
    const int32_t total = lookahead + count;

    for (int32_t segment = 0; segment < total; segment += width)
    {
        const int32_t end = std::min (segment + width, total);

        fromStart[segment] = raw[segment];
        for (int32_t i = segment + 1; i < end; ++i)
            fromStart[i] = larger (fromStart[i - 1], raw[i]);

        toEnd[end - 1] = raw[end - 1];
        for (int32_t i = end - 2; i >= segment; --i)
            toEnd[i] = larger (toEnd[i + 1], raw[i]);
    }

    const float* head = fromStart + lookahead;
    for (int32_t k = 0; k < count; ++k)
        out[k] = larger (toEnd[k], head[k]);
}
} // namespace

const LimiterKernels& LimiterKernels::reference()
{
    static const LimiterKernels k { windowMaxReference };
    return k;
}

const LimiterKernels& LimiterKernels::fast()
{
    static const LimiterKernels k { windowMaxFast };
    return k;
}

Limiter::Limiter()
{
    initVectorFunctions (-1);
}

double Limiter::coefficientFor (double rate, double timeMs, double reachFromPercent, double reachToPercent)
{
    const double samples = rate * timeMs * 0.001;
    if (! (samples > 0.0))
        return 0.0;  // no smoothing: the envelope follows at once

    return std::exp (std::log ((1.0 - reachFromPercent / 100.0) / (1.0 - reachToPercent / 100.0)) / -samples);
}

float Limiter::sanitiseTime (float ms) noexcept
{
    return std::isfinite (ms) && ms > 0.0f ? ms : 0.0f;
}

bool Limiter::prepare (double newSampleRate, int newNumChannels, int newBlockSize)
{
    ready = false;
    envelope = 0.0;

    if (! (newSampleRate > 0.0) || newNumChannels <= 0 || newBlockSize <= 0)
        return false;

    sampleRateF = static_cast<float> (newSampleRate);
    sampleRate = sampleRateF;
    numChannels = newNumChannels;
    blockSize = newBlockSize;

    if (detector.init (sampleRateF, detectorMaxRate, numChannels, blockSize) != 0)
        return false;

    detectorLatency = static_cast<int32_t> (detector.getLatencyInSamples());

    effectiveAttackMs = defaultAttackMs;
    effectiveReleaseMs = defaultReleaseMs;
    reachFromPercent = 0.0f;
    reachToPercent = 95.0f;
    attackCoeff = coefficientFor (sampleRate, effectiveAttackMs, reachFromPercent, reachToPercent);
    attackWeight = 1.0 - attackCoeff;
    releaseCoeff = coefficientFor (sampleRate, effectiveReleaseMs, reachFromPercent, reachToPercent);
    releaseWeight = 1.0 - releaseCoeff;

    envelopeBuffer.init (1, blockSize, true);
    setLookaheadMs (defaultAttackMs);
    setThresholdDb (defaultThresholdDb);

    ready = true;
    return true;
}

void Limiter::setThresholdDb (float thresholdDb)
{
    // A damaged setting must not turn the output into NaN: keep the threshold in use.
    if (! std::isfinite (thresholdDb))
        return;

    const float over20 = thresholdDb * 0.05f;
    thresholdDbOver20 = over20;
    thresholdLinear = static_cast<float> (std::pow (10.0f, over20));
}

void Limiter::setAttackMs (float ms)
{
    ms = sanitiseTime (ms);
    if (ms > maxAttackMs)
        return;

    effectiveAttackMs = ms;
    attackCoeff = coefficientFor (sampleRate, ms, reachFromPercent, reachToPercent);
    attackWeight = 1.0 - attackCoeff;
    setLookaheadMs (ms);
}

void Limiter::setReleaseMs (float ms)
{
    effectiveReleaseMs = sanitiseTime (ms);
    releaseCoeff = coefficientFor (sampleRate, effectiveReleaseMs, reachFromPercent, reachToPercent);
    releaseWeight = 1.0 - releaseCoeff;
}

void Limiter::setLookaheadMs (float ms)
{
    ms = std::min (sanitiseTime (ms), maxAttackMs);
    lookahead = static_cast<int32_t> (std::ceil (static_cast<double> (ms) * sampleRate * 0.001));
    delayWritePos = detectorLatency + lookahead;
    peakWritePos = lookahead;

    delayLine.init (numChannels, detectorLatency + lookahead + blockSize, true);
    peakHistory.init (numChannels, lookahead + blockSize, true);
    windowPeaks.init (1, lookahead + blockSize, true);
    windowScratch.init (2, lookahead + blockSize, true);
    gainBuffer.init (1, blockSize, true);
    std::fill (gainBuffer.channels[0], gainBuffer.channels[0] + blockSize, 1.0f);
}

void Limiter::process (float* const* channels, int n)
{
    if (! ready || n <= 0)
        return;

    n = std::min (n, blockSize);

    // Into the delay line; the detector writes each input frame's true peak behind the
    // look-ahead history.
    for (int32_t c = 0; c < numChannels; ++c)
    {
        std::memcpy (delayLine.channels[c] + delayWritePos, channels[c], sizeof (float) * size_t (n));
        peakHistory.spare[c] = peakHistory.channels[c] + peakWritePos;
    }

    detector.process (channels, n, peakHistory.spare);
    delayWritePos += n;
    peakWritePos += n;

    // Largest true peak over the channels, then over each output sample's look-ahead window.
    float* window = windowPeaks.channels[0];
    const int32_t total = peakWritePos;
    {
        const float* first = peakHistory.channels[0];
        for (int32_t s = 0; s < total; ++s)
        {
            const float v = std::fabs (first[s]);
            window[s] = v > 0.0f ? v : 0.0f;
        }
        for (int32_t c = 1; c < numChannels; ++c)
        {
            const float* peaks = peakHistory.channels[c];
            for (int32_t s = 0; s < total; ++s)
                window[s] = larger (std::fabs (peaks[s]), window[s]);
        }
    }
    kernels->windowMax (window, window, lookahead, n, windowScratch.channels[0], windowScratch.channels[1]);

    // Envelope: attack towards a rising peak, release (never below the peak) otherwise.
    float* env = envelopeBuffer.channels[0];
    for (int32_t s = 0; s < n; ++s)
    {
        const double x = std::fabs (static_cast<double> (window[s]));
        if (x > envelope)
            envelope = envelope * attackCoeff + x * attackWeight;
        else
            envelope = std::max (x, envelope * releaseCoeff);
        env[s] = static_cast<float> (envelope);
    }

    // The envelope reaches reachTo percent of a peak by the time it leaves; scale it back up
    // to the peak and bring that down to the threshold.
    float* gain = gainBuffer.channels[0];
    const float reachScale = 100.0f / reachToPercent;
    for (int32_t s = 0; s < n; ++s)
    {
        const double v = static_cast<double> (env[s] * reachScale);
        gain[s] = v <= thresholdLinear ? 1.0f
                                       : static_cast<float> (std::pow (10.0, -(std::log10 (v) - thresholdDbOver20)));
    }

    for (int32_t c = 0; c < numChannels; ++c)
    {
        const float* delayed = delayLine.channels[c];
        float* out = channels[c];
        for (int32_t s = 0; s < n; ++s)
            out[s] = delayed[s] * gain[s];
    }

    // Advance. Only the held frames (D + L of the delay line, L of the peak history) carry
    // information between blocks; everything behind them is rewritten before it is read.
    const int32_t heldDelay = detectorLatency + lookahead;
    for (int32_t c = 0; c < numChannels; ++c)
    {
        std::memmove (delayLine.channels[c], delayLine.channels[c] + n, sizeof (float) * size_t (heldDelay));
        std::memmove (peakHistory.channels[c], peakHistory.channels[c] + n, sizeof (float) * size_t (lookahead));
    }
    delayWritePos -= n;
    peakWritePos -= n;
}
