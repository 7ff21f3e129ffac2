// The two interval-peak kernels must give bit-identical results: every product stays
// rounded as written (no fused multiply-adds, see chain/CMakeLists.txt).

#include "chain/devices/Limiter.h"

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

constexpr double pi = 3.141592653589793238462643383279502884;
// Kaiser windows of the two interpolation steps: side lobes near -80 dB for the long
// midpoint filter, -60 dB for the short one, whose signal fills only half its band.
constexpr double midpointBeta = 8.0;
constexpr double fineBeta = 6.0;
// Screening uses the exact bound of the interpolation; this keeps float rounding in the
// samples' magnitudes from hiding an interval that just reaches the threshold.
constexpr double screenSlack = 1.0e-4;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < 1.0e-17 * sum)
            break;
    }
    return sum;
}

/** sinc (u) under a Kaiser window reaching to +-halfWidth. */
double windowedSinc (double u, double halfWidth, double beta)
{
    const double r = u / halfWidth;
    if (! (std::abs (r) < 1.0))
        return 0.0;
    const double sinc = u == 0.0 ? 1.0 : std::sin (pi * u) / (pi * u);
    return sinc * besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta);
}

using Table = IntersamplePeakTable;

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

void midpointsReference (const float* x, int32_t count, float* out, const Table& table)
{
    for (int32_t k = 0; k < count; ++k)
    {
        float sum = 0.0f;
        for (int32_t t = 0; t < Table::midpointTaps; ++t)
            sum += table.midpoint[t] * x[k + t];
        out[k] = sum;
    }
}

float intervalPeakReference (const float* z, const Table& table)
{
    float peak = 0.0f;
    for (int32_t half = 0; half < 2; ++half)
        for (int32_t p = 0; p < Table::finePhases; ++p)
        {
            float sum = 0.0f;
            for (int32_t q = 0; q < Table::fineTaps; ++q)
                sum += table.fine[q * Table::finePhases + p] * z[half + q];
            peak = larger (std::fabs (sum), peak);
        }
    return peak;
}

// GCC's generic vectors: eight lanes per operation. On x86-64 the loader picks an AVX2
// build of these kernels where the processor has it (not under ThreadSanitizer, whose
// runtime starts after the loader runs the resolver).
typedef float Lanes8 __attribute__ ((vector_size (32)));
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
#define KELVANE_LIMITER_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define KELVANE_LIMITER_CLONES
#endif

// Eight consecutive midpoints at a time, each lane summing its own taps in order.
KELVANE_LIMITER_CLONES
void midpointsFast (const float* x, int32_t count, float* out, const Table& table)
{
    int32_t k = 0;
    for (; k + 8 <= count; k += 8)
    {
        Lanes8 acc = {};
        for (int32_t t = 0; t < Table::midpointTaps; ++t)
        {
            Lanes8 v;
            __builtin_memcpy (&v, x + k + t, sizeof (v));
            acc += v * table.midpoint[t];
        }
        __builtin_memcpy (out + k, &acc, sizeof (acc));
    }
    if (k < count)
        midpointsReference (x + k, count - k, out + k, table);
}

// The 16 positions of a half interval in two vectors; magnitudes and maxima stay in
// vectors until the end (a maximum does not depend on the order it is taken in).
typedef int Ints8 __attribute__ ((vector_size (32)));

KELVANE_LIMITER_CLONES
float intervalPeakFast (const float* z, const Table& table)
{
    static_assert (Table::finePhases == 16, "two vectors of eight positions");
    Lanes8 peak = {};
    Ints8 noSign;
    for (int lane = 0; lane < 8; ++lane)
        noSign[lane] = 0x7fffffff;

    // Both halves in one loop: four independent sums, each still taken in tap order.
    Lanes8 acc[4] = {};
    for (int32_t q = 0; q < Table::fineTaps; ++q)
    {
        Lanes8 ca, cb;
        __builtin_memcpy (&ca, table.fine + q * Table::finePhases, sizeof (ca));
        __builtin_memcpy (&cb, table.fine + q * Table::finePhases + 8, sizeof (cb));
        const float v0 = z[q], v1 = z[q + 1];
        acc[0] += ca * v0;
        acc[1] += cb * v0;
        acc[2] += ca * v1;
        acc[3] += cb * v1;
    }
    for (auto& a : acc)
    {
        Ints8 bits;
        __builtin_memcpy (&bits, &a, sizeof (a));
        bits &= noSign;
        Lanes8 magnitude;
        __builtin_memcpy (&magnitude, &bits, sizeof (magnitude));
        peak = magnitude > peak ? magnitude : peak;
    }

    float result = 0.0f;
    for (int lane = 0; lane < 8; ++lane)
        result = larger (peak[lane], result);
    return result;
}
} // namespace

