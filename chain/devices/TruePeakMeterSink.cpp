#include "chain/devices/TruePeakMeterSink.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float detectorMaxRate = 192000.0f; // the detector is set up for the highest rate any caller uses
}

TruePeakMeterSink::TruePeakMeterSink()
{
    initVectorFunctions (-1);
}

TruePeakMeterSink::~TruePeakMeterSink() = default;

float TruePeakMeterSink::getPeak (int channel) const
{
    if (! detectorReady || channel < 0 || channel >= getNumMeasuredChannels())
        return 0.0f;

    return detector.getPeak (channel);
}

int TruePeakMeterSink::getOvershootCount (int channel) const noexcept
{
    if (channel < 0 || channel >= overshootCounts.numFrames)
        return 0;

    return overshootCounts.channels[0][channel];
}

const float* TruePeakMeterSink::getOvershootValues (int channel) const noexcept
{
    if (channel < 0 || size_t (channel) >= overshootBuffers.size())
        return nullptr;

    return overshootBuffers[size_t (channel)]->channels[0];
}

const float* TruePeakMeterSink::getOvershootPositions (int channel) const noexcept
{
    if (channel < 0 || size_t (channel) >= overshootBuffers.size())
        return nullptr;

    return overshootBuffers[size_t (channel)]->channels[1];
}

void TruePeakMeterSink::prepareHook()
{
    const int numChannels = streamInfo.getNumChannels();
    maxEntries = std::max (0, streamInfo.maxBlockSize);

    detectorReady = detector.init (static_cast<float> (streamInfo.sampleRate), detectorMaxRate, numChannels, maxEntries) == 0;

    overshootBuffers.clear();
    for (int c = 0; c < numChannels; ++c)
    {
        auto buffer = std::make_unique<CTBuffer<float>>();
        buffer->init (2, maxEntries, true);
        overshootBuffers.push_back (std::move (buffer));
    }

    overshootCounts.init (1, numChannels, true);
    channelPointers.assign (size_t (numChannels), nullptr);
    silence.assign (size_t (maxEntries), 0.0f);

    const int latency = detectorReady ? static_cast<int> (detector.getLatencyInSamples()) : 0;
    flushBuffer.setSize (numChannels, latency);
    flushBuffer.clear();

    lastBlockPosition = 0;
    samplesExamined = 0;
}

void TruePeakMeterSink::consume (juce::AudioSourceChannelInfo& block)
{
    const int numChannels = getNumMeasuredChannels();
    int* counts = numChannels > 0 ? overshootCounts.channels[0] : nullptr;
    std::fill (counts, counts + numChannels, 0);

    const int total = block.buffer != nullptr ? std::max (0, block.numSamples) : 0;
    lastBlockPosition = samplesExamined;
    samplesExamined += total;

    if (! detectorReady || total == 0 || maxEntries == 0)
        return;

    const int bufferChannels = block.buffer->getNumChannels();
    // A NaN threshold (a damaged setting) would count every oversampled value: count none.
    const float limit = std::isnan (threshold) ? std::numeric_limits<float>::infinity() : threshold;

    // A block is at most maxBlockSize long by convention; a longer one is examined in parts,
    // its overshoot lists filled up to their capacity.
    for (int done = 0; done < total;)
    {
        const int n = std::min (total - done, maxEntries);
        for (int c = 0; c < numChannels; ++c)
            channelPointers[size_t (c)] = c < bufferChannels ? block.buffer->getReadPointer (c, block.startSample + done)
                                                             : silence.data();

        // Only blocks that reach the threshold keep their oversampled values for the scan.
        detector.processPeaks (channelPointers.data(), n, limit);

        for (int c = 0; c < numChannels; ++c)
        {
            const int room = maxEntries - counts[c];
            if (room <= 0)
                continue;

            auto& list = *overshootBuffers[size_t (c)];
            float* values = list.channels[0] + counts[c];
            float* positions = list.channels[1] + counts[c];
            const int found = detector.getPeaksAboveThreshold (c, CTruePeakDetector::PeakDestination { values, positions }, room, limit);

            if (done > 0)
                for (int i = 0; i < found; ++i)
                    positions[i] += static_cast<float> (done);

            counts[c] += found;
        }

        done += n;
    }
}

void TruePeakMeterSink::releaseHook()
{
    // Push the detector's latency of silence so that the last input samples leave its
    // delay and are examined. Only a prepared sink holds such samples.
    if (state == DeviceState::prepared && detectorReady && flushBuffer.getNumSamples() > 0)
    {
        juce::AudioSourceChannelInfo tail (&flushBuffer, 0, flushBuffer.getNumSamples());
        consume (tail);
        return;
    }

    if (overshootCounts.numFrames > 0)
        std::fill (overshootCounts.channels[0], overshootCounts.channels[0] + overshootCounts.numFrames, 0);
}
