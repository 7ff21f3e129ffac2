/*
 * Scales each pulled block by the worker's linear gain, channel by channel.
 */
#include "chain/devices/AmplifierSource.h"

void AmplifierSource::process (juce::AudioSourceChannelInfo& block)
{
    pullSource (block);

    // A block without a buffer has nothing to scale.
    if (block.buffer == nullptr)
        return;

    auto& buffer = *block.buffer;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.applyGain (ch, 0, buffer.getNumSamples(), gain);
}
