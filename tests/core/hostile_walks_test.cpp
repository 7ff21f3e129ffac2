// Crafted files whose bytes would make the walk of their frames or pages cost far more than
// their size: thousands of Ogg links that share one serial number, a FLAC frame full of
// headers its audio seems to spell, megabytes of Ogg pages failing their checksum after a
// second of audio. Each is read within a bound linear in its size: a few times what a healthy
// file of the same size costs, or a cost that grows as the file does, timed in the same test
// on the thread's processor clock, the least of three runs, so that it holds with every core
// busy.
#include "tests/core/ImportFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TurnCost.h"

#include "chain/formats/AudioFileGuard.h"
#include "chain/formats/FlacReader.h"
#include "chain/formats/MpegFrames.h"
#include "chain/formats/OggPages.h"
#include "chain/formats/StreamDamage.h"

#include <array>
#include <functional>

namespace
{
using importtest::flacCrc8;
using kelvane::test::threadProcessorSeconds;

/** The check's result, and the least processor time it took in three runs. */
struct Checked
{
    int errorCode = -1;
    juce::String detail;
    juce::int64 frames = 0;
    double seconds = 1e9;
};

/** The FLAC file opened as every input is (its frames walked, the reader made, its length
    counted), from memory: the file system's time is no part of it. */
Checked openFlac (const juce::MemoryBlock& bytes)
{
    Checked c;
    for (int run = 0; run < 3; ++run)
    {
        FlacInputFormat format;
        const auto start = threadProcessorSeconds();
        const auto opened = AudioFileGuard::openReader (std::make_unique<juce::MemoryInputStream> (bytes, false), format);
        c.seconds = std::min (c.seconds, threadProcessorSeconds() - start);
        c.errorCode = opened.reader != nullptr ? 0 : 3;
        c.detail = opened.refusal;
        c.frames = opened.frames;
    }
    return c;
}

/** The pages walked as the Ogg reader walks them when it opens (the decoder's own reading of
    each link's headers costs the same for both files, and far more than the walk). */
Checked walkPages (const juce::MemoryBlock& bytes)
{
    Checked c;
    for (int run = 0; run < 3; ++run)
    {
        juce::MemoryInputStream in (bytes, false);
        const auto start = threadProcessorSeconds();
        const auto walk = OggPages::walk (in);
        c.seconds = std::min (c.seconds, threadProcessorSeconds() - start);
        c.errorCode = walk.refusal.isEmpty() && walk.damage.link < 0 ? 0 : 3;
        c.detail = walk.refusal + walk.damageText();
        c.frames = walk.bound;
    }
    return c;
}

// The crafted file may cost this many times what the healthy one does. The old walks were
// hundreds of times over it.
constexpr double oggCostFactor = 10.0, mp3CostFactor = 10.0;

// A crafted file eight or sixteen times larger may cost this many times more: a cost linear
// in the size grows less (its fixed part less), one that grows with the square of it grows
// 64 or 256 times.
constexpr double growthFactor = 20.0;

//==============================================================================
// Ogg: a short file joined to itself with cat thousands of times. Every link's stream has the
// serial number of the first; each is shown under one that no earlier link shows.

juce::MemoryBlock shortOgg()
{
    juce::MemoryBlock mem;
    juce::OggVorbisAudioFormat format;
    auto* out = new juce::MemoryOutputStream (mem, false);
    std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out, 48000.0, 1, 16, {}, 0));
    juce::AudioBuffer<float> b (1, 2400);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, 0.25f * (float) std::sin (0.13 * i));
    w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    return mem;
}

juce::uint32 oggCrc (const juce::uint8* data, size_t n)
{
    static const auto table = [] {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            auto crc = i << 24;
            for (int b = 0; b < 8; ++b)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
            t[i] = crc;
        }
        return t;
    }();
    juce::uint32 crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[(crc >> 24) ^ data[i]];
    return crc;
}

