#include "chain/formats/MpegTags.h"

#include "chain/formats/FrameWalk.h"

namespace MpegTags
{
namespace
{
using FrameWalk::le32;
using FrameWalk::readAt;

constexpr int id3v1Bytes = 128, id3v1ExtensionBytes = 227;
constexpr int apeHeaderBytes = 32;
constexpr juce::uint32 apeHasHeader = 1u << 31, apeIsHeader = 1u << 29;
// Lyrics3 (version 1) holds at most 5100 bytes of lyrics between its marks.
constexpr int lyrics3v1Bytes = 11 + 5100 + 9;

bool bytesAre (juce::InputStream& in, juce::int64 pos, const char* text)
{
    char got[16] = {};
    const auto n = (int) std::strlen (text);
    return pos >= 0 && readAt (in, pos, got, n) && std::memcmp (got, text, (size_t) n) == 0;
}

/** The number the `n` ASCII digits at `pos` spell; -1 when they are not all digits. */
juce::int64 digitsAt (juce::InputStream& in, juce::int64 pos, int n)
{
    char d[8] = {};
    if (pos < 0 || ! readAt (in, pos, d, n))
        return -1;
    juce::int64 value = 0;
    for (int i = 0; i < n; ++i)
    {
        if (d[i] < '0' || d[i] > '9')
            return -1;
        value = value * 10 + (d[i] - '0');
    }
    return value;
}

/** An APE tag's header or footer at `pos`: its size (items and footer) and flags. */
struct ApeMark
{
    juce::int64 size = 0;
    juce::uint32 flags = 0;
    bool valid = false;
};

ApeMark apeMarkAt (juce::InputStream& in, juce::int64 pos)
{
    ApeMark mark;
    juce::uint8 b[apeHeaderBytes];
    if (pos < 0 || ! readAt (in, pos, b, apeHeaderBytes) || std::memcmp (b, "APETAGEX", 8) != 0)
        return mark;
    mark.size = le32 (b + 12);
    mark.flags = le32 (b + 20);
    mark.valid = mark.size >= apeHeaderBytes;
    return mark;
}

// A chain joining an earlier one walks at most this many of its items before it reaches a
// remembered place.
constexpr int rememberEvery = 64;
enum ChainKind
{
    apeItems,
    lyrics3Fields
};

/** The end mark of the chain of items from `from` (`isEnd` knows it; `next` gives the place
    after an item, -1 when it is no item), or -1 when it has none before `end`. */
template <typename IsEnd, typename Next>
juce::int64 chainEnd (ChainEnds& chains, ChainKind kind, juce::int64 from, juce::int64 end, int markBytes, IsEnd isEnd, Next next)
{
    std::vector<juce::int64> passed;
    juce::int64 endMark = -1;
    int steps = 0;
    for (auto at = from; at >= 0 && at + markBytes <= end; at = next (at))
    {
        if (chains.find (kind, at, endMark))
            break;
        if (isEnd (at))
        {
            endMark = at;
            break;
        }
        if (steps++ % rememberEvery == 0)
            passed.push_back (at);
    }
    chains.remember (kind, passed, endMark, from);
    return endMark;
}

/** An APE tag's items from `pos` on, then its footer: the tag's size, or 0. Each item is a
    value size, flags, a key of printable characters ended by a zero, then the value. */
juce::int64 apeItemsThenFooter (juce::InputStream& in, juce::int64 pos, juce::int64 end, ChainEnds& chains)
{
    auto isFooter = [&] (juce::int64 at) { return apeMarkAt (in, at).valid; };
    auto nextItem = [&] (juce::int64 at) -> juce::int64 {
        juce::uint8 item[8];
        if (! readAt (in, at, item, 8))
            return -1;
        const auto valueSize = (juce::int64) le32 (item);
        char key[256];
        const auto keyMax = (int) std::min ((juce::int64) sizeof (key), end - at - 8);
        if (keyMax < 3 || ! readAt (in, at + 8, key, keyMax))
            return -1;
        int keyLength = 0;
        while (keyLength < keyMax && key[keyLength] >= 0x20 && key[keyLength] <= 0x7e)
            ++keyLength;
        if (keyLength < 2 || keyLength == keyMax || key[keyLength] != 0)
            return -1;
        return at + 8 + keyLength + 1 + valueSize;
    };
    const auto at = chainEnd (chains, apeItems, pos, end, apeHeaderBytes, isFooter, nextItem);
    if (at < 0)
        return 0;
    const auto footer = apeMarkAt (in, at);
    return (footer.flags & apeIsHeader) == 0 && at + apeHeaderBytes - pos == footer.size ? footer.size : 0;
}

/** A Lyrics3 tag at `pos`: its fields (an id of three capitals, five digits giving the
    size, the data) up to its size in six digits and "LYRICS200"; or, in its first version,
    lyrics up to "LYRICSEND". */
juce::int64 lyrics3At (juce::InputStream& in, juce::int64 pos, juce::int64 end, ChainEnds& chains)
{
    if (! bytesAre (in, pos, "LYRICSBEGIN"))
        return 0;
    auto isSizeMark = [&] (juce::int64 at) { return bytesAre (in, at + 6, "LYRICS200"); };
    auto nextField = [&] (juce::int64 at) -> juce::int64 {
        char id[3];
        const auto size = digitsAt (in, at + 3, 5);
        if (size < 0 || ! readAt (in, at, id, 3) || ! juce::CharacterFunctions::isUpperCase (id[0]))
            return -1;
        return at + 8 + size;
    };
    if (const auto at = chainEnd (chains, lyrics3Fields, pos + 11, end, 15, isSizeMark, nextField); at >= 0)
        return digitsAt (in, at, 6) == at - pos ? at + 15 - pos : 0;
    const auto n = (int) std::min ((juce::int64) lyrics3v1Bytes, end - pos);
    juce::HeapBlock<char> bytes ((size_t) n);
    if (! readAt (in, pos, bytes.get(), n))
        return 0;
    for (int i = 11; i + 9 <= n; ++i)
        if (bytes[i] == 'L' && std::memcmp (bytes.get() + i, "LYRICSEND", 9) == 0)
            return i + 9;
    return 0;
}
} // namespace

bool ChainEnds::find (int kind, juce::int64 at, juce::int64& endMark) const
{
    const auto& known = ends[kind];
    const auto found = known.find (at);
    if (found == known.end())
        return false;
    endMark = found->second;
    return true;
}

void ChainEnds::remember (int kind, const std::vector<juce::int64>& places, juce::int64 endMark, juce::int64 from)
{
    // Places are looked at in increasing order and chains run forward: none before `from`
    // is reached again.
    auto& known = ends[kind];
    known.erase (known.begin(), known.lower_bound (from));
    for (auto at : places)
        known.emplace (at, endMark);
}

juce::int64 sizeAt (juce::InputStream& in, juce::int64 pos, juce::int64 end, ChainEnds& chains)
{
    juce::uint8 h[10];
    if (pos + 10 > end || ! readAt (in, pos, h, 10))
        return 0;
    auto size = FrameWalk::id3v2Size (h);
    if (size == 0 && std::memcmp (h, "TAG+", 4) == 0)
        size = id3v1ExtensionBytes;
    else if (size == 0 && std::memcmp (h, "TAG", 3) == 0)
        size = id3v1Bytes;
    else if (const auto header = apeMarkAt (in, pos); header.valid && (header.flags & apeIsHeader) != 0)
        size = apeHeaderBytes + header.size;
    else if (size == 0)
        size = std::max (lyrics3At (in, pos, end, chains), apeItemsThenFooter (in, pos, end, chains));
    return pos + size <= end ? size : 0;
}

juce::int64 trailingStart (juce::InputStream& in, juce::int64 from, juce::int64 end)
{
    for (;;)
    {
        juce::int64 start = end;
        if (end - id3v1Bytes >= from && bytesAre (in, end - id3v1Bytes, "TAG"))
            start = end - id3v1Bytes;
        else if (end - id3v1ExtensionBytes >= from && bytesAre (in, end - id3v1ExtensionBytes, "TAG+"))
            start = end - id3v1ExtensionBytes;
        else if (const auto footer = apeMarkAt (in, end - apeHeaderBytes); footer.valid && (footer.flags & apeIsHeader) == 0)
            start = end - footer.size - ((footer.flags & apeHasHeader) != 0 ? apeHeaderBytes : 0);
        else if (bytesAre (in, end - 9, "LYRICS200"))
        {
            const auto size = digitsAt (in, end - 15, 6);
            start = size >= 0 && bytesAre (in, end - 15 - size, "LYRICSBEGIN") ? end - 15 - size : end;
        }
        else if (bytesAre (in, end - 9, "LYRICSEND"))
        {
            for (auto at = end - 9 - 11; start == end && at >= std::max (from, end - lyrics3v1Bytes); --at)
                if (bytesAre (in, at, "LYRICSBEGIN"))
                    start = at;
        }
        else if (juce::uint8 f[10]; end - 10 >= from && readAt (in, end - 10, f, 10) && std::memcmp (f, "3DI", 3) == 0)
        {
            f[0] = 'I', f[1] = 'D', f[2] = '3';
            const auto size = FrameWalk::id3v2Size (f); // footer included
            start = bytesAre (in, end - size, "ID3") ? end - size : end;
        }
        if (start >= end || start < from)
            return end;
        end = start;
    }
}
} // namespace MpegTags
