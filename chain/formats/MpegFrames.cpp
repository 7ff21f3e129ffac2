#include "chain/formats/MpegFrames.h"

#include "chain/formats/FrameWalk.h"
#include "chain/formats/MpegTags.h"
#include "chain/formats/StreamDamage.h"

#include <algorithm>
#include <array>
#include <cstring>


namespace MpegFrames
{
namespace
{
using FrameWalk::isId;
using FrameWalk::readAt;

struct FrameHeader
{
    int length = 0;        // bytes, header included; 0: no frame header, or a free-format one of no known size
    int samples = 0;       // per channel
    int sideInfoBytes = 0; // layer III
    int rate = 0, layer = 0;
    bool mono = false;
};

/** Whether the 4 bytes at `h` spell a frame header of no bit rate: a free-format frame,
    whose length only the distance to the next header of its stream gives. */
bool isFreeFormat (const juce::uint8* h) noexcept
{
    return h[0] == 0xff && (h[1] & 0xe0) == 0xe0 && (h[2] >> 4) == 0;
}

/** The header at `h`; a free-format frame is `freeBytes` long (padding aside), as the
    stream's first free-format frames gave it (0: not known, no length). */
FrameHeader frameHeader (const juce::uint8* h, int freeBytes = 0) noexcept
{
    FrameHeader f;
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return f;
    const int version = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
        return f;

    static const int kbps[5][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
    };
    static const int rates[4][3] = { { 11025, 12000, 8000 }, {}, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };

    const int layer = 4 - layerBits;
    const bool mpeg1 = version == 3, mono = (h[3] >> 6) == 3;
    const int bitrate = kbps[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex] * 1000;
    const int rate = rates[version][rateIndex];

    // libmpg123 adds one byte for a free-format frame's padding, whatever its layer.
    if (bitrateIndex == 0)
        f.length = freeBytes > 0 ? freeBytes + padding : 0;
    else if (layer == 1)
        f.length = (12 * bitrate / rate + padding) * 4;
    else if (layer == 3 && ! mpeg1)
        f.length = 72 * bitrate / rate + padding;
    else
        f.length = 144 * bitrate / rate + padding;
    // A layer III frame of MPEG-2 or 2.5 holds one granule of 576 samples, not two.
    f.samples = layer == 1 ? 384 : (layer == 3 && ! mpeg1 ? 576 : 1152);
    if (layer == 3)
        f.sideInfoBytes = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    f.rate = rate;
    f.layer = layer;
    f.mono = mono;
    return f;
}

// The decoder's own delay: its first 529 samples come before the first sample encoded.
constexpr int decoderDelay = 529;

// The longest frame there is (layer II of MPEG-2.5 at 160 kbit/s and 8 kHz, padded).
constexpr int longestFrame = 2881;

// libmpg123 looks for the header after a free-format frame's own from 5 to 3460 bytes on
// (its largest frame, 3456 bytes, after the 4 of the header); it decodes no longer one.
constexpr int shortestFreeFrame = 5, longestFreeFrame = 3460;

/** Where the next free-format header of the same stream follows each free-format header: the
    length libmpg123 takes for a free-format frame, from the nearest header that matches in
    sync, version, layer, bit rate (none), rate and channel mode, 5 to 3460 bytes on. A block
    of the file is indexed at a time: its headers found in one pass, then each one's next in
    one pass back over them that remembers the last header of each kind, so that the cost is
    the same whatever the bytes spell. */
class FreeFormatLengths
{
public:
    FreeFormatLengths (juce::InputStream& s, juce::int64 streamEnd)
        : in (s)
        , end (streamEnd)
    {}

    /** The distance from the free-format header at `at` to the next of its stream; 0 when
        none follows within a frame's reach. `runStart` is the first header of the run
        `at` is in, at most two frames before it: the places asked for move on from there. */
    int toNext (juce::int64 at, juce::int64 runStart)
    {
        if (indexedFrom < 0 || runStart < indexedFrom || at >= indexedFrom + indexedBytes)
            index (runStart);
        return at - indexedFrom < (juce::int64) distances.size() ? distances[(size_t) (at - indexedFrom)] : 0;
    }

private:
    // A block, and the two frames a run may reach beyond its last place.
    static constexpr int blockBytes = 1 << 16, indexedBytes = blockBytes + 2 * (longestFreeFrame + 1);