/** The link's pages with another serial number, each page's checksum made again. */
juce::MemoryBlock withSerial (const juce::MemoryBlock& link, juce::uint32 serial)
{
    juce::MemoryBlock out (link);
    auto* p = static_cast<juce::uint8*> (out.getData());
    for (size_t at = 0; at + 27 <= out.getSize();)
    {
        auto* page = p + at;
        size_t size = 27 + page[26];
        for (int s = 0; s < page[26]; ++s)
            size += page[27 + s];
        for (int b = 0; b < 4; ++b)
        {
            page[14 + b] = (juce::uint8) (serial >> (8 * b));
            page[22 + b] = 0;
        }
        const auto crc = oggCrc (page, size);
        for (int b = 0; b < 4; ++b)
            page[22 + b] = (juce::uint8) (crc >> (8 * b));
        at += size;
    }
    return out;
}

/** `links` copies of the short file: all alike (crafted), or each under its own serial number
    (healthy). */
juce::MemoryBlock chainedOgg (int links, bool oneSerial)
{
    const auto link = shortOgg();
    juce::MemoryOutputStream out;
    for (int i = 0; i < links; ++i)
        out << (oneSerial ? link : withSerial (link, 0x1000u + (juce::uint32) i * 7u));
    return out.getMemoryBlock();
}

//==============================================================================
// FLAC: a frame of 8 channels of 65,535 samples (up to 2.6 MB) whose bytes are all the
// header of the frame after it, over and over. Healthy: noise of the same size.

/** A frame header of 8 independent channels of 65,535 16-bit samples at the stream-info rate,
    numbered `number`. */
std::vector<juce::uint8> wideHeader (int number)
{
    std::vector<juce::uint8> h { 0xff, 0xf8, 0x70, 0x78, (juce::uint8) number, 0xff, 0xfe };
    h.push_back (flacCrc8 (h.data(), h.size()));
    return h;
}

juce::MemoryBlock spelledHeadersFlac (size_t size)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 blockHeader[] = { 0x80, 0, 0, 34 };
    out.write (blockHeader, sizeof (blockHeader));
    const juce::uint8 sizes[] = { 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0 };
    out.write (sizes, sizeof (sizes));
    const juce::uint64 word = (juce::uint64) 48000 << 44 | (juce::uint64) 7 << 41 | (juce::uint64) 15 << 36;
    for (int b = 7; b >= 0; --b)
        out.writeByte ((char) (word >> (8 * b)));
    out.writeRepeatedByte (0, 16); // the signature
    const auto first = wideHeader (0), next = wideHeader (1);
    out.write (first.data(), first.size());
    while (out.getDataSize() + next.size() <= size)
        out.write (next.data(), next.size());
    out.writeRepeatedByte (0, size - out.getDataSize());
    return out.getMemoryBlock();
}
} // namespace

TEST (HostileWalks, OggLinksThatAllShareOneSerialNumberCostWhatDistinctOnesDo)
{
    constexpr int links = 4000; // 15 MB
    const auto healthy = walkPages (chainedOgg (links, false));
    const auto crafted = walkPages (chainedOgg (links, true));
    ASSERT_EQ (healthy.errorCode, 0) << healthy.detail;
    ASSERT_EQ (crafted.errorCode, 0) << crafted.detail;
    EXPECT_EQ (crafted.frames, healthy.frames);
    EXPECT_LT (crafted.seconds, oggCostFactor * healthy.seconds) << "crafted " << crafted.seconds << " s, healthy " << healthy.seconds << " s";
}

//==============================================================================
// Ogg: a second of a stream (the start of a longer one, so that it lacks its end), then
// megabytes of what the decoder would search through page by page: pages failing their
// checksum, "OggS" every 28 bytes (each a page of no packet whose checksum fails), or first
// pages of thousands of other streams inside the second's link.

