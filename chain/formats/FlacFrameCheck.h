#pragma once
// One FLAC frame decoded alone, as the reader's decoder will decode it: the only way to tell
// a last frame whose bytes are all there but damaged (its checksum fails, its audio does not
// decode) from one that the file's end cut short, and to find where a sound last frame ends
// when bytes that are no frame follow it.
#include <juce_core/juce_core.h>

namespace FlacFrameCheck
{
enum class Verdict
{
    sound,    // decodes, its checksum holding
    damaged,  // its bytes are there, but it does not decode or its checksum fails
    cutShort, // the stream ends before the frame does
};

struct Result
{
    Verdict verdict = Verdict::damaged;
    juce::int64 end = -1; // sound: the offset right after the frame
};

/** Decodes the frame at `offset` of `in`, the 34-byte stream-info body at `streamInfo`
    giving what the frame's header leaves to it. */
Result check (juce::InputStream& in, juce::int64 streamInfo, juce::int64 offset);
} // namespace FlacFrameCheck