IntersamplePeakTable::IntersamplePeakTable()
{
    // Midpoints: weights of x[j - 63 + t] at j + 1/2; the sum of the weights is 1, so a
    // constant passes unchanged.
    {
        double w[midpointTaps], sum = 0.0;
        for (int32_t t = 0; t < midpointTaps; ++t)
            sum += (w[t] = windowedSinc ((double) midpointLead + 0.5 - t, midpointTaps / 2, midpointBeta));
        for (int32_t t = 0; t < midpointTaps; ++t)
            midpoint[t] = static_cast<float> (w[t] / sum);
    }
    // Positions b + p/16 of the 2x signal from z[b - 7 + q]; position 0 is z[b] itself.
    for (int32_t p = 0; p < finePhases; ++p)
    {
        double w[fineTaps], sum = 0.0;
        for (int32_t q = 0; q < fineTaps; ++q)
            sum += (w[q] = windowedSinc ((double) p / finePhases - (q - fineLead), fineTaps / 2, fineBeta));
        double absSum = 0.0;
        for (int32_t q = 0; q < fineTaps; ++q)
        {
            fine[q * finePhases + p] = static_cast<float> (w[q] / sum);
            absSum += std::fabs ((double) fine[q * finePhases + p]);
        }
        fineBoundFactor = std::max (fineBoundFactor, absSum);
    }

    // The bound: each position written out as weights of the samples x[i - 67] .. x[i + 68].
    constexpr int32_t span = reachBefore + reachAfter + 1;
    for (int32_t half = 0; half < 2; ++half)
        for (int32_t p = 0; p < finePhases; ++p)
        {
            double weights[span] = {};
            for (int32_t q = 0; q < fineTaps; ++q)
            {
                const int32_t zIndex = half + q - fineLead; // relative to z[2i]
                const double c = fine[q * finePhases + p];
                if ((zIndex & 1) == 0)
                {
                    weights[zIndex / 2 + reachBefore] += c;
                }
                else
                {
                    const int32_t j = (zIndex - 1) / 2; // midpoint j + 1/2, relative to i
                    for (int32_t t = 0; t < midpointTaps; ++t)
                        weights[j - midpointLead + t + reachBefore] += c * midpoint[t];
                }
            }
            double absSum = 0.0;
            for (double v : weights)
                absSum += std::abs (v);
            boundFactor = std::max (boundFactor, absSum);
        }
}

const IntersamplePeakTable& IntersamplePeakTable::get()
{
    static const IntersamplePeakTable table;
    return table;
}

const LimiterKernels& LimiterKernels::reference()
{
    static const LimiterKernels k { windowMaxReference, midpointsReference, intervalPeakReference };
    return k;
}

const LimiterKernels& LimiterKernels::fast()
{
    static const LimiterKernels k { windowMaxFast, midpointsFast, intervalPeakFast };
    return k;
}

namespace
{
/** The largest magnitude of n samples, in eight independent lanes so that it vectorises. */
float largestMagnitude (const float* x, int32_t n) noexcept
{
    float lanes[8] = {};
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
        {
            const float v = std::fabs (x[i + k]);
            lanes[k] = v > lanes[k] ? v : lanes[k];
        }
    float m = 0.0f;
    for (; i < n; ++i)
        m = larger (std::fabs (x[i]), m);
    for (float v : lanes)
        m = larger (v, m);
    return m;
}

// H: frames kept before logical sample 0, for the earliest midpoint of an interval.
constexpr int32_t history = IntersamplePeakTable::reachBefore + 1;
// The interpolation needs this many samples after an interval's start.
constexpr int32_t fineReach = IntersamplePeakTable::reachAfter;
} // namespace

Limiter::Limiter()
{
    initVectorFunctions (-1);
}

