#pragma once
// The tags that MP3 files carry around their frames (ID3v2, ID3v1 and its extension, APE,
// Lyrics3): at the file's start and end, and between the frames of files joined one after
// the other. They hold no audio; a frame walk passes over them by their own sizes.
#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace MpegTags
{
/** Where the chains of tag items followed in one walk of a file ended. A tag without its
    header (APE) or a Lyrics3 tag is known by its items, each giving the next one's place,
    up to an end mark: a chain that reaches a place an earlier chain passed through ends
    where that one ended. Kept across one walk (one `end`, places looked at in increasing
    order), so that crafted bytes where every lost sync opens one long chain cost a walk of
    that chain once, not once per place. */
class ChainEnds
{
public:
    /** The end mark's place (-1: none) of a chain through `at`, when known. */
    bool find (int kind, juce::int64 at, juce::int64& endMark) const;
    /** Remembers every few places a chain passed through, and forgets those before `from`. */
    void remember (int kind, const std::vector<juce::int64>& places, juce::int64 endMark, juce::int64 from);

private:
    std::map<juce::int64, juce::int64> ends[2];
};

/** The size of the tag that starts at `pos` and ends by `end`; 0 when none does. An APE tag
    without its header is known by its items, then its footer. */
juce::int64 sizeAt (juce::InputStream& in, juce::int64 pos, juce::int64 end, ChainEnds& chains);

/** Where the tags that end the file's bytes at `end` start, none before `from`: `end` when
    there are none. */
juce::int64 trailingStart (juce::InputStream& in, juce::int64 from, juce::int64 end);
} // namespace MpegTags
