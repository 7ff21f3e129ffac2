// Damaged and hostile audio files, generated here: metadata chunks that claim gigabytes,
// nesting that overflows a recursive parser, headers that promise days of audio in a file
// of seconds. Each must give a clear refusal or a sound reading, in bounded memory and time.
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/ImportFixtures.h"

#include "chain/formats/AudioFileSource.h"

#include <functional>
#include <map>
#include <string>
#include <unistd.h>

namespace
{
using importtest::flacCrc8;
using importtest::makeWavBytes;
using importtest::WavContent;

juce::File dir()
{
    static const juce::File d (juce::String (kelvane::test::makeFreshTempDir ("hostile-audio")));
    return d;
}

juce::File save (const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto f = dir().getChildFile (name);
    f.replaceWithData (bytes.getData(), bytes.getSize());
    return f;
}

/** A chunk: id, the size it claims, and the bytes it really holds. */
juce::MemoryBlock chunk (const char* id, juce::uint32 claimed, const juce::MemoryBlock& body, bool bigEndian = false)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    bigEndian ? out.writeIntBigEndian ((int) claimed) : out.writeInt ((int) claimed);
    out << body;
    if ((body.getSize() & 1) != 0 && claimed == body.getSize())
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock text (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); }

/** A mono 16-bit WAV file of `frames` samples; `extra` chunks go before or after the
    samples. With formatLast the format chunk follows the sample chunk. */
juce::MemoryBlock wav (const std::vector<juce::MemoryBlock>& before, const std::vector<juce::MemoryBlock>& after = {},
                       int frames = 4800, bool formatLast = false)
{
    WavContent c;
    c.frames = frames;
    const auto plain = makeWavBytes (c); // RIFF(12) fmt(8+16) data(8+...)
    const juce::MemoryBlock fmt (static_cast<const char*> (plain.getData()) + 12, 24);
    const juce::MemoryBlock data (static_cast<const char*> (plain.getData()) + 36, plain.getSize() - 36);

    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    if (! formatLast)
        body << fmt;
    for (auto& b : before)
        body << b;
    body << data;
    if (formatLast)
        body << fmt;
    for (auto& b : after)
        body << b;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) body.getDataSize());
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

/** A stereo AIFF file written by the framework, with `extra` spliced in before its
    sample chunk. */
juce::MemoryBlock aiffWith (const juce::MemoryBlock& extra)
{
    juce::MemoryBlock mem;
    {
        juce::AiffAudioFormat format;
        auto* out = new juce::MemoryOutputStream (mem, false);
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out, 48000.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> b (2, 4800);
        b.clear();
        w->writeFromAudioSampleBuffer (b, 0, 4800);
    }
    const auto& bytes = mem;
    const auto* p = static_cast<const char*> (bytes.getData());
    size_t ssnd = 12;
    while (ssnd + 8 <= bytes.getSize() && std::memcmp (p + ssnd, "SSND", 4) != 0)
        ssnd += 8 + juce::ByteOrder::bigEndianInt (p + ssnd + 4);

    juce::MemoryOutputStream out;
    out.write (p, ssnd);
    out << extra;
    out.write (p + ssnd, bytes.getSize() - ssnd);
    auto result = out.getMemoryBlock();
    const auto formSize = (juce::uint32) (result.getSize() - 8);
    auto* r = static_cast<juce::uint8*> (result.getData());
    r[4] = (juce::uint8) (formSize >> 24);
    r[5] = (juce::uint8) (formSize >> 16);
    r[6] = (juce::uint8) (formSize >> 8);
    r[7] = (juce::uint8) formSize;
    return result;
}

juce::String nested (int levels)
{
    // Built as bytes: each append to a juce::String finds its end from the start first,
    // which makes 200,000 appends quadratic.
    std::string s;
    s.reserve ((size_t) levels * 7);
    for (int i = 0; i < levels; ++i)
        s += "<a>";
    for (int i = 0; i < levels; ++i)
        s += "</a>";
    return juce::String (s);
}