    // Version, layer, rate and channel mode: 8 bits.
    static int kindOf (const juce::uint8* h) noexcept { return (h[1] >> 1 & 0x0f) << 4 | (h[2] >> 2 & 3) << 2 | h[3] >> 6; }

    void index (juce::int64 from)
    {
        indexedFrom = from;
        headers.clear();
        const auto n = (int) std::max ((juce::int64) 0, std::min ((juce::int64) (indexedBytes + longestFreeFrame + 4), end - from));
        bytes.resize ((size_t) n);
        distances.resize ((size_t) std::min (n, indexedBytes));
        std::memset (distances.data(), 0, distances.size() * sizeof (distances[0]));
        if (n < 4 || ! readAt (in, from, bytes.data(), n))
            return;
        const auto* first = bytes.data();
        for (auto* h = first; (h = static_cast<const juce::uint8*> (std::memchr (h, 0xff, (size_t) (first + n - 4 - h)))) != nullptr; ++h)
            if (isFreeFormat (h) && frameHeader (h, 1).length > 0)
                headers.push_back ((int) (h - first));

        // The nearest header of each kind after the place, and the one after that: two
        // headers of a kind are at least 3 bytes apart, so the nearest 5 or more bytes on is
        // one of the two.
        std::array<int, 256> nearest, second;
        nearest.fill (-1);
        second.fill (-1);
        for (auto k = headers.size(); k-- > 0;)
        {
            const auto i = headers[k];
            const auto kind = (size_t) kindOf (first + i);
            const auto next = nearest[kind] - i >= shortestFreeFrame ? nearest[kind] : second[kind];
            if (i < indexedBytes && next >= 0 && next - i <= longestFreeFrame)
                distances[(size_t) i] = (juce::uint16) (next - i);
            second[kind] = nearest[kind];
            nearest[kind] = i;
        }
    }

    juce::InputStream& in;
    const juce::int64 end;
    juce::int64 indexedFrom = -1;
    std::vector<juce::uint8> bytes;
    std::vector<int> headers;            // where the free-format headers are, in order
    std::vector<juce::uint16> distances; // per byte: to the next header of its stream, or 0
};

/** Whether the 4 bytes at `h` are the frame header `reference` with at most two of the bits
    every frame of a stream shares (sync, version, layer, protection, rate, channel mode)
    flipped: a header that damage made into no frame or into a frame of another stream. */
bool isDamagedHeader (const juce::uint8* h, const juce::uint8* reference) noexcept
{
    static const juce::uint8 sharedBits[4] = { 0xff, 0xff, 0x0c, 0xc0 };
    int flipped = 0;
    for (int i = 0; i < 4; ++i)
        for (auto bits = (juce::uint8) ((h[i] ^ reference[i]) & sharedBits[i]); bits != 0; bits &= (juce::uint8) (bits - 1))
            ++flipped;
    return flipped <= 2;
}

/** The header a frame holds in place of audio (Xing, Info or VBRI), and the encoder's tag
    that may follow it. A Xing or Info header is read as ffmpeg reads it: the optional fields
    the flags announce, then a 9-byte encoder name, 12 bytes, and the delay and padding in 12
    bits each, believed only from the encoders that write them so. A VBRI header (32 bytes
    after the frame header) gives the frame count; its delay is left alone, as ffmpeg and
    libmpg123 leave it: its public description does not settle what it counts. */
struct EncoderTag
{
    bool isVbrHeader = false;
    juce::int64 frames = 0; // 0: not given
    juce::int64 bytes = 0;  // 0: not given
    bool hasDelays = false;
    int delay = 0, padding = 0;
};

EncoderTag readEncoderTag (juce::InputStream& in, juce::int64 frameAt, int sideInfoBytes, juce::int64 total)
{
    EncoderTag tag;
    juce::uint8 x[8 + 4 + 4 + 100 + 4 + 9 + 12 + 3] = {};
    constexpr int vbriAt = 4 + 32, vbriBytes = 4 + 2 + 2 + 2 + 4 + 4;
    if (frameAt + vbriAt + vbriBytes <= total && readAt (in, frameAt + vbriAt, x, vbriBytes) && isId (x, "VBRI"))
    {
        tag.isVbrHeader = true;
        tag.frames = FrameWalk::be32 (x + 14);
        return tag;
    }
    const auto at = frameAt + 4 + sideInfoBytes;
    const auto avail = (int) std::min ((juce::int64) sizeof (x), total - at);
    if (sideInfoBytes == 0 || avail < 8 || ! readAt (in, at, x, avail) || ! (isId (x, "Xing") || isId (x, "Info")))
        return tag;

    tag.isVbrHeader = true;
    const auto flags = FrameWalk::be32 (x + 4);
    int q = 8;
    if ((flags & 1) != 0)
    {
        tag.frames = q + 4 <= avail ? (juce::int64) FrameWalk::be32 (x + q) : 0;
        q += 4;
    }
    if ((flags & 2) != 0)
    {
        tag.bytes = q + 4 <= avail ? (juce::int64) FrameWalk::be32 (x + q) : 0;
        q += 4;
    }
    q += ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);
    const auto* encoder = x + q;
    q += 9 + 12;
    if (q + 3 > avail || ! (isId (encoder, "LAME") || isId (encoder, "Lavf") || isId (encoder, "Lavc")))
        return tag;
    tag.hasDelays = true;
    tag.delay = (x[q] << 4) | (x[q + 1] >> 4);
    tag.padding = ((x[q + 1] & 0x0f) << 8) | x[q + 2];
    return tag;
}

/** The format a run of frames holds: what the decoder must not see change. */
struct Format
{
    int rate = 0, layer = 0;
    bool mono = false;

