#pragma once

#include "dsp/AlignedTruePeakDetector.h"
#include "dsp/FastTruePeakDetector.h"
#include "dsp/PPM.h"
#include "dsp/TBuffer.h"

#include <cstdint>

namespace qMetering
{

// True-peak meters (factory types 7 and 8): a true-peak detector in front of a type-7 peak
// programme meter (attack 0, release 300 ms). The rectify step replaces every sample by the
// true-peak magnitude of its share of the upsampled signal; the peak ballistics and the
// engine's output step follow. The detector's filter history carries over from block to
// block and is never reset. Both report type 7.
//
// Blocks longer than maxFrames are measured in segments of maxFrames frames. The detectors
// take at most their kMaxChannels channels (the factory refuses more).

// The two meters differ only in their detector; both are made in TruePeakMeters.cpp.
template <class Detector>
class CTruePeakMeterOver : public CPPM
{
public:
    CTruePeakMeterOver (int32_t sampleRate, int32_t numChannels, int32_t maxFrames);

    int32_t rectifyInterleaved (float* buffer, int32_t numFrames) override;
    int32_t rectifyPlanar (float* const* channels, int32_t numFrames) override;

    int32_t getMaxFrames() const { return maxFrames; }

private:
    Detector detector;
    int32_t maxFrames;
    CTBuffer<float> work; // numChannels arrays of maxFrames floats
};

extern template class CTruePeakMeterOver<CFastTruePeakDetector>;
extern template class CTruePeakMeterOver<CAlignedTruePeakDetector>;

// Resampling detector at 4.13 times the sample rate (cubic Hermite): cheaper, approximate.
class CFastTruePeakMeteringAdapter : public CTruePeakMeterOver<CFastTruePeakDetector>
{
public:
    static constexpr float targetRateFactor = 4.13f;

    using CTruePeakMeterOver::CTruePeakMeterOver;
};

// The latency-compensated x4 (x6 below 44.1 kHz) polyphase detector: readings line up with
// the input; the first 12 (8) frames of the stream are measured one block later.
class CTruePeakMeteringAdapter : public CTruePeakMeterOver<CAlignedTruePeakDetector>
{
public:
    using CTruePeakMeterOver::CTruePeakMeterOver;
};

} // namespace qMetering
