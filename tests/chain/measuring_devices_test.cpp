// The measuring devices: loudness measuring device (speaker positions, channel classes,
// normaliser set-up, readings after every block and at release) and the true-peak meter
// sink (overshoots, the detector tail examined on release, 64-bit positions).
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "dsp/LoudnessNormalizeIf.h"
#include "dsp/TruePeakDetector.h"
#include "chain/devices/LoudnessMeterAndNormalizerSource.h"
#include "chain/devices/MixerChannelSource.h"
#include "chain/devices/PushToConsumerSource.h"
#include "chain/ResultHolder.h"
#include "chain/devices/SplitChannelSource.h"
#include "chain/devices/TruePeakMeterSink.h"
#include "tests/chain/MeasuringTestSources.h"

using kelvane::test::BufferSource;
using kelvane::test::makeNoise;
using kelvane::test::makeSine;
using kelvane::test::makeStream;

namespace
{
constexpr float noMeasurement = -379.98883f; // a meter that has measured nothing

// Applies the gate values before prepare, as every meter here is configured. The same three
// numbers go to the directly created normaliser instances below, so the device and the library
// gate identically and their readings can be compared with exact equality.
void setEbuGates (LoudnessMeterAndNormalizerSource& meter)
{
    meter.absoluteGate = -70.0f;
    meter.relativeGate = -10.0f;
    meter.lraRelativeGate = -20.0f;
}

// Owns a normaliser created straight from the library and destroys it on scope exit, so an ASSERT
// that returns early from a test still frees it.
struct NormalizerHolder
{
    ~NormalizerHolder() { CLoudnessNormalizeIf::DestroyInstance (&instance); }
    CLoudnessNormalizeIf* instance = nullptr;
};

/** Pushes a whole buffer into a sink in blocks; collects every overshoot (also the
    release tail's) as (channel, value, position). */
struct CollectedOvershoot
{
    int channel;
    float value;
    double position;
};

// Runs a sink through one whole stream the way a chain would. It prepares with the buffer's total
// length, consumes fixed blocks and reads overshoots after each block, then releases and reads
// once more so the detector tail is included. Overshoots keep their order of reporting, so
// different channels may interleave.
std::vector<CollectedOvershoot> runSink (TruePeakMeterSink& sink, const juce::AudioBuffer<float>& audio,
                                         double rate, int mask, int blockSize)
{
    std::vector<CollectedOvershoot> found;
    const auto collect = [&found] (int c, float v, double p) { found.push_back ({ c, v, p }); };

    sink.prepare (makeStream (rate, mask, blockSize, audio.getNumSamples()));
    // One reusable block of blockSize frames; for the last, shorter chunk only n frames are copied
    // and the info's numSamples limits the sink to them. Example: 20000 samples in 4096-frame
    // blocks give four full blocks and a last one of 3616.
    juce::AudioBuffer<float> block (audio.getNumChannels(), blockSize);
    for (int pos = 0; pos < audio.getNumSamples(); pos += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - pos);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            block.copyFrom (c, 0, audio, c, pos, n);
        juce::AudioSourceChannelInfo info (&block, 0, n);
        sink.consume (info);
        sink.forEachOvershoot (collect);
    }
    // Release flushes the samples still held in the detector's delay; without this second read the
    // overshoots near the stream end would be missed.
    sink.release();
    sink.forEachOvershoot (collect);
    return found;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Loudness measuring device

TEST (SpeakerIndexOfChannel, CountsSetBitsFromBitZero)
{
    struct Case
    {
        int mask;
        int channel;
        int speaker;
    };
    // Each case expects the bit position of the channel-th set bit of the mask, counting from bit
    // 0. Example: 0x60F has bits 0,1,2,3,9,10, so channel 4 is the fifth set bit, bit 9. When no
    // such bit exists (channel past the set bits, a negative channel, an empty mask, or only bits
    // above 15 left) the expected result is 18.
    const Case cases[] = {
        { 0x60F, 4, 9 },
        { 0x60F, 3, 3 },
        { 0x3, 2, 18 },
        { 0x3, 0, 0 },
        { 0x3F, 5, 5 },
        { 0x63F, 7, 10 },
        { 0x4, 0, 2 },
        { 0, 0, 18 },
        { 0x3, -1, 18 },
        { 0x10003, 2, 18 }, // bits above 15 are no speakers
        { 0x8000, 0, 15 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.speaker, speakerIndexOfChannel (c.mask, c.channel)) << std::hex << c.mask << " ch " << c.channel;
}

TEST (LoudnessChannelTypes, FollowSpeakerPositions)
{
    struct Case
    {
        int mask;
        std::vector<int> types;
    };
    // Types follow mask order: the bit-3 speaker gets 2, the surround pair and a channel without a
    // speaker position get 1, all others 0. With 0x63F the side pair at bits 9 and 10 is the
    // surround, so the back pair at bits 4 and 5 drops to 0; with 0x133 bit 8 stands alone and
    // stays 0.
    const Case cases[] = {
        { 0x3F, { 0, 0, 0, 2, 1, 1 } },        // 5.1 with back speakers
        { 0x60F, { 0, 0, 0, 2, 1, 1 } },       // 5.1 with side speakers
        { 0x63F, { 0, 0, 0, 2, 0, 0, 1, 1 } }, // 7.1: the side pair is the surround
        { 0x37, { 0, 0, 0, 1, 1 } },           // 5.1 without its LFE channel
        { 0x3, { 0, 0 } },
        { 0x4, { 0 } },
        { 0x8, { 2 } },
        { 0x133, { 0, 0, 1, 1, 0 } }, // back centre alone makes no side pair
        { 0x0, { 1 } },               // a channel without a speaker position
    };
    // Checks both the free function and the types the meter derives in prepare, so the two must
    // agree for every mask.
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.types, loudnessChannelTypesForMask (c.mask)) << std::hex << c.mask;

        LoudnessMeterAndNormalizerSource meter;
        setEbuGates (meter);
        meter.prepare (makeStream (48000.0, c.mask));
        EXPECT_EQ (c.types, meter.getChannelTypes()) << std::hex << c.mask;
    }
}

