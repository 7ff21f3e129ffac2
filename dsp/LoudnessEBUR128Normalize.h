#pragma once

#include "dsp/LoudnessMeters.h"
#include "dsp/LoudnessNormalizeIf.h"
#include "dsp/LoudnessRangeMeter.h"

#include <cfloat>
#include <cstddef>
#include <vector>

namespace qMetering
{

// The 400 ms block-gated meter with the gates of the measurement and the gain search.
class CIntegratedLoudnessMeterAndNormalizer : public CIntegratedLoudnessMeter
{
public:
    CIntegratedLoudnessMeterAndNormalizer() = default;
    ~CIntegratedLoudnessMeterAndNormalizer() override;

    void setGates (float absoluteGate_, float relativeGate_)
    {
        absoluteGate = absoluteGate_;
        relativeGate = relativeGate_;
        scanned = -1;
    }
    float getAbsoluteGate() const { return absoluteGate; }
    float getRelativeGate() const { return relativeGate; }

    // The two-pass gated loudness with the stored gates, bit-identical to walking the whole
    // store (integratedLoudnessByScan) but continued from the last call: the first pass is a
    // running sum, the second pass restarts only from the first block whose gate decision
    // the new relative threshold changes.
    float getIntegratedLoudness();

    // Linear amplitude factor that brings the blocks kept by the gates (the absolute gate
    // held fixed in absolute terms) to the target. 1.0 while enabled or without blocks, and
    // 1.0 whenever the search keeps no block or the result would not be finite.
    float getGainForTargetLoudness (float targetLufs);

protected:
    void onReset() override {}

private:
    float absoluteGate = -FLT_MAX;
    float relativeGate = -FLT_MAX;

    uint32_t scannedGeneration = 0;
    int32_t scanned = -1; // blocks taken into the first pass; -1: start anew
    float absoluteSum = 0.0f;
    int32_t absoluteCount = 0;
    int32_t relativeScanned = 0; // blocks whose second-pass prefix is valid
    float relativeThreshold = 0.0f;
    std::vector<float> relativePrefixSum; // [k]: sum over the passing blocks before k
    std::vector<int32_t> relativePrefixCount;
    CBlockPowerIndex index;
};

class CLoudnessEBUR128Normalize : public CLoudnessNormalizeIf
{
public:
    CLoudnessEBUR128Normalize() = default;
    ~CLoudnessEBUR128Normalize() override;

    // The object lives in memory of the library's allocation hooks.
    static void* operator new (std::size_t size);
    static void operator delete (void* pointer) noexcept;

    void setChannelTypes (const int32_t* types) override;
    void process (const float* const* channels, int32_t numSamples) override;
    float getZero() override { return 0.0f; }
    float getMomentaryLoudness() override;
    float getShortTermLoudness() override;
    float getMaxMomentaryLoudness() override;
    float getMaxShortTermLoudness() override;
    float getIntegratedLoudness() override;
    float getLoudnessRange() override;
    float getLoudnessRange (float& low, float& high) override;
    bool isEnabled() override;
    void requestReset() override;
    void disable() override;
    void enable() override;
    void resetNow() override;
    float getGainForTargetLoudness (float targetLufs) override;

    // Both meters fed from one K-weighting and one series of step energies (set up by
    // CreateInstance when their windows and hops allow it). False: each meter filters on its own.
    bool sharesFrontEnd() const { return front.isReady(); }
    // Each meter filtering and integrating on its own, as without the shared front end (for
    // comparisons); call before any audio.
    void stopSharingFrontEnd();

    CIntegratedLoudnessMeterAndNormalizer integratedMeter;
    CLoudnessRangeMeter rangeMeter;

private:
    friend class ::CLoudnessNormalizeIf;
    void shareFrontEnd (int32_t sampleRate, int32_t numChannels);
    static void takeStep (void* self, const double* energies);

    CKWeightedSteps front;
    int32_t maxBlockSize = 0;
};

} // namespace qMetering
