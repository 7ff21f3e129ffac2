#include "chain/AudioFileGuard.h"

#include "chain/GuardedXml.h"
#include "chain/RiffChunks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>

namespace AudioFileGuard
{
namespace
{
using Bytes = std::vector<juce::uint8>;

bool readAt (juce::InputStream& in, juce::int64 position, void* dest, int numBytes)
{
    return in.setPosition (position) && in.read (dest, numBytes) == numBytes;
}

juce::uint32 le32 (const juce::uint8* p) noexcept { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
juce::uint32 be32 (const juce::uint8* p) noexcept { return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3]; }
juce::uint64 le64 (const juce::uint8* p) noexcept { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }
bool isId (const juce::uint8* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

/** Keeps the stream position of a reader's input while the stream is examined. */
struct PositionKeeper
{
    explicit PositionKeeper (juce::InputStream& s)
        : stream (s)
        , saved (s.getPosition())
    {}
    ~PositionKeeper() { stream.setPosition (saved); }
    juce::InputStream& stream;
    const juce::int64 saved;
};

//==============================================================================
// Metadata chunks that the framework's readers copy into memory whole (or parse) when they
// meet them; every other chunk is skipped by them and needs no limit.
bool isWavMetadata (const juce::uint8* id) noexcept
{
    for (auto* name : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (isId (id, name))
            return true;
    return false;
}

/** Whether the WAV reader reads a chunk of this id (and goes on after it whatever its size). */
bool isKnownToWavReader (const juce::uint8* id) noexcept
{
    return isWavMetadata (id) || isId (id, "fmt ") || isId (id, "data");
}

bool isAiffMetadata (const juce::uint8* id) noexcept
{
    for (auto* name : { "MARK", "COMT", "INST", "basc", "cate" })
        if (isId (id, name))
            return true;
    return false;
}

/** Whether a metadata chunk's inside can be read without the reader going past it. */
bool wavMetadataIsSound (const juce::uint8* id, const Bytes& body)
{
    const auto size = (juce::int64) body.size();

    // The reader parses these with the framework's recursive parser.
    if (isId (id, "axml") || isId (id, "iXML"))
        return GuardedXml::isSafeForFrameworkParser (reinterpret_cast<const char*> (body.data()), body.size(), GuardedXml::metadataChunk);

    if (isId (id, "LIST") && size >= 4 && isId (body.data(), "adtl"))
    {
        // Label, note and text entries shorter than their fixed part make the reader read
        // "the rest" of the file as their text.
        for (juce::int64 p = 4; p < size;)
        {
            if (p + 8 > size)
                return false;
            const auto* sub = body.data() + p;
            const auto length = (juce::int64) le32 (sub + 4);
            if (p + 8 + length > size)
                return false;
            if ((isId (sub, "labl") || isId (sub, "note")) && length < 4)
                return false;
            if (isId (sub, "ltxt") && length < 20)
                return false;
            p += 8 + length + (length & 1);
        }
    }
    return true;
}

bool aiffMetadataIsSound (const juce::uint8* id, const Bytes& body)
{
    const auto size = (juce::int64) body.size();
    const auto* b = body.data();

    if (isId (id, "MARK"))
    {
        if (size < 2)
            return false;
        const int count = (b[0] << 8) | b[1];
        juce::int64 p = 2;
        for (int i = 0; i < count; ++i)
        {
            if (p + 7 > size)
                return false;
            const int textLength = b[p + 6];
            p += 7 + textLength + ((textLength & 1) == 0 ? 1 : 0);
            if (p > size)
                return false;
        }
    }
    else if (isId (id, "COMT"))
    {
        if (size < 2)
            return false;
        const int count = (b[0] << 8) | b[1];
        juce::int64 p = 2;
        for (int i = 0; i < count; ++i)
        {
            if (p + 8 > size)
                return false;
            const int textLength = (b[p + 6] << 8) | b[p + 7];
            p += 8 + textLength + (textLength & 1);
            if (p > size)
                return false;
        }
    }
    return true;
}

/** Decides whether a metadata chunk may reach the reader; adds its size to the budget. */
bool keepMetadata (juce::InputStream& in, juce::int64 bodyStart, juce::int64 size, const juce::uint8* id,
                   bool aiff, juce::int64& budgetUsed)
{
    if (size > maxMetadataChunkBytes || budgetUsed + size > maxMetadataBytesPerFile)
        return false;

    Bytes body ((size_t) size);
    if (size > 0 && ! readAt (in, bodyStart, body.data(), (int) size))
        return false;
    if (! (aiff ? aiffMetadataIsSound (id, body) : wavMetadataIsSound (id, body)))
        return false;

    budgetUsed += size;
    return true;
}

/** The file as the reader is to see it: the bytes up to the end of the chunks, with a zero
    byte shown where the file lacks a pad byte and the inspection's patches applied. */
class CorrectedInputStream : public juce::InputStream
{
public:
    CorrectedInputStream (std::unique_ptr<juce::InputStream> s, const Inspection& inspection)
        : source (std::move (s))
        , patches (inspection.patches)
    {
        const auto shown = inspection.shownFileBytes >= 0 ? inspection.shownFileBytes : source->getTotalLength();
        juce::int64 fileCursor = 0;
        for (auto pad : inspection.insertedPadBytes)
        {
            if (pad > shown)
                break;
            addSegment (fileCursor, pad - fileCursor);
            addSegment (-1, 1);
            fileCursor = pad;
        }
        addSegment (fileCursor, shown - fileCursor);
    }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 p) override
    {
        position = juce::jlimit ((juce::int64) 0, length, p);
        return true;
    }

    int read (void* dest, int numBytes) override
    {
        auto* out = static_cast<char*> (dest);
        int done = 0;

        while (done < numBytes && position < length)
        {
            const auto& seg = segmentAt (position);
            const auto wanted = (int) std::min ((juce::int64) (numBytes - done), seg.viewStart + seg.length - position);
            int got = 0;

            if (seg.fileStart < 0)
            {
                std::memset (out + done, 0, (size_t) wanted);
                got = wanted;
            }
            else
            {
                const auto fileOffset = seg.fileStart + (position - seg.viewStart);
                if (! source->setPosition (fileOffset))
                    break;
                got = std::max (0, source->read (out + done, wanted));
                applyPatches (out + done, fileOffset, got);
            }

            done += got;
            position += got;
            if (got < wanted)
                break;
        }
        return done;
    }

private:
    struct Segment
    {
        juce::int64 viewStart, length, fileStart; // fileStart < 0: a zero byte the file lacks
    };

    void addSegment (juce::int64 fileStart, juce::int64 n)
    {
        if (n <= 0)
            return;
        segments.push_back ({ length, n, fileStart });
        length += n;
    }

    const Segment& segmentAt (juce::int64 p) const
    {
        auto it = std::upper_bound (segments.begin(), segments.end(), p, [] (juce::int64 v, const Segment& s) { return v < s.viewStart; });
        return *(it - 1);
    }

    void applyPatches (char* bytes, juce::int64 fileOffset, int count) const
    {
        for (auto& patch : patches)
            for (size_t k = 0; k < patch.bytes.size(); ++k)
            {
                const auto at = patch.offset + (juce::int64) k;
                if (at >= fileOffset && at < fileOffset + count)
                    bytes[at - fileOffset] = (char) patch.bytes[k];
            }
    }

    std::unique_ptr<juce::InputStream> source;
    std::vector<Inspection::Patch> patches;
    std::vector<Segment> segments;
    juce::int64 length = 0, position = 0;
};

Inspection::Patch le32Patch (juce::int64 offset, juce::uint32 v)
{
    return { offset, { (juce::uint8) v, (juce::uint8) (v >> 8), (juce::uint8) (v >> 16), (juce::uint8) (v >> 24) } };
}

Inspection::Patch be32Patch (juce::int64 offset, juce::uint32 v)
{
    return { offset, { (juce::uint8) (v >> 24), (juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v } };
}

Inspection::Patch le64Patch (juce::int64 offset, juce::uint64 v)
{
    Inspection::Patch p { offset, {} };
    for (int i = 0; i < 8; ++i)
        p.bytes.push_back ((juce::uint8) (v >> (8 * i)));
    return p;
}

/** What in a WAV format chunk the reader does not read (it makes no reader then), in the
    file's own numbers; empty when it is none of these. */
juce::String unreadWavFormat (const Inspection::Header& h)
{
    constexpr int pcm = 1, ieeeFloat = 3, extensible = 0xfffe;
    if (! h.known)
        return {};
    if (h.formatTag == extensible)
        return "its samples are of an extensible WAV sub-format that is neither PCM nor floating point";
    if (h.formatTag != pcm && h.formatTag != ieeeFloat)
        return "its samples are in WAV format " + juce::String (h.formatTag) + ", neither PCM nor floating point";
    if (h.bitsPerSample == 0 || h.bitsPerSample > 32)
        return "samples of " + juce::String (h.bitsPerSample) + " bits are not read";
    if (h.channels == 0)
        return "its header gives no channels";
    if (h.sampleRate == 0)
        return "its header gives no sample rate";
    if (h.sampleRate > 0x7fffffff)
        return "a sample rate of " + juce::String (h.sampleRate) + " Hz is not one that is measured";
    return {};
}

//==============================================================================
/** Frames of the sample data found by the chunk walk, within what the reader's header
    says (a negative length: a header count the reader could not hold). */
juce::int64 walkedFrames (juce::AudioFormatReader& r, juce::InputStream& in, juce::int64 whenNoSamples)
{
    const auto bytesPerFrame = (juce::int64) r.numChannels * (juce::int64) (r.bitsPerSample / 8);
    const auto w = RiffChunks::walk (in);
    if (bytesPerFrame <= 0 || w.sampleDataOffset < 0)
        return whenNoSamples;
    const auto present = w.sampleBytesPresent / bytesPerFrame;
    return r.lengthInSamples >= 0 ? std::min (present, r.lengthInSamples) : present;
}

//==============================================================================
// FLAC: the frames' own headers number their samples, so the last complete frame says how
// many samples the stream holds, whatever its stream-info block claims.
struct FlacStreamInfo
{
    int minBlockSize = 0, maxBlockSize = 0;
    /** The channels of the stream's frames: those of its first frame, whatever the
        stream-info block says (as the block's own count when that frame cannot be read). */
    int channels = 0;
    /** The block size of the stream's first frame, when the frames are numbered (0 when
        they count samples or the first frame cannot be read): every frame but the last
        holds as many, whatever the stream-info block says. */
    int firstFrameBlockSize = 0;
    /** The channel count the stream-info block gives, and the file offset of its byte. */
    int declaredChannels = 0;
    juce::int64 channelsByteOffset = -1;
};

juce::uint8 crc8 (const juce::uint8* data, size_t n) noexcept
{
    juce::uint8 crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (juce::uint8) ((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

const std::array<juce::uint16, 256>& crc16Table()
{
    static const auto table = [] {
        std::array<juce::uint16, 256> t {};
        for (int i = 0; i < 256; ++i)
        {
            juce::uint16 crc = (juce::uint16) (i << 8);
            for (int b = 0; b < 8; ++b)
                crc = (juce::uint16) ((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
            t[(size_t) i] = crc;
        }
        return t;
    }();
    return table;
}

struct FlacFrame
{
    juce::int64 firstSample = 0;
    int blockSize = 0;
    int channels = 0;
};

bool parseFlacFrameHeader (const juce::uint8* b, size_t avail, const FlacStreamInfo& info, FlacFrame& frame);

// More metadata blocks than any writer makes; past them the first frame is not looked for.
constexpr int maxFlacMetadataBlocks = 1024;

bool readFlacStreamInfo (juce::InputStream& in, FlacStreamInfo& info)
{
    juce::int64 pos = 0;
    juce::uint8 h[10];
    if (! readAt (in, 0, h, 10))
        return false;
    if (std::memcmp (h, "ID3", 3) == 0)
        pos = 10 + ((juce::int64) (h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f)) + ((h[5] & 0x10) ? 10 : 0);

    juce::uint8 magic[4], block[4 + 18];
    if (! readAt (in, pos, magic, 4) || ! isId (magic, "fLaC") || ! readAt (in, pos + 4, block, (int) sizeof (block)))
        return false;
    if ((block[0] & 0x7f) != 0)
        return false;
    const auto* s = block + 4;
    info.minBlockSize = (s[0] << 8) | s[1];
    info.maxBlockSize = (s[2] << 8) | s[3];
    info.declaredChannels = ((s[12] >> 1) & 7) + 1;
    info.channelsByteOffset = pos + 4 + 4 + 12;
    info.channels = info.declaredChannels;

    // The first frame follows the last metadata block.
    auto frameStart = pos + 4;
    for (int blocks = 0; blocks < maxFlacMetadataBlocks; ++blocks)
    {
        juce::uint8 header[4];
        if (! readAt (in, frameStart, header, 4))
            return true;
        frameStart += 4 + ((juce::int64) header[1] << 16 | (juce::int64) header[2] << 8 | header[3]);
        if ((header[0] & 0x80) == 0)
            continue;

        // The frames hold what they hold: a stream-info block giving another channel
        // count (one for a stereo stream) is wrong, as peer decoders take it.
        juce::uint8 frame[16];
        FlacFrame first;
        auto anyChannels = info;
        anyChannels.channels = 0;
        const auto avail = std::min ((juce::int64) sizeof (frame), in.getTotalLength() - frameStart);
        if (avail >= 6 && readAt (in, frameStart, frame, (int) avail) && parseFlacFrameHeader (frame, (size_t) avail, anyChannels, first))
        {
            info.channels = first.channels;
            if ((frame[1] & 1) == 0)
                info.firstFrameBlockSize = first.blockSize;
        }
        return true;
    }
    return true;
}

bool parseFlacFrameHeader (const juce::uint8* b, size_t avail, const FlacStreamInfo& info, FlacFrame& frame)
{
    if (avail < 6 || b[0] != 0xff || (b[1] & 0xfe) != 0xf8 || (b[3] & 1) != 0)
        return false;

    const bool variable = (b[1] & 1) != 0;
    const int blockCode = b[2] >> 4, rateCode = b[2] & 15, channelCode = b[3] >> 4, sizeCode = (b[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3)
        return false;
    const int channels = channelCode < 8 ? channelCode + 1 : 2;
    if (info.channels > 0 && channels != info.channels)
        return false;

    size_t i = 4;
    const int first = b[i++];
    juce::uint64 number = 0;
    int extra = 0;
    if ((first & 0x80) == 0) { number = (juce::uint64) first; }
    else if ((first & 0xe0) == 0xc0)
    {
        number = (juce::uint64) (first & 0x1f);
        extra = 1;
    }
    else if ((first & 0xf0) == 0xe0)
    {
        number = (juce::uint64) (first & 0x0f);
        extra = 2;
    }
    else if ((first & 0xf8) == 0xf0)
    {
        number = (juce::uint64) (first & 0x07);
        extra = 3;
    }
    else if ((first & 0xfc) == 0xf8)
    {
        number = (juce::uint64) (first & 0x03);
        extra = 4;
    }
    else if ((first & 0xfe) == 0xfc)
    {
        number = (juce::uint64) (first & 0x01);
        extra = 5;
    }
    else if (first == 0xfe && variable) { extra = 6; }
    else
        return false;

    for (int k = 0; k < extra; ++k)
    {
        if (i >= avail || (b[i] & 0xc0) != 0x80)
            return false;
        number = (number << 6) | (juce::uint64) (b[i++] & 0x3f);
    }

    int blockSize = 0;
    if (blockCode == 1)
        blockSize = 192;
    else if (blockCode <= 5)
        blockSize = 576 << (blockCode - 2);
    else if (blockCode == 6)
    {
        if (i + 1 > avail) return false;
        blockSize = b[i++] + 1;
    }
    else if (blockCode == 7)
    {
        if (i + 2 > avail) return false;
        blockSize = ((b[i] << 8) | b[i + 1]) + 1;
        i += 2;
    }
    else
        blockSize = 256 << (blockCode - 8);

    i += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14 ? 2 : 0);
    if (i >= avail || crc8 (b, i) != b[i])
        return false;

    // Numbered frames start at their number times the stream's block size: that of its
    // first frame. The stream-info block may say otherwise (a maximum of 16 over frames of
    // 4096 would count a fraction of the samples), and is trusted only without it.
    const int nominal = info.firstFrameBlockSize > 0 ? info.firstFrameBlockSize : (info.maxBlockSize > 0 ? info.maxBlockSize : blockSize);
    frame.firstSample = variable ? (juce::int64) number : (juce::int64) number * (juce::int64) nominal;
    frame.blockSize = blockSize;
    frame.channels = channels;
    return true;
}

/** Samples up to the end of the last frame whose checksum holds, or -1. */
juce::int64 flacFrames (juce::InputStream& in)
{
    FlacStreamInfo info;
    if (! readFlacStreamInfo (in, info))
        return -1;

    const auto total = in.getTotalLength();
    const auto& table = crc16Table();

    for (const juce::int64 window : { (juce::int64) 256 << 10, (juce::int64) 8 << 20 })
    {
        const auto size = std::min (total, window);
        Bytes buffer ((size_t) size);
        if (size < 8 || ! readAt (in, total - size, buffer.data(), (int) size))
            return -1;

        struct Candidate
        {
            size_t offset;
            FlacFrame frame;
        };
        std::vector<Candidate> candidates;
        for (size_t p = 0; p + 6 <= buffer.size(); ++p)
        {
            FlacFrame f;
            if (buffer[p] == 0xff && parseFlacFrameHeader (buffer.data() + p, buffer.size() - p, info, f))
                candidates.push_back ({ p, f });
        }

        // A frame is complete when the checksum over its bytes equals the two bytes that end
        // it: right before the next frame header, at the end of the file, or before a
        // trailing ID3v1 tag.
        std::vector<size_t> ends;
        for (auto& c : candidates)
            ends.push_back (c.offset);
        ends.push_back (buffer.size());
        if (buffer.size() >= 128 + 8 && std::memcmp (buffer.data() + buffer.size() - 128, "TAG", 3) == 0)
            ends.push_back (buffer.size() - 128);
        std::sort (ends.begin(), ends.end());

        int tries = 0;
        for (auto c = candidates.rbegin(); c != candidates.rend() && tries < 16; ++c, ++tries)
        {
            juce::uint16 crc = 0;
            size_t done = c->offset;
            for (auto e : ends)
            {
                if (e < c->offset + 8)
                    continue;
                for (; done < e - 2; ++done)
                    crc = (juce::uint16) ((crc << 8) ^ table[(size_t) ((crc >> 8) ^ buffer[done])]);
                if (crc == (juce::uint16) ((buffer[e - 2] << 8) | buffer[e - 1]))
                    return c->frame.firstSample + c->frame.blockSize;
            }
        }

        if (size == total)
            break;
    }
    return -1;
}

/** A FLAC stream-info block whose channel count differs from its frames' is shown giving
    theirs: the reader would take the block's count, and the frames would decode to nothing
    (the frame count finds no frame of the block's channels either). */
void showFlacChannelsOfItsFrames (juce::InputStream& in, Inspection& result)
{
    FlacStreamInfo info;
    juce::uint8 byte = 0;
    if (! readFlacStreamInfo (in, info) || info.channels == info.declaredChannels || ! readAt (in, info.channelsByteOffset, &byte, 1))
        return;
    result.patches.push_back ({ info.channelsByteOffset, { (juce::uint8) ((byte & ~0x0e) | ((info.channels - 1) << 1)) } });
}

//==============================================================================
// Ogg Vorbis: every audio packet decodes to at most half the stream's long block, so the
// packets bound the samples whatever the last page's position claims.
juce::int64 oggFramesBound (juce::InputStream& source)
{
    const auto total = source.getTotalLength();
    source.setPosition (0);
    juce::BufferedInputStream in (&source, 1 << 16, false);

    juce::int64 packets = 0, headerPackets = 0, pos = 0;
    int halfBlock = 0;

    while (pos + 27 <= total)
    {
        juce::uint8 h[27 + 255];
        if (! readAt (in, pos, h, 27))
            break;

        if (! isId (h, "OggS"))
        {
            // Lost sync: look for the next page.
            juce::int64 next = -1;
            for (juce::int64 p = pos + 1; p + 4 <= total && next < 0; ++p)
            {
                juce::uint8 m[4];
                if (! readAt (in, p, m, 4))
                    break;
                if (isId (m, "OggS"))
                    next = p;
            }
            if (next < 0)
                break;
            pos = next;
            continue;
        }

        const int numSegments = h[26];
        if (! readAt (in, pos + 27, h + 27, numSegments))
            break;

        juce::int64 bodySize = 0;
        for (int s = 0; s < numSegments; ++s)
        {
            bodySize += h[27 + s];
            if (h[27 + s] < 255)
                ++packets;
        }

        if ((h[5] & 2) != 0) // the first page of a stream: its identification header
        {
            juce::uint8 ident[29];
            if (bodySize >= 29 && readAt (in, pos + 27 + numSegments, ident, 29) && ident[0] == 1
                && std::memcmp (ident + 1, "vorbis", 6) == 0)
                halfBlock = std::max (halfBlock, (1 << std::min (13, ident[28] >> 4)) / 2);
            headerPackets += 3;
        }

        pos += 27 + numSegments + bodySize;
    }

    return std::max ((juce::int64) 0, packets - headerPackets) * (halfBlock > 0 ? halfBlock : 4096);
}

//==============================================================================
// MP3: counted frame by frame; the reader's length comes from a Xing frame count that may
// say anything, or is guessed from the file's size and its first frame (half the length of
// a variable-rate file that starts loud).
struct MpegFrameHeader
{
    int length = 0;          // bytes, header included; 0: no frame header
    int samples = 0;       // per channel
    int sideInfoBytes = 0; // layer III
};

MpegFrameHeader mpegFrameHeader (const juce::uint8* h) noexcept
{
    MpegFrameHeader f;
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return f;
    const int version = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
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

    if (layer == 1)
        f.length = (12 * bitrate / rate + padding) * 4;
    else if (layer == 3 && ! mpeg1)
        f.length = 72 * bitrate / rate + padding;
    else
        f.length = 144 * bitrate / rate + padding;
    // A layer III frame of MPEG-2 or 2.5 holds one granule of 576 samples, not two.
    f.samples = layer == 1 ? 384 : (layer == 3 && ! mpeg1 ? 576 : 1152);
    if (layer == 3)
        f.sideInfoBytes = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return f;
}

/** Samples (per channel) of the audio frames, each by its own header, less a first frame
    that holds a Xing or Info header instead of audio (the decoder skips it). A frame counts
    when it follows the last one counted or the next frame's header follows it: a chance
    frame sync in junk or a trailing tag is no frame. */
juce::int64 mp3Samples (juce::InputStream& source)
{
    auto total = source.getTotalLength();
    source.setPosition (0);
    juce::BufferedInputStream in (&source, 1 << 16, false);

    juce::int64 pos = 0;
    juce::uint8 h[10];
    while (readAt (in, pos, h, 10) && std::memcmp (h, "ID3", 3) == 0)
        pos += 10 + ((juce::int64) (h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f)) + ((h[5] & 0x10) ? 10 : 0);

    if (total >= 128 && readAt (in, total - 128, h, 3) && std::memcmp (h, "TAG", 3) == 0)
        total -= 128;

    // Version, layer and sample rate: the same in every frame of one stream.
    const auto streamOf = [] (const juce::uint8* header) { return (header[1] & 0x1e) << 2 | ((header[2] >> 2) & 3); };

    juce::int64 samples = 0, lastEnd = -1;
    int lastStream = -1;
    bool first = true;
    while (pos + 4 <= total)
    {
        if (! readAt (in, pos, h, 4))
            break;
        const auto f = mpegFrameHeader (h);
        const auto stream = streamOf (h);
        juce::uint8 next[4];
        const bool counts = f.length > 4
            && ((pos == lastEnd && stream == lastStream) || pos + f.length == total
                || (readAt (in, pos + f.length, next, 4) && mpegFrameHeader (next).length > 4 && streamOf (next) == stream));
        if (! counts)
        {
            ++pos; // junk between frames: the decoder looks for the next one too
            continue;
        }

        juce::uint8 tag[4];
        const bool vbrHeader = first && f.sideInfoBytes > 0 && pos + 4 + f.sideInfoBytes + 4 <= total
            && readAt (in, pos + 4 + f.sideInfoBytes, tag, 4) && (isId (tag, "Xing") || isId (tag, "Info"));
        if (! vbrHeader)
            samples += f.samples;
        first = false;
        lastStream = stream;
        pos += f.length;
        lastEnd = pos;
    }
    return samples;
}
} // namespace

//==============================================================================
Inspection inspect (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {}; // no reader will open it either
    return inspect (in);
}

Inspection inspect (juce::InputStream& in)
{
    Inspection result;
    const auto total = in.getTotalLength();
    if (total < 12)
    {
        result.refusal = "the file is too short to hold any audio header";
        return result;
    }

    const auto w = RiffChunks::walk (in);
    if (w.container == RiffChunks::Container::none)
    {
        showFlacChannelsOfItsFrames (in, result);
        return result;
    }
    if (w.isRefused())
    {
        result.refusal = w.refusal;
        return result;
    }

    const bool aiff = w.isBigEndian();
    result.header = { true, w.formatTag, w.channels, w.bitsPerSample, w.sampleRate };
    juce::int64 metadataUsed = 0;
    for (auto& c : w.chunks)
    {
        const auto* id = reinterpret_cast<const juce::uint8*> (c.id);
        // The WAV reader would take each format chunk in turn: it sees only the first.
        const bool laterFormat = ! aiff && c.is ("fmt ") && &c != w.format();
        const bool masked = laterFormat
            || ((aiff ? isAiffMetadata (id) : isWavMetadata (id)) && ! keepMetadata (in, c.payloadOffset, c.size, id, aiff, metadataUsed));
        // The WAV reader takes a chunk of no bytes that it does not know for the end of the
        // chunks (it would miss the samples or the format after it): such a chunk is shown
        // as an empty "axml" chunk, which it reads as nothing.
        if (! aiff && c.size == 0 && (masked || ! isKnownToWavReader (id)))
            result.patches.push_back ({ c.headerOffset, { 'a', 'x', 'm', 'l' } });
        else if (masked)
            result.patches.push_back ({ c.headerOffset, { 'J', 'U', 'N', 'K' } });
        if (c.padMissing)
            result.insertedPadBytes.push_back (c.payloadOffset + c.size);
    }
    if (! aiff)
        result.wavDataBytes = w.sampleBytesPresent;

    // The readers trust the sizes in the file's header (the AIFF reader even takes them as
    // signed): they are made to say what the reader is shown.
    if (w.end < total)
        result.shownFileBytes = w.end;
    const auto shown = w.end + (juce::int64) result.insertedPadBytes.size();
    juce::uint8 head[8];
    if (readAt (in, 0, head, 8))
    {
        if (w.container == RiffChunks::Container::riff && shown - 8 <= 0xffffffffLL && le32 (head + 4) != (juce::uint32) (shown - 8))
            result.patches.push_back (le32Patch (4, (juce::uint32) (shown - 8)));
        if (aiff && shown - 8 <= 0x7fffffffLL && be32 (head + 4) != (juce::uint32) (shown - 8))
            result.patches.push_back (be32Patch (4, (juce::uint32) (shown - 8)));
    }
    // A sample chunk whose size was never written: the reader would take its samples for
    // chunks. It is shown the whole frames the file holds.
    if (const auto* samples = w.samples(); samples != nullptr && samples->sizeUnwritten)
    {
        auto bytes = samples->present;
        if (w.bytesPerFrame > 0)
            bytes -= bytes % w.bytesPerFrame;
        result.patches.push_back (le32Patch (samples->headerOffset + 4, (juce::uint32) std::min (bytes, (juce::int64) 0xffffffffLL)));
    }

    juce::uint8 ds64[8];
    if (w.container == RiffChunks::Container::rf64 && readAt (in, w.chunks.front().payloadOffset, ds64, 8)
        && le64 (ds64) != (juce::uint64) (shown - 8))
        result.patches.push_back (le64Patch (w.chunks.front().payloadOffset, (juce::uint64) (shown - 8)));

    // The reader reads an AIFF sample in as many bits as its sample size says: it is shown
    // the width the sample is stored in.
    if (aiff && w.aiffSampleSizeShown > 0)
    {
        const auto width = (juce::uint16) w.aiffSampleSizeShown;
        result.patches.push_back ({ w.format()->payloadOffset + 6, { (juce::uint8) (width >> 8), (juce::uint8) width } });
    }

    // An AIFF frame count beyond the sample data: the reader keeps it as a signed number,
    // and one of 2^31 or more leaves it with a negative length. The frames present count.
    juce::uint8 comm[4];
    if (aiff && w.bytesPerFrame > 0 && readAt (in, w.format()->payloadOffset + 2, comm, 4))
    {
        const auto present = std::min (w.sampleBytesPresent / w.bytesPerFrame, (juce::int64) 0x7fffffff);
        if ((juce::int64) be32 (comm) > present)
            result.patches.push_back (be32Patch (w.format()->payloadOffset + 2, (juce::uint32) present));
    }

    return result;
}

std::unique_ptr<juce::InputStream> openForReading (const juce::File& file, const Inspection& inspection)
{
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        return nullptr;
    return openForReading (std::unique_ptr<juce::InputStream> (std::move (stream)), inspection);
}

std::unique_ptr<juce::InputStream> openForReading (std::unique_ptr<juce::InputStream> stream, const Inspection& inspection)
{
    if (stream == nullptr || ! inspection.changesTheView())
        return stream;
    return std::make_unique<CorrectedInputStream> (std::move (stream), inspection);
}

OpenedReader openReader (std::unique_ptr<juce::InputStream> stream, juce::AudioFormat& format)
{
    OpenedReader opened;
    if (stream == nullptr)
    {
        opened.refusal = "the file cannot be opened";
        return opened;
    }

    // The chunk list is walked before the reader sees the file: the reader believes every
    // size a chunk claims, and is shown the file as the walk found it.
    opened.inspection = inspect (*stream);
    if (opened.inspection.isRefused())
    {
        opened.refusal = opened.inspection.refusal;
        return opened;
    }
    stream->setPosition (0); // the readers take the header from where the stream stands
    if (auto view = openForReading (std::move (stream), opened.inspection))
        opened.reader.reset (format.createReaderFor (view.release(), true));
    auto* reader = opened.reader.get();
    if (reader == nullptr)
    {
        const auto name = format.getFormatName().upToLastOccurrenceOf (" file", false, false).replaceCharacter ('-', ' ');
        opened.refusal = name == "WAV" ? unreadWavFormat (opened.inspection.header) : juce::String();
        if (opened.refusal.isEmpty())
            opened.refusal = "it holds no " + name + " audio the reader recognises";
        return opened;
    }

    // A WAV file whose format chunk follows its sample chunk leaves the reader without a
    // length (it met the samples before it knew the frame size); the bytes are all there.
    const auto bytesPerFrame = (juce::int64) reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
    if (reader->getFormatName() == "WAV file" && reader->lengthInSamples == 0 && opened.inspection.wavDataBytes > 0 && bytesPerFrame > 0)
        reader->lengthInSamples = opened.inspection.wavDataBytes / bytesPerFrame;

    // The length is what the stream holds, not what its header says: a header may claim
    // days of audio in a file of seconds, and the reader would pad them with silence.
    opened.frames = framesInStream (*reader);
    if (opened.frames > 0)
        reader->lengthInSamples = opened.frames;
    return opened;
}

OpenedReader openReader (const juce::File& file, juce::AudioFormat& format)
{
    struct stat info
    {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        OpenedReader missing;
        missing.refusal = "the file does not exist";
        return missing;
    }
    if (! S_ISREG (info.st_mode))
    {
        OpenedReader other;
        other.refusal = "it is not a regular file";
        return other;
    }
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        OpenedReader unopened;
        unopened.refusal = "the file cannot be opened: " + stream->getStatus().getErrorMessage();
        return unopened;
    }
    return openReader (std::unique_ptr<juce::InputStream> (std::move (stream)), format);
}

juce::int64 framesInStream (juce::AudioFormatReader& reader)
{
    auto* in = reader.input;
    if (in == nullptr)
        return reader.lengthInSamples;

    const PositionKeeper keep (*in);
    const auto format = reader.getFormatName();

    if (format == "WAV file")
        return walkedFrames (reader, *in, std::max ((juce::int64) 0, reader.lengthInSamples));
    if (format == "AIFF file")
        return walkedFrames (reader, *in, 0); // no sample data at all
    if (format == "FLAC file")
        return flacFrames (*in);
    if (format == "Ogg-Vorbis file")
        return std::min (reader.lengthInSamples, oggFramesBound (*in));
    if (format == "MP3 file")
        return mp3Samples (*in);
    return reader.lengthInSamples;
}

bool isSupportedSampleRate (double rate) noexcept
{
    static constexpr double rates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 47952, 48000,
                                        48048, 64000, 88200, 96000, 176400, 192000, 352800, 384000 };
    for (auto r : rates)
        if (rate == r)
            return true;
    return false;
}

} // namespace AudioFileGuard
