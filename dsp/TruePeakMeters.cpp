#include "dsp/TruePeakMeters.h"

#include "dsp/ResultCodes.h"

#include <algorithm>

namespace qMetering
{
namespace
{
// Interleaved block: copy each segment into the per-channel work arrays, let the detector
// turn them into per-input-sample true-peak magnitudes in place, copy them back.
template <class Detector>
void rectifyInterleavedThrough (Detector& detector, CTBuffer<float>& work, int32_t maxFrames, float* buffer,
                                int32_t numFrames, int32_t numChannels)
{
    for (int32_t start = 0; start < numFrames; start += maxFrames)
    {
        const int32_t n = std::min (maxFrames, numFrames - start);
        const float* in = buffer + int64_t (start) * numChannels;
        for (int32_t f = 0; f < n; ++f)
            for (int32_t ch = 0; ch < numChannels; ++ch)
                work.channels[ch][f] = in[f * numChannels + ch];
        detector.process (work.channels, n, work.channels);
        float* out = buffer + int64_t (start) * numChannels;
        for (int32_t f = 0; f < n; ++f)
            for (int32_t ch = 0; ch < numChannels; ++ch)
                out[f * numChannels + ch] = work.channels[ch][f];
    }
}

// Planar block: the detector works in place on the caller's channels, segment by segment.
template <class Detector>
void rectifyPlanarThrough (Detector& detector, int32_t maxFrames, float* const* channels, int32_t numFrames,
                           int32_t numChannels)
{
    float* segment[truePeakScan::kMaxChannels];
    const int32_t count = std::min (numChannels, truePeakScan::kMaxChannels);
    for (int32_t start = 0; start < numFrames; start += maxFrames)
    {
        const int32_t n = std::min (maxFrames, numFrames - start);
        for (int32_t ch = 0; ch < count; ++ch)
            segment[ch] = channels[ch] + start;
        detector.process (segment, n, segment);
    }
}
} // namespace

template <class Detector>
CTruePeakMeterOver<Detector>::CTruePeakMeterOver (int32_t sampleRate_, int32_t numChannels_, int32_t maxFrames_)
    : CPPM (sampleRate_, numChannels_, 7)
    , maxFrames (maxFrames_ > 0 ? maxFrames_ : 1)
{
    // The result code is not needed: the factory hands over only rates and channel counts
    // the detector takes.
    detector.init (float (sampleRate_), CFastTruePeakMeteringAdapter::targetRateFactor * float (sampleRate_),
                   numChannels_, maxFrames);
    work.init (numChannels_, maxFrames, true);
    setParameter (0, 0.0f);
    setParameter (1, 300.0f);
}

template <class Detector>
int32_t CTruePeakMeterOver<Detector>::rectifyInterleaved (float* buffer, int32_t numFrames)
{
    rectifyInterleavedThrough (detector, work, maxFrames, buffer, numFrames, numChannels);
    return dspResult::success;
}

template <class Detector>
int32_t CTruePeakMeterOver<Detector>::rectifyPlanar (float* const* channels, int32_t numFrames)
{
    rectifyPlanarThrough (detector, maxFrames, channels, numFrames, numChannels);
    return dspResult::success;
}

template class CTruePeakMeterOver<CFastTruePeakDetector>;
template class CTruePeakMeterOver<CAlignedTruePeakDetector>;

} // namespace qMetering
