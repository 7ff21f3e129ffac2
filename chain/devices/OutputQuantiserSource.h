#pragma once
// Turns every block it pulls into what an integer output file will hold: each sample
// rounded to the file's step and clipped to its range, as the file sink converts it. Placed
// in front of the meters of a normalise chain, so that the output's loudness and peaks are
// those of the samples as written, clipping included. Float outputs pass unchanged.
#include "chain/ChainDevice.h"

#include <vector>

class OutputQuantiserSource : public AbstractProducerChainDevice
{
public:
    OutputQuantiserSource() = default;

    void process (juce::AudioSourceChannelInfo& block) override;

    /** The sample width of each channel of the blocks this device sees, in order; 0 (or a
        channel past the list) leaves the channel as it is (a float file). */
    std::vector<int> bitsPerChannel;
};
