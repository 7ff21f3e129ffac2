#include "chain/formats/VorbisReader.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

//==============================================================================
/** libvorbisfile's decoder over the reader's stream, and the samples it decoded in its last
    step. Positions count samples from the start of the stream. */
struct VorbisStreamReader::Decoder final : DecodedBlock
{
    explicit Decoder (VorbisStreamReader& r)
        : reader (r)
    {
    }

    ~Decoder()
    {
        if (opened)
            ov_clear (&file);
    }

    bool open()
    {
        ov_callbacks callbacks {};
        callbacks.read_func = readCallback;
        callbacks.seek_func = seekCallback;
        callbacks.close_func = nullptr; // the reader owns the stream
        callbacks.tell_func = tellCallback;
        opened = ov_open_callbacks (this, &file, nullptr, 0, callbacks) == 0;
        return opened;
    }

    /** Back to the start of the stream. */
    void rewind() override
    {
        if (ov_pcm_seek (&file, 0) != 0)
            reader.noteDamage (0); // a stream that read once cannot be read again from its start
        bufferedStart = bufferedEnd = pageStart = 0;
    }

    /** Decodes the next stretch of samples; false at the end of the stream or when the
        decoder cannot go on (noted as damage there). */
    bool step() override
    {
        bufferedStart = bufferedEnd;
        for (;;)
        {
            float** pcm = nullptr;
            int link = 0;
            const auto pageBefore = ov_raw_tell (&file);
            const auto n = ov_read_float (&file, &pcm, maxStepSamples, &link);
            // The decoder reads the next page once every sample of the page before was
            // handed over: what it decodes next starts at the position reached.
            if (ov_raw_tell (&file) != pageBefore)
                pageStart = bufferedEnd;
            if (n == 0)
                return false;
            if (n < 0)
            {
                // A hole: pages are missing or failed their checksum. The decoder goes on
                // after it; anything else ends the stream here.
                reader.noteDamage (bufferedEnd);
                if (n == OV_HOLE)
                    continue;
                return false;
            }

            const auto* info = ov_info (&file, -1);
            const auto linkChannels = info != nullptr ? info->channels : 0;
            const auto channels = (int) reader.numChannels;
            samples.resize ((size_t) channels);
            for (int ch = 0; ch < channels; ++ch)
            {
                auto& dest = samples[(size_t) ch];
                dest.resize ((size_t) n);
                if (ch < linkChannels && pcm != nullptr && pcm[ch] != nullptr)
                    std::memcpy (dest.data(), pcm[ch], (size_t) n * sizeof (float));
                else
                    std::fill (dest.begin(), dest.end(), 0.0f);
            }
            bufferedEnd += n;

            // The decoder sets its position from a page's granule position once it decoded
            // the page's last packet: a packet it passed over (one that does not decode) shows
            // as its position running ahead of the samples it delivered, somewhere on the page
            // it reads. The first link's position counts from where its granule positions
            // start.
            const auto ahead = ov_pcm_tell (&file) - bufferedEnd;
            const bool agrees = ahead == 0 || (file.current_link == 0 && file.pcmlengths != nullptr && ahead == file.pcmlengths[0]);
            if (! agrees)
                reader.noteDamage (pageStart);
            return true;
        }
    }

    //==============================================================================
    /** The bytes the walk of the pages shows the decoder, with the pages that reuse an
        earlier link's serial number renumbered. */
    static size_t readCallback (void* dest, size_t size, size_t count, void* decoder)
    {
        if (size == 0)
            return 0;
        auto& d = *static_cast<Decoder*> (decoder);
        const auto wanted = (int) std::min (size * count, (size_t) std::numeric_limits<int>::max());
        const auto n = OggPages::readShown (d.reader.pages, *d.reader.input, d.position, dest, wanted);
        d.position += n;
        return (size_t) n / size;
    }

    static int seekCallback (void* decoder, ogg_int64_t offset, int whence)
    {
        auto& d = *static_cast<Decoder*> (decoder);
        if (whence == SEEK_CUR)
            offset += d.position;
        else if (whence == SEEK_END)
            offset += OggPages::shownSize (d.reader.pages.shown);
        if (offset < 0)
            return -1;
        d.position = offset;
        return 0;
    }

