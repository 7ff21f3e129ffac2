#pragma once
// State and block processing of the look-ahead true-peak limiter (used by
// TruePeakLimiterSource). Every input sample's true peak is known lookahead samples before
// the sample leaves; a smoothed envelope of the largest true peak in that window sets the
// gain applied to the delayed audio.
#include <cstdint>
#include <vector>

#include "dsp/TBuffer.h"
#include "dsp/TruePeakDetector.h"

/** The finer true-peak measure of the limiter. The standard's 4x detection reads peaks
    between samples up to about 0.2 dB low near a quarter of the sample rate (more towards
    the top of the band), so a limiter driven by it alone lets its output exceed the
    threshold. The limiter therefore also measures every interval between two samples that
    could reach the threshold on a 32x grid, in two steps: the midpoints between samples by
    a long windowed-sinc half-band filter (flat to about 0.48 of the sample rate), then 16
    positions between each pair of points of that 2x signal, which is band-limited to a
    quarter of its rate, by a short windowed sinc. The coefficients are made here, once. */
struct IntersamplePeakTable
{
    static constexpr int32_t midpointTaps = 128; // y(j + 1/2) from x[j - 63] .. x[j + 64]
    static constexpr int32_t midpointLead = midpointTaps / 2 - 1;
    static constexpr int32_t fineTaps = 16; // position b + p/16 of the 2x signal from z[b - 7] .. z[b + 8]
    static constexpr int32_t fineLead = fineTaps / 2 - 1;
    static constexpr int32_t finePhases = 16;
    /** The 2x points an interval's peak is made from: z[2i - 7] .. z[2i + 9]. */
    static constexpr int32_t zCount = fineTaps + 1;
    /** Midpoints j = i - 4 .. i + 4 take part; samples reach from i - 67 to i + 68. */
    static constexpr int32_t midpointsBefore = (fineLead + 1) / 2, midpointsAfter = fineTaps / 2 / 2;
    static constexpr int32_t reachBefore = midpointsBefore + midpointLead;   // 67
    static constexpr int32_t reachAfter = midpointsAfter + midpointTaps / 2; // 68

    alignas (32) float midpoint[midpointTaps];
    /** fine[q * finePhases + p]: weight of z[b - 7 + q] at b + p/16. */
    alignas (32) float fine[fineTaps * finePhases];
    /** The largest sum of absolute weights with which the samples x[i - 67] .. x[i + 68]
        make one of the 32 positions of interval i: no position exceeds this factor times
        the largest magnitude among those samples. */
    double boundFactor = 0.0;
    /** The same for the second step alone: no position exceeds this factor times the
        largest magnitude among its 2x points z[2i - 7] .. z[2i + 9]. */
    double fineBoundFactor = 0.0;

    static const IntersamplePeakTable& get();

private:
    IntersamplePeakTable();
};

/** The interchangeable kernels of the limiter. Both sets give identical results.
    windowMax computes, for every k in 0 .. count-1, out[k] = max(raw[k] .. raw[k + lookahead]);
    raw holds lookahead + count values, all >= 0. out may equal raw. The scratch arrays hold
    at least lookahead + count floats each (a maximum is exact).
    midpoints writes out[k] = y(j + k + 1/2) for k in 0 .. count-1, x pointing at
    x[j - midpointLead] (count + midpointTaps - 1 values are read).
    intervalPeak gives the largest magnitude at the 32 positions of the interval whose 2x
    points z[2i - 7] .. z[2i + 9] are given (z[2i] is the sample x[i]).
    Weights are summed in tap order in both sets, without contraction. */
struct LimiterKernels
{
    void (*windowMax) (float* out, const float* raw, int32_t lookahead, int32_t count,
                       float* scratchA, float* scratchB);
    void (*midpoints) (const float* x, int32_t count, float* out, const IntersamplePeakTable& table);
    float (*intervalPeak) (const float* z, const IntersamplePeakTable& table);

    /** One vector-table maximum over lookahead + 1 values per sample: O(lookahead); plain
        scalar loops for the interpolation. */
    static const LimiterKernels& reference();
    /** Running maxima over segments of the window length: three comparisons per sample;
        eight midpoints or positions per vector operation. */
    static const LimiterKernels& fast();
};

class Limiter
{
public:
    Limiter();

    /** Sets the limiter up for a stream: detector, defaults (10 ms attack and look-ahead,
        150 ms release, -1 dBTP) and buffers for blocks of up to blockSize frames.
        Returns false, and leaves the limiter unusable (isReady() false), when the stream
        cannot be limited (sample rate, channel count or block size not positive, or the
        detector refuses it). */
    bool prepare (double sampleRate, int numChannels, int blockSize);