TEST (LoudnessMeterAndNormalizerSource, NormaliserHoldsTwentyFourHours)
{
    LoudnessMeterAndNormalizerSource meter;
    setEbuGates (meter);
    meter.prepare (makeStream (48000.0, 0x3));
    ASSERT_NE (nullptr, meter.getNormalizer());
    // The prepared limit is 24 hours of samples at the stream rate: 48000 × 86400 = 4147200000,
    // past the signed 32-bit range, hence the unsigned long long literals.
    EXPECT_EQ (4147200000ull, meter.getPreparedMaxNumSamples()); // beyond 32 bits
    EXPECT_TRUE (meter.getNormalizer()->isEnabled());

    // Same rule at other rates: 192000 × 86400 and 44100 × 86400; a negative or NaN rate yields 0.
    EXPECT_EQ (16588800000ull, LoudnessMeterAndNormalizerSource::maxNumSamplesFor (192000.0));
    EXPECT_EQ (3810240000ull, LoudnessMeterAndNormalizerSource::maxNumSamplesFor (44100.0));
    EXPECT_EQ (0ull, LoudnessMeterAndNormalizerSource::maxNumSamplesFor (-48000.0));
    EXPECT_EQ (0ull, LoudnessMeterAndNormalizerSource::maxNumSamplesFor (std::nan ("")));
}

