/*
 * Passes each pulled block on unchanged while handing it to every registered consumer in order,
 * and prepares and releases those consumers with this device's stream.
 */
#include "chain/devices/PushToConsumerSource.h"

void PushToConsumerSource::addConsumer (AbstractBlockConsumer* consumer)
{
    if (consumer != nullptr)
        consumers.addIfNotAlreadyThere (consumer);
}

void PushToConsumerSource::process (juce::AudioSourceChannelInfo& block)
{
    pullSource (block);

    for (auto* c : consumers)
        c->consume (block);
}

void PushToConsumerSource::prepareHook()
{
    for (auto* c : consumers)
        c->prepare (streamInfo);
}

void PushToConsumerSource::releaseHook()
{
    for (auto* c : consumers)
        c->release();
}
