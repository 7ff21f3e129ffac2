#pragma once
// An MPEG audio stream (MP3) counted and checked frame by frame. A decoder takes its length
// from a Xing frame count that may say anything, or guesses it from the file's size; it
// looks for its first frame only so far into the file, and passes over bytes that are no
// frame part-way through without a word. The walk finds where the stream is, what it
// holds and where it is damaged; the decoder is then only shown that.
#include "chain/formats/AudioFileGuard.h"

#include <vector>

namespace MpegFrames
{
/** What the frames of an MPEG audio stream deliver. */
struct Walk
{
    /** Samples (per channel) of every audio frame, each by its own header: what the decoder
        delivers. A frame holding a Xing, Info or VBRI header instead of audio is left out
        where peer decoders pass over it: the stream's first, and a joined file's first
        behind a tag. A last frame whose header was damaged is counted (its samples are
        lost). */
    juce::int64 samples = 0;
    /** Samples before the audio when the encoder's tag (LAME, or an encoder of the same
        family) gives its delay: that delay and the decoder's own 529 samples. */
    juce::int64 startSkip = 0;
    /** Samples the decoders drop as the encoder's padding when the tag gives it: the padding
        less the decoder's delay, before the end of the frames the tag counts, from
        `paddingAt` (as `samples` counts them; after `startSkip`). Only those the stream
        holds: none when it ends before them. */
    juce::int64 paddingAt = 0, paddingSamples = 0;

    /** File offset of the stream's first frame (its Xing, Info or VBRI frame when it has
        one): the first of a run of frames, wherever it starts, or the header frame before
        a damaged first audio frame. -1 when there is none. */
    juce::int64 firstFrameAt = -1;
    /** File offset just past the last frame counted; a last frame cut short ends beyond
        the stream's bytes (dataEnd), by the bytes it lacks. */
    juce::int64 streamEnd = 0;
    /** File offset where the stream's bytes end: the file's end, or where the tags that end
        the file start. */
    juce::int64 dataEnd = 0;
    /** Byte ranges [first, second) from the first frame on that the decoder is not shown:
        the header frames left out of `samples`, and the tags between frames. */
    std::vector<std::pair<juce::int64, juce::int64>> leftOut;
    /** The format of the stream's first run of frames. */
    int sampleRate = 0, numChannels = 0;
    /** The length of its free-format frames (frames of no bit rate), header included and
        padding aside, from where its first run's second frame starts; 0 when its frames
        have a bit rate. */
    int freeFormatBytes = 0;

    /** Samples (as `samples` counts them) before the first place where the frames lose
        their sync part-way (bytes that are no frame, then frames again): the frame before
        such bytes was cut or overwritten, and the frames after it may draw on the bytes
        lost. 0 when the stream's first audio frame is damaged; the samples before the last
        frame when its header is. -1 when the frames hold together. */
    juce::int64 damagedAt = -1;

    /** Why the stream cannot be read as one: it changes its sample rate, channels or layer
        part-way. Empty when it does not. */
    juce::String refusal;
    AudioFileGuard::Inspection::Concern concern = AudioFileGuard::Inspection::Concern::other;

    /** Whether the last frame was cut short: peer decoders decode it as far as it goes. */
    bool lastFrameCut() const noexcept { return streamEnd > dataEnd; }

    /** The samples of the audio, as peer decoders that honour the tag deliver them. */
    juce::int64 audioSamples() const noexcept { return std::max ((juce::int64) 0, samples - startSkip - paddingSamples); }

    /** Where the audio's sample `at` is among the decoder's (as `samples` counts them). */
    juce::int64 decoderPosition (juce::int64 at) const noexcept
    {
        const auto position = at + startSkip;
        return paddingSamples > 0 && position >= paddingAt ? position + paddingSamples : position;
    }

    /** The audio's sample at the decoder's `position`, or the first after it where the
        decoder's sample is not audio. */
    juce::int64 audioPosition (juce::int64 position) const noexcept
    {
        const auto dropped = paddingSamples > 0 && position > paddingAt ? std::min (position - paddingAt, paddingSamples) : 0;
        return position - startSkip - dropped;
    }
};

/** Walks every frame of the stream (its position is left anywhere). The stream starts at
    the first run of three frames in a row (or of fewer that end the file): a chance frame
    sync in junk before it, between its frames or in a trailing tag makes no run. A tag
    between frames (files joined) is passed over; other bytes that are no frame, with
    frames after them, are damage, and so is a frame header that damage made into no frame
    of the stream at its start or end. The stream's format is that of its first three frames in
    a row; three in a row of another format are a change. Free-format frames (of no bit rate)
    are as long as the distance from a run's first header to the next of its stream. */
Walk walk (juce::InputStream& source);

/** "the MP3 stream is damaged at 0:10.2" */
juce::String damageText (juce::int64 atSample, double rate);
} // namespace MpegFrames