TEST (LoudnessMeterAndNormalizerSource, ReadingsEqualTheLibraryAfterEveryBlockAndPassAudioUnchanged)
{
    const double rate = 48000.0;
    const int blockSize = 4096;
    // 5.1 without LFE, as the worker's loudness branch carries it; level changes so that
    // integrated loudness and range move during the pass.
    auto audio = makeNoise (5, 12 * 48000, 0.2f, 1);
    // 12 s of noise at 0.2 whose second half is scaled by 0.1 (−20 dB), so the gated integrated
    // value and the range keep moving after the level drop.
    for (int i = 6 * 48000; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 5; ++c)
            audio.setSample (c, i, audio.getSample (c, i) * 0.1f);

    BufferSource source (audio);
    LoudnessMeterAndNormalizerSource meter;
    meter.setSource (&source);
    setEbuGates (meter);
    // Mask 0x37 is 0x3F with bit 3 cleared, giving five channels of types {0,0,0,1,1}, the same
    // array the direct instance receives below.
    meter.prepare (makeStream (rate, 0x37, blockSize));
    // Before any audio the public reading is the device's own initial value.
    EXPECT_EQ (LoudnessMeterAndNormalizerSource::initialLoudness, meter.integratedLoudness);

    NormalizerHolder direct;
    // Direct library instance with the same rate, channel count, 24-hour limit, block size and
    // gates as the device; CreateInstance returns 0 on success.
    ASSERT_EQ (0, CLoudnessNormalizeIf::CreateInstance (&direct.instance, 48000, 5, 4147200000ull, blockSize, -70.0f, -10.0f, -20.0f));
    const int types[] = { 0, 0, 0, 1, 1 };
    direct.instance->setChannelTypes (types);

    juce::AudioBuffer<float> block (5, blockSize);
    int pos = 0;
    int blocksWithChangingLoudness = 0;
    float previousIntegrated = 0.0f;
    while (meter.hasMoreData())
    {
        // Each pull asks for a full block; only the info.numSamples frames actually delivered are
        // compared and fed to the direct instance, at the same block boundaries.
        juce::AudioSourceChannelInfo info (&block, 0, blockSize);
        meter.process (info);
        ASSERT_GT (info.numSamples, 0);
        // The device must pass audio through bit-exactly; measuring happens on the side.
        for (int c = 0; c < 5; ++c)
            for (int i = 0; i < info.numSamples; ++i)
                ASSERT_EQ (audio.getSample (c, pos + i), block.getSample (c, i));

        const float* ptrs[5];
        for (int c = 0; c < 5; ++c)
            ptrs[c] = audio.getReadPointer (c, pos);
        direct.instance->process (ptrs, info.numSamples);
        pos += info.numSamples;

        // Exact equality after every block shows the public fields are refreshed from the
        // normaliser on each process call, not only at release.
        ASSERT_EQ (direct.instance->getIntegratedLoudness(), meter.integratedLoudness) << pos;
        ASSERT_EQ (direct.instance->getLoudnessRange(), meter.loudnessRange) << pos;
        ASSERT_EQ (direct.instance->getMaxMomentaryLoudness(), meter.maxMomentaryLoudness) << pos;
        ASSERT_EQ (direct.instance->getMaxShortTermLoudness(), meter.maxShortTermLoudness) << pos;
        // 12 s in 4096-frame blocks is about 141 blocks, so more than 50 changes needs the value
        // to move through most of the stream.
        if (meter.integratedLoudness != previousIntegrated)
            ++blocksWithChangingLoudness;
        previousIntegrated = meter.integratedLoudness;
    }
    EXPECT_EQ (audio.getNumSamples(), pos);
    EXPECT_GT (blocksWithChangingLoudness, 50); // refreshed block by block (a gating block every 4800 samples)

    // Release disables the device's normaliser; the direct instance is disabled too so final
    // readings and the gain come from the same state. The gain for −23 LUFS differs from 1 because
    // the noise is not at that level.
    meter.release();
    direct.instance->disable();
    EXPECT_FALSE (meter.getNormalizer()->isEnabled());
    EXPECT_EQ (direct.instance->getIntegratedLoudness(), meter.integratedLoudness);
    EXPECT_GT (meter.loudnessRange, 5.0f);
    EXPECT_EQ (direct.instance->getGainForTargetLoudness (-23.0f), meter.getNormalizer()->getGainForTargetLoudness (-23.0f));
    EXPECT_NE (1.0f, meter.getNormalizer()->getGainForTargetLoudness (-23.0f));
}

