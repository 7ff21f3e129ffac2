#include "chain/formats/OggPages.h"

#include "chain/formats/FrameWalk.h"
#include "chain/formats/StreamDamage.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace OggPages
{
namespace
{
/** The intact pages of a stream as the decoders' sync layer finds them: a page whose
    checksum fails, junk, and a page cut off by the end of the file are passed over. */
class PageReader
{
public:
    explicit PageReader (juce::InputStream& s)
        : source (s)
    {
        ogg_sync_init (&sync);
        source.setPosition (0);
    }

    ~PageReader() { ogg_sync_clear (&sync); }

    /** The next intact page, and its offset in the file. */
    bool next (ogg_page& page, juce::int64& offset)
    {
        for (;;)
        {
            const auto found = ogg_sync_pageseek (&sync, &page);
            if (found > 0)
            {
                offset = consumed;
                consumed += found;
                return true;
            }
            if (found < 0)
            {
                consumed -= found; // bytes that begin no intact page
                continue;
            }
            auto* buffer = ogg_sync_buffer (&sync, chunk);
            const auto n = buffer != nullptr ? source.read (buffer, chunk) : 0;
            if (n <= 0)
                return false;
            ogg_sync_wrote (&sync, n);
        }
    }

private:
    static constexpr int chunk = 1 << 16;
    juce::InputStream& source;
    ogg_sync_state sync {};
    juce::int64 consumed = 0;

    JUCE_DECLARE_NON_COPYABLE (PageReader)
};

/** Serial numbers, each with a number of its own, in one array (open addressing): a page's
    look-up reads a few neighbouring places, where a table of linked nodes allocates for each
    number and reads wherever they lie. A file chooses its numbers: they are mixed with a key
    of the walk's own (splitmix64's finaliser) before they choose their place, so that no
    choice of numbers can make them crowd one place (multiples of the table's size, or numbers
    found to collide under a mix known in advance). */
class SerialTable
{
public:
    explicit SerialTable (juce::uint64 k)
        : key (k)
        , slots (fewest)
    {
    }

    /** A key the file cannot know. */
    static juce::uint64 newKey()
    {
        std::random_device random;
        return (juce::uint64) random() << 32 ^ (juce::uint64) random();
    }

    /** The number stored with `serial`; null when the serial number is not in the table. */
    juce::uint32* find (juce::uint32 serial) noexcept
    {
        auto& slot = slots[placeOf (serial)];
        return slot.serial == serial ? &slot.value : nullptr;
    }

    bool contains (juce::uint32 serial) noexcept { return find (serial) != nullptr; }

    /** Stores `serial` with `value` unless it is stored already; its number. */
    juce::uint32& insert (juce::uint32 serial, juce::uint32 value)
    {
        if (auto* stored = find (serial))
            return *stored;
        if (2 * (used + 1) > slots.size())
        {
            auto old = std::exchange (slots, std::vector<Slot> (2 * slots.size()));
            for (auto& s : old)
                if (s.serial != empty)
                    slots[placeOf ((juce::uint32) s.serial)] = s;
        }
        ++used;
        auto& slot = slots[placeOf (serial)];
        slot = { serial, value };
        return slot.value;
    }

    /** Empty again, with as few places as at the start. */
    void clear()
    {
        if (used > 0)
            slots = std::vector<Slot> (fewest);
        used = 0;
    }

private:
    static constexpr juce::uint64 empty = ~(juce::uint64) 0;
    static constexpr size_t fewest = 16;

    struct Slot
    {
        juce::uint64 serial = empty;
        juce::uint32 value = 0;
    };

    /** Where `serial` lies, or the empty place where it would. */
    size_t placeOf (juce::uint32 serial) const noexcept
    {
        auto n = (juce::uint64) serial + key;
        n = (n ^ (n >> 30)) * 0xbf58476d1ce4e5b9ULL;
        n = (n ^ (n >> 27)) * 0x94d049bb133111ebULL;
        n ^= n >> 31;
        const auto mask = slots.size() - 1;
        for (auto i = (size_t) n & mask;; i = (i + 1) & mask)
            if (slots[i].serial == serial || slots[i].serial == empty)
                return i;
    }

    juce::uint64 key;
    std::vector<Slot> slots;
    size_t used = 0;
};

/** The Vorbis stream of a link: its pages numbered one after the other, its packets after the
    three headers audio, its last page marked as the end. */
struct VorbisStream
{
    bool known = false, ended = false;
    juce::uint32 serial = 0;
    long nextPage = 0;
    juce::int64 packets = 0;
    juce::int64 lastGranule = -1; // of the last page on which an audio packet ends
};

/** The serial numbers shown so far, and the first one at or after a number that none shows:
    each shown number points on past itself, and a chain is shortened as it is followed, so
    that links that all share one number (a file joined to itself thousands of times) cost
    no more each than the first. Numbers wrap round past the largest. */
class ShownSerials
{
public:
    explicit ShownSerials (juce::uint64 key)
        : next (key)
    {
    }

    juce::uint32 firstFreeFrom (juce::uint32 n)
    {
        auto free = n;
        for (auto* after = next.find (free); after != nullptr; after = next.find (free))
            free = *after;
        for (auto* after = next.find (n); after != nullptr && *after != free; after = next.find (n))
            n = std::exchange (*after, free);
        return free;
    }

    void show (juce::uint32 n) { next.insert (n, n + 1); }

private:
    SerialTable next;
};

/** `page` as it reads with another serial number: its checksum for it. */
Renumbered renumbered (const ogg_page& page, juce::int64 offset, juce::uint32 serial)
{
    std::vector<unsigned char> header (page.header, page.header + page.header_len);
    for (int b = 0; b < 4; ++b)
        header[14 + (size_t) b] = (unsigned char) (serial >> (8 * b));
    ogg_page copy { header.data(), page.header_len, page.body, page.body_len };
    ogg_page_checksum_set (&copy);
    return { offset, serial, FrameWalk::le32 (header.data() + 22) };
}
} // namespace

void renumber (const std::vector<Renumbered>& pages, juce::int64 position, void* bytes, size_t size) noexcept
{
    // The serial number is at 14, the checksum at 22.
    const auto end = position + (juce::int64) size;
    auto page = std::lower_bound (pages.begin(), pages.end(), position - 26, [] (const Renumbered& r, juce::int64 at) { return r.offset <= at; });
    for (; page != pages.end() && page->offset + 14 < end; ++page)
        for (int b = 0; b < 4; ++b)
        {
            const auto serialAt = page->offset + 14 + b, checksumAt = page->offset + 22 + b;
            if (serialAt >= position && serialAt < end)
                static_cast<juce::uint8*> (bytes)[serialAt - position] = (juce::uint8) (page->serial >> (8 * b));
            if (checksumAt >= position && checksumAt < end)
                static_cast<juce::uint8*> (bytes)[checksumAt - position] = (juce::uint8) (page->checksum >> (8 * b));
        }
}

juce::int64 shownSize (const std::vector<Shown>& shown) noexcept
{
    return shown.empty() ? 0 : shown.back().position + shown.back().size;
}

int readShown (const Walk& walk, juce::InputStream& file, juce::int64 position, void* dest, int size)
{
    auto* out = static_cast<char*> (dest);
    int done = 0;
    auto stretch = std::upper_bound (walk.shown.begin(), walk.shown.end(), position, [] (juce::int64 at, const Shown& s) { return at < s.position; });
    if (stretch == walk.shown.begin())
        return 0;
    for (--stretch; done < size && stretch != walk.shown.end(); ++stretch)
    {
        const auto from = position + done - stretch->position;
        if (from >= stretch->size)
            continue;
        const auto wanted = (int) std::min ((juce::int64) (size - done), stretch->size - from);
        if (! file.setPosition (stretch->offset + from))
            break;
        const auto n = std::max (0, file.read (out + done, wanted));
        renumber (walk.renumbered, stretch->offset + from, out + done, (size_t) n);
        done += n;
        if (n < wanted)
            break;
    }
    return done;
}

juce::String Walk::damageText() const
{
    return damage.link < 0 ? juce::String() : StreamDamage::textFor ("Ogg", damage.position, rate);
}

Walk walk (juce::InputStream& source)
{
    Walk result;
    PageReader pages (source);

    juce::int64 packets = 0, headerPackets = 0;
    int halfBlock = 0;

    // The links of a chain: each starts with a group of first pages, one per logical
    // stream, and ends at the position of its last page.
    bool inFirstPages = false, afterAudio = false, linkFormatKnown = false;
    int channels = 0, link = -1;
    juce::int64 rate = 0, linkStart = 0, linkEnd = 0;
    VorbisStream vorbis;
    const auto key = SerialTable::newKey();
    SerialTable linkSerials (key); // the serial numbers of the link's first pages

    // The bytes the decoder is shown, stretch by stretch. It is shown one first page of each
    // link: its Vorbis stream's, else the link's first one.
    const auto show = [&shown = result.shown] (juce::int64 offset, juce::int64 size) {
        if (! shown.empty() && shown.back().offset + shown.back().size == offset)
            shown.back().size += size;
        else
            shown.push_back ({ offset, shownSize (shown), size });
    };
    struct PageAt
    {
        juce::int64 offset = -1, size = 0;
    } firstOfLink, firstOfVorbis;
    const auto showFirstPage = [&] {
        const auto& first = firstOfVorbis.offset >= 0 ? firstOfVorbis : firstOfLink;
        if (first.offset >= 0)
            show (first.offset, first.size);
        firstOfLink = firstOfVorbis = {};
    };

    const auto damaged = [&] (int where, juce::int64 granule) {
        if (result.damage.link < 0)
            result.damage = { where, granule, where > link ? linkStart + linkEnd : linkStart + std::max ((juce::int64) 0, granule),
                              where > link || vorbis.packets < 3 };
    };
    // A link's Vorbis stream whose last page never came lost the audio after its last one.
    const auto endLink = [&] {
        if (vorbis.known && ! vorbis.ended)
            damaged (link, vorbis.lastGranule);
    };

    // Serial numbers the links so far used (as the decoder sees them), and those of the
    // current link it is to see renumbered (a number two first pages of one link share is
    // shown as the later one's).
    ShownSerials shownSerials (key);
    SerialTable linkRenumbering (key);

    ogg_page page;
    juce::int64 pageOffset = 0;
    while (pages.next (page, pageOffset))
    {
        const auto* body = page.body;
        const auto bodySize = (juce::int64) page.body_len;
        const int numSegments = page.header[26];
        const auto* lacing = page.header + 27;
        const auto serial = (juce::uint32) ogg_page_serialno (&page);
        const auto pageSize = (juce::int64) page.header_len + bodySize;
        for (int s = 0; s < numSegments; ++s)
            if (lacing[s] < 255)
                ++packets;

        // A stream starts with the first pages of its streams: without them it cannot be
        // decoded.
        if (link < 0 && ogg_page_bos (&page) == 0)
            damaged (0, -1);

        if (ogg_page_bos (&page) != 0) // the first page of a stream: its identification header
        {
            if (! inFirstPages)
            {
                // A new link: it starts where the last one's audio ended.
                endLink();
                if (afterAudio)
                    linkStart += linkEnd;
                linkEnd = 0;
                linkFormatKnown = false;
                ++link;
                vorbis = {};
                linkSerials.clear();
                linkRenumbering.clear();
            }
            inFirstPages = true;
            linkSerials.insert (serial, 0);
            if (firstOfLink.offset < 0)
                firstOfLink = { pageOffset, pageSize };

            // A serial number an earlier link used (or this link shows) is shown as one that
            // none shows yet.
            const auto shownSerial = shownSerials.firstFreeFrom (serial);
            if (shownSerial != serial)
                linkRenumbering.insert (serial, shownSerial) = shownSerial;
            shownSerials.show (shownSerial);

            if (bodySize >= 29 && body[0] == 1 && std::memcmp (body + 1, "vorbis", 6) == 0)
            {
                halfBlock = std::max (halfBlock, (1 << std::min (13, body[28] >> 4)) / 2);
                const int linkChannels = body[11];
                const auto linkRate = (juce::int64) FrameWalk::le32 (body + 12);
                if (! linkFormatKnown && rate == 0)
                {
                    channels = linkChannels;
                    rate = linkRate;
                }
                else if (! linkFormatKnown && (linkRate != rate || linkChannels != channels))
                {
                    using Concern = AudioFileGuard::Inspection::Concern;
                    using namespace FrameWalk;
                    const bool rateChanges = linkRate != rate;
                    result.refusal = rateChanges ? changeText (hertzText ((double) rate), hertzText ((double) linkRate), linkStart, (double) rate)
                                                 : changeText (channelsText (channels), channelsText (linkChannels), linkStart, (double) rate);
                    result.concern = rateChanges ? Concern::sampleRate : Concern::channels;
                    return result;
                }
                linkFormatKnown = true;
                if (! vorbis.known)
                {
                    vorbis.known = true;
                    vorbis.serial = serial;
                    vorbis.nextPage = ogg_page_pageno (&page);
                    firstOfVorbis = { pageOffset, pageSize };
                }
            }
            headerPackets += 3;
        }
        else
        {
            // The link's Vorbis stream, and pages of streams that none of its first pages
            // introduced, as they are; its other streams not at all, but for the page that
            // ends the first pages of a link without a Vorbis stream (without it, the decoder
            // would take the next link's first pages for this link's).
            const bool ofTheLink = linkSerials.contains (serial);
            const bool endsFirstPages = std::exchange (inFirstPages, false);
            if (endsFirstPages)
                showFirstPage();
            if (! ofTheLink || (vorbis.known && serial == vorbis.serial) || (endsFirstPages && ! vorbis.known))
                show (pageOffset, pageSize);

            // A page of a stream no first page introduced, once the link's audio ended: the
            // next link lost its first page, and its audio with it.
            if (vorbis.ended && ! ofTheLink)
                damaged (link + 1, -1);

            afterAudio = true;
            const auto granule = (juce::int64) ogg_page_granulepos (&page);
            if (granule >= 0) // -1: no packet ends on this page
                linkEnd = granule;
        }

        if (const auto* shownAs = linkRenumbering.find (serial))
            result.renumbered.push_back (renumbered (page, pageOffset, *shownAs));

        if (! vorbis.known || vorbis.ended || serial != vorbis.serial)
            continue;

        // Pages number on one by one: a gap is a page lost or damaged.
        if (ogg_page_pageno (&page) != vorbis.nextPage)
            damaged (link, vorbis.lastGranule);
        vorbis.nextPage = ogg_page_pageno (&page) + 1;

        // Each audio packet starts with its type bit clear; the decoders pass over one that
        // has it set, and at the start of a link the samples before the first position
        // would shift to cover it.
        juce::int64 offset = 0;
        bool packetStarts = ogg_page_continued (&page) == 0;
        for (int s = 0; s < numSegments; ++s)
        {
            if (packetStarts && vorbis.packets >= 3 && lacing[s] > 0 && offset < bodySize && (body[offset] & 1) != 0)
                damaged (link, vorbis.lastGranule);
            offset += lacing[s];
            packetStarts = lacing[s] < 255;
            if (packetStarts)
                ++vorbis.packets;
        }

        if (vorbis.packets > 3 && ogg_page_granulepos (&page) >= 0)
            vorbis.lastGranule = (juce::int64) ogg_page_granulepos (&page);
        if (ogg_page_eos (&page) != 0)
            vorbis.ended = true;
    }
    if (inFirstPages)
        showFirstPage();
    endLink();

    result.rate = (double) rate;
    result.bound = std::max ((juce::int64) 0, packets - headerPackets) * (halfBlock > 0 ? halfBlock : 4096);
    return result;
}
} // namespace OggPages
