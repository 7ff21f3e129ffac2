#pragma once
// A reader that decodes a compressed stream itself and tells where the stream is damaged.
// The framework's readers hand back silence for a frame that does not decode (or let a lost
// frame shift the rest of the stream) without a word; measured, that silence would pass for
// part of the file.
#include <juce_audio_formats/juce_audio_formats.h>

#include "chain/FrameWalk.h"

class DamageReportingReader
{
public:
    virtual ~DamageReportingReader() = default;

    /** The first sample (in the reader's own positions) that the reader could not deliver as
        the file holds it: a frame that does not decode, one that was lost, or the end of the
        audio before the length the stream gives. -1 while every sample decoded so far is the
        file's own. Found as the stream is decoded: a damage further on is unknown until the
        samples before it were read. */
    virtual juce::int64 getFirstDamagedSample() const noexcept = 0;

    /** What was found, in words for the user ("the FLAC stream is damaged at 0:10.2"); empty
        while nothing was. */
    virtual juce::String describeDamage() const = 0;

    /** The reader's damage reports, or null when it gives none. */
    static DamageReportingReader* of (juce::AudioFormatReader* reader) noexcept
    {
        return dynamic_cast<DamageReportingReader*> (reader);
    }

    /** "the FLAC stream is damaged at 0:10.2" */
    static juce::String damageText (const juce::String& streamName, juce::int64 sample, double sampleRate)
    {
        return "the " + streamName + " stream is damaged at " + FrameWalk::clockText (sample, sampleRate);
    }
};
