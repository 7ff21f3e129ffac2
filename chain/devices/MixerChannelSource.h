#pragma once
// Pulls several branches and writes their channels into one block, delaying the branches
// with less latency so that all arrive aligned. Branches that share an output channel are
// summed, and the mix is added to what the caller's block holds.
#include "chain/devices/LatencyIntroducerSource.h"

class MixerChannelSource : public AbstractProducerChainDevice
{
public:
    struct Input
    {
        AbstractProducerChainDevice* device = nullptr; // the branch end; not owned
        StreamInfo streamInfo;                         // the branch's stream description
        LatencyIntroducerSource introducer;            // delays the branch; its source is `device`
        int channelMask = 0;                           // the branch's speaker mask
        juce::Array<int> channelMap;                   // branch channel i goes to output channel channelMap[i]
    };

    MixerChannelSource() = default;

    /** Appends a branch; the mixer owns the input, not the device. */
    void addInput (AbstractProducerChainDevice* device, const juce::Array<int>& channelMap, int channelMask);
    const juce::OwnedArray<Input>& getInputs() const noexcept { return inputs; }

    void process (juce::AudioSourceChannelInfo& block) override;
    /** True while any branch holds or has samples. */
    bool hasMoreData() const override;
    /** The total latency of the first branch with its alignment delay (0 without inputs). */
    int getLatency() const override;
    /** This device, then every branch's devices not yet listed. */
    juce::Array<AbstractProducerChainDevice*> findDevices (DevicePropertyCompare& accepts) override;
    /** The mixer has no single source. */
    void setSource (AbstractProducerChainDevice*) override {}

    /** Prepares every branch twice: once to learn the latencies, once with the delays. */
    void prepareHook() override;
    /** Releases every branch. */
    void releaseHook() override;

private:
    juce::AudioBuffer<float> mixBuffer;
    juce::AudioSourceChannelInfo mixBlock;
    juce::OwnedArray<Input> inputs;
};
