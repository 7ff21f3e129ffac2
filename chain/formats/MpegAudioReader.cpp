#include "chain/formats/MpegAudioReader.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
void initialiseLibraryOnce()
{
    static const int initialised = mpg123_init();
    juce::ignoreUnused (initialised);
}

/** The largest magnitude of one sample frame of `channels`. */
float peakOf (const float* sampleFrame, int channels) noexcept
{
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, std::abs (sampleFrame[c]));
    return peak;
}

// A layer III granule: the least the decoder leaves undecoded when a frame fails part-way.
constexpr int granuleSamples = 576;
// -60 dBFS: decoded audio fades out through the synthesis filter's memory, far below this,
// before it reaches exact zeros.
constexpr float plainlyAudio = 1.0e-3f;
} // namespace

/** The decoder and the bytes it is shown: the stream from its first frame to the end of
    its last, less the header frames and tags the walk left out, and zeros for what a last
    frame cut short lacks (peer decoders decode such a frame as far as it goes). Trailing
    bytes and tags are left out. */
struct MpegAudioReader::Decoder
{
    Decoder (juce::InputStream& source, const MpegFrames::Walk& walk)
        : file (&source, 1 << 16, false)
        , fileEnd (std::min (walk.streamEnd, walk.dataEnd))
    {
        auto from = walk.firstFrameAt;
        for (const auto& [leftFrom, leftTo] : walk.leftOut)
        {
            if (std::min (leftFrom, walk.streamEnd) > from)
                keep (from, std::min (leftFrom, walk.streamEnd));
            from = std::max (from, leftTo);
        }
        if (walk.streamEnd > from)
            keep (from, walk.streamEnd);
        initialiseLibraryOnce();
        handle = mpg123_new (nullptr, nullptr);
    }

