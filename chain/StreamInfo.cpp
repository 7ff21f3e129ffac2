/*
 * Counts the set bits among the mask's low 16 bits; a mask with none set gives one channel.
 */
#include "chain/StreamInfo.h"

int StreamInfo::numChannelsForMask (int mask) noexcept
{
    const auto n = juce::countNumberOfBits ((juce::uint32) mask & 0xffffu);
    return n == 0 ? 1 : n;
}
