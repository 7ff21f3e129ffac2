#pragma once
// The chain device that keeps its output below a true-peak threshold: a look-ahead limiter
// driven by the true peak of every input sample. It delays the stream by its latency
// (look-ahead plus detector latency) and delivers the held samples after its source ends.
#include <vector>

#include "chain/ChainDevice.h"
#include "chain/devices/Limiter.h"

class TruePeakLimiterSource : public AbstractProducerChainDevice
{
public:
    using Limiter = ::Limiter;

    TruePeakLimiterSource();
    ~TruePeakLimiterSource() override;

    void process (juce::AudioSourceChannelInfo& block) override;
    /** Not bypassed: true while samples are held; otherwise the source's answer. */
    bool hasMoreData() const override;
    /** 0 when bypassed, else look-ahead plus detector latency. */
    int getLatency() const override;

    /** Samples held and not yet delivered. */
    int getPending() const noexcept { return pending; }
    const Limiter& getLimiter() const noexcept { return core; }

    // Set before prepare (the worker sets them per pass).
    bool bypass = false;      // pass blocks through unchanged, report no latency
    float thresholdDb = 0.0f; // dBTP
    float attackMs = 1.0f;    // also the look-ahead; above 1000 ms the 10 ms default is used
    float releaseMs = 150.0f;

protected:
    void prepareHook() override;

private:
    Limiter core;
    int pending = 0;
    std::vector<float*> channelPointers; // sized at prepare
    std::vector<float> scratch;          // stands in for channels a block lacks

    JUCE_DECLARE_NON_COPYABLE (TruePeakLimiterSource)
};
