#pragma once
// An Ogg Vorbis stream bounded and checked page by page. The reader takes its length from
// the last page's position, which may say anything, and its rate and channels from the
// first link of a chained file: a later link of another format would be read as the first.
#include "chain/formats/AudioFileGuard.h"

namespace OggPages
{
/** What the pages of an Ogg Vorbis stream hold. */
struct Walk
{
    /** At most the samples the audio packets decode to: each to at most half the stream's
        long block, whatever the last page's position claims. */
    juce::int64 bound = 0;
    /** Why the stream cannot be read as one: a later link of the chain has another sample
        rate or channel count than the first. Empty when none has. */
    juce::String refusal;
    AudioFileGuard::Inspection::Concern concern = AudioFileGuard::Inspection::Concern::other;
};

/** Walks every page of the stream (its position is left anywhere). */
Walk walk (juce::InputStream& source);
} // namespace OggPages