//==============================================================================
// FLAC written by the framework; its stream-info block then edited.
juce::MemoryBlock flac (double seconds, int rate = 48000)
{
    juce::MemoryBlock mem;
    {
        juce::FlacAudioFormat format;
        auto* out = new juce::MemoryOutputStream (mem, false);
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out, rate, 1, 16, {}, 0));
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> b (1, n);
        for (int i = 0; i < n; ++i)
            b.setSample (0, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate));
        w->writeFromAudioSampleBuffer (b, 0, n);
    }
    return mem;
}

/** The 64 bits of the stream-info block holding rate (20), channels-1 (3), bits-1 (5) and
    the total sample count (36). */
juce::uint64 streamInfoWord (const juce::MemoryBlock& f)
{
    const auto* p = static_cast<const juce::uint8*> (f.getData()) + 8 + 10;
    juce::uint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void setStreamInfoWord (juce::MemoryBlock& f, juce::uint64 v)
{
    auto* p = static_cast<juce::uint8*> (f.getData()) + 8 + 10;
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = (juce::uint8) v;
}

//==============================================================================
// Ogg Vorbis written by the framework; the last page's position then edited with a
// correct checksum, as a crafted file would have it.
juce::MemoryBlock ogg (double seconds)
{
    juce::MemoryBlock mem;
    {
        juce::OggVorbisAudioFormat format;
        auto* out = new juce::MemoryOutputStream (mem, false);
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (out, 48000.0, 1, 16, {}, 5));
        const int n = (int) (seconds * 48000);
        juce::AudioBuffer<float> b (1, n);
        for (int i = 0; i < n; ++i)
            b.setSample (0, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / 48000.0));
        w->writeFromAudioSampleBuffer (b, 0, n);
    }
    return mem;
}

juce::uint32 oggCrc (const juce::uint8* data, size_t n)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= (juce::uint32) data[i] << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

void setLastGranule (juce::MemoryBlock& f, juce::uint64 granule)
{
    auto* p = static_cast<juce::uint8*> (f.getData());
    size_t last = 0;
    for (size_t i = 0; i + 27 <= f.getSize(); ++i)
        if (std::memcmp (p + i, "OggS", 4) == 0)
            last = i;
    auto* page = p + last;
    for (int i = 0; i < 8; ++i)
        page[6 + i] = (juce::uint8) (granule >> (8 * i));
    std::memset (page + 22, 0, 4);
    const auto crc = oggCrc (page, f.getSize() - last);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = (juce::uint8) (crc >> (8 * i));
}

/** Reads a checked file through the source to its end; the frames delivered. */
juce::int64 readToEnd (AudioFileCheckResult& r)
{
    AudioFileSource source (std::move (r.reader));
    source.prepare (r.streamInfo);
    juce::AudioBuffer<float> buffer (juce::jmax (1, r.streamInfo.getNumChannels()), r.streamInfo.maxBlockSize);
    juce::int64 total = 0;
    for (int guard = 0; source.hasMoreData() && guard < 1000000; ++guard)
    {
        juce::AudioSourceChannelInfo block (&buffer, 0, r.streamInfo.maxBlockSize);
        source.process (block);
        if (block.numSamples <= 0)
            break;
        total += block.numSamples;
    }
    source.release();
    return total;
}

//==============================================================================
// The dangerous cases, run in a child process: each returns whether the outcome is right.
const std::map<std::string, std::function<bool()>>& childCases()
{
    static const std::map<std::string, std::function<bool()>> cases {
        { "bext claiming 2 GiB", [] {
             const auto f = save ("bext-bomb.wav", wav ({ chunk ("bext", 0x7ffffff0u, text ("Kelvane")) }, {}, 600));
             return checkInputAudioFile (f).error.getErrorCode() == 3;
         } },
        { "AIFF instrument chunk claiming 2 GiB", [] {
             const auto f = save ("inst-bomb.aiff", aiffWith (chunk ("INST", 0x7ffffff0u, juce::MemoryBlock (20, true), true)));
             return checkInputAudioFile (f).error.getErrorCode() == 3;
         } },
        { "iXML nested 100000 deep", [] {
             const auto xml = nested (100000);
             const auto f = save ("deep-ixml.wav", wav ({ chunk ("iXML", (juce::uint32) xml.getNumBytesAsUTF8(), text (xml)) }));
             auto r = checkInputAudioFile (f);
             return r.error.getErrorCode() == 0 && r.streamInfo.lengthInSamples == 4800;
         } },
        { "FLAC claiming 16 days", [] {
             auto bytes = flac (2.0);
             const auto word = streamInfoWord (bytes);
             setStreamInfoWord (bytes, (word & ~0xfffffffffULL) | (juce::uint64) (16.0 * 86400 * 48000));
             auto r = checkInputAudioFile (save ("16days.flac", bytes));
             return r.error.getErrorCode() == 0 && r.streamInfo.lengthInSamples == 96000 && readToEnd (r) == 96000;
         } },
    };
    return cases;
}
} // namespace