    /** The position, in the reader's samples, of a place the walk of the pages found
        damaged: each link's samples follow those of the links before it and count from the
        link's first granule position. */
    juce::int64 positionOf (const OggPages::Damage& damage) const
    {
        juce::int64 start = 0;
        for (int k = 0; k < damage.link; ++k)
        {
            if (k >= file.links || file.pcmlengths == nullptr)
                return start;
            start += file.pcmlengths[2 * k + 1];
        }
        if (damage.granule < 0 || damage.link >= file.links || file.pcmlengths == nullptr)
            return start;
        const auto linkStart = file.pcmlengths[2 * damage.link], linkLength = file.pcmlengths[2 * damage.link + 1];
        return start + juce::jlimit ((juce::int64) 0, (juce::int64) linkLength, (juce::int64) damage.granule - (juce::int64) linkStart);
    }

    static long tellCallback (void* decoder) { return (long) static_cast<Decoder*> (decoder)->position; }

    static constexpr int maxStepSamples = 4096;

    VorbisStreamReader& reader;
    OggVorbis_File file {};
    bool opened = false;

    juce::int64 pageStart = 0; // the position at which the decoder read the page it decodes
    juce::int64 position = 0;  // in the bytes shown
};

//==============================================================================
juce::AudioFormatReader* OggVorbisInputFormat::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    return VorbisStreamReader::openedOrNull (std::make_unique<VorbisStreamReader> (in), deleteStreamIfOpeningFails);
}

//==============================================================================
VorbisStreamReader::VorbisStreamReader (juce::InputStream* in)
    : DecodedStreamReader (in, juce::OggVorbisAudioFormat().getFormatName(), "Ogg")
    , decoder (std::make_unique<Decoder> (*this))
{
    sampleRate = 0.0;
    usesFloatingPointData = true;
    if (input == nullptr)
        return;
    // A link whose header pages are damaged cannot be read (the decoder would refuse the
    // whole stream, and lose memory on its way out). The decoder is shown the bytes the walk
    // says, from the file's start.
    pages = OggPages::walk (*input);
    if (pages.damage.inHeaders || ! decoder->open())
        return;

    auto& file = decoder->file;
    const auto* info = ov_info (&file, -1);
    if (info == nullptr || info->channels <= 0)
        return;

    // The framework's reader's metadata, under its names.
    auto* comment = ov_comment (&file, -1);
    const std::pair<const char*, const char*> names[] = {
        { "ENCODER", juce::OggVorbisAudioFormat::encoderName }, { "TITLE", juce::OggVorbisAudioFormat::id3title },
        { "ARTIST", juce::OggVorbisAudioFormat::id3artist },    { "ALBUM", juce::OggVorbisAudioFormat::id3album },
        { "COMMENT", juce::OggVorbisAudioFormat::id3comment },  { "DATE", juce::OggVorbisAudioFormat::id3date },
        { "GENRE", juce::OggVorbisAudioFormat::id3genre },      { "TRACKNUMBER", juce::OggVorbisAudioFormat::id3trackNumber },
    };
    for (auto& [tag, key] : names)
        if (comment != nullptr)
            if (auto* value = vorbis_comment_query (comment, tag, 0))
                metadataValues.set (key, value);

    lengthInSamples = std::max ((juce::int64) 0, (juce::int64) ov_pcm_total (&file, -1));
    // Where pages are lost that the decoder passes over unseen; damage it meets is noted as
    // it decodes.
    if (pages.damage.link >= 0)
        noteDamage (decoder->positionOf (pages.damage));

    numChannels = (unsigned int) info->channels;
    bitsPerSample = 16;
    sampleRate = (double) info->rate;
}

VorbisStreamReader::~VorbisStreamReader() = default;

VorbisStreamReader::DecodedBlock& VorbisStreamReader::decodedBlock() noexcept
{
    return *decoder;
}
