// Crafted files whose bytes would make the walk of their frames or pages cost far more than
// their size: thousands of Ogg links that share one serial number, a FLAC frame full of
// headers its audio seems to spell. Each is walked within a bound linear in its size: a few
// times what a healthy file of the same size costs, timed in the same test on the process's
// processor clock, best of three, so that it holds with every core busy.
#include "tests/core/ImportFixtures.h"

#include "chain/formats/AudioFileGuard.h"
#include "chain/formats/FlacReader.h"
#include "chain/formats/MpegFrames.h"
#include "chain/formats/OggPages.h"

#include <array>
#include <ctime>
#include <functional>

namespace
{
using importtest::flacCrc8;

double processorSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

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
        const auto start = processorSeconds();
        const auto opened = AudioFileGuard::openReader (std::make_unique<juce::MemoryInputStream> (bytes, false), format);
        c.seconds = std::min (c.seconds, processorSeconds() - start);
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
        const auto start = processorSeconds();
        const auto walk = OggPages::walk (in);
        c.seconds = std::min (c.seconds, processorSeconds() - start);
        c.errorCode = walk.refusal.isEmpty() && walk.damage.link < 0 ? 0 : 3;
        c.detail = walk.refusal + walk.damageText();
        c.frames = walk.bound;
    }
    return c;
}

// The crafted file may cost this many times what the healthy one does. Generous: a healthy
// FLAC file's bytes are taken eight at a time, a spelled header costs tens of steps of its
// own (15 times the healthy file's cost per byte in the sanitizer's debug build). The old
// walks were hundreds of times over it.
constexpr double oggCostFactor = 10.0, flacCostFactor = 30.0, mp3CostFactor = 10.0;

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

juce::MemoryBlock noiseFlac (double seconds)
{
    juce::MemoryBlock mem;
    juce::FlacAudioFormat format;
    auto* out = new juce::MemoryOutputStream (mem, false);
    std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out, 48000.0, 2, 16, {}, 0));
    const int n = (int) (seconds * 48000);
    juce::AudioBuffer<float> b (2, n);
    juce::Random random (76);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    w->writeFromAudioSampleBuffer (b, 0, n);
    w.reset();
    return mem;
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

TEST (HostileWalks, AFlacFrameFullOfSpelledHeadersCostsWhatAHealthyFileDoes)
{
    const auto healthyBytes = noiseFlac (1.4); // 256 kB
    const auto healthy = openFlac (healthyBytes);
    const auto crafted = openFlac (spelledHeadersFlac (healthyBytes.getSize()));
    ASSERT_EQ (healthy.errorCode, 0) << healthy.detail;
    EXPECT_EQ (healthy.frames, juce::roundToInt (1.4 * 48000));
    EXPECT_EQ (crafted.errorCode, 3);
    EXPECT_EQ (crafted.detail, "the FLAC stream is damaged at 0:00.0");
    EXPECT_LT (crafted.seconds, flacCostFactor * healthy.seconds) << "crafted " << crafted.seconds << " s, healthy " << healthy.seconds << " s";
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
        const auto start = processorSeconds();
        const auto walk = MpegFrames::walk (in);
        c.seconds = std::min (c.seconds, processorSeconds() - start);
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