TEST (HostileAudioChild, Run)
{
    const auto name = childtest::currentCase();
    if (name.empty())
        GTEST_SKIP() << "runs only as a child of the hostile-file tests";

    childtest::limitMemory (childtest::memoryBound);
    const bool right = childCases().at (name)();
    EXPECT_TRUE (right) << name;
    EXPECT_TRUE (childtest::memoryStayedWithin (childtest::memoryBound)) << name << ": " << childtest::memoryBound;
}

TEST (HostileAudio, DangerousFilesAreHandledInBoundedMemoryAndTime)
{
    for (auto& c : childCases())
    {
        SCOPED_TRACE (c.first);
        const auto outcome = childtest::runChild ("HostileAudioChild.Run", c.first, 120.0);
        EXPECT_TRUE (outcome.finishedInTime) << "still running after " << outcome.seconds << " s";
        EXPECT_TRUE (outcome.exitedNormally) << "crashed";
        EXPECT_EQ (outcome.exitCode, 0);
    }
}

TEST (HostileAudio, ChunksClaimingMoreThanTheFileHoldsAreRefused)
{
    const juce::MemoryBlock small (300, true);
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } cases[] = {
        { "LIST claiming 3 GiB", wav ({ chunk ("LIST", 0xc0000000u, text ("INFOISFT")) }) },
        { "unknown chunk running past the end", wav ({ chunk ("junk", 100000u, small) }) },
        { "two sample chunks", wav ({ chunk ("data", 4, juce::MemoryBlock (4, true)) }) },
        { "short format chunk", wav ({ chunk ("fmt ", 4, juce::MemoryBlock (4, true)) }, {}, 4800, true) },
    };
    for (auto& c : cases)
    {
        const auto r = checkInputAudioFile (save (juce::String (c.name).replaceCharacter (' ', '_') + ".wav", c.bytes));
        EXPECT_EQ (r.error.getErrorCode(), 3) << c.name;
        EXPECT_EQ (r.reader, nullptr) << c.name;
    }
}

TEST (HostileAudio, OversizedOrDamagedMetadataIsLeftOutAndTheAudioRead)
{
    // Metadata the reader would copy whole or read past: left out, the samples still read.
    juce::MemoryOutputStream badLabels;
    badLabels.write ("adtl", 4);
    badLabels.write ("labl", 4);
    badLabels.writeInt (0); // shorter than its identifier: "the rest of the file" as its text
    const auto labels = badLabels.getMemoryBlock();
    const juce::MemoryBlock small (300, true);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* absentKey;
    } cases[] = {
        { "sampler chunk of 3 MiB", wav ({ chunk ("smpl", 3u << 20, juce::MemoryBlock (3u << 20, true)) }), "NumSampleLoops" },
        { "label shorter than its fixed part", wav ({ chunk ("LIST", (juce::uint32) labels.getSize(), labels) }, {}, 48000), "CueLabel0Text" },
        // After the samples, a chunk that runs past the end of the file is no chunk: the
        // samples are read, and the reader never sees the size it claims.
        { "bext after the samples claiming 2 GiB", wav ({}, { chunk ("bext", 0x7ffffff0u, small) }), "bwav description" },
    };
    for (auto& c : cases)
    {
        auto r = checkInputAudioFile (save (juce::String (c.name).replaceCharacter (' ', '_') + ".wav", c.bytes));
        ASSERT_EQ (r.error.getErrorCode(), 0) << c.name;
        EXPECT_FALSE (r.streamInfo.metaData.containsKey (c.absentKey)) << c.name;
        EXPECT_GT (readToEnd (r), 0) << c.name;
    }
}