TEST (LoudnessMeterAndNormalizerSource, KnownSignalsAndChannelWeights)
{
    // A 1 kHz sine at -23 dBFS in both stereo channels reads -23.0 LUFS (EBU Tech 3341).
    const double rate = 48000.0;
    // −23 dB as a linear amplitude, about 0.0708.
    const float amplitude = std::pow (10.0f, -23.0f / 20.0f);

    // Measures one buffer end to end: prepare, pull everything in 4096-frame blocks, release, then
    // read the integrated value.
    const auto measure = [rate] (const juce::AudioBuffer<float>& audio, int mask) {
        BufferSource source (audio);
        LoudnessMeterAndNormalizerSource meter;
        meter.setSource (&source);
        setEbuGates (meter);
        meter.prepare (makeStream (rate, mask));
        kelvane::test::pullAll (meter, audio.getNumChannels(), 4096);
        meter.release();
        return meter.integratedLoudness;
    };

    EXPECT_NEAR (-23.0f, measure (makeSine (2, 5 * 48000, rate, 1000.0, amplitude), 0x3), 0.1f);

    // The same tone in one channel of a 5.1 stream: front +0 dB, back (surround) +1.5 dB,
    // LFE excluded.
    const auto inChannel = [&] (int channel) {
        // A six-channel buffer of silence with the tone copied into one channel only.
        juce::AudioBuffer<float> audio (6, 3 * 48000);
        audio.clear();
        auto tone = makeSine (1, audio.getNumSamples(), rate, 1000.0, amplitude);
        audio.copyFrom (channel, 0, tone, 0, 0, audio.getNumSamples());
        return audio;
    };
    const float front = measure (inChannel (0), 0x3F);
    // Only one of the two front channels carries the tone that filled both in the stereo case,
    // halving the power: 10·log10(0.5) ≈ −3.0103 dB.
    EXPECT_NEAR (-23.0f - 3.0103f, front, 0.1f);
    // Channel 4 belongs to the back pair, type 1, which is weighted 1.5 dB above a front channel.
    EXPECT_NEAR (front + 1.5f, measure (inChannel (4), 0x3F), 0.01f);
    // Channel 3 is the bit-3 speaker, type 2, left out of the measurement, so the meter sees
    // silence.
    EXPECT_LT (measure (inChannel (3), 0x3F), -100.0f);
}

TEST (LoudnessMeterAndNormalizerSource, SilenceGivesTheLibrarysNoMeasurementValues)
{
    juce::AudioBuffer<float> silence (2, 5 * 48000);
    silence.clear();
    BufferSource source (silence);
    LoudnessMeterAndNormalizerSource meter;
    meter.setSource (&source);
    setEbuGates (meter);
    meter.prepare (makeStream (48000.0, 0x3));
    kelvane::test::pullAll (meter, 2, 4096);
    meter.release();

    // Silence still ends in a library value rather than the device's initial one, and the range
    // reads the no-measurement constant exactly.
    EXPECT_NE (LoudnessMeterAndNormalizerSource::initialLoudness, meter.integratedLoudness);
    EXPECT_EQ (meter.getNormalizer()->getIntegratedLoudness(), meter.integratedLoudness);
    EXPECT_EQ (noMeasurement, meter.loudnessRange);
    EXPECT_EQ (meter.getNormalizer()->getMaxMomentaryLoudness(), meter.maxMomentaryLoudness);
    EXPECT_EQ (meter.getNormalizer()->getMaxShortTermLoudness(), meter.maxShortTermLoudness);
}

TEST (LoudnessMeterAndNormalizerSource, EveryPrepareStartsAFreshMeasurement)
{
    auto audio = makeNoise (2, 4 * 48000, 0.3f, 4);
    BufferSource source (audio);
    LoudnessMeterAndNormalizerSource meter;
    meter.setSource (&source);
    setEbuGates (meter);

    meter.prepare (makeStream (48000.0, 0x3));
    kelvane::test::pullAll (meter, 2, 4096);
    meter.release();
    const float first = meter.integratedLoudness;
    ASSERT_GT (first, -30.0f);

    // Twice in a row, as the mixer prepares its branches.
    meter.prepare (makeStream (48000.0, 0x3));
    meter.prepare (makeStream (48000.0, 0x3));
    // Both prepares must reset: the readings return to the initial value and a range of 0, and the
    // normaliser holds no stored measurement.
    EXPECT_EQ (LoudnessMeterAndNormalizerSource::initialLoudness, meter.integratedLoudness);
    EXPECT_EQ (0.0f, meter.loudnessRange);
    EXPECT_EQ (noMeasurement, meter.getNormalizer()->getIntegratedLoudness()); // nothing stored

    kelvane::test::pullAll (meter, 2, 4096);
    meter.release();
    // The second pass over the same audio reads exactly the first value, so nothing from the first
    // pass carried over.
    EXPECT_EQ (first, meter.integratedLoudness);
}

