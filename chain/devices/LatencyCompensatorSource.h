#pragma once
// Drops the chain's accumulated latency from the front of the stream, so that the stream it
// delivers starts with the first sample of the chain's input. It reports no latency, which
// hides everything upstream of it.
#include "chain/ChainDevice.h"

class LatencyCompensatorSource : public AbstractProducerChainDevice
{
public:
    LatencyCompensatorSource() = default;

    void process (juce::AudioSourceChannelInfo& block) override;
    int getLatency() const override { return 0; }
    int getTotalLatency() const override { return 0; }

    /** Starts a new skip of the source's total latency. */
    void prepareHook() override;

    int getSkipRemaining() const noexcept { return skipRemaining; }

private:
    int skipRemaining = 0;
};