    /** A non-finite value is ignored (the threshold in use stays; -1 dBTP after prepare). */
    void setThresholdDb (float thresholdDb);
    /** Attack time, also the look-ahead. Above 1000 ms the value is ignored (the current
        attack stays). Negative or non-finite values count as 0 ms, so that a damaged
        setting can never size a buffer negatively or make the envelope diverge. */
    void setAttackMs (float ms);
    /** Release time; negative or non-finite values count as 0 ms. */
    void setReleaseMs (float ms);
    /** Sets the look-ahead and resizes and clears the delay buffers. */
    void setLookaheadMs (float ms);

    /** Limits n <= blockSize frames in place: the channels receive the input delayed by
        getLatency() samples, scaled by the gain. channels holds numChannels pointers. */
    void process (float* const* channels, int n);

    bool isReady() const noexcept { return ready; }
    int getLatency() const noexcept { return peakDelay + lookahead; }
    int getLookahead() const noexcept { return lookahead; }
    int getDetectorLatency() const noexcept { return detectorLatency; }
    /** Samples by which every input sample's true peak (the detector's and the finer one)
        is known before the sample enters the look-ahead window: the larger of the
        detector's latency and the interpolation's reach (69 samples). */
    int getPeakDelay() const noexcept { return peakDelay; }
    /** Whether any gain below 1.0 was applied since prepare. */
    bool hasReducedGain() const noexcept { return gainReduced; }
    int getNumChannels() const noexcept { return numChannels; }
    int getBlockSize() const noexcept { return blockSize; }
    float getEffectiveAttackMs() const noexcept { return effectiveAttackMs; }
    float getEffectiveReleaseMs() const noexcept { return effectiveReleaseMs; }
    double getAttackCoeff() const noexcept { return attackCoeff; }
    double getReleaseCoeff() const noexcept { return releaseCoeff; }
    double getThresholdLinear() const noexcept { return thresholdLinear; }
    /** Gain applied to the last processed block, one value per frame. */
    const float* getGains() const noexcept { return gainBuffer.channels != nullptr ? gainBuffer.channels[0] : nullptr; }

    /** For tests and benchmarks: selects the look-ahead window kernel. */
    void setKernels (const LimiterKernels& k) noexcept { kernels = &k; }

    /** Per-sample coefficient of a one-pole smoother that covers reachTo percent of a step
        (starting at reachFrom percent) in timeMs at sampleRate. */
    static double coefficientFor (double sampleRate, double timeMs, double reachFromPercent, double reachToPercent);

private:
    static float sanitiseTime (float ms) noexcept;

    CTruePeakDetector detector;
    float sampleRateF = 0.0f;
    float effectiveAttackMs = 0.0f;
    float effectiveReleaseMs = 0.0f;
    float reachFromPercent = 0.0f;
    float reachToPercent = 0.0f;
    double attackWeight = 0.0;
    double releaseWeight = 0.0;
    double attackCoeff = 0.0;
    double releaseCoeff = 0.0;
    double envelope = 0.0;
    CTBuffer<float> delayLine;      // channels x (H + P + L + B): H frames of history first
    CTBuffer<float> peakHistory;    // channels x (L + P - D + B); spare pointers: detector write pointers
    CTBuffer<float> windowPeaks;    // 1 x (L + B)
    CTBuffer<float> envelopeBuffer; // 1 x B
    CTBuffer<float> gainBuffer;     // 1 x B
    CTBuffer<float> windowScratch;  // 2 x (L + B): the fast window kernel's running maxima
    CTBuffer<float> finePeaks;      // 1 x (L + B + 3): interval peaks, samples -2 .. L + n
    CTBuffer<float> screenScratch;  // 5 x (R + B): sample magnitudes, their window maxima, scratch
    CTBuffer<float> midpointLine;   // 1 x (2B + 32): one channel's 2x signal (samples and midpoints)
    float midpointRun[8] = {};
    std::vector<uint8_t> candidate; // per interval of the block: may reach the threshold
    std::vector<uint8_t> midpointDone;
    int32_t blockSize = 0;
    int32_t numChannels = 0;
    int32_t lookahead = 0;
    int32_t detectorLatency = 0;
    int32_t peakDelay = 0; // P = max (D, 69); the output lags the input by P + L
    static constexpr int32_t noFinePeak = -1000000;
    int32_t newestFinePeak = noFinePeak; // logical position of the newest finer peak above 0
    int32_t delayWritePos = 0;
    int32_t peakWritePos = 0;
    double sampleRate = 0.0;
    double thresholdDbOver20 = 0.0;
    double thresholdLinear = 1.0;

    const LimiterKernels* kernels = &LimiterKernels::fast();
    const IntersamplePeakTable& peakTable = IntersamplePeakTable::get();
    bool ready = false;
    bool gainReduced = false;
};
