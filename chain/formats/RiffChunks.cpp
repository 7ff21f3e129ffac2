/*
 * Walks the chunks of a WAV, RF64 or AIFF/AIFC file once, front to back, recording each chunk's
 * place and size and which ones hold the format and the samples, then decodes the format chunk and
 * derives where the sample frames start and how many of their bytes the file holds. In RF64, sizes
 * of all ones are looked up in values the ds64 chunk supplies while it is walked, so ds64 must be
 * the first chunk; the walk refuses the file otherwise. Any refusal text ends the walk at once,
 * returning what was found so far.
 */
#include "chain/formats/RiffChunks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace RiffChunks
{
namespace
{
// True only when the seek works and every byte arrives; a short read counts as failure.
bool readAt (juce::InputStream& in, juce::int64 position, void* dest, int numBytes)
{
    return in.setPosition (position) && in.read (dest, numBytes) == numBytes;
}

juce::uint32 le32 (const juce::uint8* p) noexcept { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
juce::uint32 be32 (const juce::uint8* p) noexcept { return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3]; }
juce::uint64 le64 (const juce::uint8* p) noexcept { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }
int le16 (const juce::uint8* p) noexcept { return p[0] | (p[1] << 8); }
int be16 (const juce::uint8* p) noexcept { return (p[0] << 8) | p[1]; }
bool isId (const juce::uint8* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

// Tells a chunk header from junk: all four id bytes must lie in printable ASCII, 0x20 to 0x7e.
bool isPrintable (const void* id) noexcept
{
    const auto* p = static_cast<const juce::uint8*> (id);
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e)
            return false;
    return true;
}

constexpr juce::int64 sizeInTable = 0xffffffffLL; // RF64: the real size is in "ds64"
constexpr juce::uint32 pcmTag = 1, floatTag = 3;
constexpr int extensibleTag = 0xfffe;
// Caps the ds64 table entries read, whatever count the chunk claims.
constexpr juce::int64 maxSizeTableEntries = 1000;
} // namespace

bool Chunk::is (const char* name) const noexcept { return std::memcmp (id, name, 4) == 0; }
bool Chunk::hasPrintableId() const noexcept { return isPrintable (id); }

// Non-printable id bytes become '?', so refusal texts always show four characters.
juce::String Chunk::idText() const
{
    juce::String s;
    for (auto c : id)
        s << ((juce::uint8) c >= 0x20 && (juce::uint8) c <= 0x7e ? (juce::juce_wchar) c : (juce::juce_wchar) '?');
    return s;
}

Walk walk (juce::InputStream& in)
{
    Walk w;
    // A negative or short length (under 12) returns before any chunk is read.
    const auto total = in.getTotalLength();
    w.fileLength = total;

    juce::uint8 head[12];
    if (total < 12 || ! readAt (in, 0, head, 12))
        return w;

    if ((isId (head, "RIFF") || isId (head, "RF64")) && isId (head + 8, "WAVE"))
        w.container = isId (head, "RF64") ? Container::rf64 : Container::riff;
    else if (isId (head, "FORM") && (isId (head + 8, "AIFF") || isId (head + 8, "AIFC")))
        w.container = Container::aiff;
    else
        return w;

    // AIFF is big-endian and names its chunks COMM and SSND with an 18-byte minimum format; WAV
    // uses "fmt " and "data" with 16.
    const bool big = w.isBigEndian();
    const char* const formatId = big ? "COMM" : "fmt ";
    const char* const samplesId = big ? "SSND" : "data";
    const int minFormatSize = big ? 18 : 16;

    juce::int64 rf64DataSize = -1;
    std::vector<std::pair<std::array<char, 4>, juce::int64>> sizeTable;

    // Only in RF64 and only for a size of exactly 0xffffffff is another value sought: "data" takes
    // the ds64 data size, other ids the first matching table entry; with no match the all-ones
    // size stands.
    const auto claimedSize = [&] (const juce::uint8* header) -> juce::int64 {
        const auto size = (juce::int64) (big ? be32 (header + 4) : le32 (header + 4));
        if (w.container != Container::rf64 || size != sizeInTable)
            return size;
        if (isId (header, "data") && rf64DataSize >= 0)
            return rf64DataSize;
        for (auto& entry : sizeTable)
            if (std::memcmp (entry.first.data(), header, 4) == 0)
                return entry.second;
        return size;
    };

    // Whether a chunk starts at `position`: a printable id and a size that fits in the file
    // (the sample chunk may be cut).
    const auto startsChunk = [&] (juce::int64 position) {
        juce::uint8 h[8];
        if (position + 8 > total || ! readAt (in, position, h, 8) || ! isPrintable (h))
            return false;
        return isId (h, samplesId) || position + 8 + claimedSize (h) <= total;
    };

    juce::int64 pos = 12;
    w.end = 12;

    // Each turn needs a whole 8-byte header; w.end follows the end of the last chunk walked, never
    // past the file.
    while (pos + 8 <= total)
    {
        if ((int) w.chunks.size() >= maxChunks)
        {
            w.refusal = "more than " + juce::String (maxChunks) + " chunks";
            return w;
        }

        juce::uint8 h[8];
        if (! readAt (in, pos, h, 8))
            break;

        if (w.container == Container::rf64 && pos == 12 && ! isId (h, "ds64"))
        {
            w.refusal = "damaged RF64 header"; // the sizes of an RF64 file are in its first chunk
            return w;
        }

        Chunk c;
        std::memcpy (c.id, h, 4);
        c.headerOffset = pos;
        c.payloadOffset = pos + 8;
        c.size = claimedSize (h);
        c.afterSamples = w.samplesIndex >= 0;
        // Sizes from ds64 are capped at 2^62, so this sum cannot overflow.
        const bool fits = c.payloadOffset + c.size <= total;

        // Whatever follows the samples and forms no chunk is left out.
        if (c.afterSamples && (! fits || ! c.hasPrintableId()))
            break;

        if (c.is (samplesId))
        {
            if (w.samplesIndex >= 0)
            {
                w.refusal = "more than one sample data chunk";
                return w;
            }
            // A size never written (0, with samples after it rather than another chunk)
            // reads as a cut recording does: to the end of the file.
            const bool unwritten = w.container == Container::riff && c.size == 0 && c.payloadOffset < total
                && ! startsChunk (c.payloadOffset);
            c.sizeUnwritten = unwritten;
            // A size larger than the file is clipped to the bytes actually there.
            c.present = unwritten ? total - c.payloadOffset : std::min (c.size, total - c.payloadOffset);
            w.samplesIndex = (int) w.chunks.size();
            w.chunks.push_back (c);
            if (! fits || unwritten)
            {
                w.end = total; // a cut recording: nothing follows it
                break;
            }
        }
        else
        {
            if (! fits)
            {
                w.refusal = "chunk '" + c.idText() + "' claims " + juce::String (c.size) + " bytes, more than the file holds";
                return w;
            }
            c.present = c.size;

            // In WAV a later "fmt " chunk fails this test and is kept only as an ordinary chunk;
            // in AIFF each COMM replaces the index.
            if (c.is (formatId) && (big || w.formatIndex < 0))
            {
                // WAV readers take the first format chunk, AIFF readers the last COMM chunk.
                if (c.size < minFormatSize)
                {
                    w.refusal = "format chunk too short";
                    return w;
                }
                w.formatIndex = (int) w.chunks.size();
            }
            else if (w.container == Container::rf64 && c.is ("ds64"))
            {
                juce::uint8 d[28];
                // Refused unless ds64 is the first chunk and holds 28 bytes: a 64-bit data size at
                // 8 and a table count at 24, with 12-byte entries (id, 64-bit size) after them.
                if (pos != 12 || c.size < 28 || ! readAt (in, c.payloadOffset, d, 28))
                {
                    w.refusal = "damaged RF64 header";
                    return w;
                }
                rf64DataSize = (juce::int64) std::min<juce::uint64> (le64 (d + 8), (juce::uint64) 1 << 62);
                // The count is limited by what it claims, what fits and the cap: a 64-byte chunk
                // claiming 10 entries yields (64 - 28) / 12 = 3.
                const auto entries = std::min ({ (juce::int64) le32 (d + 24), (c.size - 28) / 12, maxSizeTableEntries });
                for (juce::int64 e = 0; e < entries; ++e)
                {
                    juce::uint8 t[12];
                    if (! readAt (in, c.payloadOffset + 28 + e * 12, t, 12))
                        break;
                    std::array<char, 4> entryId {};
                    std::memcpy (entryId.data(), t, 4);
                    sizeTable.emplace_back (entryId, (juce::int64) std::min<juce::uint64> (le64 (t + 4), (juce::uint64) 1 << 62));
                }
            }
            w.chunks.push_back (c);
        }

        auto next = c.payloadOffset + c.size;
        // For a chunk of size 5 with its payload at 100, the pad byte is skipped (next chunk at
        // 106) unless 106 starts no chunk while 105 does.
        if ((c.size & 1) != 0)
        {
            // Writers that forget the pad byte are common; the next chunk tells which it was.
            if (! startsChunk (next + 1) && startsChunk (next))
                w.chunks.back().padMissing = true;
            else
                ++next;
        }
        pos = next;
        w.end = std::min (pos, total);
    }

    if (w.formatIndex < 0)
    {
        w.refusal = "no format chunk";
        return w;
    }
    if (w.samplesIndex < 0)
    {
        w.refusal = "no sample data chunk";
        return w;
    }

    const auto& format = w.chunks[(size_t) w.formatIndex];
    const auto& samples = w.chunks[(size_t) w.samplesIndex];
    // Sized for the full 40-byte extensible format, read later; only the minimum is read here.
    juce::uint8 f[40];
    if (! readAt (in, format.payloadOffset, f, minFormatSize))
    {
        w.refusal = "format chunk unreadable";
        return w;
    }

    if (big)
    {
        // COMM holds channels at 0 and sample size at 6; no sample rate is decoded here for AIFF.
        w.channels = (juce::int16) be16 (f);
        w.bitsPerSample = (juce::int16) be16 (f + 6);

        // A sample is stored in whole bytes (12 bits in two), a float sample in four whatever
        // the sample size says: the reader is shown the width it reads.
        juce::uint8 compression[4];
        const bool isFloat = format.size > 18 && readAt (in, format.payloadOffset + 18, compression, 4)
                          && (std::memcmp (compression, "fl32", 4) == 0 || std::memcmp (compression, "FL32", 4) == 0);
        // For example 12 bits widen to 16 and 24 stay 24; sizes outside 1 to 32 are kept as they
        // are.
        const int width = isFloat ? 32 : (w.bitsPerSample >= 1 && w.bitsPerSample <= 32 ? (w.bitsPerSample + 7) / 8 * 8 : w.bitsPerSample);
        if (width != w.bitsPerSample)
            w.aiffSampleSizeShown = width;
    }
    else
    {
        // "fmt " holds the tag at 0, channels at 2, rate at 4 and bits per sample at 14.
        w.formatTag = le16 (f);
        w.channels = le16 (f + 2);
        w.sampleRate = (juce::int64) le32 (f + 4);
        w.bitsPerSample = le16 (f + 14);

        // WAVE_FORMAT_EXTENSIBLE names its samples by a sub-format GUID: PCM and float by
        // the standard tail, PCM also by the ambisonic one.
        static constexpr juce::uint8 standardTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        static constexpr juce::uint8 ambisonicTail[12] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
        // The sub-format's first four bytes sit at 24 and the GUID's remaining 12 at 28; any other
        // sub-format leaves the tag at 0xfffe.
        if (w.formatTag == extensibleTag && format.size >= 40 && readAt (in, format.payloadOffset, f, 40))
        {
            const auto sub = le32 (f + 24);
            if ((std::memcmp (f + 28, standardTail, 12) == 0 && (sub == pcmTag || sub == floatTag))
                || (std::memcmp (f + 28, ambisonicTail, 12) == 0 && sub == pcmTag))
                w.formatTag = (int) sub;
        }
    }

    if (big)
    {
        // The sample chunk starts with the offset of the first frame and a block size.
        juce::uint8 o[4];
        if (samples.present >= 8 && readAt (in, samples.payloadOffset, o, 4))
        {
            // Frames start after the 8-byte offset and block size plus the stated offset: a
            // payload at 54 with offset 0 gives 62. The bytes present after that are never counted
            // below zero.
            w.sampleDataOffset = samples.payloadOffset + 8 + (juce::int64) be32 (o);
            w.sampleBytesPresent = std::max ((juce::int64) 0, samples.payloadOffset + samples.present - w.sampleDataOffset);
        }
        // Channels times the width shown, in bytes: 2 channels of 12-bit samples shown as 16 give
        // 4.
        w.bytesPerFrame = be16 (f) * (w.aiffSampleSizeShown > 0 ? w.aiffSampleSizeShown : be16 (f + 6)) / 8;
    }
    else
    {
        w.sampleDataOffset = samples.payloadOffset;
        w.sampleBytesPresent = samples.present;
        // Taken from channels and bits, not from the block alignment field: 2 × 24 / 8 = 6.
        w.bytesPerFrame = le16 (f + 2) * le16 (f + 14) / 8;
    }

    // When the frame size rounds to 0 (one channel of 4 bits gives 4 / 8 = 0), only an empty
    // sample chunk is refused.
    if (w.sampleDataOffset < 0 || (w.bytesPerFrame > 0 && w.sampleBytesPresent < w.bytesPerFrame)
        || (w.bytesPerFrame <= 0 && w.sampleBytesPresent <= 0))
        w.refusal = "no complete sample frame";

    return w;
}
} // namespace RiffChunks
