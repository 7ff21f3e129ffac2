#pragma once
// Chain ends that write WAV files: one file with all channels (AudioFileSink) or one mono
// file per channel (MultiAudioFileSink). Files are written with the stream's sample rate,
// sample width, speaker mask and metadata. A failed open, write or flush is kept in the
// sink's result so that its owner can fail the job; the chain itself sees no error.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chain/ChainDevice.h"

/** One output file: where, in which format and with which stream properties. */
class AudioFileTarget
{
public:
    /** A WAV target (format name "WAV file"); the writer is opened by the sink. */
    AudioFileTarget (const juce::File& outputFile, const StreamInfo& info);
    AudioFileTarget (const juce::File& outputFile, std::unique_ptr<juce::AudioFormat> writingFormat, const StreamInfo& info);
    ~AudioFileTarget();

    juce::File file;
    std::unique_ptr<juce::AudioFormat> format;
    StreamInfo streamInfo;
    std::unique_ptr<juce::AudioFormatWriter> writer; // null until opened and after a failed open

    /** The input file whose WAV metadata chunks a WAV output keeps byte for byte (see
        chain/formats/WavChunks.h); none, or a file of another format: the stream's metadata pairs
        are converted instead. */
    juce::File metadataSource;
    /** Whether a WAV output holds float samples; unset: 32-bit samples are float. */
    std::optional<bool> floatingPoint;

    /** The writer's output stream (owned by the writer), for its error status. */
    juce::FileOutputStream* stream = nullptr;
    /** Ok, or the first failure since the writer was last opened. */
    juce::Result result = juce::Result::ok();

    /** A read-only descriptor of the open file through which its write-back is started while
        it is written, and where the next start begins; -1 without an open writer. */
    int writeBackFd = -1;
    juce::int64 writeBackFrom = 0;

private:
    JUCE_DECLARE_NON_COPYABLE (AudioFileTarget)
};

/** The speaker layout that writes `mask` into a WAV header. Masks of 0 and 0x1 give a plain
    mono file (the import reads a plain mono file as 0x1). */
juce::AudioChannelSet channelSetForMask (int mask);

class AudioFileSink : public AbstractBlockConsumer
{
public:
    AudioFileSink();
    explicit AudioFileSink (std::unique_ptr<AudioFileTarget> outputTarget);
    /** Flushes an open writer before closing it. */
    ~AudioFileSink() override;

    /** Writes the block's samples when the writer is open. */
    void consume (juce::AudioSourceChannelInfo& block) override;
    /** (Re)creates the file, emptied, and opens its writer. */
    void prepareHook() override;
    /** Flushes the writer. */
    void releaseHook() override;

    /** Replaces (and deletes) the current target. */
    void setTarget (std::unique_ptr<AudioFileTarget> newTarget);
    AudioFileTarget* getTarget() const noexcept { return target.get(); }

    /** Ok, or the first failure (open, write or flush) of any target since the last prepare. */
    virtual juce::Result getResult() const;
    bool hasFailed() const { return getResult().failed(); }

    /** (Re)opens a target's writer; true when a writer is open afterwards. An existing file
        is replaced. A failure is also kept in the target's result. */
    static bool openWriter (AudioFileTarget& target);

protected:
    /** Writes `numSamples` samples of `channels` (starting at `startSample`) to the target,
        converting to the file's sample width with rounding so that samples read from a file
        of the same width come back bit-identical. */
    void writeChannels (AudioFileTarget& t, const float* const* channels, int numChannels,
                        int startSample, int numSamples);
    /** Flushes the target's writer and checks that everything reached the file. */
    static void flushTarget (AudioFileTarget& t);
    /** Sizes the conversion buffers for `numChannels` channels of maxBlockSize samples. */
    void sizeScratch (int numChannels);

    std::unique_ptr<AudioFileTarget> target;

    std::vector<int> scratch;            // converted integer samples, channel after channel
    std::vector<const int*> intPointers; // channel pointers into scratch (+ null end)
    std::vector<const float*> floatPointers;
    std::vector<float> silence;       // stands in for channels a block lacks
    std::vector<std::uint8_t> packed; // frames in the file's layout
    int scratchSamples = 0;
};

class MultiAudioFileSink : public AudioFileSink
{
public:
    MultiAudioFileSink() = default;
    ~MultiAudioFileSink() override;

    /** Appends the target for the next channel. */
    void addTarget (std::unique_ptr<AudioFileTarget> channelTarget);
    const juce::OwnedArray<AudioFileTarget>& getTargets() const noexcept { return targets; }

    /** Writes channel i of the block to target i. */
    void consume (juce::AudioSourceChannelInfo& block) override;
    void prepareHook() override;
    void releaseHook() override;

    juce::Result getResult() const override;

protected:
    juce::OwnedArray<AudioFileTarget> targets;
};
