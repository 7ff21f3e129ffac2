#pragma once
// Fans one upstream stream out into branches, each taking a subset of the channels. The
// splitter pulls its source once per cycle; every client must be pulled exactly once per
// cycle (in any order), which the mixer does by pulling each input once per block.
#include "chain/ChainDevice.h"

class SplitChannelSource : public AbstractProducerChainDevice
{
public:
    class SplitChannelSourceClient : public AbstractProducerChainDevice
    {
    public:
        /** Copies its channels of the splitter's current block into the caller's block. */
        void process (juce::AudioSourceChannelInfo& block) override;

        AbstractProducerChainDevice* getDownstream() const noexcept { return downstream; }
        const juce::Array<int>& getChannels() const noexcept { return channels; }

    private:
        friend class SplitChannelSource;
        SplitChannelSourceClient (SplitChannelSource& owner, AbstractProducerChainDevice* downstream,
                                  const juce::Array<int>& channels);

        SplitChannelSource& splitter;
        AbstractProducerChainDevice* downstream; // the device this client feeds; not owned
        juce::Array<int> channels;               // output channel i carries splitter channel channels[i]
    };

    SplitChannelSource() = default;
    ~SplitChannelSource() override;

    /** Makes the client that feeds `downstream` (replacing an earlier one for that device),
        sets it as the downstream device's source and returns it; the splitter owns it. */
    SplitChannelSourceClient* createClient (AbstractProducerChainDevice* downstream, const juce::Array<int>& channels);
    const juce::OwnedArray<SplitChannelSourceClient>& getClients() const noexcept { return clients; }

    /** Prepares the source with the union of the clients' speaker masks. */
    void prepare (const StreamInfo& info) override;
    /** Does nothing: the clients pull. */
    void process (juce::AudioSourceChannelInfo&) override {}
    /** Sizes the split buffer and starts a new cycle. */
    void prepareHook() override;

private:
    void pullIfNewCycle();
    void clientServed (SplitChannelSourceClient* client);

    juce::OwnedArray<SplitChannelSourceClient> clients;
    juce::Array<SplitChannelSourceClient*> served; // clients that have taken the current block
    juce::AudioBuffer<float> splitBuffer;
    juce::AudioSourceChannelInfo splitBlock;
};
