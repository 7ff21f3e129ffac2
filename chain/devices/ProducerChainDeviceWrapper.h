#pragma once
// Puts a plain block producer (a job's file source) at the head of a chain, so that chain
// devices can pull it and findDevices can see it.
#include "chain/ChainDevice.h"

class ProducerChainDeviceWrapper : public AbstractProducerChainDevice
{
public:
    /** `ownsWrapped`: whether the wrapper deletes the producer (the worker never lets it:
        the source belongs to the job). */
    explicit ProducerChainDeviceWrapper (AbstractBlockProducer* producerToWrap, bool ownsWrapped = false);
    ~ProducerChainDeviceWrapper() override;

    /** Prepares the upstream source when one is set, then the wrapped producer. */
    void prepare (const StreamInfo& info) override;
    void process (juce::AudioSourceChannelInfo& block) override;
    /** Releases the upstream source when one is set, then the wrapped producer. */
    void release() override;
    bool hasMoreData() const override;
    void prepareHook() override;
    int getLatency() const override { return latency; }
    // findDevices: the base behaviour. The wrapped producer is no chain device, so a
    // comparator that looks for a file source accepts the wrapper around it (see preroll).

    AbstractBlockProducer* getWrapped() const noexcept { return wrapped; }

private:
    AbstractBlockProducer* wrapped = nullptr;
    int latency = 0;
    bool ownsWrapped = false;

    JUCE_DECLARE_NON_COPYABLE (ProducerChainDeviceWrapper)
};