double Limiter::coefficientFor (double rate, double timeMs, double reachFromPercent, double reachToPercent)
{
    const double samples = rate * timeMs * 0.001;
    if (! (samples > 0.0))
        return 0.0; // no smoothing: the envelope follows at once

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
    peakDelay = std::max (detectorLatency, fineReach + 1);
    gainReduced = false;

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
    delayWritePos = history + peakDelay + lookahead;
    peakWritePos = lookahead + peakDelay - detectorLatency;

    delayLine.init (numChannels, history + peakDelay + lookahead + blockSize, true);
    peakHistory.init (numChannels, peakWritePos + blockSize, true);
    windowPeaks.init (1, lookahead + blockSize, true);
    windowScratch.init (2, lookahead + blockSize, true);
    finePeaks.init (1, lookahead + blockSize + 3, true);
    newestFinePeak = noFinePeak;
    screenScratch.init (5, IntersamplePeakTable::reachBefore + IntersamplePeakTable::reachAfter + blockSize, true);
    midpointLine.init (1, 2 * blockSize + 32, true);
    candidate.assign ((size_t) blockSize, 0);
    midpointDone.assign ((size_t) blockSize + 16, 0);
    gainBuffer.init (1, blockSize, true);
    std::fill (gainBuffer.channels[0], gainBuffer.channels[0] + blockSize, 1.0f);
}