    bool operator== (const Format& o) const noexcept { return rate == o.rate && layer == o.layer && mono == o.mono; }
    bool operator!= (const Format& o) const noexcept { return ! operator== (o); }
};

juce::String layerText (int layer) { return "layer " + juce::String (layer == 1 ? "I" : (layer == 2 ? "II" : "III")) + " frames"; }

// Version, layer and sample rate, and whether the frames have a bit rate: the same in every
// frame of one stream.
int streamOf (const juce::uint8* header) noexcept { return (header[1] & 0x1e) << 2 | ((header[2] >> 2) & 3) | (isFreeFormat (header) ? 0x100 : 0); }

/** Frames in a row from `pos`, all of the first one's stream, ending before `end`. */
class RunFinder
{
public:
    /** Over `s`; the free-format lengths are indexed from `unbuffered` (the same bytes),
        in blocks larger than the buffer of `s`, which they would otherwise refill. */
    RunFinder (juce::InputStream& s, juce::InputStream& unbuffered, juce::int64 streamEnd)
        : in (s)
        , end (streamEnd)
        , freeFormat (unbuffered, streamEnd)
    {}

    /** Whether a run starts at `pos`: three frames in a row, or fewer that end exactly
        where the file does (a short stream). A free-format frame is as long as the distance
        to the next header of its stream, as libmpg123 finds it; in a run, that of each frame
        is the same, padding aside (a frame that damage made no header of the stream would
        otherwise make a run of frames twice as long). */
    bool startsAt (juce::int64 pos)
    {
        juce::uint8 h[4];
        int stream = -1;
        runFreeBytes = 0;
        const auto runStart = pos;
        for (int n = 0; n < runLength; ++n)
        {
            if (n > 0 && pos == end)
                return true;
            if (pos + 4 > end || ! readAt (in, pos, h, 4))
                return false;
            const auto toNext = isFreeFormat (h) ? freeFormat.toNext (pos, runStart) : 0;
            if (n == 0 && isFreeFormat (h))
                runFreeBytes = std::max (0, toNext - ((h[2] >> 1) & 1));
            const auto f = frameHeader (h, runFreeBytes);
            if (f.length <= 4 + f.sideInfoBytes || (n > 0 && streamOf (h) != stream) || (n > 0 && runFreeBytes > 0 && ! sameFreeStream (h, first))
                || (runFreeBytes > 0 && toNext != f.length && pos + f.length != end))
                return false;
            if (n == 0)
                std::memcpy (first, h, 4);
            stream = streamOf (h);
            pos += f.length;
            if (pos > end)
                return false;
        }
        return true;
    }

    /** The first place at or after `from` where a run starts; -1 when none does. Looks
        only at places that hold a frame sync. */
    juce::int64 next (juce::int64 from)
    {
        constexpr int chunk = 1 << 16;
        juce::HeapBlock<juce::uint8> bytes (chunk);
        for (auto at = from; at + 4 <= end;)
        {
            const auto n = (int) std::min ((juce::int64) chunk, end - at);
            if (! readAt (in, at, bytes.get(), n))
                return -1;
            for (int i = 0; i + 1 < n; ++i)
                if (bytes[i] == 0xff && (bytes[i + 1] & 0xe0) == 0xe0 && startsAt (at + i))
                    return at + i;
            at += n - 1; // the last byte may be the first of a sync
        }
        return -1;
    }

