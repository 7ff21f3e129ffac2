// Gain, splitter, mixer, latency introducer, compensator and push devices on known ramps.
#include <gtest/gtest.h>

#include <vector>

#include "chain/devices/AmplifierSource.h"
#include "chain/devices/LatencyCompensatorSource.h"
#include "chain/devices/LatencyIntroducerSource.h"
#include "chain/devices/MixerChannelSource.h"
#include "chain/devices/PushToConsumerSource.h"
#include "chain/devices/SplitChannelSource.h"

namespace
{
// Head of a test chain: channel c, sample n (from the stream start) = (c + 1) * 100000 + n + 1.
struct RampSource : AbstractProducerChainDevice
{
    // maxPerBlock caps how many samples one process call delivers, so tests can force short
    // deliveries; the default of 2^30 never limits a test block.
    explicit RampSource (juce::int64 totalLength, int ownLatency = 0, int maxPerBlock = 1 << 30)
        : length (totalLength)
        , latency (ownLatency)
        , maxDeliver (maxPerBlock)
    {}

    // Every channel and sample gets a distinct value, and all stay below 2^24 (channel 5, sample
    // 4999 gives 605000), so each is exact as a float.
    static float valueAt (int ch, juce::int64 n) { return (float) ((ch + 1) * 100000 + n + 1); }

    // Each prepare rewinds to sample 0, which lets one source be drained again after re-preparing
    // the device above it.
    void prepareHook() override { pos = 0; }
    bool hasMoreData() const override { return pos < length; }
    int getLatency() const override { return latency; }

    // Answers at sample 0 whatever startSample was asked for, delivering the least of the request,
    // the samples left and the cap; it writes only channels present both in the device and in the
    // buffer.
    void process (juce::AudioSourceChannelInfo& block) override
    {
        // The splitter test reads this count to prove one pull per cycle.
        ++pulls;
        const auto n = (int) std::min<juce::int64> ({ (juce::int64) block.numSamples, length - pos, (juce::int64) maxDeliver });
        block.startSample = 0;
        block.numSamples = n;
        for (int ch = 0; ch < juce::jmin (getNumChannels(), block.buffer->getNumChannels()); ++ch)
            for (int i = 0; i < n; ++i)
                block.buffer->setSample (ch, i, valueAt (ch, pos + i));
        pos += n;
    }

    juce::int64 length, pos = 0;
    int latency, maxDeliver, pulls = 0;
};

// 48 kHz, 24-bit stream information; only the channel mask and the block size vary between tests.
StreamInfo streamOf (int mask, int blockSize = 64)
{
    StreamInfo info;
    info.sampleRate = 48000.0;
    info.maxBlockSize = blockSize;
    info.wavMultiChannelMask = mask;
    info.bitsPerSample = 24;
    return info;
}

// Pulls `end` until it has no more data; returns every delivered sample per channel.
std::vector<std::vector<float>> drain (AbstractProducerChainDevice& end, int numChannels, int blockSize, int request = -1)
{
    // `request` lets a caller ask for fewer samples than the buffer holds; the guard stops a
    // device that never reports the end after 100000 pulls.
    std::vector<std::vector<float>> out ((size_t) numChannels);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    for (int guard = 0; end.hasMoreData() && guard < 100000; ++guard)
    {
        // Clearing before each call matters because the mixer adds into a buffer that is not
        // flagged cleared; samples are read from the block's startSample, which the device may
        // move.
        buffer.clear();
        juce::AudioSourceChannelInfo block (&buffer, 0, request < 0 ? blockSize : request);
        end.process (block);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < block.numSamples; ++i)
                out[(size_t) ch].push_back (buffer.getSample (ch, block.startSample + i));
    }
    return out;
}

struct CountingConsumer : AbstractBlockConsumer
{
    void consume (juce::AudioSourceChannelInfo& block) override
    {
        samples += block.numSamples;
        ++calls;
    }
    void prepareHook() override { ++prepares; }
    void releaseHook() override { ++releases; }
    int samples = 0, calls = 0, prepares = 0, releases = 0;
};
} // namespace

