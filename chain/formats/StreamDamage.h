#pragma once
// What a reader tells of a stream it found damaged while decoding: the place after which
// its audio is no longer what the file holds. A decoder would fill such a place with
// silence or noise and go on; the file source delivers the audio before it and no more,
// and the job fails saying where. Every reader that decodes a compressed stream itself
// (FLAC, Ogg Vorbis, MPEG audio) reports through this one interface.
#include <juce_audio_formats/juce_audio_formats.h>

#include "chain/formats/FrameWalk.h"

class StreamDamage
{
public:
    virtual ~StreamDamage() = default;

    /** The first sample (in the reader's positions) that is not delivered as the file holds
        it; -1 while no damage was met. Found as the stream is decoded: damage further on is
        unknown until the samples before it were read. */
    virtual juce::int64 damagedAt() const noexcept = 0;
    /** Where, in words ("the MP3 stream is damaged at 0:10.2"); empty while none was met. */
    virtual juce::String damageText() const = 0;

    /** The reader's damage reports, or null when it gives none. */
    static const StreamDamage* of (const juce::AudioFormatReader& reader) noexcept
    {
        return dynamic_cast<const StreamDamage*> (&reader);
    }

    /** "the FLAC stream is damaged at 0:10.2" for `streamName` "FLAC". */
    static juce::String textFor (const juce::String& streamName, juce::int64 sample, double sampleRate)
    {
        return "the " + streamName + " stream is damaged at " + FrameWalk::clockText (sample, sampleRate);
    }
};
