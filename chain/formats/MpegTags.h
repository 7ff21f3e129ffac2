#pragma once
// The tags that MP3 files carry around their frames (ID3v2, ID3v1 and its extension, APE,
// Lyrics3): at the file's start and end, and between the frames of files joined one after
// the other. They hold no audio; a frame walk passes over them by their own sizes.
#include <juce_core/juce_core.h>

namespace MpegTags
{
/** The size of the tag that starts at `pos` and ends by `end`; 0 when none does. An APE tag
    without its header is known by its items, then its footer. */
juce::int64 sizeAt (juce::InputStream& in, juce::int64 pos, juce::int64 end);

/** Where the tags that end the file's bytes at `end` start, none before `from`: `end` when
    there are none. */
juce::int64 trailingStart (juce::InputStream& in, juce::int64 from, juce::int64 end);
} // namespace MpegTags