    /** The length (padding aside) of the free-format frames of the run found last; 0 when
        its frames have a bit rate. */
    int freeBytes() const noexcept { return runFreeBytes; }

private:
    // libmpg123 takes the next header of a free-format frame for one that matches its own
    // in all but the protection, padding, private, mode extension and emphasis bits.
    static bool sameFreeStream (const juce::uint8* h, const juce::uint8* reference) noexcept
    {
        return h[1] >> 1 == reference[1] >> 1 && (h[2] & 0xfc) == (reference[2] & 0xfc) && h[3] >> 6 == reference[3] >> 6;
    }

    static constexpr int runLength = 3;
    juce::InputStream& in;
    const juce::int64 end;
    FreeFormatLengths freeFormat;
    juce::uint8 first[4] = {};
    int runFreeBytes = 0;
};
} // namespace

juce::String damageText (juce::int64 atSample, double rate)
{
    return StreamDamage::textFor ("MP3", atSample, rate);
}

Walk walk (juce::InputStream& source)
{
    Walk result;
    source.setPosition (0);
    juce::BufferedInputStream in (&source, 1 << 16, false);

    juce::int64 pos = 0;
    juce::uint8 h[10];
    while (readAt (in, pos, h, 10) && FrameWalk::id3v2Size (h) > 0)
        pos += FrameWalk::id3v2Size (h);

    const auto total = MpegTags::trailingStart (in, pos, source.getTotalLength());
    result.dataEnd = total;
    MpegTags::ChainEnds tagChains;
    RunFinder runs (in, source, total);
    const auto streamStart = pos;
    pos = runs.next (pos);
    result.firstFrameAt = pos;
    if (pos < 0)
        return result;
    // A free-format stream's frames are all of the length its first run gave.
    auto freeBytes = result.freeFormatBytes = runs.freeBytes();
    // How far a frame at the stream's start or end may reach.
    const auto reach = [&freeBytes] { return std::max (longestFrame, freeBytes + 1); };

    // Bytes before the first run of frames are other data, unless the stream starts there
    // and its first frames were damaged: the encoder's header frame of the same stream
    // (the walk then meets the damage after it), or a frame header close to the run's that
    // is no frame of it, one frame's length before the run. A header frame whose own
    // header was damaged lost no audio: peer decoders read on without it.
    if (pos > streamStart)
    {
        juce::uint8 runHeader[4], startHeader[4];
        if (readAt (in, pos, runHeader, 4) && readAt (in, streamStart, startHeader, 4))
        {
            const auto f = frameHeader (startHeader, freeBytes);
            if (f.length > 4 && streamOf (startHeader) == streamOf (runHeader) && streamStart + f.length <= pos
                && readEncoderTag (in, streamStart, f.sideInfoBytes, total).isVbrHeader)
                result.firstFrameAt = pos = streamStart;
            else if (pos - streamStart <= reach() && isDamagedHeader (startHeader, runHeader)
                     && ! readEncoderTag (in, streamStart, frameHeader (runHeader).sideInfoBytes, total).isVbrHeader)
                result.damagedAt = 0;
        }
    }

    juce::int64 audioFrames = 0, lastFrameSamples = 0;
    juce::uint8 lastHeader[4] = {};
    int lastStream = -1, lastAudioSamples = 0;
    bool first = true, afterTag = false;
    EncoderTag tag;
    int tagFrameSamples = 0;

    // The stream's format is that of its first run of three frames in a row; a later run
    // of another format is a change.
    Format format, runFormat;
    bool formatKnown = false;
    int run = 0;
    juce::int64 runAt = 0, lastEnd = pos;

    while (pos + 4 <= total && readAt (in, pos, h, 10 <= total - pos ? 10 : 4))
    {
        auto f = frameHeader (h, freeBytes);
        const auto stream = streamOf (h);
        // In sync: the next frame of the stream, or the first of a run of another format
        // (or of other free-format frames).
        auto inSync = f.length > 4;
        if (stream != lastStream && ! first)
        {
            inSync = runs.startsAt (pos);
            if (inSync)
                f = frameHeader (h, freeBytes = runs.freeBytes());
        }
        if (! inSync)
        {
            // Files joined one after the other: a tag between them is no damage.
            if (const auto tagSize = MpegTags::sizeAt (in, pos, total, tagChains); tagSize > 0)
            {
                result.leftOut.push_back ({ pos, pos + tagSize });
                pos += tagSize;
                afterTag = true;
                continue;
            }
            // Bytes that are no frame: trailing bytes, or, when frames follow them, a
            // place where the stream lost its sync. The frame before them ended in bytes
            // that are not its own.
            const auto resumed = runs.next (pos + 1);
            if (resumed < 0)
            {
                // A last frame whose header was damaged: a frame's worth of audio lost
                // where it starts.
                if (audioFrames > 0 && total - pos <= reach() && isDamagedHeader (h, lastHeader))
                {
                    if (result.damagedAt < 0)
                        result.damagedAt = result.samples;
                    result.samples += lastAudioSamples;
                    ++audioFrames;
                }
                break;
            }
            if (result.damagedAt < 0)
                result.damagedAt = result.samples - lastFrameSamples;
            pos = resumed;
            lastStream = -1;
            first = false;
            run = 0;
            continue;
        }

        // The stream's first frame, and a joined file's first behind a tag, may hold a
        // header in place of audio: peer decoders take the first for what it is and pass
        // over the joined one (one right after the frames before it they decode as the
        // frame of silence it would be).
        const auto frameTag = first || afterTag ? readEncoderTag (in, pos, f.sideInfoBytes, total) : EncoderTag();
        if (first)
        {
            tag = frameTag;
            tagFrameSamples = f.samples;
            result.sampleRate = f.rate;
            result.numChannels = f.mono ? 1 : 2;
        }
        lastFrameSamples = 0;
        if (frameTag.isVbrHeader)
            result.leftOut.push_back ({ pos, pos + f.length });
        else
        {
            const Format frameFormat { f.rate, f.layer, f.mono };
            if (run > 0 && frameFormat == runFormat && pos == lastEnd)
                ++run;
            else
            {
                runFormat = frameFormat;
                run = 1;
                runAt = result.samples;
            }

            if (run == 3 && ! formatKnown)
            {
                format = runFormat;
                formatKnown = true;
            }
            else if (run == 3 && runFormat != format)
            {
                using Concern = AudioFileGuard::Inspection::Concern;
                using namespace FrameWalk;
                const auto at = std::max ((juce::int64) 0, runAt - (tag.hasDelays ? tag.delay + decoderDelay : 0));
                if (runFormat.rate != format.rate)
                {
                    result.refusal = changeText (hertzText (format.rate), hertzText (runFormat.rate), at, format.rate);
                    result.concern = Concern::sampleRate;
                }
                else if (runFormat.mono != format.mono)
                {
                    result.refusal = changeText (channelsText (format.mono ? 1 : 2), channelsText (runFormat.mono ? 1 : 2), at, format.rate);
                    result.concern = Concern::channels;
                }
                else
                    result.refusal = changeText (layerText (format.layer), layerText (runFormat.layer), at, format.rate);
                return result;
            }
            result.samples += f.samples;
            lastFrameSamples = lastAudioSamples = f.samples;
            std::memcpy (lastHeader, h, 4);
            ++audioFrames;
        }
        first = afterTag = false;
        lastStream = stream;
        pos += f.length;
        lastEnd = pos;
        result.streamEnd = pos;
    }
    if (formatKnown)
    {
        result.sampleRate = format.rate;
        result.numChannels = format.mono ? 1 : 2;
    }

    // As ffmpeg and libmpg123 honour the tag: the delay is skipped at the start, and the
    // padding is dropped where the tag's frame count ends the audio, from the frames the
    // stream holds: none when they end before it (a stream cut short), and frames beyond it
    // are kept whole. Such frames are files joined (ffmpeg's reading: the file is larger than
    // the tag's byte count by more than a sixteenth), and nothing is dropped; otherwise the
    // tag's count is wrong, and both decoders still drop the padding where it places it.
    if (tag.hasDelays)
    {
        result.startSkip = tag.delay + decoderDelay;
        const auto bytes = source.getTotalLength() - (result.firstFrameAt + 4); // from the end of its header, as ffmpeg counts
        const bool joined = tag.bytes > 0 && bytes - tag.bytes > tag.bytes / 16;
        if (tag.frames > 0 && (tag.frames >= audioFrames || ! joined))
        {
            const auto end = tag.frames * tagFrameSamples;
            const auto from = std::max (result.startSkip, end - (tag.padding - decoderDelay));
            const auto to = std::min (end, result.samples);
            if (from < to)
            {
                result.paddingAt = from;
                result.paddingSamples = to - from;
            }
        }
    }
    return result;
}
} // namespace MpegFrames
