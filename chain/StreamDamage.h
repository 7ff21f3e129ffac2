#pragma once
// What a reader tells of a stream it found damaged while decoding: the place after which
// its audio is no longer what the file holds. A decoder would fill such a place with
// silence or noise and go on; the file source delivers the audio before it and no more,
// and the job fails saying where.
#include <juce_core/juce_core.h>

class StreamDamage
{
public:
    virtual ~StreamDamage() = default;

    /** The first sample (in the reader's positions) that is not delivered as the file holds
        it; -1 while no damage was met. */
    virtual juce::int64 damagedAt() const noexcept = 0;
    /** Where, in words ("the MP3 stream is damaged at 0:10.2"); empty while none was met. */
    virtual juce::String damageText() const = 0;
};
