#pragma once
// Description of one audio stream, copied into every chain device when it is prepared.
#include <juce_core/juce_core.h>

struct StreamInfo
{
    double sampleRate = 0.0;
    int maxBlockSize = 4096; // largest block a device is asked for
    juce::int64 lengthInSamples = 0;
    int bitsPerSample = 0;        // sample width used when a file is written
    juce::int64 position = 0;     // read position at which a file source starts
    int wavMultiChannelMask = 0;  // WAVE_FORMAT_EXTENSIBLE speaker mask; low 16 bits used
    bool multiMonoStream = false; // one mono file per channel
    juce::String formatName;
    juce::StringPairArray metaData;

    /** Number of set bits among the low 16 bits of the speaker mask, 1 when none is set. */
    int getNumChannels() const noexcept { return numChannelsForMask (wavMultiChannelMask); }

    static int numChannelsForMask (int mask) noexcept;
};