    ~Decoder()
    {
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    /** Opens the decoder at the stream's first frame for output of `channels` at `rate`;
        free-format frames are `freeBytes` long (padding aside). */
    bool open (long rate, int channels, int freeBytes)
    {
        if (handle == nullptr)
            return false;
        mpg123_close (handle);
        position = 0;
        // No gapless trimming of the decoder's own: the walk knows the delay and padding
        // as peer decoders honour them (also for joined files), and the reader drops them.
        // The decoder would look ahead for a free-format frame's length only in a stream it
        // may seek in, and this one it may not (it is never asked to peek at its end): the
        // walk's length is given (less the header, as the decoder counts it).
        return mpg123_param (handle, MPG123_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2 | MPG123_NO_PEEK_END, 0.0) == MPG123_OK
            && mpg123_param (handle, MPG123_FREEFORMAT_SIZE, freeBytes > 0 ? freeBytes - 4 : -1, 0.0) == MPG123_OK
            && mpg123_format_none (handle) == MPG123_OK
            && mpg123_format (handle, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK
            && mpg123_replace_reader_handle (handle, &Decoder::read, &Decoder::seek, nullptr) == MPG123_OK
            && mpg123_open_handle (handle, this) == MPG123_OK;
    }

    static mpg123_ssize_t read (void* self, void* dest, size_t count)
    {
        auto& d = *static_cast<Decoder*> (self);
        const auto n = (juce::int64) std::min ((juce::uint64) count, (juce::uint64) std::max ((juce::int64) 0, d.viewLength - d.position));
        auto* out = static_cast<char*> (dest);
        juce::int64 done = 0;
        for (const auto& span : d.spans)
        {
            const auto at = d.position + done;
            if (done == n || at < span.viewStart || at >= span.viewStart + (span.to - span.from))
                continue;
            const auto fileAt = span.from + (at - span.viewStart);
            const auto length = std::min (n - done, span.to - fileAt);
            const auto fromFile = std::max ((juce::int64) 0, std::min (length, d.fileEnd - fileAt));
            if (fromFile > 0)
            {
                if (! d.file.setPosition (fileAt))
                    return -1;
                const auto got = std::max (0, d.file.read (out + done, (int) fromFile));
                if (got < fromFile)
                {
                    d.position += done + got;
                    return (mpg123_ssize_t) (done + got); // the file was cut meanwhile: its end
                }
            }
            std::memset (out + done + fromFile, 0, (size_t) (length - fromFile));
            done += length;
        }
        d.position += done;
        return (mpg123_ssize_t) done;
    }

    static off_t seek (void* self, off_t offset, int whence)
    {
        auto& d = *static_cast<Decoder*> (self);
        const auto base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? d.position : d.viewLength);
        const auto to = base + (juce::int64) offset;
        if (to < 0)
            return -1;
        d.position = to;
        return (off_t) to;
    }

    /** The file's bytes [from, to) follow, in the decoder's view, those kept before. */
    void keep (juce::int64 from, juce::int64 to)
    {
        spans.push_back ({ from, to, viewLength });
        viewLength += to - from;
    }

    struct Span
    {
        juce::int64 from, to, viewStart;
    };

    mpg123_handle* handle = nullptr;
    juce::BufferedInputStream file;
    const juce::int64 fileEnd;
    std::vector<Span> spans;
    juce::int64 viewLength = 0, position = 0;
};

MpegAudioReader::MpegAudioReader (std::unique_ptr<juce::InputStream> source, const MpegFrames::Walk& w)
    : AudioFormatReader (nullptr, formatName)
    , walk (w)
    , stream (std::move (source))
{
    sampleRate = walk.sampleRate;
    numChannels = (unsigned int) walk.numChannels;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    lengthInSamples = walk.audioSamples();
    decoder = std::make_unique<Decoder> (*stream, walk);
}

MpegAudioReader::~MpegAudioReader() = default;

juce::String MpegAudioReader::damageText() const
{
    return damagePosition >= 0 ? MpegFrames::damageText (damagePosition, sampleRate) : juce::String();
}

void MpegAudioReader::damageAt (juce::int64 position) noexcept
{
    position = std::max ((juce::int64) 0, position);
    if (damagePosition < 0 || position < damagePosition)
        damagePosition = position;
}

bool MpegAudioReader::restart()
{
    frame = nullptr;
    frameStart = 0;
    frameLength = 0;
    formatSeen = false;
    lastPeak = 0.0f;
    return decoder->open ((long) walk.sampleRate, walk.numChannels, walk.freeFormatBytes);
}

bool MpegAudioReader::nextFrame()
{
    // Taken before the decoder reuses the frame's memory.
    if (frame != nullptr && frameLength > 0)
        lastPeak = peakOf (frame + (frameLength - 1) * (int) numChannels, (int) numChannels);
    for (;;)
    {
        off_t number = 0;
        unsigned char* bytes = nullptr;
        size_t size = 0;
        const auto result = mpg123_decode_frame (decoder->handle, &number, &bytes, &size);
        if (result == MPG123_NEW_FORMAT)
        {
            // Once at the start; a frame of another rate or channel count part-way is one
            // whose header was damaged (a run of them was refused by the walk).
            if (formatSeen)
                return false;
            formatSeen = true;
            continue;
        }
        if (result != MPG123_OK)
            return false;
        frameStart += frameLength;
        frame = reinterpret_cast<const float*> (bytes);
        frameLength = (int) (size / (sizeof (float) * numChannels));
        if (frameLength <= 0)
            continue;
        if (const auto zeros = zeroFillStart(); zeros >= 0)
            damageAt (walk.audioPosition (zeros));
        return true;
    }
}

juce::int64 MpegAudioReader::zeroFillStart() const noexcept
{
    // A frame libmpg123 cannot decode (its side information or its data do not hold
    // together) is filled with zeros from where decoding stopped, and it says so only on
    // its own error output. Decoded audio never falls silent so: to exact zeros, for a
    // granule or more, right after a sample that is plainly audio.
    const auto channels = (int) numChannels;
    int zeros = 0;
    while (zeros < frameLength && peakOf (frame + (frameLength - 1 - zeros) * channels, channels) == 0.0f)
        ++zeros;
    if (zeros < std::min (granuleSamples, frameLength))
        return -1;
    // A last frame cut short lacks its bytes: it is decoded as far as they go, as peer
    // decoders decode it.
    if (walk.lastFrameCut() && frameStart + frameLength >= walk.samples)
        return -1;
    const auto before = zeros < frameLength ? peakOf (frame + (frameLength - zeros - 1) * channels, channels) : lastPeak;
    return before >= plainlyAudio ? frameStart + frameLength - zeros : -1;
}

bool MpegAudioReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, lengthInSamples);
    if (numSamples <= 0)
        return true;

    // The audio ends where the walk found the frames losing their sync.
    if (walk.damagedAt >= 0)
    {
        const auto damaged = std::max ((juce::int64) 0, walk.audioPosition (walk.damagedAt));
        if (startSampleInFile + numSamples > damaged)
            damageAt (damaged);
    }

    auto delivered = 0;
    while (delivered < numSamples)
    {
        const auto at = startSampleInFile + delivered;
        if (damagePosition >= 0 && at >= damagePosition)
            break;
        const auto decoderAt = walk.decoderPosition (at);
        if ((frame == nullptr || decoderAt < frameStart) && ! restart())
        {
            damageAt (at);
            break;
        }
        bool decoded = true;
        while (decoded && (frame == nullptr || decoderAt >= frameStart + frameLength))
            decoded = nextFrame();
        if (! decoded)
        {
            // The decoder gave fewer samples than the frames hold, or could not decode one.
            damageAt (std::min (at, walk.audioPosition (frameStart + frameLength)));
            break;
        }

        // Up to the frame's end, or to the encoder's padding where the decoders drop it.
        auto n = (int) std::min ((juce::int64) (numSamples - delivered), frameStart + frameLength - decoderAt);
        if (walk.paddingSamples > 0 && decoderAt < walk.paddingAt)
            n = (int) std::min ((juce::int64) n, walk.paddingAt - decoderAt);
        if (damagePosition >= 0)
            n = (int) std::min ((juce::int64) n, damagePosition - at);
        if (n <= 0)
            break;
        const auto* from = frame + (decoderAt - frameStart) * numChannels;
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destSamples[c] == nullptr)
                continue;
            auto* to = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer + delivered;
            if (c >= (int) numChannels)
                juce::FloatVectorOperations::clear (to, n);
            else if (numChannels == 1)
                std::memcpy (to, from, (size_t) n * sizeof (float));
            else
                for (int i = 0; i < n; ++i)
                    to[i] = from[i * 2 + c];
        }
        delivered += n;
    }

    if (delivered < numSamples)
        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
                juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer + delivered, numSamples - delivered);
    return delivered == numSamples;
}

//==============================================================================
MpegAudioFormat::MpegAudioFormat()
    : AudioFormat (MpegAudioReader::formatName, ".mp3")
{
}

juce::Array<int> MpegAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> MpegAudioFormat::getPossibleBitDepths()
{
    return { 32 };
}

juce::AudioFormatReader* MpegAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    std::unique_ptr<juce::InputStream> owned (source);
    const auto walk = source != nullptr ? MpegFrames::walk (*source) : MpegFrames::Walk();
    if (walk.firstFrameAt < 0 || walk.sampleRate <= 0)
    {
        if (! deleteStreamIfOpeningFails)
            owned.release();
        return nullptr;
    }
    return new MpegAudioReader (std::move (owned), walk);
}