TEST (HostileAudio, FormatChunkAfterTheSamplesIsRead)
{
    auto r = checkInputAudioFile (save ("fmt-last.wav", wav ({}, {}, 4800, true)));
    ASSERT_EQ (r.error.getErrorCode(), 0);
    EXPECT_EQ (r.streamInfo.lengthInSamples, 4800);
    EXPECT_EQ (readToEnd (r), 4800);

    // Nothing to read at all is no reading either.
    EXPECT_EQ (checkInputAudioFile (save ("no-samples.wav", wav ({}, {}, 0))).error.getErrorCode(), 3);
}

TEST (HostileAudio, LengthsComeFromTheStreamNotTheHeader)
{
    // FLAC: a garbage total, an unsupported rate, a last frame cut in half.
    {
        auto bytes = flac (2.0);
        const auto word = streamInfoWord (bytes);
        setStreamInfoWord (bytes, (word & ~0xfffffffffULL) | 1000); // claims far less than it holds
        auto r = checkInputAudioFile (save ("short-claim.flac", bytes));
        ASSERT_EQ (r.error.getErrorCode(), 0);
        EXPECT_EQ (r.streamInfo.lengthInSamples, 96000);
        EXPECT_EQ (readToEnd (r), 96000);
    }
    for (const juce::uint64 rate : { 1ULL, 7000ULL, 1000000ULL })
    {
        auto bytes = flac (1.0);
        const auto word = streamInfoWord (bytes);
        setStreamInfoWord (bytes, (word & ((1ULL << 44) - 1)) | (rate << 44));
        const auto r = checkInputAudioFile (save ("rate" + juce::String ((juce::int64) rate) + ".flac", bytes));
        EXPECT_EQ (r.error.getErrorCode(), 4) << rate;
    }
    {
        const auto bytes = flac (2.0);
        auto r = checkInputAudioFile (save ("cut.flac", juce::MemoryBlock (bytes.getData(), bytes.getSize() - 300)));
        ASSERT_EQ (r.error.getErrorCode(), 0);
        EXPECT_LT (r.streamInfo.lengthInSamples, 96000);
        EXPECT_GT (r.streamInfo.lengthInSamples, 96000 - 2 * 4608);
        EXPECT_EQ (readToEnd (r), r.streamInfo.lengthInSamples);
    }

    // Ogg Vorbis: a last page claiming 2^32 samples is bounded by the packets present.
    {
        auto bytes = ogg (2.0);
        setLastGranule (bytes, (1ULL << 32) - 1000); // the reader keeps 32 bits of it
        auto r = checkInputAudioFile (save ("far.ogg", bytes));
        ASSERT_EQ (r.error.getErrorCode(), 0);
        EXPECT_LE (r.streamInfo.lengthInSamples, 4 * 96000);
        EXPECT_EQ (readToEnd (r), r.streamInfo.lengthInSamples);
    }

    // An AIFF file whose header and sample chunk promise more frames than it holds.
    {
        auto bytes = aiffWith ({});
        auto* p = static_cast<juce::uint8*> (bytes.getData());
        for (size_t i = 12; i + 8 < bytes.getSize();)
        {
            const auto size = juce::ByteOrder::bigEndianInt (p + i + 4);
            if (std::memcmp (p + i, "COMM", 4) == 0)
                p[i + 10] = 0x7f; // frames: about 2^31
            if (std::memcmp (p + i, "SSND", 4) == 0)
            {
                p[i + 4] = 0x7f; // and the sample chunk as long
                break;
            }
            i += 8 + size + (size & 1);
        }
        auto r = checkInputAudioFile (save ("promise.aiff", bytes));
        ASSERT_EQ (r.error.getErrorCode(), 0);
        EXPECT_EQ (r.streamInfo.lengthInSamples, 4800);
    }
}

