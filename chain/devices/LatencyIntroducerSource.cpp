/*
 * Delays the source by latency samples through a delay buffer holding pending samples that are not
 * yet delivered. Each call pulls new samples in behind them and hands the block the oldest from
 * the front. prepareHook must run first: it primes the buffer with latency samples of silence.
 * hasMoreData stays true until that backlog drains, even after the source has ended.
 */
#include "chain/devices/LatencyIntroducerSource.h"

#include <cstring>

void LatencyIntroducerSource::prepareHook()
{
    delayBuffer.setSize (getNumChannels(), latency + juce::jmax (0, streamInfo.maxBlockSize));
    delayBuffer.clear();
    pending = latency;
}

bool LatencyIntroducerSource::hasMoreData() const
{
    return pending > 0 || AbstractProducerChainDevice::hasMoreData();
}

void LatencyIntroducerSource::process (juce::AudioSourceChannelInfo& block)
{
    if (latency == 0 && pending == 0)
    {
        pullSource (block); // nothing to delay: the source fills the block itself
        return;
    }

    // pending + requested never exceeds latency + maxBlockSize (see prepareHook)
    const auto requested = juce::jmax (0, juce::jmin (block.numSamples, streamInfo.maxBlockSize, delayBuffer.getNumSamples() - pending));
    const auto numChannels = juce::jmin (delayBuffer.getNumChannels(),
                                         block.buffer != nullptr ? block.buffer->getNumChannels() : 0);

    // This view covers the free space right after the held samples, so the source writes straight
    // into the delay buffer.
    juce::AudioBuffer<float> tail (delayBuffer.getArrayOfWritePointers(), delayBuffer.getNumChannels(),
                                   pending, requested);
    juce::AudioSourceChannelInfo offer (&tail, 0, requested);

    if (requested > 0)
        pullSource (offer);
    else
        offer.numSamples = 0;

    pending += offer.numSamples;

    // Example: 100 samples primed, 64 requested and 64 pulled: pending becomes 164, 64 are
    // delivered, and 100 stay held.
    const auto delivered = juce::jmin (requested, pending);
    block.startSample = 0;
    block.numSamples = delivered;

    if (delivered > 0)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* d = delayBuffer.getWritePointer (ch);
            juce::FloatVectorOperations::copy (block.buffer->getWritePointer (ch), d, delivered);
            std::memmove (d, d + delivered, sizeof (float) * (size_t) (pending - delivered));
        }
    }

    pending -= delivered;
}
