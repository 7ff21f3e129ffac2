#pragma once
// A FLAC stream read as its frames say. The reader takes the sample rate, sample width,
// channel count and block size from the stream-info block and believes them over the
// frames: a block size larger than the frames' places each frame's samples after a gap of
// silence, a wider sample width reads every sample far too quiet, another rate plays the
// output at the wrong speed. Every frame is walked, and its own header is checked against
// the stream-info block and against the frames before it.
#include "chain/formats/AudioFileGuard.h"

namespace FlacFrames
{
/** Walks a FLAC stream's frames (other files are left alone) and sets what the reader is
    to see: the stream-info channel count and block sizes patched to those of the frames,
    which peer decoders place by their own headers. Refuses the file, saying what disagrees
    and where, when the frames' sample rate or sample width is not the stream-info block's
    (the peer decoders part ways there: one plays another speed, another refuses), or when
    the stream changes its rate, width, channels or (numbered frames) block size part-way.
    Only frames whose checksum holds are taken as evidence of the format. A stream damaged
    part-way (a frame whose checksum fails, which the decoder hands back as silence, or
    frames lost before the next one, bytes before the first frame, a last frame whose bytes
    are there but do not decode soundly, a frame whose header is damaged after the last) is
    refused saying where: "the FLAC stream is damaged at 0:10.2". A last frame cut short by
    the file's end is not looked at (the length ends before it), nor are bytes after the
    last frame that start no frame (a trailing tag). */
void inspect (juce::InputStream& in, AudioFileGuard::Inspection& result);

/** Samples up to the end of the last complete frame near the stream's end, as its header
    numbers them counted from the first frame's (a stream whose first frames were cut off
    starts later); -1 when the stream is no FLAC stream or has no complete frame there. A
    last frame cut short by the file's end does not count; one that is whole but damaged
    does, and so does a sample of one whose header is damaged: the reader meets the damage
    there. */
juce::int64 samples (juce::InputStream& in);
} // namespace FlacFrames
