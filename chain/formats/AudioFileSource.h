#pragma once
// Head of a chain: reads an audio file (all its channels) or a multi-mono group (one mono
// file per channel) into float blocks, full scale at +-1.0.
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "chain/ChainDevice.h"

class AudioFileSource : public AbstractBlockProducer
{
public:
    /** A source without a reader (the base of a multi-mono source). */
    AudioFileSource() = default;
    explicit AudioFileSource (std::unique_ptr<juce::AudioFormatReader> fileReader);
    ~AudioFileSource() override;

    /** Reads the next block from the read position (at most maxBlockSize samples). Plain
        WAV data that a file cut while it is read no longer holds is not delivered (the
        block is shorter, and the next one empty): it never reads as silence. Neither is
        anything from where a reader found its stream damaged on (StreamDamage): the source
        ends there and says why (getReadFailure). */
    void process (juce::AudioSourceChannelInfo& block) override;
    /** True while the read position is before the stream's length and the reader's end,
        and no damage was met. */
    bool hasMoreData() const override;
    /** Moves the read position; `position` of the stream information follows. */
    virtual void setReadPosition (juce::int64 newPosition);
    virtual juce::int64 getReadPosition() const { return readPosition; }

    /** Starts reading at `position` of the stream information. */
    void prepareHook() override;

    juce::AudioFormatReader* getReader() const noexcept { return reader.get(); }

    /** Why the source stopped short: a reader met damage in its stream (StreamDamage) and
        the source delivered the audio before it and no more. In words for the user ("the
        FLAC stream is damaged at 0:10.2"); empty while it did not. */
    const juce::String& getReadFailure() const noexcept { return readFailure; }
    /** Which reader's stream failed: 0 for a single file, the channel of a multi-mono one. */
    int getFailedReaderIndex() const noexcept { return failedReaderIndex; }

    /** The samples the reader's stream really holds (AudioFileGuard::framesInStream): a
        header may promise more than the file holds, and the framework's reader would pad
        the difference with silence. */
    static juce::int64 readableLength (juce::AudioFormatReader& r);

    /** The speakers the container gives the reader's channels (Vorbis's order, a FLAC
        stream's own assignment or the channel-mask comment it carries, `flacChannelMaskTag`),
        as a WAV speaker mask in the order the source delivers the channels; 0 where the
        format gives none. */
    static int containerSpeakerMask (const juce::AudioFormatReader& r, const juce::String& flacChannelMaskTag);

    /** Whether the reader gives its channels in Vorbis order (Ogg Vorbis files). */
    static bool usesVorbisChannelOrder (const juce::AudioFormatReader& r);
    /** The speakers a Vorbis stream of n channels holds, as a WAV speaker mask; the source
        delivers such a stream's channels in this mask's order. 0 where Vorbis leaves the
        layout open (more than eight channels). */
    static int vorbisChannelMask (int numChannels) noexcept;

protected:
    /** Samples the reader(s) can deliver. */
    virtual juce::int64 getReaderLength() const;
    /** Delivered count for a request, after setting the block's start to 0 and its count to
        that; a block that gets samples has its buffer's cleared flag reset. */
    int startBlock (juce::AudioSourceChannelInfo& block) const;
    /** Ends a block of `count` samples read: the block says so and the read position moves on. */
    void endBlock (juce::AudioSourceChannelInfo& block, int count);
    /** Of `count` samples just read by reader `index` (0 for a single file, the channel of a
        multi-mono one) from the read position, those before a place where its stream is
        damaged; records the earliest such place and the reader's words for it. */
    int beforeDamage (const juce::AudioFormatReader& r, int index, int count);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 readPosition = 0;
    juce::int64 readerLength = 0; // readableLength of the reader(s), found at prepare
    juce::String readFailure;
    int failedReaderIndex = -1;
    juce::int64 failedAt = -1;

private:
    /** The frames read (fewer than asked only when the file was cut meanwhile). */
    int readWavDirect (float* const* channels, int numChannels, int count);
    void readReordered (float* const* channels, int numChannels, int count);

    static constexpr int maxReorderedChannels = 8;
    std::array<int, maxReorderedChannels> deliveredIndexOfFileChannel {};
    int numReorderedChannels = 0; // > 0: file channel i is delivered as channel deliveredIndexOfFileChannel[i]

    juce::int64 wavDataStart = -1; // >= 0: plain WAV data read without the framework's conversion
    std::vector<char> rawBytes;    // one block of interleaved file data, sized at prepare
};

class MultiAudioFileSource : public AudioFileSource
{
public:
    using KeyedReader = std::pair<int, std::unique_ptr<juce::AudioFormatReader>>;

    MultiAudioFileSource() = default;
    ~MultiAudioFileSource() override;

    /** Adds one mono reader; readers stay sorted by ascending key (channel order). */
    void addReader (int key, std::unique_ptr<juce::AudioFormatReader> monoReader);
    int getNumReaders() const noexcept { return (int) readers.size(); }
    juce::AudioFormatReader* getReaderAt (int index) const noexcept;

    /** Reader i reads one channel into channel i, all from the same read position. */
    void process (juce::AudioSourceChannelInfo& block) override;
    void prepareHook() override;

protected:
    juce::int64 getReaderLength() const override;

    std::vector<KeyedReader> readers;
};
