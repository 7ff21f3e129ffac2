#include "chain/formats/OggPages.h"

#include "chain/formats/FrameWalk.h"

namespace OggPages
{
Walk walk (juce::InputStream& source)
{
    using FrameWalk::isId;
    using FrameWalk::readAt;

    Walk result;
    const auto total = source.getTotalLength();
    source.setPosition (0);
    juce::BufferedInputStream in (&source, 1 << 16, false);

    juce::int64 packets = 0, headerPackets = 0, pos = 0;
    int halfBlock = 0;

    // The links of a chain: each starts with a group of first pages, one per logical
    // stream, and ends at the position of its last page.
    bool inFirstPages = false, afterAudio = false, linkFormatKnown = false;
    int channels = 0;
    juce::int64 rate = 0, linkStart = 0, linkEnd = 0;

    while (pos + 27 <= total)
    {
        juce::uint8 h[27 + 255];
        if (! readAt (in, pos, h, 27))
            break;

        if (! isId (h, "OggS"))
        {
            // Lost sync: look for the next page.
            juce::int64 next = -1;
            for (juce::int64 p = pos + 1; p + 4 <= total && next < 0; ++p)
            {
                juce::uint8 m[4];
                if (! readAt (in, p, m, 4))
                    break;
                if (isId (m, "OggS"))
                    next = p;
            }
            if (next < 0)
                break;
            pos = next;
            continue;
        }

        const int numSegments = h[26];
        if (! readAt (in, pos + 27, h + 27, numSegments))
            break;

        juce::int64 bodySize = 0;
        for (int s = 0; s < numSegments; ++s)
        {
            bodySize += h[27 + s];
            if (h[27 + s] < 255)
                ++packets;
        }

        if ((h[5] & 2) != 0) // the first page of a stream: its identification header
        {
            if (! inFirstPages)
            {
                // A new link: it starts where the last one's audio ended.
                if (afterAudio)
                    linkStart += linkEnd;
                linkEnd = 0;
                linkFormatKnown = false;
            }
            inFirstPages = true;

            juce::uint8 ident[29];
            if (bodySize >= 29 && readAt (in, pos + 27 + numSegments, ident, 29) && ident[0] == 1
                && std::memcmp (ident + 1, "vorbis", 6) == 0)
            {
                halfBlock = std::max (halfBlock, (1 << std::min (13, ident[28] >> 4)) / 2);
                const int linkChannels = ident[11];
                const auto linkRate = (juce::int64) FrameWalk::le32 (ident + 12);
                if (! linkFormatKnown && rate == 0)
                {
                    channels = linkChannels;
                    rate = linkRate;
                }
                else if (! linkFormatKnown && (linkRate != rate || linkChannels != channels))
                {
                    using Concern = AudioFileGuard::Inspection::Concern;
                    using namespace FrameWalk;
                    const bool rateChanges = linkRate != rate;
                    result.refusal = rateChanges ? changeText (hertzText ((double) rate), hertzText ((double) linkRate), linkStart, (double) rate)
                                                 : changeText (channelsText (channels), channelsText (linkChannels), linkStart, (double) rate);
                    result.concern = rateChanges ? Concern::sampleRate : Concern::channels;
                    return result;
                }
                linkFormatKnown = true;
            }
            headerPackets += 3;
        }
        else
        {
            inFirstPages = false;
            afterAudio = true;
            const auto granule = (juce::int64) FrameWalk::le64 (h + 6);
            if (granule >= 0) // -1: no packet ends on this page
                linkEnd = granule;
        }

        pos += 27 + numSegments + bodySize;
    }

    result.bound = std::max ((juce::int64) 0, packets - headerPackets) * (halfBlock > 0 ? halfBlock : 4096);
    return result;
}
} // namespace OggPages
