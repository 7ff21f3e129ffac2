#include "chain/formats/FlacReader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

namespace
{
// FLAC's channel assignments for 1 to 8 channels, as WAV speaker masks in FLAC's channel
// order, as ffmpeg reads them: L R C / quad / 5.0 and 5.1 with side surrounds / 6.1 with a
// back centre / 7.1 with the side pair last. Mono reads as front left, like every mono file.
constexpr int flacMasks[] = { 0x1, 0x3, 0x7, 0x33, 0x607, 0x60f, 0x70f, 0x63f };
} // namespace

//==============================================================================
/** libFLAC's decoder over the reader's stream, and the samples of the frames it decoded in
    its last step. Positions count samples in the order the frames come, from the first. */
struct FlacStreamReader::Decoder final : DecodedBlock
{
    explicit Decoder (FlacStreamReader& r)
        : reader (r)
        , decoder (FLAC__stream_decoder_new())
    {
    }

    ~Decoder()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool open()
    {
        if (decoder == nullptr)
            return false;
        if (FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                              writeCallback, metadataCallback, errorCallback, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        readingMetadata = true;
        const bool ok = FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        readingMetadata = false;
        headerRead = true;
        return ok;
    }

    /** Back to the first frame (the decoder reads the metadata again, which changes nothing). */
    void rewind() override
    {
        readingMetadata = true;
        if (! FLAC__stream_decoder_reset (decoder) || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder))
            reader.noteDamage (0); // a stream that read once cannot be read again from its start
        readingMetadata = false;
        bufferedStart = bufferedEnd = 0;
        numberKnown = false;
        frameFailedChecksum = false;
    }

    /** Decodes the next frame; false at the end of the stream or when the decoder cannot go
        on (noted as damage there). */
    bool step() override
    {
        bufferedStart = bufferedEnd;
        const auto stepStart = bufferedEnd;
        framesThisStep = 0;

        while (framesThisStep == 0)
        {
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
                return false;
            if (state > FLAC__STREAM_DECODER_END_OF_STREAM || ! FLAC__stream_decoder_process_single (decoder))
            {
                reader.noteDamage (bufferedEnd);
                return false;
            }
        }

        // The decoder fills a frame it lost (to a damaged header, or to damage it could not
        // parse) with silence, handed over in the same step as the frame after it.
        if (framesThisStep > 1)
            reader.noteDamage (stepStart);
        return true;
    }

    void useFrame (const FLAC__Frame& frame, const FLAC__int32* const* buffer)
    {
        const auto n = (juce::int64) frame.header.blocksize;
        const auto first = (juce::int64) frame.header.number.sample_number;

        // A frame whose checksum fails comes as silence; one that does not follow the frame
        // before it means frames were lost (or repeated) in between.
        if (frameFailedChecksum || (numberKnown && first != nextNumber))
            reader.noteDamage (bufferedEnd);
        frameFailedChecksum = false;
        nextNumber = first + n;
        numberKnown = true;
        ++framesThisStep;

        const auto channels = (int) reader.numChannels;
        const auto frameChannels = (int) frame.header.channels;
        const auto shift = (unsigned) juce::jlimit (0, 31, 32 - (int) reader.bitsPerSample);
        const auto offset = (size_t) (bufferedEnd - bufferedStart);
        samples.resize ((size_t) channels);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& dest = samples[(size_t) ch];
            if (dest.size() < offset + (size_t) n)
                dest.resize (offset + (size_t) n);
            auto* d = dest.data() + offset;
            if (ch >= frameChannels || buffer[ch] == nullptr)
            {
                std::fill (d, d + n, 0);
                continue;
            }
            const auto* s = buffer[ch];
            for (juce::int64 i = 0; i < n; ++i)
                d[i] = (int) ((juce::uint32) s[i] << shift);
        }
        bufferedEnd += n;
    }

    //==============================================================================
    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& in = *static_cast<Decoder*> (client)->reader.input;
        const auto wanted = (int) std::min (*bytes, (size_t) std::numeric_limits<int>::max());
        const auto got = wanted > 0 ? in.read (buffer, wanted) : 0;
        *bytes = (size_t) std::max (0, got);
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        auto& in = *static_cast<Decoder*> (client)->reader.input;
        return in.setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = (FLAC__uint64) std::max ((juce::int64) 0, static_cast<Decoder*> (client)->reader.input->getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        *length = (FLAC__uint64) std::max ((juce::int64) 0, static_cast<Decoder*> (client)->reader.input->getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* client)
    {
        return static_cast<Decoder*> (client)->reader.input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* client)
    {
        static_cast<Decoder*> (client)->useFrame (*frame, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        auto& d = *static_cast<Decoder*> (client);
        if (d.headerRead) // read again by a rewind: the reader keeps what it was opened with
            return;
        auto& r = d.reader;
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            const auto& info = metadata->data.stream_info;
            r.sampleRate = info.sample_rate;
            r.bitsPerSample = info.bits_per_sample;
            r.lengthInSamples = (juce::int64) info.total_samples;
            r.numChannels = info.channels;
        }
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto& d = *static_cast<Decoder*> (client);
        if (d.readingMetadata)
            return;
        // A lost sync or a header that does not parse may be bytes between frames, read past
        // with nothing lost; a lost frame shows in the numbering or as the decoder's filling.
        // Before the first frame nothing shows it: the first frame is lost.
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            d.frameFailedChecksum = true;
        else if (! d.numberKnown)
            d.reader.noteDamage (0);
    }

    FlacStreamReader& reader;
    FLAC__StreamDecoder* decoder;
    bool readingMetadata = false, headerRead = false;

    int framesThisStep = 0;
    bool frameFailedChecksum = false;
    bool numberKnown = false;
    juce::int64 nextNumber = 0; // the first sample number the next frame must have
};

//==============================================================================
juce::AudioFormatReader* FlacInputFormat::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    return FlacStreamReader::openedOrNull (std::make_unique<FlacStreamReader> (in), deleteStreamIfOpeningFails);
}

//==============================================================================
FlacStreamReader::FlacStreamReader (juce::InputStream* in)
    : DecodedStreamReader (in, juce::FlacAudioFormat().getFormatName(), "FLAC")
    , decoder (std::make_unique<Decoder> (*this))
{
    lengthInSamples = 0;
    if (input == nullptr || ! decoder->open() || numChannels == 0)
        sampleRate = 0.0;
}

FlacStreamReader::~FlacStreamReader() = default;

FlacStreamReader::DecodedBlock& FlacStreamReader::decodedBlock() noexcept
{
    return *decoder;
}

int FlacStreamReader::speakerMaskFor (int numChannels, const juce::String& tag) noexcept
{
    if (tag.isNotEmpty())
    {
        const auto value = std::strtol (tag.toRawUTF8(), nullptr, 0);
        if (value > 0 && value <= 0xffff && juce::countNumberOfBits ((juce::uint32) value) == numChannels)
            return (int) value;
    }
    return juce::isPositiveAndNotGreaterThan (numChannels, (int) std::size (flacMasks)) ? flacMasks[numChannels - 1] : 0;
}