void Limiter::process (float* const* channels, int n)
{
    if (! ready || n <= 0)
        return;

    n = std::min (n, blockSize);

    // Positions below are logical: sample 0 is the next to leave. The delay line holds
    // `history` earlier frames in front of it (physical = logical + history); the block
    // enters at P + L. The detector's reading of a frame arrives D frames after the frame,
    // so it is written at L + P - D: both land at the frame's own logical position.
    for (int32_t c = 0; c < numChannels; ++c)
    {
        std::memcpy (delayLine.channels[c] + delayWritePos, channels[c], sizeof (float) * size_t (n));
        peakHistory.spare[c] = peakHistory.channels[c] + peakWritePos;
    }

    detector.process (channels, n, peakHistory.spare);

    // Finer peaks of the intervals L + 1 .. L + n (interval i lies between samples i and
    // i + 1), made only where the interpolation could reach the threshold: no interpolated
    // value exceeds the bound factor times the largest sample magnitude it is made from.
    float* fine = finePeaks.channels[0] + 2; // fine[-2 .. L + n]
    {
        using Table = IntersamplePeakTable;
        const int32_t first = lookahead + 1;
        const int32_t span = Table::reachBefore + Table::reachAfter + 1;
        const int32_t from = history + first - Table::reachBefore; // physical position of x[first - 67]
        float* magnitudes = screenScratch.channels[0];
        float* reach = screenScratch.channels[1];
        const int32_t count = n + span - 1;
        const float screen = static_cast<float> (thresholdLinear / peakTable.boundFactor * (1.0 - screenSlack));

        for (int32_t t = 0; t < n; ++t)
            fine[first + t] = 0.0f;

        // Most blocks lie far below the threshold: one pass over all their samples settles it.
        bool anyCandidate = false;
        for (int32_t c = 0; c < numChannels && ! anyCandidate; ++c)
            anyCandidate = largestMagnitude (delayLine.channels[c] + from, count) >= screen;

        if (anyCandidate)
        {
            for (int32_t t = 0; t < count; ++t)
                magnitudes[t] = std::fabs (delayLine.channels[0][from + t]);
            for (int32_t c = 1; c < numChannels; ++c)
            {
                const float* x = delayLine.channels[c] + from;
                for (int32_t t = 0; t < count; ++t)
                    magnitudes[t] = larger (std::fabs (x[t]), magnitudes[t]);
            }
            kernels->windowMax (reach, magnitudes, span - 1, n, screenScratch.channels[2], screenScratch.channels[3]);

            anyCandidate = false;
            for (int32_t t = 0; t < n && ! anyCandidate; ++t)
                anyCandidate = reach[t] >= screen;
        }

        for (int32_t c = 0; anyCandidate && c < numChannels; ++c)
        {
            const float* x = delayLine.channels[c] + history; // logical positions
            // This channel's own reach, where several channels share the screen above.
            const float* channelReach = reach;
            if (numChannels > 1)
            {
                const float* s = delayLine.channels[c] + from;
                for (int32_t t = 0; t < count; ++t)
                    magnitudes[t] = std::fabs (s[t]);
                float* own = screenScratch.channels[4];
                kernels->windowMax (own, magnitudes, span - 1, n, screenScratch.channels[2], screenScratch.channels[3]);
                channelReach = own;
            }

            // Which intervals can reach the threshold, and which midpoints (j = i - 4 ..
            // i + 4; u = j - first + 4) they are made from: 1 = wanted, 2 = made.
            std::fill (midpointDone.begin(), midpointDone.begin() + n + 8, uint8_t (0));
            bool channelHasOne = false;
            for (int32_t t = 0; t < n; ++t)
            {
                candidate[(size_t) t] = channelReach[t] >= screen ? 1 : 0;
                if (candidate[(size_t) t] != 0)
                {
                    std::fill (midpointDone.begin() + t, midpointDone.begin() + t + 9, uint8_t (1));
                    channelHasOne = true;
                }
            }
            if (! channelHasOne)
                continue;

            // The 2x signal z[2(first - 4 + u)] = x, z[2(first - 4 + u) + 1] = midpoint u;
            // midpoints are made in runs of up to eight (the fast kernel's width).
            float* z = midpointLine.channels[0];
            for (int32_t u = 0; u < n + 8;)
            {
                if (midpointDone[(size_t) u] != 1)
                {
                    ++u;
                    continue;
                }
                const int32_t runLength = std::min (8, n + 8 - u);
                kernels->midpoints (x + first - 4 + u - Table::midpointLead, runLength, midpointRun, peakTable);
                for (int32_t k = 0; k < runLength; ++k)
                {
                    z[2 * (u + k)] = x[first - 4 + u + k];
                    z[2 * (u + k) + 1] = midpointRun[k];
                    midpointDone[(size_t) (u + k)] = 2;
                }
                u += runLength;
            }

            // Interval i = first + t reads z[2i - 7] .. z[2i + 9], which starts at 2t + 1; it
            // is interpolated only when those points could reach the threshold.
            const float zScreen = static_cast<float> (thresholdLinear / peakTable.fineBoundFactor * (1.0 - screenSlack));
            for (int32_t t = 0; t < n; ++t)
            {
                if (candidate[(size_t) t] == 0)
                    continue;
                const float* points = z + 2 * t + 1;
                float m = 0.0f;
                for (int32_t e = 0; e < Table::zCount; ++e)
                    m = larger (std::fabs (points[e]), m);
                if (m >= zScreen)
                    fine[first + t] = larger (kernels->intervalPeak (points, peakTable), fine[first + t]);
            }
        }
    }

    for (int32_t t = n; --t >= 0;)
        if (fine[lookahead + 1 + t] > 0.0f)
        {
            newestFinePeak = lookahead + 1 + t;
            break;
        }

    // Largest true peak over the channels; each interval's finer peak counts for the two
    // samples around it and one more on either side, so that the gain is already down (and
    // nearly flat) over the samples the interpolated peak is made from; then the maximum
    // over each output sample's look-ahead window.
    float* window = windowPeaks.channels[0];
    const int32_t total = lookahead + n;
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
        if (newestFinePeak >= -2) // only while some finer peak is still in reach
            for (int32_t s = 0; s < total; ++s)
                window[s] = larger (larger (larger (fine[s - 2], fine[s - 1]), larger (fine[s], fine[s + 1])), window[s]);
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
        if (v <= thresholdLinear)
        {
            gain[s] = 1.0f;
        }
        else
        {
            gain[s] = static_cast<float> (std::pow (10.0, -(std::log10 (v) - thresholdDbOver20)));
            gainReduced = true;
        }
    }

    for (int32_t c = 0; c < numChannels; ++c)
    {
        const float* delayed = delayLine.channels[c] + history;
        float* out = channels[c];
        for (int32_t s = 0; s < n; ++s)
            out[s] = delayed[s] * gain[s];
    }

    // Advance. Only the held frames carry information between blocks (H + P + L of the delay
    // line, L + P - D of the peak history, the finer peaks of samples -2 .. L); everything
    // behind them is rewritten before it is read.
    const int32_t heldDelay = history + peakDelay + lookahead;
    const int32_t heldPeaks = peakWritePos;
    for (int32_t c = 0; c < numChannels; ++c)
    {
        std::memmove (delayLine.channels[c], delayLine.channels[c] + n, sizeof (float) * size_t (heldDelay));
        std::memmove (peakHistory.channels[c], peakHistory.channels[c] + n, sizeof (float) * size_t (heldPeaks));
    }
    std::memmove (finePeaks.channels[0], finePeaks.channels[0] + n, sizeof (float) * size_t (lookahead + 3));
    newestFinePeak = std::max (newestFinePeak - n, noFinePeak);
}