TEST (LoudnessMeterAndNormalizerSource, UnusableStreamPassesAudioAndKeepsInitialValues)
{
    // Rates of zero, negative or NaN leave the device without a normaliser; audio must still pass
    // unchanged and the readings keep their initial values.
    for (double rate : { 0.0, -44100.0, std::nan ("") })
    {
        auto audio = makeNoise (2, 10000, 0.5f, 8);
        BufferSource source (audio);
        LoudnessMeterAndNormalizerSource meter;
        meter.setSource (&source);
        setEbuGates (meter);
        meter.prepare (makeStream (rate, 0x3));
        EXPECT_EQ (nullptr, meter.getNormalizer());
        const auto out = kelvane::test::pullAll (meter, 2, 4096);
        meter.release();
        ASSERT_EQ (audio.getNumSamples(), out.getNumSamples());
        // Bitwise comparison of channel 1 over all 10000 frames.
        EXPECT_EQ (0, std::memcmp (audio.getReadPointer (1), out.getReadPointer (1), sizeof (float) * 10000));
        EXPECT_EQ (LoudnessMeterAndNormalizerSource::initialLoudness, meter.integratedLoudness);
        EXPECT_EQ (LoudnessMeterAndNormalizerSource::initialLoudness, meter.maxMomentaryLoudness);
    }
}

// ---------------------------------------------------------------------------------------
// True-peak meter sink

TEST (TruePeakMeterSink, FindsOvershootsBetweenTheSamples)
{
    // Amplitude 1.2 at a quarter of the rate, 45 degrees off the crests: every sample at
    // +-0.85, the true peak at 1.2.
    const double rate = 48000.0;
    // Frequency rate/4 with a π/4 phase puts every sample at 1.2·sin(π/4) ≈ ±0.8485, so the sample
    // peak stays below 0.86 while the true peak is 1.2.
    const auto audio = makeSine (2, 48000, rate, rate / 4.0, 1.2f, M_PI / 4.0);
    ASSERT_LT (audio.getMagnitude (0, audio.getNumSamples()), 0.86f);

    TruePeakMeterSink sink;
    // The default threshold is 1.0, full scale.
    EXPECT_EQ (1.0f, sink.threshold);
    const auto found = runSink (sink, audio, rate, 0x3, 4096);
    ASSERT_GT (found.size(), 1000u);
    for (const auto& o : found)
    {
        ASSERT_GE (o.value, 1.0f);
        // On a 4x grid a crest can be missed by 1/8 sample, a phase of π/16 at rate/4:
        // 1.2·cos(π/16) ≈ 1.177, inside the 0.03 tolerance.
        if (o.position > 100.0 && o.position < audio.getNumSamples() - 100.0) // away from the abrupt ends
        {
            ASSERT_NEAR (1.2f, o.value, 0.03f) << o.position; // 4x grid: crests missed by up to 1/8 sample
        }
        ASSERT_GE (o.position, 0.0);
        // Positions are in the detector's delayed time line, so they may run past the input length
        // by up to the latency.
        ASSERT_LT (o.position, audio.getNumSamples() + sink.getLatencyInSamples());
    }
    EXPECT_NEAR (1.2f, sink.getPeak (0), 0.03f);
    EXPECT_NEAR (1.2f, sink.getPeak (1), 0.03f);
}

TEST (TruePeakMeterSink, BlocksBelowTheThresholdReportNothing)
{
    const auto audio = makeSine (3, 20000, 44100.0, 1000.0, 0.5f);
    TruePeakMeterSink sink;
    // −1 dB as linear, about 0.891; the 0.5 sine never reaches it, yet each channel's peak is
    // still tracked.
    sink.threshold = std::pow (10.0f, -1.0f / 20.0f);
    EXPECT_TRUE (runSink (sink, audio, 44100.0, 0x7, 4096).empty());
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ (0, sink.getOvershootCount (c));
        EXPECT_NEAR (0.5f, sink.getPeak (c), 0.01f);
    }
}

TEST (TruePeakMeterSink, NanThresholdCountsNothing)
{
    // A damaged profile value must not turn every oversampled value into an overshoot.
    const auto audio = makeSine (2, 20000, 48000.0, 1000.0, 0.5f);
    TruePeakMeterSink sink;
    // With a NaN threshold the test expects no overshoot at all while the peak is still measured.
    sink.threshold = std::nanf ("");
    EXPECT_TRUE (runSink (sink, audio, 48000.0, 0x3, 4096).empty());
    EXPECT_NEAR (0.5f, sink.getPeak (0), 0.01f);
}

