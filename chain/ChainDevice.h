#pragma once
// The pull-driven block chain: producer and consumer interfaces, their prepare/process/
// release protocol, the upstream link of chain devices and the latency bookkeeping.
//
// A block is a juce::AudioSourceChannelInfo. The puller hands over a buffer with at least
// the stream's channel count and maxBlockSize samples; a producer answers with its samples
// at start sample 0 and sets numSamples to what it delivered (0: nothing). Devices work in
// place, report no errors, and size their buffers in prepareHook so that processing a
// block allocates nothing. A chain is used by one thread at a time.
#include <juce_audio_basics/juce_audio_basics.h>

#include "chain/StreamInfo.h"

/** Pull side. */
class BlockProducer
{
public:
    virtual ~BlockProducer() = default;

    virtual void prepare (const StreamInfo& info) = 0;
    virtual void process (juce::AudioSourceChannelInfo& block) = 0;
    virtual void release() = 0;
    virtual bool hasMoreData() const = 0;
};

/** Push side. */
class BlockConsumer
{
public:
    virtual ~BlockConsumer() = default;

    virtual void prepare (const StreamInfo& info) = 0;
    virtual void consume (juce::AudioSourceChannelInfo& block) = 0;
    virtual void release() = 0;
};

/** Device life-cycle states (the `state` field). */
namespace DeviceState
{
constexpr juce::uint8 created = 0;
constexpr juce::uint8 prepared = 1;
constexpr juce::uint8 released = 2;
} // namespace DeviceState

/** What a producer and a consumer share: the stream of the last prepare, the life-cycle
    state and the hooks a device sizes and flushes itself in. */
template <typename Side>
class AbstractBlockDevice : public Side
{
public:
    AbstractBlockDevice() = default;
    ~AbstractBlockDevice() override = default;

    /** Copies `info`, calls prepareHook() and enters the prepared state. */
    void prepare (const StreamInfo& info) override
    {
        streamInfo = info;
        prepareHook();
        state = DeviceState::prepared;
    }

    /** Calls releaseHook() and enters the released state. */
    void release() override
    {
        releaseHook();
        state = DeviceState::released;
    }

    const StreamInfo& getStreamInfo() const noexcept { return streamInfo; }
    juce::uint8 getState() const noexcept { return state; }
    /** Channel count of the stream received by the last prepare. */
    int getNumChannels() const noexcept { return streamInfo.getNumChannels(); }

    // Public so that a wrapper can forward to the device it wraps.
    /** Re-initialises buffers and processing state from `streamInfo`. */
    virtual void prepareHook() {}
    /** Flushes whatever the device still holds. */
    virtual void releaseHook() {}

protected:
    StreamInfo streamInfo;
    juce::uint8 state = DeviceState::created;

private:
    JUCE_DECLARE_NON_COPYABLE (AbstractBlockDevice)
};

class AbstractBlockProducer : public AbstractBlockDevice<BlockProducer>
{
public:
    void process (juce::AudioSourceChannelInfo&) override {}
    bool hasMoreData() const override { return false; }
};

class AbstractBlockConsumer : public AbstractBlockDevice<BlockConsumer>
{
public:
    void consume (juce::AudioSourceChannelInfo&) override {}
};

/** A producer with an upstream source (not owned). prepare and release run on the source
    first, so preparing the end of a chain prepares it from the head downwards. */
class AbstractProducerChainDevice : public AbstractBlockProducer
{
public:
    /** Predicate for findDevices; used as a stack object. */
    class DevicePropertyCompare
    {
    public:
        virtual bool operator() (AbstractProducerChainDevice* device) = 0;

    protected:
        ~DevicePropertyCompare() = default;
    };

    AbstractProducerChainDevice() = default;
    ~AbstractProducerChainDevice() override = default;

    void prepare (const StreamInfo& info) override;
    void release() override;
    /** The source's answer; false without a source. */
    bool hasMoreData() const override;

    /** Only stores the pointer. */
    virtual void setSource (AbstractProducerChainDevice* newSource);
    /** Own latency in samples. */
    virtual int getLatency() const { return 0; }
    /** The source's total latency (0 without one) plus getLatency(). */
    virtual int getTotalLatency() const;
    /** This device when `accepts` says so, then the source's matches not yet listed. */
    virtual juce::Array<AbstractProducerChainDevice*> findDevices (DevicePropertyCompare& accepts);

    AbstractProducerChainDevice* getSource() const noexcept { return source; }

protected:
    /** Pulls one block from the source into `block` (a source must be set). */
    void pullSource (juce::AudioSourceChannelInfo& block);

    AbstractProducerChainDevice* source = nullptr;
};