TEST (AmplifierSource, UnityIsBitIdenticalZeroIsSilenceClearedStaysUntouched)
{
    RampSource ramp (1000);
    AmplifierSource amp;
    amp.setSource (&ramp);
    amp.prepare (streamOf (0x3, 256));

    const auto unity = drain (amp, 2, 256);
    ASSERT_EQ (unity[1].size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (unity[1][(size_t) i], RampSource::valueAt (1, i));

    // Gain 0 must give exact zeros, and gain 0.5 an exact halving, because the ramp values are
    // exact floats.
    amp.gain = 0.0f;
    amp.prepare (streamOf (0x3, 256));
    for (const auto& ch : drain (amp, 2, 256))
        for (auto v : ch)
            ASSERT_EQ (v, 0.0f);

    amp.gain = 0.5f;
    amp.prepare (streamOf (0x3, 256));
    const auto half = drain (amp, 2, 256);
    EXPECT_EQ (half[0][10], RampSource::valueAt (0, 10) * 0.5f);

    // a source that delivers nothing leaves a buffer flagged cleared; scaling must not touch it
    RampSource empty (0);
    // A source of length 0 writes nothing, so the cleared flag of the caller's buffer must survive
    // the amplifier.
    amp.setSource (&empty);
    amp.prepare (streamOf (0x3, 256));
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    juce::AudioSourceChannelInfo block (&b, 0, 256);
    amp.process (block);
    EXPECT_TRUE (b.hasBeenCleared());
}

TEST (SplitChannelSource, PullsOncePerCycleAndServesChannelSubsets)
{
    RampSource ramp (1000);
    SplitChannelSource split;
    split.setSource (&ramp);

    AmplifierSource loudnessBranch, peakBranch; // stand-ins for the branch devices
    split.createClient (&loudnessBranch, { 0, 1, 2, 4, 5 });
    split.createClient (&peakBranch, { 0, 1, 2, 3, 4, 5 });
    // A second client for the same device replaces the first, so the count stays at 2 and the
    // branch's source is the new client.
    split.createClient (&peakBranch, { 0, 1, 2, 3, 4, 5 }); // replaces, does not add
    ASSERT_EQ (split.getClients().size(), 2);
    EXPECT_EQ (peakBranch.getSource(), split.getClients()[1]);

    // clients learn their masks when prepared; the splitter takes the union at its last prepare
    loudnessBranch.prepare (streamOf (0x37, 100));
    peakBranch.prepare (streamOf (0x3F, 100));
    loudnessBranch.prepare (streamOf (0x37, 100));
    EXPECT_EQ (split.getStreamInfo().wavMultiChannelMask, 0x3F);
    EXPECT_EQ (ramp.getNumChannels(), 6);
    EXPECT_EQ (split.getClients()[0]->getNumChannels(), 5);

    juce::AudioBuffer<float> a (6, 100), b (6, 100);
    int cycles = 0;
    while (peakBranch.hasMoreData())
    {
        a.clear();
        b.clear();
        juce::AudioSourceChannelInfo ba (&a, 0, 100), bb (&b, 0, 100);
        // Whichever branch is processed first, the ramp is pulled exactly once per cycle and both
        // branches get the same samples.
        const auto pullsBefore = ramp.pulls;
        (cycles % 2 == 0 ? peakBranch : loudnessBranch).process (cycles % 2 == 0 ? bb : ba); // any order
        (cycles % 2 == 0 ? loudnessBranch : peakBranch).process (cycles % 2 == 0 ? ba : bb);
        EXPECT_EQ (ramp.pulls, pullsBefore + 1);
        ASSERT_EQ (ba.numSamples, bb.numSamples);
        const auto base = (juce::int64) cycles * 100;
        for (int i = 0; i < ba.numSamples; ++i)
        {
            const juce::Array<int> loud { 0, 1, 2, 4, 5 };
            for (int k = 0; k < 5; ++k)
                ASSERT_EQ (a.getSample (k, i), RampSource::valueAt (loud[k], base + i));
            // The loudness branch has five channels, so its sixth buffer channel stays silent.
            EXPECT_EQ (a.getSample (5, i), 0.0f);
            for (int k = 0; k < 6; ++k)
                ASSERT_EQ (b.getSample (k, i), RampSource::valueAt (k, base + i));
        }
        ++cycles;
    }
    // 1000 samples in blocks of 100 give 10 cycles.
    EXPECT_EQ (cycles, 10);
}

TEST (MixerChannelSource, AlignsBranchesAndMapsChannels)
{
    // Two branches over one stereo stream: left alone without latency, right through a
    // device of latency 492. The left branch must be delayed by 492 to stay aligned.
    RampSource ramp (5000);
    SplitChannelSource split;
    split.setSource (&ramp);
    AmplifierSource fast;
    LatencyIntroducerSource slow; // a branch device with a real 492-sample delay
    slow.setLatency (492);

    split.createClient (&fast, { 0 });
    split.createClient (&slow, { 1 });

    MixerChannelSource mixer;
    mixer.addInput (&fast, { 0 }, 0x1);
    mixer.addInput (&slow, { 1 }, 0x2);
    mixer.prepare (streamOf (0x3, 256));

    // The mixer pads the branch without latency: the fast input's introducer gets 492 and the slow
    // input's gets 0, so both reach the mix aligned.
    EXPECT_EQ (mixer.getInputs()[0]->introducer.getLatency(), 492);
    EXPECT_EQ (mixer.getInputs()[1]->introducer.getLatency(), 0);
    EXPECT_EQ (mixer.getLatency(), 492);
    EXPECT_EQ (mixer.getTotalLatency(), 492);
    EXPECT_EQ (split.getStreamInfo().wavMultiChannelMask, 0x3);

    const auto out = drain (mixer, 2, 256);
    // Both channels start with 492 zeros and the delayed tail is flushed, so 5000 + 492 samples
    // come out.
    ASSERT_EQ (out[0].size(), 5000u + 492u);
    for (size_t i = 0; i < out[0].size(); ++i)
    {
        const auto expected0 = i < 492 ? 0.0f : RampSource::valueAt (0, (juce::int64) i - 492);
        const auto expected1 = i < 492 ? 0.0f : RampSource::valueAt (1, (juce::int64) i - 492);
        ASSERT_EQ (out[0][i], expected0) << i;
        ASSERT_EQ (out[1][i], expected1) << i;
    }

    struct All final : AbstractProducerChainDevice::DevicePropertyCompare
    {
        bool operator() (AbstractProducerChainDevice* d) override { return d != nullptr; }
    } all;
    const auto found = mixer.findDevices (all);
    EXPECT_EQ (found.getFirst(), &mixer);
    EXPECT_TRUE (found.contains (&fast) && found.contains (&slow) && found.contains (&split) && found.contains (&ramp));
    // Seven devices: the mixer, the two splitter clients, the splitter, the ramp and the two
    // branch devices.
    EXPECT_EQ (found.size(), 1 + 2 /*clients*/ + 1 /*split*/ + 1 /*ramp*/ + 2 /*fast, slow*/);
}

TEST (MixerChannelSource, SumsBranchesSharingAChannelIntoTheCallersBlock)
{
    RampSource ramp (300);
    SplitChannelSource split;
    split.setSource (&ramp);
    AmplifierSource a, b;
    b.gain = 2.0f;
    split.createClient (&a, { 0 });
    split.createClient (&b, { 0 });
    MixerChannelSource mixer;
    mixer.addInput (&a, { 0 }, 0x1);
    mixer.addInput (&b, { 0 }, 0x1);
    mixer.prepare (streamOf (0x1, 128));

    juce::AudioBuffer<float> buffer (1, 128);
    buffer.clear();
    juce::AudioSourceChannelInfo block (&buffer, 0, 128);
    mixer.process (block);
    ASSERT_EQ (block.numSamples, 128);
    // Both inputs feed channel 0 and are summed: gain 1 plus gain 2 gives three times the ramp.
    EXPECT_EQ (buffer.getSample (0, 5), 3.0f * RampSource::valueAt (0, 5));

    buffer.clear();
    // A buffer that is not flagged cleared is added to, so the 1.0 already there stays in the sum
    // at sample 0 of the second block, which holds ramp sample 128.
    buffer.setSample (0, 0, 1.0f); // not cleared: the mix is added
    juce::AudioSourceChannelInfo next (&buffer, 0, 128);
    mixer.process (next);
    EXPECT_EQ (buffer.getSample (0, 0), 1.0f + 3.0f * RampSource::valueAt (0, 128));

    // A request that does not start at sample 0 is answered, like every producer answers, at 0.
    buffer.clear();
    // Asked from sample 10, the mixer answers from sample 0 like every producer, and the third
    // block starts at ramp sample 256.
    juce::AudioSourceChannelInfo offset (&buffer, 10, 118);
    mixer.process (offset);
    EXPECT_EQ (offset.startSample, 0);
    ASSERT_GT (offset.numSamples, 0);
    EXPECT_EQ (buffer.getSample (0, 0), 3.0f * RampSource::valueAt (0, 256));
}

TEST (LatencyIntroducerSource, DelaysAndFlushesTheTail)
{
    // Requests of 64, 37 and 1 make the 100-sample delay span calls and end part-way through a
    // block.
    for (int request : { 64, 37, 1 })
    {
        RampSource ramp (1000);
        LatencyIntroducerSource delay;
        delay.setSource (&ramp);
        delay.setLatency (100);
        delay.prepare (streamOf (0x1, 64));
        EXPECT_TRUE (delay.hasMoreData());

        const auto out = drain (delay, 1, 64, request)[0];
        // 100 zeros, then all 1000 ramp samples; afterwards nothing is pending and no data is
        // reported.
        ASSERT_EQ (out.size(), 1100u) << request;
        for (size_t i = 0; i < 100; ++i)
            ASSERT_EQ (out[i], 0.0f);
        for (size_t i = 100; i < 1100; ++i)
            ASSERT_EQ (out[i], RampSource::valueAt (0, (juce::int64) i - 100)) << i;
        EXPECT_FALSE (delay.hasMoreData());
        EXPECT_EQ (delay.getPending(), 0);
    }
}

TEST (LatencyCompensatorSource, DropsExactlyTheUpstreamLatency)
{
    // Deliveries of 491, 492 and 493 leave the 492 samples to skip ending one short of, exactly
    // at, or one inside a pull's end; 100 and 1 spread the skip over many pulls.
    for (int maxDeliver : { 4096, 100, 491, 492, 493, 1 })
    {
        RampSource ramp (3000, 492, maxDeliver);
        LatencyCompensatorSource compensator;
        compensator.setSource (&ramp);
        compensator.prepare (streamOf (0x1, 512));
        EXPECT_EQ (compensator.getSkipRemaining(), 492);

        const auto out = drain (compensator, 1, 512)[0];
        // Exactly the upstream latency is dropped: 3000 - 492 = 2508 samples, starting at ramp
        // sample 492.
        ASSERT_EQ (out.size(), 3000u - 492u) << maxDeliver;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], RampSource::valueAt (0, (juce::int64) i + 492)) << maxDeliver << " " << i;
    }
}