namespace oggcraft
{
/** The pages of an Ogg file, each whole. */
std::vector<juce::MemoryBlock> pagesOf (const juce::MemoryBlock& file)
{
    std::vector<juce::MemoryBlock> pages;
    const auto* p = static_cast<const juce::uint8*> (file.getData());
    for (size_t at = 0; at + 27 <= file.getSize();)
    {
        size_t size = 27 + p[at + 26];
        for (int s = 0; s < p[at + 26]; ++s)
            size += p[at + 27 + s];
        pages.emplace_back (p + at, std::min (size, file.getSize() - at));
        at += size;
    }
    return pages;
}

juce::int64 granuleOf (const juce::MemoryBlock& page) { return (juce::int64) FrameWalk::le64 (static_cast<const juce::uint8*> (page.getData()) + 6); }

/** The pages of three seconds of stereo at 48 kHz up to the first that reaches a second. */
std::vector<juce::MemoryBlock> aSecond()
{
    juce::MemoryBlock mem;
    juce::OggVorbisAudioFormat format;
    auto* out = new juce::MemoryOutputStream (mem, false);
    std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out, 48000.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> b (2, 3 * 48000);
    juce::Random random (28);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, 0.3f * (float) std::sin (0.031 * (c + 1) * i) + 0.1f * (random.nextFloat() - 0.5f));
    w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    w.reset();
    auto pages = pagesOf (mem);
    const auto end = std::find_if (pages.begin(), pages.end(), [] (const juce::MemoryBlock& p) { return granuleOf (p) >= 48000; });
    pages.erase (end + 1, pages.end());
    return pages;
}

/** A page of `serial` of the segments `lacing` gives (random bytes), its checksum holding or
    not. */
void writePage (juce::MemoryOutputStream& out, bool first, juce::uint32 serial, juce::uint32 number, const std::vector<int>& lacing,
                bool checksumHolds, juce::Random& random)
{
    std::vector<juce::uint8> page (27);
    std::memcpy (page.data(), "OggS", 4);
    page[5] = first ? 2 : 0;
    for (int b = 0; b < 4; ++b)
    {
        page[14 + (size_t) b] = (juce::uint8) (serial >> (8 * b));
        page[18 + (size_t) b] = (juce::uint8) (number >> (8 * b));
    }
    page[26] = (juce::uint8) lacing.size();
    int bodySize = 0;
    for (auto l : lacing)
    {
        page.push_back ((juce::uint8) l);
        bodySize += l;
    }
    for (int i = 0; i < bodySize; ++i)
        page.push_back ((juce::uint8) random.nextInt (256));
    const auto crc = oggCrc (page.data(), page.size()) ^ (checksumHolds ? 0u : 1u);
    for (int b = 0; b < 4; ++b)
        page[22 + (size_t) b] = (juce::uint8) (crc >> (8 * b));
    out.write (page.data(), page.size());
}

enum class Kind
{
    none,         // the second alone
    failingPages, // pages of the second's stream, of 4 kB, their checksums failing
    every28Bytes, // pages of no packet, 28 bytes each, their checksums failing
    firstPages    // first pages of other streams, of three empty packets each, in the second's link
};

/** The second and `bytes` more of `kind` (first pages: their serial numbers multiples of
    `step`). */
juce::MemoryBlock crafted (Kind kind, size_t bytes, juce::uint32 step = 7)
{
    static const auto second = aSecond();
    const auto serial = FrameWalk::le32 (static_cast<const juce::uint8*> (second.front().getData()) + 14);
    juce::MemoryOutputStream out;
    juce::Random random (42);
    const auto end = [&] { return out.getDataSize() >= bytes; };
    if (kind == Kind::firstPages)
    {
        out << second.front();
        for (juce::uint32 k = 1; ! end(); ++k)
            writePage (out, true, k * step, 0, { 0, 0, 0 }, true, random);
        for (size_t p = 1; p < second.size(); ++p)
            out << second[p];
        return out.getMemoryBlock();
    }
    for (auto& page : second)
        out << page;
    for (juce::uint32 number = (juce::uint32) second.size(); kind != Kind::none && ! end(); ++number)
        writePage (out, false, serial, number, kind == Kind::every28Bytes ? std::vector<int> { 0 } : std::vector<int> (16, 255), false, random);
    return out.getMemoryBlock();
}

juce::File folder()
{
    static const juce::File d (juce::String (kelvane::test::makeFreshTempDir ("hostile-walks")));
    return d;
}

/** A file read as the program reads it: checked as the import checks it, then opened and read
    whole as a job opens and reads it. The least processor time of three runs of each. */
struct Read
{
    int errorCode = -1;
    juce::String detail, damage;
    juce::int64 length = 0;
    std::vector<float> samples; // the channels one after the other
    double importSeconds = 1e9, jobSeconds = 1e9;
};

