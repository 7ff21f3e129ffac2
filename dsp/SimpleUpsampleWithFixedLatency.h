#pragma once

#include "dsp/TBuffer.h"

#include <cstdint>

// The two fixed 96-tap low-pass sets of the polyphase upsamplers and the FIR kernels that
// run them. Shared by CSimpleUpsampleWithFixedLatency and CSimpleUpsample.
namespace upsamplingFilters
{
constexpr int32_t kNumTaps = 96;
constexpr int32_t kPhaseLength = 48; // floats per phase array (only the first T are used)
constexpr int32_t kNumPhaseArrays = 6;
constexpr int32_t kMaxHistoryLead = 48; // spare history floats in front of a block

extern const double kTapsFactor4[kNumTaps];
extern const double kTapsFactor6[kNumTaps];

// 24 for factor 4, 16 for factor 6, 0 for any other factor.
int32_t tapsPerPhaseFor (int32_t factor);

// Coefficient k of the set for `factor` goes to phase k mod F at position k div F.
// `phases` are kNumPhaseArrays arrays of kPhaseLength floats, zeroed by the caller.
// Returns false (and writes nothing) for an unsupported factor.
bool splitIntoPhases (int32_t factor, float* const* phases);

// The vectorised kernel reads the coefficients in "lane" order: lanes[k * F + p] holds
// tap k of phase F-1-p, so that one input sample meets all F phases in one row.
constexpr int32_t kLaneTableSize = kNumTaps;
void makeLaneTable (int32_t factor, const float* const* phases, float* lanes);

// One channel of polyphase upsampling: for j = 0 .. numFrames-1 and p = 0 .. F-1,
//   out[j*F + p] = sum over k = 0 .. T-1 of phase[F-1-p][k] * history[j + k]
// summed in k order (so both kernels give bit-identical results). `history` holds
// T-1 earlier samples followed by the block.
using PolyphaseKernel = void (*) (const float* history, int32_t numFrames, const float* const* phases,
                                  const float* lanes, float* out);

// Plain scalar loops over the phase arrays; the yardstick for the vectorised kernel.
PolyphaseKernel getReferenceKernel (int32_t factor);
// Eight input frames at a time across all phases; null for an unsupported factor.
PolyphaseKernel getVectorisedKernel (int32_t factor);
// The vectorised kernel writing |out| instead of out.
PolyphaseKernel getRectifyingKernel (int32_t factor);

// Peak scan of one channel's block without keeping the upsampled samples: returns the largest
// magnitude |out[i]| (NaN passed over; -infinity when there is none) and sets *reaches when
// any magnitude is at or above threshold or is NaN (the overshoot scan counts those). The
// samples are those of the polyphase kernels, summed in the same order.
using PeakScanKernel = float (*) (const float* history, int32_t numFrames, const float* const* phases,
                                  const float* lanes, float threshold, bool* reaches);

// Largest |x[i]| of n input samples, and false when any of them is not finite (a NaN or an
// infinity makes no bound).
using InputMagnitudeKernel = bool (*) (const float* x, int32_t n, float* largest);

struct PeakScanKernels
{
    PeakScanKernel reference;  // plain loops over the phase arrays
    PeakScanKernel vectorised; // eight input frames at a time, maximum and threshold mask in registers
    InputMagnitudeKernel inputMagnitudeReference;
    InputMagnitudeKernel inputMagnitudeVectorised;
};

// A bound on the upsampled magnitudes from the input's: every output of the set for `factor`
// is at most gainBound(factor) times the largest input magnitude in its window, rounding in
// the float sums included (the largest phase's sum of |taps|, raised by a margin far above
// the summation error of 24 products). 0 for an unsupported factor.
float gainBound (int32_t factor);

// Frames per part of a block in the peak scan: parts whose bound keeps them below both the
// threshold and the running peak are not upsampled.
constexpr int32_t kPeakScanPart = 512;

// Null entries for a factor other than 4 and 6.
PeakScanKernels getPeakScanKernels (int32_t factor);
} // namespace upsamplingFilters

