#pragma once

#include "dsp/LoudnessMeters.h"

namespace qMetering
{

// Loudness range (LRA): the spread between the 10th and the 95th percentile of the short-term
// loudness of the blocks above the absolute and the relative gate. Its blocks are 3000 ms
// windows every 100 ms; the same meter gives the live and the maximum short-term loudness.
class CLoudnessRangeMeter : public CIntegratedLoudnessMeter
{
public:
    CLoudnessRangeMeter() = default;
    ~CLoudnessRangeMeter() override;

    // Stores the gates; overlap = 1 - hopMs / windowMs (single precision); the base's codes.
    int32_t init (int32_t sampleRate, int32_t channelCount, uint64_t maxNumSamples, int32_t maxBlockSize,
                  float absoluteGate, float relativeGate, float windowMs, float hopMs);

    // high - low in LU; low and high are the percentile loudnesses (LUFS). All three are the
    // silence value when no block is stored or none passes the gates. Cost O(log n) per call
    // after the first: the gate sums and the ranks are kept between calls.
    float getLoudnessRange (float& low, float& high);

    // The same reading by walking and sorting the whole store on every call.
    float getLoudnessRangeByScan (float& low, float& high) const;

    float getAbsoluteGate() const { return absoluteGate; }
    float getRelativeGate() const { return relativeGate; }

protected:
    void onReset() override {}

private:
    float absoluteGate = -70.0f;
    float relativeGate = -20.0f;

    // Blocks above the absolute gate, summed in block order as far as scanned.
    CBlockPowerIndex index;
    uint32_t scannedGeneration = 0;
    int32_t scanned = -1;
    float absoluteSum = 0.0f;
    int32_t absoluteCount = 0;
};

} // namespace qMetering
