// Stream description, prepare/release protocol, latency bookkeeping and device search.
#include <gtest/gtest.h>

#include "chain/ChainDevice.h"
#include "chain/devices/LatencyCompensatorSource.h"
#include "chain/devices/LatencyIntroducerSource.h"

namespace
{
// Records the order of prepare and release calls across a chain.
struct Recorder : AbstractProducerChainDevice
{
    // Keeps a reference to the caller's log, so every Recorder in one chain appends to the same
    // array in call order; the log must outlive the recorder.
    Recorder (juce::StringArray& logTo, juce::String deviceName, int ownLatency = 0)
        : log (logTo)
        , name (std::move (deviceName))
        , latency (ownLatency)
    {}

    // Each hook appends "prepare <name>" or "release <name>", so the log shows the order in which
    // the chain runs the hooks across its devices.
    void prepareHook() override { log.add ("prepare " + name); }
    void releaseHook() override { log.add ("release " + name); }
    // Reports the latency given at construction, so the total-latency tests can place a known
    // delay anywhere in a chain.
    int getLatency() const override { return latency; }

    juce::StringArray& log;
    juce::String name;
    int latency;
};

// Accepts every non-null device, so findDevices returns each device it reaches.
struct AcceptAll final : AbstractProducerChainDevice::DevicePropertyCompare
{
    bool operator() (AbstractProducerChainDevice* d) override { return d != nullptr; }
};

// Matches by pointer identity, so at most the one wanted device passes the filter.
struct AcceptOnly final : AbstractProducerChainDevice::DevicePropertyCompare
{
    explicit AcceptOnly (AbstractProducerChainDevice* d)
        : wanted (d)
    {}
    bool operator() (AbstractProducerChainDevice* d) override { return d == wanted; }
    AbstractProducerChainDevice* wanted;
};
} // namespace

// Only the low 16 bits of the mask are counted, and an empty count gives 1: 0x60F has bits 0–3, 9
// and 10 set, giving 6; 0x30003 keeps 0x3, giving 2; 0x10000 keeps nothing, giving 1; -1 keeps
// 0xFFFF, giving 16.
TEST (StreamInfo, ChannelCountFromLow16BitsOfMask)
{
    struct Case
    {
        int mask;
        int channels;
    };
    for (auto c : { Case { 0, 1 }, Case { 0x1, 1 }, Case { 0x3, 2 }, Case { 0x3F, 6 }, Case { 0x60F, 6 },
                    Case { 0x63F, 8 }, Case { 0xFFFF, 16 }, Case { 0x10000, 1 }, Case { 0x30003, 2 }, Case { -1, 16 } })
    {
        StreamInfo info;
        info.wavMultiChannelMask = c.mask;
        EXPECT_EQ (info.getNumChannels(), c.channels) << "mask " << c.mask;
    }
}

// The 64-bit length and position lie above 2^32, so a copy that narrowed them to 32 bits would
// fail these checks.
TEST (StreamInfo, CopyTakesEveryField)
{
    StreamInfo a;
    a.sampleRate = 96000.0;
    a.maxBlockSize = 1024;
    a.lengthInSamples = (juce::int64) 1 << 40;
    a.bitsPerSample = 24;
    a.position = ((juce::int64) 1 << 33) + 5;
    a.wavMultiChannelMask = 0x60F;
    a.multiMonoStream = true;
    a.formatName = "WAV file";
    a.metaData.set ("bwav description", "x");

    StreamInfo b = a;
    // Changing a's metadata after the copy must leave b's value at "x", which shows the copy does
    // not share metadata storage with a.
    a.metaData.set ("bwav description", "changed");

    EXPECT_EQ (b.sampleRate, 96000.0);
    EXPECT_EQ (b.maxBlockSize, 1024);
    EXPECT_EQ (b.lengthInSamples, (juce::int64) 1 << 40);
    EXPECT_EQ (b.bitsPerSample, 24);
    EXPECT_EQ (b.position, ((juce::int64) 1 << 33) + 5);
    EXPECT_EQ (b.wavMultiChannelMask, 0x60F);
    EXPECT_TRUE (b.multiMonoStream);
    EXPECT_EQ (b.formatName, "WAV file");
    EXPECT_EQ (b.metaData["bwav description"], "x");
}

