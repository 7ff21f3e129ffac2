/*
 * Mixes several branches into one block. Each branch sits behind its own latency introducer and is
 * pulled into a shared scratch buffer. Its channels are then added into the caller's block at the
 * output channels its map names. prepareHook must run before process; it sets each introducer's
 * delay so that every branch arrives with the latency of the slowest one.
 */
#include "chain/devices/MixerChannelSource.h"

void MixerChannelSource::addInput (AbstractProducerChainDevice* device, const juce::Array<int>& channelMap,
                                   int channelMask)
{
    auto* input = inputs.add (new Input());
    input->device = device;
    input->introducer.setSource (device);
    // The delay stays at zero until prepareHook knows the latencies of all branches.
    input->introducer.setLatency (0);
    input->channelMask = channelMask;
    input->channelMap = channelMap;
}

void MixerChannelSource::prepareHook()
{
    int maxLatency = 0;

    for (auto* in : inputs)
    {
        in->streamInfo = streamInfo;
        in->streamInfo.wavMultiChannelMask = in->channelMask;
        // This first preparation only lets each device report its total latency.
        in->introducer.prepare (in->streamInfo);

        if (in->device != nullptr)
            maxLatency = juce::jmax (maxLatency, in->device->getTotalLatency());
    }

    for (auto* in : inputs)
    {
        // Branches reporting 100 and 40 samples get delays of 0 and 60; a branch without a device
        // counts as 0.
        in->introducer.setLatency (maxLatency - (in->device != nullptr ? in->device->getTotalLatency() : 0));
        in->introducer.prepare (in->streamInfo);
    }

    const auto blockSize = juce::jmax (0, streamInfo.maxBlockSize);
    mixBuffer.setSize (getNumChannels(), blockSize);
    mixBuffer.clear();
    mixBlock = juce::AudioSourceChannelInfo (&mixBuffer, 0, blockSize);
}

void MixerChannelSource::releaseHook()
{
    for (auto* in : inputs)
        in->introducer.release();
}

void MixerChannelSource::process (juce::AudioSourceChannelInfo& block)
{
    int delivered = 0;

    for (auto* in : inputs)
    {
        mixBuffer.clear (0, mixBuffer.getNumSamples()); // does nothing on a buffer flagged cleared
        // Marks the buffer as holding data, because the introducer writes through a separate
        // buffer over the same channel pointers. Without this, the next branch's clear would be
        // skipped and the previous branch would be summed again.
        mixBuffer.setNotClear();

        // At most 31 channels fit the buffer's own pointer space, so this allocates nothing.
        const auto numBranchChannels = juce::jmin (in->channelMap.size(), mixBuffer.getNumChannels());
        juce::AudioBuffer<float> branch (mixBuffer.getArrayOfWritePointers(), numBranchChannels, mixBuffer.getNumSamples());
        juce::AudioSourceChannelInfo branchBlock (&branch, 0, mixBuffer.getNumSamples());
        in->introducer.process (branchBlock);

        // The caller's block reports the longest delivery of any branch.
        delivered = juce::jmax (delivered, branchBlock.numSamples);

        if (block.buffer == nullptr || branchBlock.numSamples <= 0)
            continue;

        for (int i = 0; i < numBranchChannels; ++i)
        {
            const auto to = in->channelMap.getUnchecked (i);

            // Map entries outside the caller's channels are dropped.
            if (juce::isPositiveAndBelow (to, block.buffer->getNumChannels()))
                block.buffer->addFrom (to, 0, branch, i, branchBlock.startSample, branchBlock.numSamples);
        }
    }

    block.startSample = 0; // the mix was added from sample 0, as every producer answers
    block.numSamples = delivered;
}

bool MixerChannelSource::hasMoreData() const
{
    for (auto* in : inputs)
        if (in->introducer.hasMoreData())
            return true;

    return false;
}

int MixerChannelSource::getLatency() const
{
    return inputs.isEmpty() ? 0 : inputs.getFirst()->introducer.getTotalLatency();
}

juce::Array<AbstractProducerChainDevice*> MixerChannelSource::findDevices (DevicePropertyCompare& accepts)
{
    auto result = AbstractProducerChainDevice::findDevices (accepts);

    for (auto* in : inputs)
        if (in->device != nullptr)
            for (auto* d : in->device->findDevices (accepts))
                result.addIfNotAlreadyThere (d);

    return result;
}