TEST (TruePeakMeterSink, FlushLengthIsTheDetectorLatency)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // Expected latencies: 12 at 44100 and 48000, 8 at 32000 and 44099. A release with no consumed
    // block examines only the flush, so the examined count equals the latency.
    for (const auto& c : { Case { 44100.0, 12 }, Case { 48000.0, 12 }, Case { 32000.0, 8 }, Case { 44099.0, 8 } })
    {
        TruePeakMeterSink sink;
        sink.prepare (makeStream (c.rate, 0x3));
        EXPECT_EQ (c.latency, sink.getLatencyInSamples()) << c.rate;
        sink.release();
        EXPECT_EQ (c.latency, sink.getNumSamplesExamined()) << c.rate; // only the flush
    }
}

TEST (TruePeakMeterSink, ReleaseExaminesTheLastInputSamples)
{
    // The only peak is the last sample of the stream: it is still inside the detector's
    // delay when the last block has been pushed, and counts only through the release flush.
    const double rate = 48000.0;
    // 3 × 4096 + 100 = 12388 frames: three full blocks and a last one of 100, with the single
    // impulse at frame 12387 of channel 1.
    const int length = 3 * 4096 + 100;
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();
    audio.setSample (1, length - 1, 1.0f);

    TruePeakMeterSink sink;
    sink.threshold = 0.5f;
    sink.prepare (makeStream (rate, 0x3, 4096, length));
    juce::AudioBuffer<float> block (2, 4096);
    int overshootsBeforeRelease = 0;
    for (int pos = 0; pos < length; pos += 4096)
    {
        const int n = std::min (4096, length - pos);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio, c, pos, n);
        juce::AudioSourceChannelInfo info (&block, 0, n);
        sink.consume (info);
        sink.forEachOvershoot ([&] (int, float, double) { ++overshootsBeforeRelease; });
    }
    EXPECT_EQ (0, overshootsBeforeRelease);
    EXPECT_LT (sink.getPeak (1), 0.5f);

    sink.release();
    // After release the last block position is the input length, and the examined count adds the
    // 12-frame flush at 48 kHz, 12400 in all.
    EXPECT_EQ ((std::int64_t) length, sink.getLastBlockPosition());
    EXPECT_EQ ((std::int64_t) length + 12, sink.getNumSamplesExamined());
    EXPECT_NEAR (0.974f, sink.getPeak (1), 0.01f); // the largest filter tap
    // Channel 0 was all zeros, so its peak stays exactly 0.
    EXPECT_EQ (0.0f, sink.getPeak (0));

    std::vector<CollectedOvershoot> tail;
    sink.forEachOvershoot ([&] (int c, float v, double p) { tail.push_back ({ c, v, p }); });
    ASSERT_FALSE (tail.empty());
    float largest = 0.0f;
    for (const auto& o : tail)
    {
        EXPECT_EQ (1, o.channel);
        largest = std::max (largest, o.value);
        // In the detector's time line: the input position plus its latency, within a sample.
        EXPECT_NEAR (double (length - 1 + 12), o.position, 1.0);
    }
    // The stored peak equals the largest overshoot of the tail, since no earlier block reported
    // any.
    EXPECT_EQ (sink.getPeak (1), largest);

    // A second release examines nothing more and lists nothing again.
    sink.release();
    EXPECT_EQ ((std::int64_t) length + 12, sink.getNumSamplesExamined());
    // The examined count stays at 12400 and channel 1's overshoot count reads 0.
    EXPECT_EQ (0, sink.getOvershootCount (1));
}

TEST (TruePeakMeterSink, PeaksEqualAnIndependentDetectorOverTheWholeStream)
{
    const double rate = 44100.0;
    // Noise at 1.1 so that many values exceed the 1.0 threshold, pushed in 1000-frame blocks.
    auto audio = makeNoise (6, 30000, 1.1f, 17);
    TruePeakMeterSink sink;
    sink.threshold = 1.0f;
    const auto found = runSink (sink, audio, rate, 0x3F, 1000);

    CTruePeakDetector direct;
    // Detector set up with the stream rate, a 192 kHz target, six channels and 1000-frame blocks;
    // init returns 0 on success.
    ASSERT_EQ (0, direct.init ((float) rate, 192000.0f, 6, 1000));
    std::vector<const float*> ptrs (6);
    for (int pos = 0; pos < audio.getNumSamples(); pos += 1000)
    {
        for (int c = 0; c < 6; ++c)
            ptrs[(size_t) c] = audio.getReadPointer (c, pos);
        direct.process (ptrs.data(), std::min (1000, audio.getNumSamples() - pos), nullptr);
    }
    // Twelve zero frames per channel push the last inputs out of the detector's delay, as the
    // sink's release does at 44100 Hz.
    std::vector<float> zeros (12, 0.0f);
    for (auto& p : ptrs)
        p = zeros.data();
    direct.process (ptrs.data(), 12, nullptr);

    for (int c = 0; c < 6; ++c)
    {
        EXPECT_EQ (direct.getPeak (c), sink.getPeak (c)) << c;
        float largest = 0.0f;
        for (const auto& o : found)
            if (o.channel == c)
                largest = std::max (largest, o.value);
        // Every value above the threshold is reported, so the largest collected overshoot equals
        // the detector's peak.
        EXPECT_EQ (direct.getPeak (c), largest) << c; // the maximum is among the overshoots
    }

    // Positions are 64-bit based doubles.
    static_assert (std::is_same_v<decltype (sink.getLastBlockPosition()), std::int64_t>);
    // The generic lambda takes its parameter type from what forEachOvershoot passes, so the
    // static_assert checks that the position arrives as a double.
    sink.forEachOvershoot ([] (int, float, auto position) { static_assert (std::is_same_v<decltype (position), double>); });
}

