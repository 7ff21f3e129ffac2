/*
 * Feeds every block the source delivers into a loudness normaliser without changing the samples,
 * and copies the normaliser's readings into public fields after each block and again at release.
 * prepareHook throws away the previous normaliser, derives each channel's loudness class from the
 * stream's speaker mask, and makes a new normaliser for the rate, channel count and block size.
 * process then hands the block over in pieces no longer than that block size, pointing channels
 * the block lacks at a silent array. Free helpers map a speaker mask to per-channel speaker bits
 * and loudness classes.
 */
#include "chain/devices/LoudnessMeterAndNormalizerSource.h"

#include <algorithm>
#include <cmath>

#include "dsp/LoudnessNormalizeIf.h"

namespace
{
constexpr int speakerMaskBits = 16;
constexpr int lfeSpeaker = 3;
constexpr int backLeftSpeaker = 4, backRightSpeaker = 5;
constexpr int sideLeftSpeaker = 9, sideRightSpeaker = 10;
// Back left, back right, back centre, top back left / side left, side right.
constexpr int backSpeakersMask = 0x8130;
constexpr int sideSpeakersMask = 0x600;

constexpr int normalChannel = 0, surroundChannel = 1, excludedChannel = 2;

constexpr double secondsMeasurable = 86400.0; // a normaliser holds up to 24 hours
} // namespace

// Walks the mask's bits from the lowest up, counting set bits, and returns the bit at which the
// count reaches channel; for mask 0x603, channel 2 gives bit 9. A negative channel, or one past
// the last set bit, gives noSpeaker.
int speakerIndexOfChannel (int channelMask, int channel)
{
    if (channel >= 0)
    {
        int seen = 0;
        for (int bit = 0; bit < speakerMaskBits; ++bit)
            if ((channelMask & (1 << bit)) != 0 && seen++ == channel)
                return bit;
    }

    return LoudnessMeterAndNormalizerSource::noSpeaker;
}

std::vector<int> loudnessChannelTypesForMask (int channelMask)
{
    // With both back and side speakers present the side pair carries the surround and the
    // back pair counts as normal; with only one pair, that pair is the surround.
    const bool backAndSide = (channelMask & backSpeakersMask) != 0 && (channelMask & sideSpeakersMask) != 0;

    std::vector<int> types;
    const int numChannels = StreamInfo::numChannelsForMask (channelMask);
    types.reserve (size_t (numChannels));

    for (int c = 0; c < numChannels; ++c)
    {
        const int speaker = speakerIndexOfChannel (channelMask, c);
        int type = normalChannel;

        // A channel without a speaker position reaches the last case and counts as surround; any
        // speaker not named here stays normal.
        if (speaker == lfeSpeaker)
            type = excludedChannel;
        else if (speaker == sideLeftSpeaker || speaker == sideRightSpeaker)
            type = surroundChannel;
        else if (speaker == backLeftSpeaker || speaker == backRightSpeaker)
            type = backAndSide ? normalChannel : surroundChannel;
        else if (speaker == LoudnessMeterAndNormalizerSource::noSpeaker)
            type = surroundChannel;

        types.push_back (type);
    }

    return types;
}

void LoudnessMeterAndNormalizerSource::NormalizerDeleter::operator() (CLoudnessNormalizeIf* instance) const noexcept
{
    CLoudnessNormalizeIf::DestroyInstance (&instance);
}

LoudnessMeterAndNormalizerSource::LoudnessMeterAndNormalizerSource() = default;
LoudnessMeterAndNormalizerSource::~LoudnessMeterAndNormalizerSource() = default;

std::uint64_t LoudnessMeterAndNormalizerSource::maxNumSamplesFor (double sampleRate)
{
    // At 48000 Hz this is 4,147,200,000 samples. The test below also rejects NaN, and its upper
    // limit keeps the conversion within the range of a 64-bit unsigned integer.
    const double samples = sampleRate * secondsMeasurable;
    // Out-of-range rates give 0, which the normaliser refuses.
    if (! (samples >= 1.0 && samples < 1.8e19))
        return 0;

    return static_cast<std::uint64_t> (samples);
}

void LoudnessMeterAndNormalizerSource::resetReadings() noexcept
{
    integratedLoudness = initialLoudness;
    loudnessRange = 0.0f;
    maxMomentaryLoudness = initialLoudness;
    maxShortTermLoudness = initialLoudness;
}

void LoudnessMeterAndNormalizerSource::refreshReadings()
{
    integratedLoudness = normalizer->getIntegratedLoudness();
    loudnessRange = normalizer->getLoudnessRange();
    maxMomentaryLoudness = normalizer->getMaxMomentaryLoudness();
    maxShortTermLoudness = normalizer->getMaxShortTermLoudness();
}

void LoudnessMeterAndNormalizerSource::prepareHook()
{
    // The old normaliser goes first, before channelTypes is replaced, because it was handed that
    // vector's array. If creation fails below, the pointer stays null, and process and releaseHook
    // then do nothing.
    normalizer.reset();
    resetReadings();

    const int numChannels = streamInfo.getNumChannels();
    const double rate = streamInfo.sampleRate;
    // Rates outside the int range are handed over as 0, which the normaliser refuses.
    const int intRate = rate >= 1.0 && rate < 2147483647.0 ? static_cast<int> (rate) : 0;
    const int blockSize = std::max (0, streamInfo.maxBlockSize);

    preparedMaxNumSamples = maxNumSamplesFor (rate);
    channelTypes = loudnessChannelTypesForMask (streamInfo.wavMultiChannelMask);
    channelPointers.assign (size_t (numChannels), nullptr);
    // The silent array is one block long, which is enough for any piece that process hands over.
    silence.assign (size_t (blockSize), 0.0f);

    CLoudnessNormalizeIf* created = nullptr;
    // Only a zero result together with a non-null instance is kept and enabled.
    if (CLoudnessNormalizeIf::CreateInstance (&created, intRate, numChannels, preparedMaxNumSamples, blockSize,
                                              absoluteGate, relativeGate, lraRelativeGate)
            == 0
        && created != nullptr)
    {
        normalizer.reset (created);
        normalizer->setChannelTypes (channelTypes.data());
        normalizer->enable();
    }
}

void LoudnessMeterAndNormalizerSource::process (juce::AudioSourceChannelInfo& block)
{
    pullSource (block);

    if (normalizer == nullptr || block.numSamples <= 0 || block.buffer == nullptr)
        return;

    const int numChannels = int (channelPointers.size());
    const int bufferChannels = block.buffer->getNumChannels();
    const int blockSize = int (silence.size());

    // A block is at most maxBlockSize long by convention; a longer one is measured in parts
    // rather than overrunning the normaliser.
    for (int done = 0; done < block.numSamples;)
    {
        // With a block size of 512, a block of 1000 samples goes in as 512 and then 488.
        const int n = std::min (block.numSamples - done, blockSize);
        for (int c = 0; c < numChannels; ++c)
            channelPointers[size_t (c)] = c < bufferChannels ? block.buffer->getReadPointer (c, block.startSample + done)
                                                             : silence.data();

        normalizer->process (channelPointers.data(), n);
        done += n;
    }

    // The readings are read back once per call, after all the parts have gone in.
    refreshReadings();
}

void LoudnessMeterAndNormalizerSource::releaseHook()
{
    if (normalizer == nullptr)
        return;

    // The readings are read once more after the normaliser is disabled, and they then stay in the
    // fields until the next prepare.
    normalizer->disable();
    refreshReadings();
}
