/*
 * Discards the source's total latency from the head of the stream, over as many pulled blocks as
 * it takes, then passes blocks through unchanged.
 */
#include "chain/devices/LatencyCompensatorSource.h"

#include <cstring>

void LatencyCompensatorSource::prepareHook()
{
    skipRemaining = source != nullptr ? source->getTotalLatency() : 0;
}

void LatencyCompensatorSource::process (juce::AudioSourceChannelInfo& block)
{
    pullSource (block);
    const auto delivered = block.numSamples;

    if (skipRemaining >= delivered)
    {
        skipRemaining -= delivered;
        block.numSamples = 0;
        return;
    }

    // Example: startSample 0, 10 delivered, 3 left to skip: from is 3, samples 3..9 move to the
    // front, and 7 are delivered.
    const auto from = block.startSample + skipRemaining;

    if (from != 0)
    {
        for (int ch = 0; ch < block.buffer->getNumChannels(); ++ch)
        {
            auto* d = block.buffer->getWritePointer (ch);
            std::memmove (d, d + from, sizeof (float) * (size_t) (delivered - skipRemaining));
        }
    }

    block.startSample = 0;
    block.numSamples = delivered - skipRemaining;
    skipRemaining = 0;
}