TEST (TruePeakMeterSink, PrepareResetsPeaksAndPositions)
{
    const auto loud = makeSine (2, 20000, 48000.0, 997.0, 0.9f);
    const auto quiet = makeSine (2, 20000, 48000.0, 997.0, 0.1f);
    TruePeakMeterSink sink;
    sink.threshold = 0.5f;
    // The loud run at 0.9 crosses the 0.5 threshold; the quiet run at 0.1 must report nothing and
    // read its own peak, so prepare cleared both peaks and overshoots.
    EXPECT_FALSE (runSink (sink, loud, 48000.0, 0x3, 4096).empty());
    EXPECT_NEAR (0.9f, sink.getPeak (0), 0.01f);

    EXPECT_TRUE (runSink (sink, quiet, 48000.0, 0x3, 4096).empty());
    EXPECT_NEAR (0.1f, sink.getPeak (0), 0.01f);
    // The examined count covers only the second run: 20000 frames plus the 12-frame flush.
    EXPECT_EQ ((std::int64_t) 20000 + 12, sink.getNumSamplesExamined());
}

TEST (TruePeakMeterSink, ReleaseWithoutPrepareIsHarmless)
{
    // Release before any prepare leaves zero measured channels; channel 0 then reads 0 and no
    // overshoot is reported.
    TruePeakMeterSink sink;
    sink.release();
    EXPECT_EQ (0, sink.getNumMeasuredChannels());
    EXPECT_EQ (0.0f, sink.getPeak (0));
    int calls = 0;
    sink.forEachOvershoot ([&] (int, float, double) { ++calls; });
    EXPECT_EQ (0, calls);
}

// ---------------------------------------------------------------------------------------
// Both devices in the scan chain's shape, read the way the worker reads them

