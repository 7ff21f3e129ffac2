#pragma once
// State and block processing of the look-ahead true-peak limiter (used by
// TruePeakLimiterSource). Every input sample's true peak is known lookahead samples before
// the sample leaves; a smoothed envelope of the largest true peak in that window sets the
// gain applied to the delayed audio.
#include <cstdint>
#include <vector>

#include "dsp/TBuffer.h"
#include "dsp/TruePeakDetector.h"

/** The two interchangeable kernels of the look-ahead window. Both compute, for every
    k in 0 .. count-1, out[k] = max(raw[k] .. raw[k + lookahead]); raw holds
    lookahead + count values, all >= 0. out may equal raw. The scratch arrays hold at least
    lookahead + count floats each. The results are identical (a maximum is exact). */
struct LimiterKernels
{
    void (*windowMax) (float* out, const float* raw, int32_t lookahead, int32_t count,
                       float* scratchA, float* scratchB);

    /** One vector-table maximum over lookahead + 1 values per sample: O(lookahead). */
    static const LimiterKernels& reference();
    /** Running maxima over segments of the window length: three comparisons per sample. */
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
    int getLatency() const noexcept { return detectorLatency + lookahead; }
    int getLookahead() const noexcept { return lookahead; }
    int getDetectorLatency() const noexcept { return detectorLatency; }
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
    CTBuffer<float> delayLine;       // channels x (D + L + B)
    CTBuffer<float> peakHistory;     // channels x (L + B); spare pointers: detector write pointers
    CTBuffer<float> windowPeaks;     // 1 x (L + B)
    CTBuffer<float> envelopeBuffer;  // 1 x B
    CTBuffer<float> gainBuffer;      // 1 x B
    CTBuffer<float> windowScratch;   // 2 x (L + B): the fast window kernel's running maxima
    int32_t blockSize = 0;
    int32_t numChannels = 0;
    int32_t lookahead = 0;
    int32_t detectorLatency = 0;
    int32_t delayWritePos = 0;
    int32_t peakWritePos = 0;
    double sampleRate = 0.0;
    double thresholdDbOver20 = 0.0;
    double thresholdLinear = 1.0;

    const LimiterKernels* kernels = &LimiterKernels::fast();
    bool ready = false;
};