TEST (HostileAudio, AFrameHeaderInsideDamagedAudioIsNoChangeOfFormat)
{
    // A stereo frame header, its own checksum right and numbered as the next frame, written
    // into the middle of a frame of a mono stream: that frame is damaged, and the header
    // starts no frame whose checksum holds. The file is no stream that changes to stereo: it
    // is the mono stream it is, damaged in its fifth frame (which a decoder would hand back
    // as silence), and refused as that.
    auto bytes = flac (2.0);
    auto* p = static_cast<juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();
    size_t first = 4;
    for (bool last = false; ! last && first + 4 <= size;)
    {
        last = (p[first] & 0x80) != 0;
        first += 4 + ((size_t) p[first + 1] << 16 | (size_t) p[first + 2] << 8 | p[first + 3]);
    }
    ASSERT_LT (first + 16, size);
    ASSERT_EQ (p[first + 4], 0); // frame 0

    // Frame 5 starts as frame 0 does, with its number 5 after; its header ends with the
    // checksum over the bytes before it.
    size_t fifth = first + 1;
    while (fifth + 16 < size && ! (std::memcmp (p + fifth, p + first, 4) == 0 && p[fifth + 4] == 5))
        ++fifth;
    ASSERT_LT (fifth + 16, size);
    size_t headerBytes = 5;
    while (headerBytes < 16 && flacCrc8 (p + fifth, headerBytes) != p[fifth + headerBytes])
        ++headerBytes;
    ASSERT_LT (headerBytes, 16u);

    std::vector<juce::uint8> stereo (p + fifth, p + fifth + headerBytes + 1);
    stereo[3] = (juce::uint8) ((stereo[3] & 0x0f) | 0x10);
    stereo[headerBytes] = flacCrc8 (stereo.data(), headerBytes);
    std::memcpy (p + fifth - 200, stereo.data(), stereo.size());

    ASSERT_EQ (p[first + 2] >> 4, 12); // frames of 4096 samples: frame 4 starts at 0:00.341
    auto r = checkInputAudioFile (save ("stereo-header-inside.flac", bytes));
    EXPECT_EQ (r.error.getErrorCode(), 3);
    EXPECT_EQ (r.error.detail, "the FLAC stream is damaged at 0:00.3");
}

TEST (HostileAudio, AFileCutWhileItIsReadIsNotFilledUpWithSilence)
{
    // Between the check and the end of the reading another program cuts the file: what is
    // gone must not be delivered as silence, which the meters would take for the file's.
    const struct
    {
        int bits;
        bool isFloat;
    } widths[] = { { 16, false }, { 24, false }, { 32, true } };
    for (auto& w : widths)
    {
        SCOPED_TRACE (w.bits);
        WavContent c;
        c.channels = 2;
        c.bits = w.bits;
        c.isFloat = w.isFloat;
        c.frames = 48000;
        const auto file = save ("cut-while-read-" + juce::String (w.bits) + ".wav", makeWavBytes (c));
        auto r = checkInputAudioFile (file);
        ASSERT_EQ (r.error.getErrorCode(), 0);

        AudioFileSource source (std::move (r.reader));
        source.prepare (r.streamInfo);
        const juce::int64 kept = 10000;
        const auto headerBytes = file.getSize() - c.frames * c.channels * (c.bits / 8);
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (headerBytes + kept * c.channels * (c.bits / 8))), 0);

        juce::AudioBuffer<float> buffer (2, r.streamInfo.maxBlockSize);
        juce::int64 delivered = 0;
        for (int pulls = 0; source.hasMoreData() && pulls < 100; ++pulls)
        {
            juce::AudioSourceChannelInfo block (&buffer, 0, r.streamInfo.maxBlockSize);
            source.process (block);
            delivered += juce::jmax (0, block.numSamples);
        }
        source.release();
        EXPECT_EQ (delivered, kept);
    }
}

TEST (HostileAudio, AnEmptySampleChunkFollowedByChunksStaysEmpty)
{
    // A sample chunk claiming 0 bytes is read to the end of the file only when what follows
    // it forms no chunk (a recorder that never wrote the size); chunks after it are no audio.
    const auto after = chunk ("LIST", 12, text ("INFOICMT0000"));
    const auto r = checkInputAudioFile (save ("empty-then-list.wav", wav ({}, { after }, 0)));
    EXPECT_EQ (r.error.getErrorCode(), 3);
    EXPECT_EQ (r.error.detail, "no complete sample frame");
}
