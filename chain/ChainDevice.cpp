/*
 * Implements the upstream link of a pull chain. Prepare and release reach the source before this
 * device. hasMoreData, latency and device searches recurse towards the head through each source
 * pointer.
 */
#include "chain/ChainDevice.h"

void AbstractProducerChainDevice::prepare (const StreamInfo& info)
{
    if (source != nullptr)
        source->prepare (info);

    AbstractBlockProducer::prepare (info);
}

void AbstractProducerChainDevice::release()
{
    if (source != nullptr)
        source->release();

    AbstractBlockProducer::release();
}

bool AbstractProducerChainDevice::hasMoreData() const
{
    return source != nullptr && source->hasMoreData();
}

void AbstractProducerChainDevice::setSource (AbstractProducerChainDevice* newSource)
{
    source = newSource;
}

int AbstractProducerChainDevice::getTotalLatency() const
{
    // The recursion adds each device's own latency from the head down; e.g. a source total of 64
    // plus an own latency of 32 gives 96.
    return (source != nullptr ? source->getTotalLatency() : 0) + getLatency();
}

juce::Array<AbstractProducerChainDevice*> AbstractProducerChainDevice::findDevices (DevicePropertyCompare& accepts)
{
    juce::Array<AbstractProducerChainDevice*> result;

    if (accepts (this))
        result.add (this);

    if (source != nullptr)
        for (auto* d : source->findDevices (accepts))
            result.addIfNotAlreadyThere (d);

    return result;
}

void AbstractProducerChainDevice::pullSource (juce::AudioSourceChannelInfo& block)
{
    jassert (source != nullptr); // a chain device without a source cannot be processed

    // In a build without assertions, a missing source yields an empty block (numSamples 0) rather
    // than a null dereference.
    if (source != nullptr)
        source->process (block);
    else
        block.numSamples = 0;
}
