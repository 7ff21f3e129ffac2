#pragma once
// Applies the normalisation gain to every block it pulls.
#include "chain/ChainDevice.h"

class AmplifierSource : public AbstractProducerChainDevice
{
public:
    AmplifierSource() = default;

    /** Pulls the source, then scales every channel of the block's buffer: nothing happens at
        exactly 1.0 or on a buffer flagged cleared, exactly 0.0 clears the samples. */
    void process (juce::AudioSourceChannelInfo& block) override;

    void setGain (float newGain) noexcept { gain = newGain; }
    float getGain() const noexcept { return gain; }

    float gain = 1.0f; // linear; the worker writes it before preparing a pass
};
