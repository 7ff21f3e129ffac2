#pragma once
// Passes blocks on unchanged while pushing each one into its consumers (not owned).
#include "chain/ChainDevice.h"

class PushToConsumerSource : public AbstractProducerChainDevice
{
public:
    PushToConsumerSource() = default;

    /** Appends the consumer unless it is already listed. */
    void addConsumer (AbstractBlockConsumer* consumer);
    const juce::Array<AbstractBlockConsumer*>& getConsumers() const noexcept { return consumers; }

    /** Pulls the source, then hands the block to every consumer in order. */
    void process (juce::AudioSourceChannelInfo& block) override;
    /** Prepares every consumer with this device's stream information. */
    void prepareHook() override;
    /** Releases every consumer. */
    void releaseHook() override;

private:
    juce::Array<AbstractBlockConsumer*> consumers;
};
