#pragma once
// What the readers that decode a stream themselves (FLAC, Ogg Vorbis) share: they read from
// the start to the end, a block of decoded samples at a time, note the first place where the
// stream is damaged, and hand out what they decoded. Only the decoder and the sample type
// (integers or floats) differ.
#include "chain/formats/StreamDamage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

/** A reader of `Sample`s (int or float, as the framework's reader of the format delivers
    them) over a decoder that steps through the stream a block at a time. A position behind
    the block held is reached by going back to the start. */
template <typename Sample>
class DecodedStreamReader : public juce::AudioFormatReader, public StreamDamage
{
public:
    /** `reader` when it opened its stream (its sample rate known), else null with the stream
        left to the caller unless `deleteStreamIfOpeningFails`: what a format's
        createReaderFor hands back. */
    static juce::AudioFormatReader* openedOrNull (std::unique_ptr<DecodedStreamReader> reader, bool deleteStreamIfOpeningFails)
    {
        if (reader->sampleRate > 0.0)
            return reader.release();
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;
        return nullptr;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        auto& d = decodedBlock();
        auto position = startSampleInFile;
        const auto end = startSampleInFile + numSamples;

        if (position < d.bufferedStart)
            d.rewind();

        while (position < end)
        {
            if (position >= d.bufferedEnd)
            {
                // Samples the stream says it holds and its frames or packets do not deliver.
                if (position >= lengthInSamples || ! d.step())
                {
                    if (position < lengthInSamples)
                        noteDamage (d.bufferedEnd);
                    break;
                }
                continue;
            }

            const auto n = (int) (std::min (end, d.bufferedEnd) - position);
            const auto from = (size_t) (position - d.bufferedStart);
            const auto at = (size_t) startOffsetInDestBuffer + (size_t) (position - startSampleInFile);
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destSamples[ch] != nullptr)
                {
                    auto* dest = reinterpret_cast<Sample*> (destSamples[ch]) + at;
                    if (ch < (int) d.samples.size())
                        std::memcpy (dest, d.samples[(size_t) ch].data() + from, (size_t) n * sizeof (Sample));
                    else
                        std::fill (dest, dest + n, Sample {});
                }
            position += n;
        }

        // What could not be decoded reads as silence here; the damage report says so.
        if (position < end)
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destSamples[ch] != nullptr)
                {
                    auto* dest = reinterpret_cast<Sample*> (destSamples[ch]) + startOffsetInDestBuffer + (position - startSampleInFile);
                    std::fill (dest, dest + (end - position), Sample {});
                }
        return true;
    }

    juce::int64 damagedAt() const noexcept override { return damagePosition; }

    juce::String damageText() const override
    {
        return damagePosition < 0 ? juce::String() : textFor (streamName, damagePosition, sampleRate);
    }

protected:
    /** The decoder's samples of its last step; positions count samples from the start. */
    struct DecodedBlock
    {
        virtual ~DecodedBlock() = default;

        /** Back to the start of the stream. */
        virtual void rewind() = 0;
        /** Decodes the next block; false at the end of the stream or when the decoder cannot
            go on (noted as damage there). */
        virtual bool step() = 0;

        std::vector<std::vector<Sample>> samples; // per channel: the samples of [bufferedStart, bufferedEnd)
        juce::int64 bufferedStart = 0, bufferedEnd = 0;
    };

    /** `nameInText` names the stream in the damage text ("the FLAC stream is damaged at ..."). */
    DecodedStreamReader (juce::InputStream* sourceStream, const juce::String& formatNameToUse, const char* nameInText)
        : juce::AudioFormatReader (sourceStream, formatNameToUse)
        , streamName (nameInText)
    {
    }

    /** Keeps the earliest damaged place met. */
    void noteDamage (juce::int64 position) noexcept
    {
        if (damagePosition < 0 || position < damagePosition)
            damagePosition = position;
    }

    virtual DecodedBlock& decodedBlock() noexcept = 0;

private:
    const char* streamName;
    juce::int64 damagePosition = -1;
};