Read readAsTheProgramDoes (const juce::MemoryBlock& bytes)
{
    const auto file = folder().getChildFile ("crafted.ogg");
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    Read r;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = threadProcessorSeconds();
        checkInputAudioFile (file);
        r.importSeconds = std::min (r.importSeconds, threadProcessorSeconds() - start);

        const auto jobStart = threadProcessorSeconds();
        auto check = checkInputAudioFile (file);
        r.errorCode = check.error.getErrorCode();
        r.detail = check.error.detail;
        r.samples.clear();
        if (auto* reader = check.reader.get())
        {
            r.length = reader->lengthInSamples;
            juce::AudioBuffer<float> block ((int) reader->numChannels, (int) r.length);
            reader->read (&block, 0, (int) r.length, 0, true, true);
            for (int c = 0; c < block.getNumChannels(); ++c)
                r.samples.insert (r.samples.end(), block.getReadPointer (c), block.getReadPointer (c) + block.getNumSamples());
            if (const auto* damage = StreamDamage::of (*reader))
                r.damage = damage->damageText();
        }
        r.jobSeconds = std::min (r.jobSeconds, threadProcessorSeconds() - jobStart);
    }
    return r;
}
} // namespace oggcraft

TEST (HostileWalks, OggBytesThatHoldNoPageOrOtherStreamsCostAsTheirSizeGrows)
{
    using namespace oggcraft;
    constexpr size_t megabyte = 1 << 20;
    const auto alone = readAsTheProgramDoes (crafted (Kind::none, 0));
    ASSERT_EQ (alone.errorCode, 0) << alone.detail;
    ASSERT_EQ (alone.damage, "the Ogg stream is damaged at 0:01.0");

    // Each first page takes a place in the walk's tables of serial numbers: past 8 MB of them
    // the tables outgrow the processor's caches, and a page costs up to half as much again.
    const struct
    {
        Kind kind;
        const char* name;
        size_t largeMegabytes;
    } kinds[] = { { Kind::failingPages, "pages whose checksums fail", 16 },
                  { Kind::every28Bytes, "OggS every 28 bytes", 16 },
                  { Kind::firstPages, "first pages of other streams", 8 } };
    for (const auto& [kind, name, largeMegabytes] : kinds)
    {
        SCOPED_TRACE (name);
        const auto small = readAsTheProgramDoes (crafted (kind, megabyte));
        const auto large = readAsTheProgramDoes (crafted (kind, largeMegabytes * megabyte));
        for (const auto* r : { &small, &large })
        {
            // Read as the second alone reads.
            EXPECT_EQ (r->errorCode, 0) << r->detail;
            EXPECT_EQ (r->length, alone.length);
            EXPECT_EQ (r->damage, alone.damage);
            EXPECT_TRUE (r->samples == alone.samples);
        }
        RecordProperty (std::string ("import_seconds_") + std::to_string (largeMegabytes) + "_mb_" + std::to_string ((int) kind),
                        juce::String (large.importSeconds, 4).toStdString());
        EXPECT_LT (large.importSeconds, growthFactor * small.importSeconds)
            << "import: " << largeMegabytes << " MB " << large.importSeconds << " s, 1 MB " << small.importSeconds << " s";
        EXPECT_LT (large.jobSeconds, growthFactor * small.jobSeconds)
            << "job: " << largeMegabytes << " MB " << large.jobSeconds << " s, 1 MB " << small.jobSeconds << " s";
    }
}

TEST (HostileWalks, OggFirstPagesWhoseSerialNumbersAreMultiplesOfTheTablesSizeCostWhatOthersDo)
{
    // 42,000 first pages: a table of them has 42,043 places.
    using namespace oggcraft;
    constexpr size_t bytes = 42000 * 30;
    const auto others = walkPages (crafted (Kind::firstPages, bytes, 7));
    const auto multiples = walkPages (crafted (Kind::firstPages, bytes, 42043));
    EXPECT_EQ (multiples.detail, others.detail);
    EXPECT_EQ (multiples.frames, others.frames);
    EXPECT_LT (multiples.seconds, oggCostFactor * others.seconds) << "multiples of 42,043 " << multiples.seconds << " s, of 7 " << others.seconds << " s";
}

