#pragma once
// The chain device that measures loudness: passes its source's blocks on unchanged and
// feeds them into a loudness normaliser, keeping the latest readings at hand.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "chain/ChainDevice.h"

class CLoudnessNormalizeIf;

/** Bit position (0 to 15) of the speaker that carries `channel` in a stream with this
    speaker mask (channel 0 is the lowest set bit); 18 when the mask has no such bit. */
int speakerIndexOfChannel (int channelMask, int channel);

/** Loudness channel classes (0 normal, 1 surround, 2 excluded) of every channel of a stream
    with this speaker mask, in channel order. */
std::vector<int> loudnessChannelTypesForMask (int channelMask);

class LoudnessMeterAndNormalizerSource : public AbstractProducerChainDevice
{
public:
    static constexpr float initialLoudness = std::numeric_limits<float>::lowest();
    /** The speaker index speakerIndexOfChannel gives a channel without a speaker position. */
    static constexpr int noSpeaker = 18;

    LoudnessMeterAndNormalizerSource();
    ~LoudnessMeterAndNormalizerSource() override;

    /** Pulls the source and measures the block; the samples are not changed. */
    void process (juce::AudioSourceChannelInfo& block) override;

    /** The normaliser of the current pass; null before the first prepare or when it could
        not be made for the stream. After release it is disabled, so its
        getGainForTargetLoudness gives the normalisation gain. */
    CLoudnessNormalizeIf* getNormalizer() const noexcept { return normalizer.get(); }

    /** Largest number of samples a normaliser is made for at this sample rate: 24 hours. */
    static std::uint64_t maxNumSamplesFor (double sampleRate);

    /** What the last prepare handed to the normaliser (for checks). */
    std::uint64_t getPreparedMaxNumSamples() const noexcept { return preparedMaxNumSamples; }
    const std::vector<int>& getChannelTypes() const noexcept { return channelTypes; }

    // Gates handed to the normaliser at the next prepare (the worker sets them per pass).
    float absoluteGate = -1.0f;    // LUFS
    float relativeGate = -1.0f;    // LU
    float lraRelativeGate = -1.0f; // LU

    // Latest readings: refreshed after every block and at release; they stay readable
    // until the next prepare.
    float integratedLoudness = initialLoudness;   // LUFS
    float loudnessRange = 0.0f;                   // LU
    float maxMomentaryLoudness = initialLoudness; // LUFS
    float maxShortTermLoudness = initialLoudness; // LUFS

protected:
    void prepareHook() override;
    void releaseHook() override;

private:
    void resetReadings() noexcept;
    void refreshReadings();

    /** Gives a normaliser back through the library's DestroyInstance. */
    struct NormalizerDeleter
    {
        void operator() (CLoudnessNormalizeIf* instance) const noexcept;
    };

    std::unique_ptr<CLoudnessNormalizeIf, NormalizerDeleter> normalizer;
    std::vector<int> channelTypes;
    std::vector<const float*> channelPointers; // sized at prepare
    std::vector<float> silence;                // stands in for channels a block lacks
    std::uint64_t preparedMaxNumSamples = 0;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeterAndNormalizerSource)
};
