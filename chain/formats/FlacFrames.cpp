#include "chain/formats/FlacFrames.h"

#include "chain/formats/FlacFrameCheck.h"
#include "chain/formats/FrameWalk.h"
#include "chain/formats/MpegTags.h"
#include "chain/formats/StreamDamage.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

namespace FlacFrames
{
namespace
{
using FrameWalk::isId;
using FrameWalk::readAt;
using Bytes = std::vector<juce::uint8>;

juce::uint8 crc8 (const juce::uint8* data, size_t n) noexcept
{
    static const auto table = [] {
        std::array<juce::uint8, 256> t {};
        for (int i = 0; i < 256; ++i)
        {
            auto crc = (juce::uint8) i;
            for (int b = 0; b < 8; ++b)
                crc = (juce::uint8) ((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
            t[(size_t) i] = crc;
        }
        return t;
    }();
    juce::uint8 crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = table[(size_t) (crc ^ data[i])];
    return crc;
}

/** The frame checksum's tables: [0] that of one byte, [k] that of one byte followed by k
    zero bytes, to take eight bytes at a time. */
using Crc16Tables = std::array<std::array<juce::uint16, 256>, 8>;

const Crc16Tables& crc16Tables()
{
    static const auto tables = [] {
        Crc16Tables t {};
        for (int i = 0; i < 256; ++i)
        {
            juce::uint16 crc = (juce::uint16) (i << 8);
            for (int b = 0; b < 8; ++b)
                crc = (juce::uint16) ((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
            t[0][(size_t) i] = crc;
        }
        for (size_t k = 1; k < t.size(); ++k)
            for (size_t i = 0; i < 256; ++i)
                t[k][i] = (juce::uint16) ((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
        return t;
    }();
    return tables;
}

inline juce::uint16 crc16Step (const Crc16Tables& t, juce::uint16 crc, juce::uint8 byte) noexcept
{
    return (juce::uint16) ((crc << 8) ^ t[0][(size_t) ((crc >> 8) ^ byte)]);
}

juce::uint16 crc16 (const Crc16Tables& t, juce::uint16 crc, const juce::uint8* b, const juce::uint8* e) noexcept
{
    for (; e - b >= 8; b += 8)
        crc = (juce::uint16) (t[7][(crc >> 8) ^ b[0]] ^ t[6][(crc & 0xff) ^ b[1]] ^ t[5][b[2]] ^ t[4][b[3]]
                              ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
    for (; b < e; ++b)
        crc = crc16Step (t, crc, *b);
    return crc;
}

/** Whether a frame's sync code starts at b (two bytes). */
inline bool isSync (const juce::uint8* b) noexcept
{
    return b[0] == 0xff && (b[1] & 0xfe) == 0xf8;
}

/** A frame header as the stream holds it, its own checksum checked. */
struct Header
{
    juce::int64 number = 0; // the frame's number, or its first sample when `variable`
    bool variable = false;
    int blockSize = 0, channels = 0;
    int rate = 0; // 0: the stream-info block's
    int bits = 0; // 0: the stream-info block's
    int bytes = 0;
};

bool parseHeader (const juce::uint8* b, size_t avail, Header& h)
{
    if (avail < 6 || b[0] != 0xff || (b[1] & 0xfe) != 0xf8 || (b[3] & 1) != 0)
        return false;

    const bool variable = (b[1] & 1) != 0;
    const int blockCode = b[2] >> 4, rateCode = b[2] & 15, channelCode = b[3] >> 4, sizeCode = (b[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3)
        return false;

    // The frame or sample number, coded as UTF-8 is (up to 36 bits: seven bytes, for
    // sample numbers only).
    size_t i = 4;
    const int first = b[i++];
    int leadingOnes = 0;
    while (leadingOnes < 8 && (first & (0x80 >> leadingOnes)) != 0)
        ++leadingOnes;
    if (leadingOnes == 1 || leadingOnes == 8 || (leadingOnes == 7 && ! variable))
        return false;
    const int extra = leadingOnes == 0 ? 0 : leadingOnes - 1;
    auto number = (juce::uint64) (first & (0x7f >> leadingOnes));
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

    static constexpr int rates[12] = { 0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000 };
    int rate = rateCode < 12 ? rates[rateCode] : 0;
    if (rateCode == 12)
    {
        if (i + 1 > avail) return false;
        rate = b[i++] * 1000;
    }
    else if (rateCode == 13 || rateCode == 14)
    {
        if (i + 2 > avail) return false;
        rate = ((b[i] << 8) | b[i + 1]) * (rateCode == 14 ? 10 : 1);
        i += 2;
    }

    if (i >= avail || crc8 (b, i) != b[i])
        return false;

    static constexpr int widths[8] = { 0, 8, 12, 0, 16, 20, 24, 32 };
    h.number = (juce::int64) number;
    h.variable = variable;
    h.blockSize = blockSize;
    h.channels = channelCode < 8 ? channelCode + 1 : 2;
    h.rate = rate;
    h.bits = widths[sizeCode];
    h.bytes = (int) i + 1;
    return true;
}

// More metadata blocks than any writer makes; past them the first frame is not looked for.
constexpr int maxMetadataBlocks = 1024;

constexpr int vorbisCommentBlock = 4;

/** Looks for the WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment among a comment block's entries
    (field names compare without regard to case); a block larger than any metadata the
    readers are given is not read. */
void readChannelMaskTag (juce::InputStream& in, juce::int64 offset, juce::int64 length, juce::String& tag)
{
    static constexpr char name[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=";
    constexpr auto nameLength = sizeof (name) - 1;
    if (length < 8 || length > AudioFileGuard::maxMetadataChunkBytes)
        return;
    Bytes block ((size_t) length);
    if (! readAt (in, offset, block.data(), (int) length))
        return;

    // The vendor string, the number of entries, then each entry's length and text (all
    // lengths little-endian).
    const auto end = block.size();
    size_t p = 4 + (size_t) FrameWalk::le32 (block.data());
    if (p + 4 > end)
        return;
    const auto count = FrameWalk::le32 (block.data() + p);
    p += 4;
    for (juce::uint32 i = 0; i < count && p + 4 <= end; ++i)
    {
        const auto entryLength = (size_t) FrameWalk::le32 (block.data() + p);
        p += 4;
        if (entryLength > end - p)
            return;
        const auto* entry = reinterpret_cast<const char*> (block.data() + p);
        if (entryLength > nameLength && juce::String (juce::CharPointer_UTF8 (entry), nameLength).equalsIgnoreCase (name))
            tag = juce::String::fromUTF8 (entry + nameLength, (int) (entryLength - nameLength));
        p += entryLength;
    }
}

/** The stream-info block, as the reader takes it. */
struct StreamInfo
{
    juce::int64 offset = -1; // of the block's body: the block sizes, then the frame sizes
    int minBlockSize = 0, maxBlockSize = 0, rate = 0, channels = 0, bits = 0;
    juce::int64 firstFrame = -1; // where the last metadata block ends (-1: not found)
    juce::String channelMaskTag; // the value of a WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment

    juce::int64 channelsByteOffset() const noexcept { return offset + 12; }
};

bool readStreamInfo (juce::InputStream& in, StreamInfo& info)
{
    juce::uint8 h[10];
    if (! readAt (in, 0, h, 10))
        return false;
    const auto pos = FrameWalk::id3v2Size (h);

    juce::uint8 magic[4], block[4 + 18];
    if (! readAt (in, pos, magic, 4) || ! isId (magic, "fLaC") || ! readAt (in, pos + 4, block, (int) sizeof (block)))
        return false;
    if ((block[0] & 0x7f) != 0)
        return false;
    const auto* s = block + 4;
    info.offset = pos + 8;
    info.minBlockSize = (s[0] << 8) | s[1];
    info.maxBlockSize = (s[2] << 8) | s[3];
    info.rate = (s[10] << 12) | (s[11] << 4) | (s[12] >> 4);
    info.channels = ((s[12] >> 1) & 7) + 1;
    info.bits = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;

    // The first frame follows the last metadata block.
    auto frameStart = pos + 4;
    for (int blocks = 0; blocks < maxMetadataBlocks; ++blocks)
    {
        juce::uint8 header[4];
        if (! readAt (in, frameStart, header, 4))
            return true;
        const auto length = (juce::int64) header[1] << 16 | (juce::int64) header[2] << 8 | header[3];
        if ((header[0] & 0x7f) == vorbisCommentBlock)
            readChannelMaskTag (in, frameStart + 4, length, info.channelMaskTag);
        frameStart += 4 + length;
        if ((header[0] & 0x80) != 0)
        {
            info.firstFrame = frameStart;
            return true;
        }
    }
    return true;
}

/** The header of the frame that follows the metadata blocks. */
bool firstFrameHeader (juce::InputStream& in, const StreamInfo& info, Header& h)
{
    juce::uint8 frame[16];
    if (info.firstFrame < 0)
        return false;
    const auto avail = std::min ((juce::int64) sizeof (frame), in.getTotalLength() - info.firstFrame);
    return avail >= 6 && readAt (in, info.firstFrame, frame, (int) avail) && parseHeader (frame, (size_t) avail, h);
}

/** Where the tags that end the stream start, none before `from`; -1 when there are none. */
juce::int64 tagsStart (juce::InputStream& in, juce::int64 from, juce::int64 end)
{
    const auto start = MpegTags::trailingStart (in, from, end);
    return start < end ? start : -1;
}

//==============================================================================
/** Reads a stream forward a megabyte at a time. */
class ForwardReader
{
public:
    ForwardReader (juce::InputStream& s, juce::int64 streamEnd)
        : in (s)
        , end (streamEnd)
    {}

    /** The bytes from `pos` on (as many as `avail` says, at most a megabyte), or null at the
        end or when the stream cannot be read. */
    const juce::uint8* at (juce::int64 pos, size_t& avail)
    {
        const auto n = (int) std::min ((juce::int64) stretchBytes, end - pos);
        if (n <= 0)
            return nullptr;
        bytes.resize ((size_t) n);
        if (! readAt (in, pos, bytes.data(), n))
            return nullptr;
        avail = (size_t) n;
        return bytes.data();
    }

private:
    static constexpr int stretchBytes = 1 << 20;
    juce::InputStream& in;
    const juce::int64 end;
    Bytes bytes;
};

/** More bytes than any frame of this header can take: every sample stored whole, in the
    widest form a side channel can have. */
juce::int64 largestFrame (const Header& h) noexcept
{
    return (juce::int64) h.channels * ((juce::int64) h.blockSize * 5 + 16) + 64;
}

//==============================================================================
/** The checksum's arithmetic: the register's 16 bits as a polynomial, taken modulo the
    checksum's generator (x^16 + x^15 + x^2 + 1), in which x has an inverse. */
namespace Crc16Field
{
constexpr juce::uint16 generatorLow = 0x8005;

inline juce::uint16 times (juce::uint16 a, juce::uint16 b) noexcept
{
    juce::uint16 product = 0;
    for (int bit = 15; bit >= 0; --bit)
    {
        product = (juce::uint16) ((product << 1) ^ ((product & 0x8000) != 0 ? generatorLow : 0));
        if (((b >> bit) & 1) != 0)
            product ^= a;
    }
    return product;
}

/** x^-8n (n bytes back) for n up to 256, and multiplying by x^-8 a byte of the factor at a
    time. */
struct ByteBack
{
    std::array<juce::uint16, 257> power {};
    std::array<juce::uint16, 256> low {}, high {};

    juce::uint16 oneBack (juce::uint16 v) const noexcept { return (juce::uint16) (low[v & 0xff] ^ high[v >> 8]); }
};

inline const ByteBack& byteBack()
{
    static const auto tables = [] {
        // x (x^15 + x^14 + x) = 1 modulo the generator.
        const juce::uint16 inverse = 0xc002;
        juce::uint16 oneByte = 1;
        for (int i = 0; i < 8; ++i)
            oneByte = times (oneByte, inverse);
        ByteBack t;
        t.power[0] = 1;
        for (size_t n = 1; n < t.power.size(); ++n)
            t.power[n] = times (t.power[n - 1], oneByte);
        for (size_t i = 0; i < t.low.size(); ++i)
        {
            t.low[i] = times ((juce::uint16) i, oneByte);
            t.high[i] = times ((juce::uint16) (i << 8), oneByte);
        }
        return t;
    }();
    return tables;
}
} // namespace Crc16Field

/** Which places of the stream start a frame whose checksum holds within the bytes such a
    frame can take: right before a frame sync code, or where the frames end (the stream's
    end, or its trailing tags). Asked at places further and further on, it reads the stream
    once from where it was first asked: every header met on the way is a candidate, and each
    place a checksum could stand is compared with all of them at once. The checksum of the
    bytes from a to b is R(b) + R(a) x^8(b-a), R the checksum from the first place read, so
    it equals the two bytes s at b when (R(b) + s) x^-8b = R(a) x^-8a: a table of sixteen-bit
    keys holds every candidate. A stretch full of headers that its audio spells then costs
    what its bytes do, not a scan of up to 2.6 MB from each. */
class FrameStarts
{
public:
    FrameStarts (juce::InputStream& s, juce::int64 framesEndAt, juce::int64 streamEnd)
        : in (s)
        , end (streamEnd)
        , framesEnd (framesEndAt)
        , tables (crc16Tables())
        , back (Crc16Field::byteBack())
    {}

    /** Whether the frame whose header `h` is at `q` has its checksum holding right before a
        frame sync code within the bytes it can take, or right where the frames or the
        stream end. Each place asked lies beyond the last. */
    bool startsFrame (juce::int64 q, const Header& h)
    {
        const auto length = std::min (end - q, largestFrame (h) + 4);
        if (length < h.bytes + 2)
            return false;
        if (pos <= q)
            restartAt (q);
        const auto lastCheck = q + length - 2;
        while (found.count (q) == 0 && pos <= lastCheck)
            if (! step())
                return false;
        return found.count (q) != 0;
    }

private:
    struct Candidate
    {
        juce::int64 at, lastCheck; // the checksum may stand from at + headerBytes to lastCheck
        int next;                  // the candidate before it of the same key; -1: none
        juce::uint16 key;
        juce::uint8 headerBytes;
    };

    void restartAt (juce::int64 q)
    {
        if (heads.empty())
            heads.assign ((size_t) 1 << 16, -1);
        for (auto& c : candidates)
            heads[c.key] = -1;
        candidates.clear();
        candidates.reserve ((size_t) 1 << 12);
        found.clear();
        pos = q;
        crc = 0;
        scale = 1;
        bufferStart = bufferEnd = q;
    }

    /** The bytes from pos on: a header's at least, but at the end. */
    bool fill()
    {
        if (pos + lookAhead <= bufferEnd || bufferEnd >= end)
            return pos < bufferEnd;
        const auto n = (int) std::min ((juce::int64) stretchBytes, end - pos);
        buffer.resize ((size_t) n);
        if (! readAt (in, pos, buffer.data(), n))
            return false;
        bufferStart = pos;
        bufferEnd = pos + n;
        return true;
    }

    /** Looks at pos (a candidate may start there, a checksum stand there), then moves on to
        the next place where either may be: a byte 0xff, two before one, or two before where
        the frames or the stream end. */
    bool step()
    {
        if (! fill())
            return false;
        const auto* b = buffer.data() + (pos - bufferStart);
        const auto avail = (size_t) (bufferEnd - pos);

        Header h;
        if (b[0] == 0xff && parseHeader (b, avail, h))
        {
            const auto length = std::min (end - pos, largestFrame (h) + 4);
            if (length >= h.bytes + 2)
                add (Crc16Field::times (crc, scale), pos, h.bytes, pos + length - 2);
        }
        const bool beforeEnd = pos + 2 == end || pos + 2 == framesEnd;
        if (avail >= 2 && (beforeEnd || (avail >= 4 && isSync (b + 2))))
            match (Crc16Field::times ((juce::uint16) (crc ^ ((b[0] << 8) | b[1])), scale), beforeEnd);

        auto next = bufferEnd < end ? bufferEnd - lookAhead + 1 : end;
        for (const auto e : { end - 2, framesEnd - 2 })
            if (e > pos)
                next = std::min (next, e);
        const auto sync = [&] (juce::int64 from) {
            const auto* f = from < bufferEnd ? static_cast<const juce::uint8*> (std::memchr (b + (from - pos), 0xff, (size_t) (bufferEnd - from))) : nullptr;
            return f == nullptr ? bufferEnd : pos + (f - b);
        };
        const auto first = sync (pos + 1);
        next = std::max (pos + 1, std::min ({ next, first, (first >= pos + 3 ? first : sync (pos + 3)) - 2 }));

        const auto n = next - pos;
        crc = crc16 (tables, crc, b, b + n);
        if (n <= 8) // headers spelled close together
            for (auto k = n; k > 0; --k)
                scale = back.oneBack (scale);
        else
            for (auto left = n; left > 0; left -= std::min (left, (juce::int64) back.power.size() - 1))
                scale = Crc16Field::times (scale, back.power[(size_t) std::min (left, (juce::int64) back.power.size() - 1)]);
        pos = next;
        return true;
    }

    void add (juce::uint16 key, juce::int64 at, int headerBytes, juce::int64 lastCheck)
    {
        if (candidates.size() >= sweepAt)
            sweep();
        candidates.push_back ({ at, lastCheck, heads[key], key, (juce::uint8) headerBytes });
        heads[key] = (int) candidates.size() - 1;
    }

    void match (juce::uint16 key, bool beforeEnd)
    {
        for (int* link = &heads[key]; *link >= 0;)
        {
            auto& c = candidates[(size_t) *link];
            // A sync code counts only when both its bytes lie within the frame's.
            const bool holds = pos >= c.at + c.headerBytes && pos <= c.lastCheck && (beforeEnd || pos + 2 <= c.lastCheck);
            if (holds)
                found.insert (c.at);
            if (holds || pos >= c.lastCheck)
            {
                c.lastCheck = -1; // done with
                *link = c.next;
            }
            else
                link = &c.next;
        }
    }

    /** Keeps the candidates still to be settled. */
    void sweep()
    {
        std::vector<Candidate> kept;
        for (auto& c : candidates)
        {
            heads[c.key] = -1;
            if (c.lastCheck >= pos)
                kept.push_back (c);
        }
        candidates.swap (kept);
        for (size_t i = 0; i < candidates.size(); ++i)
        {
            candidates[i].next = heads[candidates[i].key];
            heads[candidates[i].key] = (int) i;
        }
        for (auto f = found.begin(); f != found.end();)
            f = *f < pos - largestPossibleFrame ? found.erase (f) : std::next (f);
        sweepAt = std::max ((size_t) 1 << 16, 2 * candidates.size());
    }

    static constexpr int stretchBytes = 1 << 20;
    static constexpr juce::int64 lookAhead = 16; // the longest frame header
    // Eight channels of 65,536 samples.
    static constexpr juce::int64 largestPossibleFrame = 8 * (65536 * 5 + 16) + 64 + 4;
    juce::InputStream& in;
    const juce::int64 end, framesEnd;
    const Crc16Tables& tables;
    const Crc16Field::ByteBack& back;

    juce::int64 pos = 0;    // the next place to look at
    juce::uint16 crc = 0;   // over the bytes from the first place read to pos
    juce::uint16 scale = 1; // x^-8 times as many bytes
    std::vector<juce::uint8> buffer;
    juce::int64 bufferStart = 0, bufferEnd = 0;

    std::vector<Candidate> candidates;
    std::vector<int> heads; // by key, the latest candidate of the key; made when first asked
    size_t sweepAt = (size_t) 1 << 16;
    std::unordered_set<juce::int64> found; // candidates whose checksum held
};

/** Every frame of the stream in order. A frame ends where the next frame header starts
    with the checksum over its bytes right before it; a header that follows the frame's
    numbering and starts a frame whose own checksum holds also ends it (the frame is
    damaged; a header that starts no such frame is spelled by the audio), and so does any
    header once the frame has run longer than its samples could take (to find the frames
    again after damage). The first frame starts where the metadata ends; the last is decoded
    to tell damage from a file cut short. Only frames whose checksum holds count as evidence
    of what the stream holds. */
class Walk
{
public:
    Walk (juce::InputStream& s, const StreamInfo& i)
        : in (s)
        , info (i)
        , tables (crc16Tables())
    {}

    struct Format
    {
        bool known = false;
        int channels = 0, rate = 0, bits = 0;
        bool numbered = false;
        int blockSize = 0; // of the first complete frame
    };

    void run()
    {
        constexpr juce::int64 lookAhead = 16; // the longest frame header

        ForwardReader reader (in, end);
        for (auto q = info.firstFrame; q < end && refusal.isEmpty();)
        {
            // Each stretch starts two bytes early: a frame's checksum stands right before the
            // next header.
            if (current >= 0)
                crcUpTo (std::max (crcPos, q - 2));
            size_t avail = 0;
            const auto from = std::max (info.firstFrame, q - 2);
            view = reader.at (from, avail);
            if (view == nullptr)
                return;
            viewStart = from;
            const auto viewEnd = from + (juce::int64) avail;
            // Every place looked at has a whole header in view, but at the end of the stream.
            const auto limit = viewEnd < end ? viewEnd - lookAhead + 1 : end;
            if (limit <= q)
                return; // no progress: the stream gives fewer bytes than it says it holds

            while (q < limit && refusal.isEmpty())
            {
                // Trailing tags may end the last frame.
                if (q == tagStart && current >= 0 && endsFrameHere (q))
                {
                    finish (true);
                    return;
                }
                const auto stop = tagStart > q && tagStart < limit ? tagStart : limit;
                const auto* found = static_cast<const juce::uint8*> (std::memchr (view + (q - from), 0xff, (size_t) (stop - q)));
                if (found == nullptr)
                {
                    q = stop;
                    continue;
                }
                q = from + (found - view);
                look (q, found, (size_t) (viewEnd - q));
                ++q;
            }
        }
        if (current >= 0 && refusal.isEmpty())
            finishLast();
    }

    Format format;
    juce::String refusal;
    AudioFileGuard::Inspection::Concern concern = AudioFileGuard::Inspection::Concern::other;
    /** The first sample the decoder would not deliver as the file holds it (a frame whose
        checksum fails, frames lost before the next one); -1 when none. A last frame that
        the file's end cuts short is no damage (the length ends before it). */
    juce::int64 damagedAt = -1;

private:
    void look (juce::int64 q, const juce::uint8* p, size_t avail)
    {
        Header h;
        if (avail < 2 || (p[1] & 0xfe) != 0xf8 || ! parseHeader (p, avail, h))
            return;
        if (current < 0)
        {
            // Bytes between the metadata and the first frame: a first frame that was lost.
            if (q != info.firstFrame)
                noteDamage (0);
            begin (q, h);
            return;
        }
        if (q < current + header.bytes + 2)
            return;
        bool complete = endsFrameHere (q);
        const bool overlong = q - current > largestFrame (header);
        if (! complete && ! overlong && follows (header, h) && ! starts.startsFrame (q, h))
            return; // the frame's audio spells a header: the frame goes on
        if (complete || follows (header, h) || overlong)
        {
            // A frame that ends before bytes that are no frame (one whose header is damaged):
            // its checksum holds there.
            complete = complete || endsBeforeFrame (current, header, q);
            finish (complete);
            // The decoder hands back a frame whose checksum fails as silence, and frames
            // lost in between as silence or not at all.
            if (! complete)
                noteDamage (decoded - header.blockSize);
            else if (! follows (header, h))
                noteDamage (decoded);
            if (refusal.isEmpty())
                begin (q, h);
        }
    }

    /** Whether the checksum of the frame at `start` holds right before a frame sync code
        within the bytes the frame can take, short of `limit`, or right at the end of the
        stream or of its frames (before the trailing tags). */
    bool endsBeforeFrame (juce::int64 start, const Header& h, juce::int64 limit)
    {
        const auto length = (int) std::min (limit - start, largestFrame (h) + 4);
        Bytes bytes ((size_t) std::max (0, length));
        if (length < h.bytes + 2 || ! readAt (in, start, bytes.data(), length))
            return false;
        juce::uint16 sum = crc16 (tables, 0, bytes.data(), bytes.data() + h.bytes);
        for (size_t k = (size_t) h.bytes; k + 2 <= bytes.size(); ++k)
        {
            const auto after = start + (juce::int64) k + 2;
            const bool frameFollows = (k + 4 <= bytes.size() && isSync (&bytes[k + 2])) || after == end || after == tagStart;
            if (frameFollows && sum == (juce::uint16) ((bytes[k] << 8) | bytes[k + 1]))
                return true;
            sum = crc16Step (tables, sum, bytes[k]);
        }
        return false;
    }

    /** The last frame: whole where its checksum holds at the end; otherwise decoded alone.
        Damaged, it is lost; sound, what follows it is no frame, or a frame whose header is
        damaged (it starts with a sync code) and which is lost. */
    void finishLast()
    {
        if (endsFrameHere (end))
        {
            finish (true);
            return;
        }
        const auto last = FlacFrameCheck::check (in, info.offset, current);
        finish (last.verdict == FlacFrameCheck::Verdict::sound);
        juce::uint8 next[2];
        if (last.verdict == FlacFrameCheck::Verdict::damaged)
            noteDamage (decoded - header.blockSize);
        else if (last.verdict == FlacFrameCheck::Verdict::sound && readAt (in, last.end, next, 2) && isSync (next))
            noteDamage (decoded);
    }

    void noteDamage (juce::int64 at) noexcept
    {
        if (damagedAt < 0 || at < damagedAt)
            damagedAt = at;
    }

    /** Whether the checksum over the current frame's bytes up to two before q equals those
        two bytes (which are in view). */
    bool endsFrameHere (juce::int64 q)
    {
        if (q < current + header.bytes + 2)
            return false;
        crcUpTo (q - 2);
        return crc == (juce::uint16) ((view[q - 2 - viewStart] << 8) | view[q - 1 - viewStart]);
    }

    /** Takes the current frame's checksum on to `position` (the bytes up to there are in
        view). */
    void crcUpTo (juce::int64 position) noexcept
    {
        if (position > crcPos)
            crc = crc16 (tables, crc, view + (crcPos - viewStart), view + (position - viewStart));
        crcPos = std::max (crcPos, position);
    }

    void begin (juce::int64 q, const Header& h)
    {
        current = crcPos = q;
        header = h;
        crc = 0;
    }

    static bool follows (const Header& a, const Header& b) noexcept
    {
        if (a.variable != b.variable)
            return false;
        return b.number == a.number + (a.variable ? a.blockSize : 1);
    }

    void finish (bool complete)
    {
        const auto at = decoded;
        decoded += header.blockSize;
        if (! complete)
            return;

        const int rate = header.rate > 0 ? header.rate : info.rate;
        const int bits = header.bits > 0 ? header.bits : info.bits;
        if (! format.known)
        {
            format = { true, header.channels, rate, bits, ! header.variable, header.blockSize };
            return;
        }

        using Concern = AudioFileGuard::Inspection::Concern;
        using namespace FrameWalk;
        if (rate != format.rate)
            refuse (Concern::sampleRate, hertzText (format.rate), hertzText (rate), at);
        else if (header.channels != format.channels)
            refuse (Concern::channels, channelsText (format.channels), channelsText (header.channels), at);
        else if (bits != format.bits)
            refuse (Concern::sampleWidth, bitsText (format.bits), bitsText (bits), at);
        // Numbered frames are placed at their number times the block size: one of another
        // size is the last, or the stream is read with gaps or overlaps.
        else if (otherBlockSize > 0)
            refuse (Concern::other, "blocks of " + juce::String (format.blockSize) + " samples",
                    "blocks of " + juce::String (otherBlockSize) + " samples", otherBlockAt);
        else if (format.numbered && ! header.variable && header.blockSize != format.blockSize)
        {
            otherBlockSize = header.blockSize;
            otherBlockAt = at;
        }
    }

    void refuse (AudioFileGuard::Inspection::Concern what, const juce::String& from, const juce::String& to, juce::int64 at)
    {
        refusal = FrameWalk::changeText (from, to, at, format.rate);
        concern = what;
    }

    juce::InputStream& in;
    const StreamInfo& info;
    const Crc16Tables& tables;

    const juce::int64 end = in.getTotalLength();
    // Where the tags that end the file start (ID3v1, APE, Lyrics3...), the frames' end as
    // far as they reach it: -1 when there are none.
    const juce::int64 tagStart = tagsStart (in, info.firstFrame, end);
    FrameStarts starts { in, tagStart < 0 ? end : tagStart, end };

    const juce::uint8* view = nullptr; // the stretch of the stream in memory,
    juce::int64 viewStart = 0;         // from this offset on

    juce::int64 current = -1; // offset of the frame being walked
    Header header;            // its header
    juce::uint16 crc = 0;     // over its bytes up to crcPos
    juce::int64 crcPos = 0;
    juce::int64 decoded = 0; // samples of the frames before it
    int otherBlockSize = 0;
    juce::int64 otherBlockAt = 0;
};
} // namespace

/** The samples up to the end of the stream, `counted` up to `pos`, where a frame whose
    checksum holds ends. Frames that follow it there and decode soundly count too (bytes that
    are no frame may follow them). A frame that follows whole but damaged counts, and one
    whose header is damaged (it starts with a sync code) counts a sample: the reader is to
    meet the damage. One that the file's end cuts short does not count. */
template <typename EndOf>
juce::int64 countOn (juce::InputStream& in, const StreamInfo& info, juce::int64 pos, juce::int64 counted, int channels, juce::int64 tagStart, EndOf endOf)
{
    const auto total = in.getTotalLength();
    for (int frames = 0; frames < 8; ++frames)
    {
        juce::uint8 bytes[16];
        const auto avail = std::min ((juce::int64) sizeof (bytes), total - pos);
        Header h;
        if (pos == tagStart || avail < 2 || ! readAt (in, pos, bytes, (int) avail) || ! isSync (bytes))
            return counted;
        if (! parseHeader (bytes, (size_t) avail, h))
            return counted + 1;
        const auto next = FlacFrameCheck::check (in, info.offset, pos);
        if (h.channels != channels || next.verdict == FlacFrameCheck::Verdict::cutShort)
            return counted;
        counted = endOf (h);
        if (next.verdict == FlacFrameCheck::Verdict::damaged)
            return counted;
        pos = next.end;
    }
    return counted;
}

//==============================================================================
void inspect (juce::InputStream& in, AudioFileGuard::Inspection& result)
{
    StreamInfo info;
    if (! readStreamInfo (in, info) || info.firstFrame < 0)
        return;
    result.channelMaskTag = info.channelMaskTag;

    Walk walk (in, info);
    walk.run();
    if (walk.refusal.isNotEmpty())
    {
        result.refusal = walk.refusal;
        result.concern = walk.concern;
        return;
    }

    using Concern = AudioFileGuard::Inspection::Concern;
    const auto& frames = walk.format;
    // A stream that changes its format says so first; damage part-way is the next reason.
    if (walk.damagedAt >= 0)
    {
        result.refusal = StreamDamage::textFor ("FLAC", walk.damagedAt, frames.known ? frames.rate : info.rate);
        return;
    }
    if (frames.known && frames.rate != info.rate)
    {
        result.refusal = "its frames are at " + FrameWalk::hertzText (frames.rate) + " where its stream information says " + FrameWalk::hertzText (info.rate);
        result.concern = Concern::sampleRate;
        return;
    }
    if (frames.known && frames.bits != info.bits)
    {
        result.refusal = "its frames hold " + FrameWalk::bitsText (frames.bits) + " where its stream information says " + juce::String (info.bits) + " bits";
        result.concern = Concern::sampleWidth;
        return;
    }

    // The frames hold what they hold: a stream-info block giving another channel count is
    // wrong, as peer decoders take it (the reader would decode the frames to nothing). With
    // no complete frame, the first frame's header still tells.
    Header first;
    const bool firstParsed = firstFrameHeader (in, info, first);
    const int channels = frames.known ? frames.channels : (firstParsed ? first.channels : info.channels);
    juce::uint8 byte = 0;
    if (channels != info.channels && readAt (in, info.channelsByteOffset(), &byte, 1))
        result.patches.push_back ({ info.channelsByteOffset(), { (juce::uint8) ((byte & ~0x0e) | ((channels - 1) << 1)) } });

    // The decoder places a numbered frame at its number times the stream-info block size
    // and fills a gap up to there with silence: it is shown the block size of the frames,
    // that of the first (by which their samples are counted too).
    const int blockSize = first.blockSize;
    if (frames.known && frames.numbered && firstParsed && ! first.variable && blockSize <= 0xffff
        && (info.minBlockSize != blockSize || info.maxBlockSize != blockSize))
        result.patches.push_back ({ info.offset, { (juce::uint8) (blockSize >> 8), (juce::uint8) blockSize, (juce::uint8) (blockSize >> 8), (juce::uint8) blockSize } });
}

juce::int64 samples (juce::InputStream& in)
{
    StreamInfo info;
    if (! readStreamInfo (in, info))
        return -1;

    // Numbered frames start at their number times the stream's block size: that of its
    // first frame. The stream-info block may say otherwise (a maximum of 16 over frames of
    // 4096 would count a fraction of the samples), and is trusted only without it. Frames
    // of other channels than the first are no frames of this stream.
    Header first;
    const bool haveFirst = firstFrameHeader (in, info, first);
    const int channels = haveFirst ? first.channels : info.channels;
    const int nominal = haveFirst && ! first.variable ? first.blockSize : info.maxBlockSize;
    // A stream whose first frames were cut off starts at its first frame's number: the
    // decoder delivers from there on.
    const auto start = haveFirst ? (first.variable ? first.number : first.number * (juce::int64) nominal) : 0;

    const auto total = in.getTotalLength();
    const auto& tables = crc16Tables();
    const auto tags = info.firstFrame >= 0 ? tagsStart (in, info.firstFrame, total) : -1;

    for (const juce::int64 window : { (juce::int64) 256 << 10, (juce::int64) 8 << 20 })
    {
        const auto size = std::min (total, window);
        Bytes buffer ((size_t) size);
        if (size < 8 || ! readAt (in, total - size, buffer.data(), (int) size))
            return -1;

        struct Candidate
        {
            size_t offset;
            Header header;
        };
        std::vector<Candidate> candidates;
        // Headers that the trailing tags spell start no frame.
        const auto framesEnd = tags < 0 ? buffer.size() : (size_t) std::max ((juce::int64) 0, tags - (total - size));
        for (size_t p = 0; p + 6 <= framesEnd; ++p)
        {
            Header h;
            if (buffer[p] == 0xff && parseHeader (buffer.data() + p, buffer.size() - p, h) && h.channels == channels)
                candidates.push_back ({ p, h });
        }

        // A frame is complete when the checksum over its bytes equals the two bytes that end
        // it: right before the next frame header, at the end of the file, or before the
        // trailing tags.
        std::vector<size_t> ends;
        for (auto& c : candidates)
            ends.push_back (c.offset);
        ends.push_back (buffer.size());
        const bool tagged = tags >= total - size + 8;
        if (tagged)
            ends.push_back ((size_t) (tags - (total - size)));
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
                if (done < e - 2)
                    crc = crc16 (tables, crc, buffer.data() + done, buffer.data() + e - 2);
                done = std::max (done, e - 2);
                if (crc == (juce::uint16) ((buffer[e - 2] << 8) | buffer[e - 1]))
                {
                    const auto endOf = [&] (const Header& h) {
                        const auto firstSample = h.variable ? h.number : h.number * (nominal > 0 ? nominal : h.blockSize);
                        return std::max ((juce::int64) 0, firstSample + h.blockSize - start);
                    };
                    return countOn (in, info, total - size + (juce::int64) e, endOf (c->header), channels, tagged ? tags : -1, endOf);
                }
            }
        }

        if (size == total)
            break;
    }
    return -1;
}
} // namespace FlacFrames
