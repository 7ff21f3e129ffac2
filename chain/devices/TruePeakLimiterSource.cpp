#include "chain/devices/TruePeakLimiterSource.h"

#include <algorithm>

TruePeakLimiterSource::TruePeakLimiterSource() = default;
TruePeakLimiterSource::~TruePeakLimiterSource() = default;

void TruePeakLimiterSource::prepareHook()
{
    const int numChannels = streamInfo.getNumChannels();
    const int blockSize = std::max (0, streamInfo.maxBlockSize);

    // A bypassed device still sizes its buffers, so the worker may switch between passes.
    if (core.prepare (streamInfo.sampleRate, numChannels, blockSize))
    {
        core.setThresholdDb (thresholdDb);
        core.setAttackMs (attackMs);
        core.setReleaseMs (releaseMs);
    }

    channelPointers.assign (size_t (numChannels), nullptr);
    scratch.assign (size_t (blockSize), 0.0f);
    pending = core.isReady() ? core.getLatency() : 0;
}

bool TruePeakLimiterSource::hasMoreData() const
{
    if (! bypass && pending > 0)
        return true;

    return AbstractProducerChainDevice::hasMoreData();
}

int TruePeakLimiterSource::getLatency() const
{
    return bypass || ! core.isReady() ? 0 : core.getLatency();
}

void TruePeakLimiterSource::process (juce::AudioSourceChannelInfo& block)
{
    // A stream the limiter could not be set up for passes through like a bypass.
    if (bypass || ! core.isReady())
    {
        pullSource (block);
        return;
    }

    const int requested = block.numSamples;
    pullSource (block);
    const int delivered = std::max (0, block.numSamples);
    pending += delivered;

    int n = delivered;
    if (n == 0)
    {
        // The source is exhausted: push silence through to deliver what is still held.
        if (pending == 0 || block.buffer == nullptr)
            return;

        n = std::min (std::max (0, requested), pending);
        block.startSample = 0;
        block.numSamples = n;
        if (n == 0)
            return;
        if (! block.buffer->hasBeenCleared())
            block.buffer->clear (0, n);
    }

    const int bufferChannels = block.buffer->getNumChannels();
    const int blockSize = core.getBlockSize();

    // A block is at most maxBlockSize long by convention; a longer one goes through in parts.
    for (int done = 0; done < n;)
    {
        const int part = std::min (n - done, blockSize);
        if (size_t (bufferChannels) < channelPointers.size())
            std::fill (scratch.begin(), scratch.end(), 0.0f);
        for (size_t c = 0; c < channelPointers.size(); ++c)
            channelPointers[c] = int (c) < bufferChannels ? block.buffer->getWritePointer (int (c), block.startSample + done)
                                                          : scratch.data();

        core.process (channelPointers.data(), part);
        done += part;
    }

    pending -= n;
}
