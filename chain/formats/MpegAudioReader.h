#pragma once
// MPEG audio (MP3, and layers I and II) decoded by libmpg123, as the frame walk found the
// stream: from its first frame, wherever that starts, without the header frames and tags
// it found, without the encoder's delay and padding where its tag gives them, and never past
// a place where the frames lost their sync.
#include <juce_audio_formats/juce_audio_formats.h>

#include "chain/formats/MpegFrames.h"
#include "chain/formats/StreamDamage.h"

#include <memory>
#include <vector>

/** The decoder's samples as 32-bit floats. It reads its stream from the start on and onward
    from where it stopped; a read before that place decodes again from the start (a seek
    by the decoder's own reckoning could land on another sample). */
class MpegAudioReader final : public juce::AudioFormatReader
    , public StreamDamage
{
public:
    static constexpr const char* formatName = "MP3 file";

    /** Over the walk of `source` (which the reader then owns); `walk` must have found a
        first frame. */
    MpegAudioReader (std::unique_ptr<juce::InputStream> source, const MpegFrames::Walk& walk);
    ~MpegAudioReader() override;

    /** The walk the reader was made from: its refusal, if any, is the caller's to give. */
    const MpegFrames::Walk& getWalk() const noexcept { return walk; }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override;

    juce::int64 damagedAt() const noexcept override { return damagePosition; }
    juce::String damageText() const override;

private:
    struct Decoder;

    /** Opens the decoder at the stream's first frame. */
    bool restart();
    /** Decodes the next frame; false when there is none or it could not be decoded. */
    bool nextFrame();
    /** Records damage at `position` (the earliest one wins). */
    void damageAt (juce::int64 position) noexcept;
    /** Where the frame decoded last is a fill of zeros in place of audio (decoder
        positions); -1 when it is none. */
    juce::int64 zeroFillStart() const noexcept;

    const MpegFrames::Walk walk;
    std::unique_ptr<juce::InputStream> stream;
    std::unique_ptr<Decoder> decoder;

    // The frame decoded last, in the decoder's positions (the tag's delay included).
    const float* frame = nullptr; // interleaved
    juce::int64 frameStart = 0;
    int frameLength = 0;
    bool formatSeen = false;
    float lastPeak = 0.0f; // of the last sample of the frame before

    juce::int64 damagePosition = -1;
};

/** The format of MP3 files, read by MpegAudioReader: no reader when the file holds no run
    of MPEG audio frames. It writes nothing. */
class MpegAudioFormat final : public juce::AudioFormat
{
public:
    MpegAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override { return nullptr; }
};