// Only the tail device is prepared and released here. Each call is expected to reach every source
// and run the hooks from the head down.
TEST (ChainDevice, PrepareAndReleaseRunFromTheHeadDown)
{
    juce::StringArray log;
    Recorder head (log, "head"), middle (log, "middle"), end (log, "end");
    middle.setSource (&head);
    end.setSource (&middle);

    for (auto* d : { &head, &middle, &end })
        EXPECT_EQ (d->getState(), DeviceState::created);

    StreamInfo info;
    info.wavMultiChannelMask = 0x3;
    info.sampleRate = 48000.0;
    // The mask 0x3 means two channels. Every device must report 2 channels and 48 kHz afterwards,
    // so the stream description has to propagate up the chain.
    end.prepare (info);
    EXPECT_EQ (log, juce::StringArray ({ "prepare head", "prepare middle", "prepare end" }));

    for (auto* d : { &head, &middle, &end })
    {
        EXPECT_EQ (d->getState(), DeviceState::prepared);
        EXPECT_EQ (d->getNumChannels(), 2);
        EXPECT_EQ (d->getStreamInfo().sampleRate, 48000.0);
    }

    log.clear();
    // Release runs head-first too, the same order as prepare, not the reverse.
    end.release();
    EXPECT_EQ (log, juce::StringArray ({ "release head", "release middle", "release end" }));

    for (auto* d : { &head, &middle, &end })
        EXPECT_EQ (d->getState(), DeviceState::released);

    end.prepare (info); // a released chain may be prepared again
    EXPECT_EQ (head.getState(), DeviceState::prepared);
}

// A device with no source reports no more data, and its total latency is only its own 17 samples.
TEST (ChainDevice, WithoutSourceHasNoDataAndOnlyItsOwnLatency)
{
    juce::StringArray log;
    Recorder lonely (log, "x", 17);
    EXPECT_FALSE (lonely.hasMoreData());
    EXPECT_EQ (lonely.getTotalLatency(), 17);
    // A default StreamInfo is accepted, and prepare followed by release still ends in the released
    // state.
    lonely.prepare ({});
    lonely.release();
    EXPECT_EQ (lonely.getState(), DeviceState::released);
}

TEST (ChainDevice, TotalLatencyAddsUpAndTheCompensatorHidesIt)
{
    juce::StringArray log;
    Recorder head (log, "file");
    Recorder limiter (log, "limiter", 492); // lookahead plus detector latency
    LatencyIntroducerSource introducer;
    LatencyCompensatorSource compensator;

    limiter.setSource (&head);
    introducer.setSource (&limiter);
    introducer.setLatency (100);
    // The head adds nothing, so the limiter's total is its own 492 samples.
    EXPECT_EQ (limiter.getTotalLatency(), 492);
    // The totals add along the chain: 492 from the limiter plus the introducer's 100 gives 592.
    EXPECT_EQ (introducer.getTotalLatency(), 592);

    compensator.setSource (&introducer);
    // The compensator reports neither its own latency nor any of its sources', so the delay
    // upstream is hidden from devices further down.
    EXPECT_EQ (compensator.getLatency(), 0);
    EXPECT_EQ (compensator.getTotalLatency(), 0);
}

TEST (ChainDevice, FindDevicesListsEachDeviceOnceInChainOrder)
{
    juce::StringArray log;
    Recorder a (log, "a"), b (log, "b"), c (log, "c");
    b.setSource (&a);
    c.setSource (&b);

    AcceptAll all;
    // The results start at the device searched from and follow the source links toward the head:
    // c, then b, then a.
    EXPECT_EQ (c.findDevices (all), (juce::Array<AbstractProducerChainDevice*> { &c, &b, &a }));

    AcceptOnly onlyA (&a);
    EXPECT_EQ (c.findDevices (onlyA), (juce::Array<AbstractProducerChainDevice*> { &a }));

    // The same device reached twice (a device whose source is itself) is listed once.
    struct Diamond : AbstractProducerChainDevice
    {
        AbstractProducerChainDevice* second = nullptr;
        // Joins the base search, which follows setSource, with a search through the second link;
        // addIfNotAlreadyThere drops b and a when they are found again that way.
        juce::Array<AbstractProducerChainDevice*> findDevices (DevicePropertyCompare& p) override
        {
            auto r = AbstractProducerChainDevice::findDevices (p);
            for (auto* d : second->findDevices (p))
                r.addIfNotAlreadyThere (d);
            return r;
        }
    } join;
    join.setSource (&c);
    join.second = &b; // b and a are reachable through c and through b
    const auto found = join.findDevices (all);
    // join comes first, then c's branch in order. The duplicates found through second are not
    // appended.
    EXPECT_EQ (found, (juce::Array<AbstractProducerChainDevice*> { &join, &c, &b, &a }));
}
