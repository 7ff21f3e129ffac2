#pragma once
// The consumer that measures true peak: every pushed block runs through a true-peak
// detector (running maximum per channel), and per block the sink lists, per channel, the
// oversampled values at or above a threshold with their positions.
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/TBuffer.h"
#include "dsp/TruePeakDetector.h"
#include "chain/ChainDevice.h"

class TruePeakMeterSink : public AbstractBlockConsumer
{
public:
    TruePeakMeterSink();
    ~TruePeakMeterSink() override;

    /** Measures one block and replaces the overshoot lists with the block's. */
    void consume (juce::AudioSourceChannelInfo& block) override;

    /** Linear magnitude from which an oversampled value counts as an overshoot (set before
        prepare; 1.0 = full scale). NaN counts nothing. */
    float threshold = 1.0f;

    // Reading the results. The running peaks grow until the next prepare. The overshoot
    // lists describe only the block examined last: read them after every pushed block, and
    // once more after release, which examines the detector's tail (the last input samples,
    // held back by its latency) as one more block. After release the peaks are complete.

    /** Channels the sink measures (the stream's channel count). */
    int getNumMeasuredChannels() const noexcept { return overshootCounts.numFrames; }
    /** Running true peak of a channel since prepare, linear; 0 for a channel not measured. */
    float getPeak (int channel) const;
    /** Overshoot count of a channel in the last examined block. */
    int getOvershootCount (int channel) const noexcept;
    /** Values (linear) and in-block positions (fractional samples) of those overshoots. */
    const float* getOvershootValues (int channel) const noexcept;
    const float* getOvershootPositions (int channel) const noexcept;
    /** Stream position, in samples, of the first sample of the last examined block: the
        number of samples examined before it since prepare (the flush on release counts
        as a block). Positions of an overshoot in the stream are this plus its in-block
        position; like the detector's, they lag the input by getLatencyInSamples(). */
    std::int64_t getLastBlockPosition() const noexcept { return lastBlockPosition; }
    /** Samples examined since prepare, the release flush included. */
    std::int64_t getNumSamplesExamined() const noexcept { return samplesExamined; }
    /** The detector's latency in samples (12 at 44.1 kHz and above, 8 below). */
    int getLatencyInSamples() const noexcept { return flushBuffer.getNumSamples(); }

    /** Calls fn (channel, value, streamPosition) for every overshoot of the last examined
        block, channel by channel in the order found; streamPosition is a double in samples
        from the start of the pushed stream. */
    template <typename Fn>
    void forEachOvershoot (Fn&& fn) const
    {
        const double base = static_cast<double> (lastBlockPosition);
        for (int c = 0; c < getNumMeasuredChannels(); ++c)
        {
            const int n = getOvershootCount (c);
            const float* values = getOvershootValues (c);
            const float* positions = getOvershootPositions (c);
            for (int i = 0; i < n; ++i)
                fn (c, values[i], base + static_cast<double> (positions[i]));
        }
    }

    CTruePeakDetector detector;

protected:
    void prepareHook() override;
    void releaseHook() override;

private:
    juce::AudioBuffer<float> flushBuffer;                           // the detector's latency of silence
    std::vector<std::unique_ptr<CTBuffer<float>>> overshootBuffers; // per channel: values, positions
    CTBuffer<int> overshootCounts;                                  // 1 x channels: counts of the last block
    std::vector<const float*> channelPointers;                      // sized at prepare
    std::vector<float> silence;                                     // stands in for channels a block lacks
    std::int64_t lastBlockPosition = 0;
    std::int64_t samplesExamined = 0;
    int maxEntries = 0;
    bool detectorReady = false;

    JUCE_DECLARE_NON_COPYABLE (TruePeakMeterSink)
};
