/*
 * Forwards the chain device calls to a wrapped block producer, after any upstream source for
 * prepare and release, and reports itself as prepared or released.
 */
#include "chain/devices/ProducerChainDeviceWrapper.h"

ProducerChainDeviceWrapper::ProducerChainDeviceWrapper (AbstractBlockProducer* producerToWrap, bool owns)
    : wrapped (producerToWrap)
    , ownsWrapped (owns)
{
}

ProducerChainDeviceWrapper::~ProducerChainDeviceWrapper()
{
    // The producer is deleted only when the wrapper was made as its owner.
    if (ownsWrapped)
        delete wrapped;
}

void ProducerChainDeviceWrapper::prepare (const StreamInfo& info)
{
    if (source != nullptr)
        source->prepare (info);

    // The stream information is stored before the producer is prepared.
    streamInfo = info;
    if (wrapped != nullptr)
        wrapped->prepare (info);
    state = DeviceState::prepared;
}

void ProducerChainDeviceWrapper::process (juce::AudioSourceChannelInfo& block)
{
    if (wrapped != nullptr)
        wrapped->process (block);
    else
        block.numSamples = 0;
}

void ProducerChainDeviceWrapper::release()
{
    if (source != nullptr)
        source->release();

    if (wrapped != nullptr)
        wrapped->release();
    state = DeviceState::released;
}

bool ProducerChainDeviceWrapper::hasMoreData() const
{
    return wrapped != nullptr && wrapped->hasMoreData();
}

void ProducerChainDeviceWrapper::prepareHook()
{
    if (wrapped != nullptr)
        wrapped->prepareHook();
}
