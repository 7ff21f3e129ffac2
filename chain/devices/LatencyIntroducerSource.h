#pragma once
// A delay line: its stream is the source's stream led by `latency` samples of silence; once
// the source is exhausted it still delivers the last `latency` samples it holds.
#include "chain/ChainDevice.h"

class LatencyIntroducerSource : public AbstractProducerChainDevice
{
public:
    LatencyIntroducerSource() = default;

    void process (juce::AudioSourceChannelInfo& block) override;
    /** True while samples are held, else the source's answer. */
    bool hasMoreData() const override;
    int getLatency() const override { return latency; }

    /** Takes effect at the next prepare. */
    void setLatency (int newLatency) noexcept { latency = juce::jmax (0, newLatency); }
    int getPending() const noexcept { return pending; }

    /** Sizes the delay buffer and holds `latency` samples of silence. */
    void prepareHook() override;

private:
    int pending = 0; // samples held and not yet delivered
    int latency = 0;
    juce::AudioBuffer<float> delayBuffer;
};