TEST (HostileWalks, FlacFramesFullOfSpelledHeadersCostAsTheirSizeGrows)
{
    constexpr size_t megabyte = 1 << 20;
    const auto small = openFlac (spelledHeadersFlac (megabyte));
    const auto large = openFlac (spelledHeadersFlac (8 * megabyte));
    for (const auto* c : { &small, &large })
    {
        EXPECT_EQ (c->errorCode, 3);
        EXPECT_EQ (c->detail, "the FLAC stream is damaged at 0:00.0");
    }
    EXPECT_LT (large.seconds, growthFactor * small.seconds) << "8 MB " << large.seconds << " s, 1 MB " << small.seconds << " s";
}

//==============================================================================
// MP3: frames with a few bytes between every fourth and the next (files joined badly). Each gap
// is a place the stream lost its sync, where a tag between joined files is looked for. Crafted:
// each gap opens a tag item whose value runs to the next gap's item, so that every look
// follows one chain of items to the end of the file. Healthy: the same gaps of zeros.

namespace mp3chain
{
constexpr int gaps = 4000, framesPerRun = 4;
constexpr int frameBytes = 417; // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, no padding

enum class Gap
{
    zeros,
    apeItems,    // a value size, flags, the key "AB" and its zero
    lyrics3Fields // "LYRICSBEGIN", then a field "LYR" of five digits' size
};

juce::MemoryBlock joinedFrames (Gap kind)
{
    const int gapBytes = kind == Gap::lyrics3Fields ? 19 : 11;
    const int spacing = framesPerRun * frameBytes + gapBytes;
    juce::MemoryOutputStream out;
    const juce::uint8 header[] = { 0xff, 0xfb, 0x90, 0x44 };
    auto frames = [&] {
        for (int f = 0; f < framesPerRun; ++f)
        {
            out.write (header, sizeof (header));
            out.writeRepeatedByte (0, frameBytes - sizeof (header));
        }
    };
    frames();
    for (int g = 0; g < gaps; ++g)
    {
        if (kind == Gap::zeros)
            out.writeRepeatedByte (0, (size_t) gapBytes);
        else if (kind == Gap::apeItems)
        {
            out.writeInt (spacing - gapBytes); // little-endian: the value runs to the next gap
            out.writeInt (0);
            out.write ("AB", 3);
        }
        else
        {
            out.write ("LYRICSBEGIN", 11);
            out << "LYR" << juce::String (spacing - 8).paddedLeft ('0', 5);
        }
        frames();
    }
    return out.getMemoryBlock();
}

/** The frames walked as the reader walks them when it opens. */
Checked walkFrames (const juce::MemoryBlock& bytes)
{
    Checked c;
    for (int run = 0; run < 3; ++run)
    {
        juce::MemoryInputStream in (bytes, false);
        const auto start = threadProcessorSeconds();
        const auto walk = MpegFrames::walk (in);
        c.seconds = std::min (c.seconds, threadProcessorSeconds() - start);
        c.errorCode = walk.refusal.isEmpty() ? 0 : 3;
        c.detail = walk.refusal;
        c.frames = walk.samples;
    }
    return c;
}
} // namespace mp3chain

TEST (HostileWalks, Mp3GapsThatEachOpenOneChainOfTagItemsCostWhatZerosDo)
{
    using namespace mp3chain;
    const auto healthy = walkFrames (joinedFrames (Gap::zeros));
    ASSERT_EQ (healthy.errorCode, 0) << healthy.detail;
    for (auto kind : { Gap::apeItems, Gap::lyrics3Fields })
    {
        SCOPED_TRACE (kind == Gap::apeItems ? "tag items" : "lyrics fields");
        const auto crafted = walkFrames (joinedFrames (kind));
        ASSERT_EQ (crafted.errorCode, 0) << crafted.detail;
        EXPECT_EQ (crafted.frames, healthy.frames);
        EXPECT_LT (crafted.seconds, mp3CostFactor * healthy.seconds) << "crafted " << crafted.seconds << " s, healthy " << healthy.seconds << " s";
    }
}
