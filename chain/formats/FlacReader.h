#pragma once
// FLAC input decoded by libFLAC through a reader of our own. The framework's reader ignores
// every decoder error: a frame whose checksum fails comes back as silence, and a frame lost
// to a damaged header is filled with silence by the decoder (or shifts the rest of the
// stream). This reader delivers the same samples and tells where the stream is damaged.
#include "chain/formats/DecodedStreamReader.h"

#include <memory>

/** The framework's FLAC format whose readers are FlacStreamReader. */
class FlacInputFormat : public juce::FlacAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
};

/** Reads a FLAC stream from its start to its end (a position behind the last one read is
    reached by decoding again from the start): integers left-aligned in 32 bits, as the
    framework's reader delivers them. */
class FlacStreamReader : public DecodedStreamReader<int>
{
public:
    /** Reads the stream's metadata; `sampleRate` stays 0 when it is no FLAC stream. */
    explicit FlacStreamReader (juce::InputStream* sourceStream);
    ~FlacStreamReader() override;

    /** FLAC's speakers for 1 to 8 channels in the order it stores them, as ffmpeg reads them
        (front left for one channel, as Kelvane reads every mono file), unless `tag` (the
        value of a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment, read as C's strtol reads a
        number, as ffmpeg reads it) names as many speakers, all among the 16 of a stream
        description. 0 for other channel counts without a tag that fits. */
    static int speakerMaskFor (int numChannels, const juce::String& tag) noexcept;

private:
    struct Decoder;

    DecodedBlock& decodedBlock() noexcept override;

    std::unique_ptr<Decoder> decoder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlacStreamReader)
};
