#pragma once
// An MPEG audio stream (MP3) counted and checked frame by frame. The reader's length comes
// from a Xing frame count that may say anything, or is guessed from the file's size and its
// first frame; its rate and channels from the first frame alone; and it delivers the
// encoder's delay and padding as if they were audio.
#include "chain/AudioFileGuard.h"

namespace MpegFrames
{
/** What the frames of an MPEG audio stream deliver. */
struct Walk
{
    /** Samples (per channel) of every audio frame, each by its own header: what the decoder
        delivers. A first frame holding a Xing or Info header instead of audio is left out
        (the decoder skips it). */
    juce::int64 samples = 0;
    /** Samples before the audio when the encoder's tag (LAME, or an encoder of the same
        family) gives its delay: that delay and the decoder's own 529 samples. */
    juce::int64 startSkip = 0;
    /** Samples after the audio when the tag gives the padding and its frame count is the
        stream's: the padding less the decoder's delay. */
    juce::int64 endTrim = 0;

    /** Why the stream cannot be read as one: it changes its sample rate, channels or layer
        part-way. Empty when it does not. */
    juce::String refusal;
    AudioFileGuard::Inspection::Concern concern = AudioFileGuard::Inspection::Concern::other;

    /** The samples of the audio, as peer decoders that honour the tag deliver them. */
    juce::int64 audioSamples() const noexcept { return std::max ((juce::int64) 0, samples - startSkip - endTrim); }
};

/** Walks every frame of the stream (its position is left anywhere). A frame counts when it
    follows the last one counted or the next frame's header follows it: a chance frame sync
    in junk or a trailing tag is no frame. The stream's format is that of its first three
    frames in a row; three in a row of another format are a change. */
Walk walk (juce::InputStream& source);

/** The decoder's samples from `skip` on, `length` of them: the audio without the encoder's
    delay and padding. The decoder is read from its start on and onwards from where it
    stopped, never sent to another place (it would reckon a frame as 1152 samples, half
    of them wrong for MPEG-2, and decode on without the frames before). */
std::unique_ptr<juce::AudioFormatReader> audioSection (std::unique_ptr<juce::AudioFormatReader> decoder, juce::int64 skip, juce::int64 length);
} // namespace MpegFrames