// Polyphase upsampler by 4 or 6 with the fixed 96-tap sets. The output lags the input by
// halfLength upsampled samples (latency input samples); nothing here compensates that.
class CSimpleUpsampleWithFixedLatency
{
public:
    CSimpleUpsampleWithFixedLatency();
    virtual ~CSimpleUpsampleWithFixedLatency();

    CSimpleUpsampleWithFixedLatency (const CSimpleUpsampleWithFixedLatency&) = delete;
    CSimpleUpsampleWithFixedLatency& operator= (const CSimpleUpsampleWithFixedLatency&) = delete;

    // 0, or -1 for a factor other than 4 and 6 (the buffers stay made), a channel count
    // below 1 or a maxFrames that cannot be sized; after -1 process refuses every block.
    // Allocation failure throws std::bad_alloc.
    int32_t init (int32_t numChannels, int32_t maxFrames, int32_t factor);

    // in: numChannels arrays of numFrames samples; out: numChannels arrays of F*numFrames.
    // Returns F*numFrames. A block longer than maxFrames (or negative, or before a good
    // init) is refused: returns 0 and touches nothing.
    int32_t process (const float* const* in, int32_t numFrames, float* const* out);

    // process with the magnitudes |out| written (the detectors' rectification, fused).
    int32_t processMagnitudes (const float* const* in, int32_t numFrames, float* const* out);

    // The detectors' peak scan: per channel the peak scan kernel gives maxima[ch] and
    // whether the block reaches threshold; the magnitudes are written to out[ch] (as
    // processMagnitudes would) only for a channel that reaches it or whose writeAnyway[ch]
    // is set, and written[ch] tells which. For a written channel maxima[ch] is not set.
    // Returns F*numFrames, or 0 for a refused block (as process).
    // runningPeaks (per channel, or null) lets the scan pass over the parts of a block that
    // provably stay below both the threshold and the channel's running peak: they can
    // neither raise the peak nor hold an overshoot. maxima[ch] is then the largest magnitude
    // of the parts upsampled (0 when there were none).
    int32_t processPeaks (const float* const* in, int32_t numFrames, float threshold, const uint8_t* writeAnyway,
                          float* const* out, float* maxima, uint8_t* written, const float* runningPeaks = nullptr);

    int32_t getFactor() const { return factor; }
    int32_t getTapsPerPhase() const { return tapsPerPhase; }
    int32_t getHalfLength() const { return halfLength; }
    int32_t getLatency() const { return latency; }
    int32_t getNumChannels() const { return numChannels; }
    int32_t getMaxFrames() const { return maxFrames; }
    const CTBuffer<float>& getPhases() const { return phases; }

private:
    int32_t run (const float* const* in, int32_t numFrames, float* const* out, upsamplingFilters::PolyphaseKernel fir);
    // Each channel's block appended to its history, perChannel (ch, history) called, and the
    // history moved on; refuses (0) a block that process would refuse, else F*numFrames.
    template <class PerChannel>
    int32_t walkChannels (const float* const* in, int32_t numFrames, PerChannel&& perChannel);

    CTBuffer<float> history;
    CTBuffer<float> phases;
    int32_t factor = 1;
    int32_t tapsPerPhase = 0;
    int32_t halfLength = 0;
    int32_t latency = 0;
    int32_t numChannels = 0;
    int32_t maxFrames = 0;
    CTBuffer<float> lanes; // the phases in the vectorised kernel's order
    upsamplingFilters::PolyphaseKernel kernel = nullptr;
    upsamplingFilters::PolyphaseKernel rectifyingKernel = nullptr;
    upsamplingFilters::PeakScanKernel peakScanKernel = nullptr;
    upsamplingFilters::InputMagnitudeKernel inputMagnitudeKernel = nullptr;
    float outputBound = 0.0f;
};