TEST (PushToConsumerSource, PushesEveryBlockOnceToEachConsumer)
{
    RampSource ramp (1000);
    PushToConsumerSource push;
    push.setSource (&ramp);
    CountingConsumer a, b;
    push.addConsumer (&a);
    push.addConsumer (&b);
    // Adding a consumer already present does nothing, so two consumers remain.
    push.addConsumer (&a);
    EXPECT_EQ (push.getConsumers().size(), 2);

    // Preparing the pusher prepares each consumer once and passes on the stream's channel mask.
    push.prepare (streamOf (0x3, 300));
    EXPECT_EQ (a.prepares, 1);
    EXPECT_EQ (a.getStreamInfo().wavMultiChannelMask, 0x3);

    const auto out = drain (push, 2, 300);
    EXPECT_EQ (out[1][999], RampSource::valueAt (1, 999));
    EXPECT_EQ (a.samples, 1000);
    EXPECT_EQ (b.samples, 1000);
    // 1000 samples in blocks of 300 reach each consumer in four calls, the last of 100.
    EXPECT_EQ (a.calls, 4);

    // Releasing the pusher releases each consumer once and leaves it in the released state.
    push.release();
    EXPECT_EQ (a.releases, 1);
    EXPECT_EQ (b.getState(), DeviceState::released);
}