TEST (MeasuringDevicesInScanChain, ResultsAreCompleteAfterRelease)
{
    // 5.1 whose loudest moment is the very end of the stream: the last samples sit in the
    // detector's delay until the chain is released.
    const double rate = 48000.0;
    // 0x3F is 5.1 with the bit-3 speaker; the loudness branch drops that channel.
    const int mask = 0x3F;
    auto audio = makeNoise (6, 5 * 48000 + 123, 0.25f, 51);
    // The last four frames of channel 0 alternate +1 and −1 at full scale; the test later expects
    // them to give a true peak above 1.
    for (int i = audio.getNumSamples() - 4; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, i % 2 == 0 ? 1.0f : -1.0f);

    BufferSource source (audio);
    SplitChannelSource splitter;
    LoudnessMeterAndNormalizerSource loudness;
    PushToConsumerSource push;
    TruePeakMeterSink peaks;
    MixerChannelSource mixer;

    // The splitter feeds the loudness meter the five channels without the bit-3 speaker and the
    // push source all six; the push source hands each block to the true-peak sink. The mixer pulls
    // both branches, the loudness one with its mask's bit 3 cleared.
    splitter.setSource (&source);
    const auto withoutLfe = channelIndicesWithoutLfe (mask);
    juce::Array<int> all;
    for (int c = 0; c < 6; ++c)
        all.add (c);
    splitter.createClient (&loudness, withoutLfe);
    splitter.createClient (&push, all);
    push.addConsumer (&peaks);
    mixer.addInput (&loudness, withoutLfe, mask & ~0x8);
    mixer.addInput (&push, all, mask);
    setEbuGates (loudness);
    peaks.threshold = std::pow (10.0f, -1.0f / 20.0f);

    // One prepare on the mixer reaches every device, and the meter derives its channel types from
    // the branch mask.
    mixer.prepare (makeStream (rate, mask, 4096, audio.getNumSamples()));
    EXPECT_EQ (std::vector<int> ({ 0, 0, 0, 1, 1 }), loudness.getChannelTypes());

    ResultHolder results;
    results.resize (6);
    // Collects into the per-channel overshoot lists of a result holder sized for six channels.
    const auto collect = [&results] (int c, float v, double p) { results.overShotsPerChannel[c]->add (new ResultHolder::Overshoot { v, p }); };

    juce::AudioBuffer<float> block (6, 4096);
    while (mixer.hasMoreData())
    {
        // The block is cleared before each pull, and the mixer then fills it from its inputs.
        block.clear();
        juce::AudioSourceChannelInfo info (&block, 0, 4096);
        mixer.process (info);
        peaks.forEachOvershoot (collect);
    }
    // Channel 0's count before release, to show the release adds the tail.
    const int beforeRelease = results.overShotsPerChannel[0]->size();
    mixer.release();
    peaks.forEachOvershoot (collect);
    for (int c = 0; c < 6; ++c)
        results.maxTruePeakPerChannel.set (c, { peaks.getPeak (c), 0.0 });

    // The same stream through a sink of its own, and through the library directly.
    TruePeakMeterSink alone;
    alone.threshold = peaks.threshold;
    // Reference run: the same audio and threshold through a fresh sink, without splitter or mixer.
    const auto expected = runSink (alone, audio, rate, mask, 4096);
    std::vector<CollectedOvershoot> got;
    for (int c = 0; c < 6; ++c)
        for (auto* o : *results.overShotsPerChannel[c])
            got.push_back ({ c, o->val, o->pos });
    // runSink reports channels interleaved, while the results are grouped by channel; a stable
    // sort by channel keeps each channel's order of report, so both lists compare element by
    // element.
    const auto byChannel = [] (const CollectedOvershoot& a, const CollectedOvershoot& b) { return a.channel < b.channel; };
    auto sortedExpected = expected;
    std::stable_sort (sortedExpected.begin(), sortedExpected.end(), byChannel);
    ASSERT_EQ (sortedExpected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (sortedExpected[i].channel, got[i].channel);
        EXPECT_EQ (sortedExpected[i].value, got[i].value);
        EXPECT_EQ (sortedExpected[i].position, got[i].position);
    }
    EXPECT_GT (results.overShotsPerChannel[0]->size(), beforeRelease); // the tail came with the release
    // The last overshoot of channel 0 lies past the final input index because of the detector
    // latency.
    EXPECT_GT (results.overShotsPerChannel[0]->getLast()->pos, double (audio.getNumSamples() - 1));
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ (alone.getPeak (c), results.maxTruePeakPerChannel[c].val);
    EXPECT_GT (results.maxTruePeakPerChannel[0].val, 1.0f);

    NormalizerHolder direct;
    // Direct normaliser over the same five channels, picked with the same indices and fed in the
    // same 4096-frame blocks, then disabled before its readings are compared.
    ASSERT_EQ (0, CLoudnessNormalizeIf::CreateInstance (&direct.instance, 48000, 5, 4147200000ull, 4096, -70.0f, -10.0f, -20.0f));
    const int types[] = { 0, 0, 0, 1, 1 };
    direct.instance->setChannelTypes (types);
    for (int pos = 0; pos < audio.getNumSamples(); pos += 4096)
    {
        const float* ptrs[5];
        for (int i = 0; i < 5; ++i)
            ptrs[i] = audio.getReadPointer (withoutLfe[i], pos);
        direct.instance->process (ptrs, std::min (4096, audio.getNumSamples() - pos));
    }
    direct.instance->disable();
    EXPECT_EQ (direct.instance->getIntegratedLoudness(), loudness.integratedLoudness);
    EXPECT_EQ (direct.instance->getLoudnessRange(), loudness.loudnessRange);
    EXPECT_EQ (direct.instance->getMaxMomentaryLoudness(), loudness.maxMomentaryLoudness);
    EXPECT_EQ (direct.instance->getMaxShortTermLoudness(), loudness.maxShortTermLoudness);
}
