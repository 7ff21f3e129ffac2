/*
 * Builds finite audio input for chain-device tests. BufferSource replays a fixed buffer as a
 * producer. pullAll drains any producer the way the worker does and joins everything it delivered.
 * makeSine, makeNoise and makeStream build test signals and the stream description that goes with
 * them. A test usually prepares a BufferSource, then calls pullAll on it or on a device fed by it,
 * optionally collecting each block's delivered count to check block sizing. prepareHook zeroes
 * readPos and pulls.
 */
#pragma once
// Small chain heads for the measuring and limiting device tests.
#include <algorithm>
#include <cmath>
#include <random>

#include "chain/ChainDevice.h"

namespace kelvane::test
{
/** Serves a fixed buffer in blocks of whatever size the puller asks for. */
class BufferSource : public AbstractProducerChainDevice
{
public:
    explicit BufferSource (const juce::AudioBuffer<float>& audio)
        : data (audio)
    {}

    // Delivers min(requested, remaining) frames at the start of the block. For example, a
    // 10000-sample buffer pulled in blocks of 4096 gives 4096, 4096, 1808 and then 0. Output
    // channels that the stored buffer lacks are cleared rather than read.
    void process (juce::AudioSourceChannelInfo& block) override
    {
        // The 64-bit min keeps the remaining count from being cut to int before it is compared.
        // Once readPos reaches the end, n is 0.
        const int n = (int) std::min<juce::int64> (block.numSamples, data.getNumSamples() - readPos);
        block.startSample = 0;
        // Clamped so that a call past the end reports zero frames and never a negative count.
        block.numSamples = std::max (0, n);
        for (int c = 0; c < block.buffer->getNumChannels() && n > 0; ++c)
        {
            if (c < data.getNumChannels())
                block.buffer->copyFrom (c, 0, data, c, (int) readPos, n);
            else
                block.buffer->clear (c, 0, n);
        }
        readPos += std::max (0, n);
        // Counts every call, including calls that deliver nothing, so tests can see how often a
        // consumer pulled.
        ++pulls;
    }

    // False from the start for an empty buffer, and false once every stored frame has been
    // delivered.
    bool hasMoreData() const override { return readPos < data.getNumSamples(); }

    // Public so that tests can check how far the puller has read.
    juce::int64 readPos = 0;
    int pulls = 0;

protected:
    void prepareHook() override
    {
        readPos = 0;
        pulls = 0;
    }

private:
    juce::AudioBuffer<float> data;
};

/** Pulls `device` until it has no more data (as the worker does, each time into a cleared
    block); returns everything it delivered. */
inline juce::AudioBuffer<float> pullAll (AbstractProducerChainDevice& device, int numChannels, int blockSize,
                                         std::vector<int>* blockCounts = nullptr)
{
    // Starts with zero length and grows by each delivered block. The setSize call keeps existing
    // content and clears the added space.
    juce::AudioBuffer<float> out (numChannels, 0);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    int written = 0;
    int emptyInARow = 0;
    while (device.hasMoreData() && emptyInARow < 1000) // a device that never ends fails the test, not hangs it
    {
        // Clearing before each pull means a device that reports more than it writes leaves zeros,
        // not the previous block's audio.
        block.clear();
        juce::AudioSourceChannelInfo info (&block, 0, blockSize);
        device.process (info);
        if (blockCounts != nullptr)
            blockCounts->push_back (info.numSamples);
        // Only consecutive empty blocks count toward the limit of 1000; any non-empty block resets
        // the count.
        emptyInARow = info.numSamples > 0 ? 0 : emptyInARow + 1;
        if (info.numSamples <= 0)
            continue;
        out.setSize (numChannels, written + info.numSamples, true, true, false);
        for (int c = 0; c < numChannels; ++c)
            out.copyFrom (c, written, block, c, info.startSample, info.numSamples);
        written += info.numSamples;
    }
    return out;
}

// Every channel gets the same wave, amplitude * sin(2π·frequency·i/sampleRate + phase). For
// example, 1000 Hz at 48000 Hz repeats every 48 samples.
inline juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double sampleRate, double frequency,
                                          float amplitude, double phase = 0.0)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * M_PI * frequency * i / sampleRate + phase));
    return b;
}

// Uniform values in [-amplitude, amplitude). The seed makes the output repeatable, and the
// channels draw successive values from one generator, so they differ from each other.
inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, amplitude * dist (rng));
    return b;
}

// Sets only rate, mask, block size and length, plus a fixed 24-bit depth. All other StreamInfo
// fields keep their defaults.
inline StreamInfo makeStream (double sampleRate, int mask, int blockSize = 4096, juce::int64 length = 0)
{
    StreamInfo info;
    info.sampleRate = sampleRate;
    info.wavMultiChannelMask = mask;
    info.maxBlockSize = blockSize;
    info.lengthInSamples = length;
    info.bitsPerSample = 24;
    return info;
}
} // namespace kelvane::test
