#pragma once
// Ogg Vorbis input decoded by libvorbisfile through a reader of our own. The framework's
// reader takes a hole in the stream (a page whose checksum fails, or lost) as the end of
// what it asked for and hands back silence in its place, and the decoder passes over a packet
// that does not decode without a word. This reader delivers the same samples and tells where
// the stream is damaged: where the decoder meets the damage, and where its walk of the pages
// finds pages or packets lost that the decoder passes over unseen (at the edges of a link).
// It reads a chain whose links reuse a serial number whole, where the decoder would stop at
// the end of its first link. The decoder sees only what the walk shows it (the intact pages
// of each link's Vorbis stream): its own search for pages, from the end of the file and
// through each link, costs far more than the bytes where they hold other things.
#include "chain/formats/DecodedStreamReader.h"
#include "chain/formats/OggPages.h"

#include <memory>

/** The framework's Ogg Vorbis format whose readers are VorbisStreamReader. */
class OggVorbisInputFormat : public juce::OggVorbisAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};

/** Reads an Ogg Vorbis stream from its start to its end (a position behind the last one
    read is reached by going back to the start), as floats, in the stream's channel order,
    with the metadata the framework's reader gives. */
class VorbisStreamReader : public DecodedStreamReader<float>
{
public:
    /** Opens the stream; `sampleRate` stays 0 when it is no Ogg Vorbis stream. */
    explicit VorbisStreamReader (juce::InputStream* sourceStream);
    ~VorbisStreamReader() override;

    /** The walk of the stream's pages, made when it opened. */
    const OggPages::Walk& getWalk() const noexcept { return pages; }

private:
    struct Decoder;

    DecodedBlock& decodedBlock() noexcept override;

    std::unique_ptr<Decoder> decoder;
    OggPages::Walk pages;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorbisStreamReader)
};
