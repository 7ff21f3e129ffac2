/*
 * Pulls the source, then rounds and clips in place each channel whose listed width SamplePacking
 * treats as packed, over the block's own sample range. Channels beyond the list or the buffer are
 * left alone.
 */
#include "chain/devices/OutputQuantiserSource.h"

#include "chain/formats/SamplePacking.h"

void OutputQuantiserSource::process (juce::AudioSourceChannelInfo& block)
{
    pullSource (block);

    if (block.buffer == nullptr || block.numSamples <= 0)
        return;

    auto& buffer = *block.buffer;
    const int channels = juce::jmin (buffer.getNumChannels(), (int) bitsPerChannel.size());

    for (int ch = 0; ch < channels; ++ch)
        if (SamplePacking::isPackedWidth (bitsPerChannel[(size_t) ch]))
            SamplePacking::quantise (buffer.getWritePointer (ch, block.startSample), block.numSamples,
                                     bitsPerChannel[(size_t) ch]);
}
