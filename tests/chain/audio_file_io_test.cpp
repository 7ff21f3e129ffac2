// File sources and sinks: block counts, start position, bit-exact WAV round trips keeping
// rate, depth, speaker mask and metadata, multi-mono output, failure reporting, 64-bit
// positions and damaged input files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/mount.h>
#include <unistd.h>

#include "chain/formats/AudioFileSink.h"
#include "chain/formats/AudioFileSource.h"
#include "tests/chain/RiffTestFiles.h"
#include "tests/support/TestSupport.h"

namespace
{
juce::File tempDir (const std::string& tag)
{
    // Wraps the path from makeFreshTempDir, so each tag gets its own folder for its files.
    return juce::File (juce::String (kelvane::test::makeFreshTempDir (tag)));
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& f)
{
    juce::AudioFormatManager formats; // the reader does not need its manager afterwards
    formats.registerBasicFormats();
    // Returns null when no registered basic format accepts the file. The tests treat that as a
    // refusal.
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f));
}

// Integer samples at `bits` (8/16/24) or floats (32), channel-major, written with the
// layout of `mask`.
struct Fixture
{
    int bits = 16;
    int mask = 0x3;
    double rate = 48000.0;
    std::vector<std::vector<int>> ints;     // value at `bits` resolution
    std::vector<std::vector<float>> floats; // for 32 bits
    juce::StringPairArray meta;

    // The channel count comes from the mask, so ints or floats must hold exactly that many channel
    // vectors, as makeFixture builds them.
    int numChannels() const { return StreamInfo::numChannelsForMask (mask); }
    // Takes the length from channel 0, so the fixture needs at least one channel.
    int length() const { return (int) (bits == 32 ? floats[0].size() : ints[0].size()); }
};

// Fills every channel with seeded random values, then overwrites the first samples of channel 0
// with edge values. The length must therefore be at least 3 for floats and at least 4 for
// integers.
Fixture makeFixture (int bits, int mask, int length, unsigned seed = 1)
{
    Fixture f;
    f.bits = bits;
    f.mask = mask;
    std::mt19937 rng (seed);
    const auto n = f.numChannels();

    if (bits == 32)
    {
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        f.floats.assign ((size_t) n, std::vector<float> ((size_t) length));
        for (auto& ch : f.floats)
            for (auto& v : ch)
                v = d (rng);
        f.floats[0][0] = 1.0f;
        f.floats[0][1] = -1.0f;
        f.floats[0][2] = 1.5f; // float files may exceed full scale; it must survive as well
    }
    else
    {
        // top is the largest positive value at the given depth: 32767 at 16 bits, 8388607 at 24
        // bits. The distribution covers the full two's-complement range [-top-1, top].
        const int top = (1 << (bits - 1)) - 1;
        std::uniform_int_distribution<int> d (-top - 1, top);
        f.ints.assign ((size_t) n, std::vector<int> ((size_t) length));
        for (auto& ch : f.ints)
            for (auto& v : ch)
                v = d (rng);
        f.ints[0][0] = top;      // the largest positive values are the ones a
        f.ints[0][1] = -top - 1; // 2^31 - 1 scaling gets wrong
        f.ints[0][2] = top - 1;
        // Half of full scale, for example 16384 at 16 bits.
        f.ints[0][3] = 1 << (bits - 2);
    }
    return f;
}

void writeFixture (const Fixture& f, const juce::File& file)
{
    // FileOutputStream writes at the end of an existing file, so the old file is removed first to
    // get a file holding only this fixture.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (stream.get(), f.rate, channelSetForMask (f.mask),
                                                                     f.bits, f.meta, 0));
    ASSERT_NE (w, nullptr);
    // The writer now owns the stream. Releasing only after the null check means unique_ptr still
    // frees the stream if creating the writer failed.
    stream.release();

    if (f.bits == 32)
    {
        std::vector<const float*> p;
        for (auto& ch : f.floats)
            p.push_back (ch.data());
        ASSERT_TRUE (w->writeFromFloatArrays (p.data(), (int) p.size(), f.length()));
    }
    else
    {
        // AudioFormatWriter::write takes left-justified 32-bit integers, so a copy is shifted up
        // by 32 - bits. For example, 16-bit 32767 becomes 0x7FFF0000. The shift goes through
        // uint32 so that negative values are not shifted as signed integers.
        std::vector<std::vector<int>> aligned = f.ints;
        std::vector<const int*> p;
        for (auto& ch : aligned)
        {
            for (auto& v : ch)
                v = (int) ((juce::uint32) v << (32 - f.bits));
            p.push_back (ch.data());
        }
        // write takes a null-terminated array of channel pointers.
        p.push_back (nullptr);
        ASSERT_TRUE (w->write (p.data(), f.length()));
    }
}

// Uses the ChannelMask the reader reports. Without one, a file of n channels gets the lowest n
// bits set; for example, 2 channels give 0x3.
int maskOf (juce::AudioFormatReader& r)
{
    const auto m = r.metadataValues.getValue ("ChannelMask", "0").getIntValue();
    return m != 0 ? m : (1 << r.numChannels) - 1; // the import's rule for plain files
}

// Builds the stream description the chain gets from this reader. It copies the reader's metadata
// so that a sink can write it out again.
StreamInfo streamInfoOf (juce::AudioFormatReader& r, int blockSize = 4096)
{
    StreamInfo info;
    info.sampleRate = r.sampleRate;
    info.maxBlockSize = blockSize;
    info.lengthInSamples = r.lengthInSamples;
    info.bitsPerSample = (int) r.bitsPerSample;
    info.wavMultiChannelMask = maskOf (r);
    info.formatName = r.getFormatName();
    info.metaData = r.metadataValues;
    return info;
}

// Runs source -> sink like the worker does (gain 1.0, blocks of the stream's block size).
void copyThrough (AudioFileSource& source, AudioFileSink& sink, const StreamInfo& info)
{
    source.prepare (info);
    sink.prepare (info);
    juce::AudioBuffer<float> buffer (info.getNumChannels(), info.maxBlockSize);
    // Also stops on the first empty block, so a source that keeps reporting data but delivers none
    // cannot loop forever.
    while (source.hasMoreData())
    {
        buffer.clear();
        juce::AudioSourceChannelInfo block (&buffer, 0, info.maxBlockSize);
        source.process (block);
        if (block.numSamples == 0)
            break;
        sink.consume (block);
    }
    // The tests reopen the sink's file only after this release.
    source.release();
    sink.release();
}

// All samples of a file as integers at the file's resolution (or float bits for 32).
std::vector<std::vector<int>> readInts (juce::AudioFormatReader& r)
{
    // Reads the whole file in one call, so the lengths used here must fit in int.
    const auto n = (int) r.lengthInSamples;
    std::vector<std::vector<int>> out (r.numChannels, std::vector<int> ((size_t) n));
    std::vector<int*> p;
    for (auto& ch : out)
        p.push_back (ch.data());
    // Integer files come back left-justified in 32 bits. The arithmetic right shift by 32 -
    // bitsPerSample restores the stored values with their sign; for example, 0xFFFF0000 at 16 bits
    // gives -1.
    r.read (p.data(), (int) p.size(), 0, n, false);
    if (! r.usesFloatingPointData)
        for (auto& ch : out)
            for (auto& v : ch)
                v >>= (32 - (int) r.bitsPerSample);
    return out;
}

// A reader of a mono stream longer than 2^32 samples whose sample n is (n mod 30011) << 16.
struct LongReader : juce::AudioFormatReader
{
    explicit LongReader (juce::int64 length)
        : juce::AudioFormatReader (nullptr, "Long")
    {
        lengthInSamples = length;
        numChannels = 1;
        bitsPerSample = 16;
        sampleRate = 192000.0;
        usesFloatingPointData = false;
    }

    // Values stay below 32768, so shifting them up by 16 gives valid positive 16-bit samples.
    static int valueAt (juce::int64 n) { return (int) (n % 30011); }

    // Fills channel 0 only and writes zero past lengthInSamples. start is 64-bit, so positions
    // above 2^32 reach valueAt without being cut down.
    bool readSamples (int* const* dest, int, int offset, juce::int64 start, int num) override
    {
        for (int i = 0; i < num; ++i)
            dest[0][offset + i] = (start + i < lengthInSamples) ? valueAt (start + i) << 16 : 0;
        return true;
    }
};

// The mount test needs root, so it is skipped for other users.
bool isRoot() { return getuid() == 0; }
} // namespace

TEST (AudioFileSource, SixteenBitFileInBlocksOf4096)
{
    auto dir = tempDir ("src16");
    Fixture f = makeFixture (16, 0x1, 10000);
    const auto file = dir.getChildFile ("in.wav");
    writeFixture (f, file);

    auto reader = openReader (file);
    ASSERT_NE (reader, nullptr);
    const auto info = streamInfoOf (*reader);
    AudioFileSource source (std::move (reader));
    source.prepare (info);

    juce::AudioBuffer<float> buffer (1, 4096);
    std::vector<int> counts;
    std::vector<float> samples;
    // 10000 frames in blocks of 4096 come out as 4096 + 4096 + 1808, and the fourth pull returns
    // nothing.
    for (int i = 0; i < 4; ++i)
    {
        juce::AudioSourceChannelInfo block (&buffer, 0, 4096);
        source.process (block);
        counts.push_back (block.numSamples);
        EXPECT_EQ (block.startSample, 0);
        for (int k = 0; k < block.numSamples; ++k)
            samples.push_back (buffer.getSample (0, k));
        // hasMoreData is true only after the first two blocks, because the third block reaches
        // frame 10000.
        EXPECT_EQ (source.hasMoreData(), i < 2) << i;
    }
    EXPECT_EQ (counts, (std::vector<int> { 4096, 4096, 1808, 0 }));
    EXPECT_EQ (source.getReadPosition(), 10000);
    EXPECT_EQ (source.getStreamInfo().position, 10000);

    ASSERT_EQ (samples.size(), 10000u);
    EXPECT_EQ (samples[1], -1.0f);               // full scale reads as -1.0
    EXPECT_EQ (samples[0], 32767.0f / 32768.0f); // integer * 2^16 * 2^-31
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ (samples[i], (float) f.ints[0][i] / 32768.0f) << i;
}

TEST (AudioFileSource, StartsAtThePositionOfTheStreamInfoAndMovesOnRequest)
{
    auto dir = tempDir ("srcpos");
    Fixture f = makeFixture (24, 0x3, 100000);
    const auto file = dir.getChildFile ("in.wav");
    writeFixture (f, file);
    auto reader = openReader (file);
    auto info = streamInfoOf (*reader, 1000);
    // prepare is expected to start reading at this position. At 48000 Hz that is one second into
    // the file, not frame 0.
    info.position = 48000;
    AudioFileSource source (std::move (reader));
    source.prepare (info);
    EXPECT_EQ (source.getReadPosition(), 48000);

    juce::AudioBuffer<float> buffer (2, 1000);
    juce::AudioSourceChannelInfo block (&buffer, 0, 1000);
    source.process (block);
    ASSERT_EQ (block.numSamples, 1000);
    // 24-bit values are scaled by 2^23 = 8388608.
    EXPECT_EQ (buffer.getSample (1, 0), (float) f.ints[1][48000] / 8388608.0f);
    EXPECT_EQ (source.getReadPosition(), 49000);

    // Only 10 of the 100000 frames remain after 99990, so the next block is short and ends the
    // stream.
    source.setReadPosition (99990);
    EXPECT_EQ (source.getStreamInfo().position, 99990);
    juce::AudioSourceChannelInfo last (&buffer, 0, 1000);
    source.process (last);
    EXPECT_EQ (last.numSamples, 10);
    EXPECT_EQ (buffer.getSample (0, 9), (float) f.ints[0][99999] / 8388608.0f);
    EXPECT_FALSE (source.hasMoreData());
}

TEST (AudioFileSource, NonWavFilesGoThroughTheFrameworkReaderWithTheSameScaling)
{
    // AIFF: big-endian integers, read by the framework's reader and converted in place.
    auto dir = tempDir ("aiff");
    Fixture f = makeFixture (24, 0x3, 5000);
    const auto file = dir.getChildFile ("in.aiff");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::AiffAudioFormat aiff;
        std::unique_ptr<juce::AudioFormatWriter> w (aiff.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (w, nullptr);
        stream.release();
        auto aligned = f.ints;
        std::vector<const int*> p;
        for (auto& ch : aligned)
        {
            for (auto& v : ch)
                v = (int) ((juce::uint32) v << 8);
            p.push_back (ch.data());
        }
        p.push_back (nullptr);
        ASSERT_TRUE (w->write (p.data(), 5000));
    }

    auto reader = openReader (file);
    ASSERT_NE (reader, nullptr);
    auto info = streamInfoOf (*reader, 777);
    // For two channels without a ChannelMask, maskOf would already give 0x3; the test sets the
    // mask explicitly anyway.
    info.wavMultiChannelMask = 0x3;
    AudioFileSource source (std::move (reader));
    source.prepare (info);
    juce::AudioBuffer<float> buffer (2, 777);
    juce::int64 n = 0;
    // 777 does not divide 5000, so the file is read as six full blocks and a final block of 338.
    while (source.hasMoreData())
    {
        juce::AudioSourceChannelInfo block (&buffer, 0, 777);
        source.process (block);
        for (int i = 0; i < block.numSamples; ++i, ++n)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (buffer.getSample (ch, i), (float) f.ints[(size_t) ch][(size_t) n] / 8388608.0f) << n;
    }
    EXPECT_EQ (n, 5000);
}

TEST (AudioFileSource, PositionsBeyond32Bits)
{
    const juce::int64 length = ((juce::int64) 1 << 32) + 5000; // 6.2 hours at 192 kHz
    StreamInfo info;
    info.sampleRate = 192000.0;
    info.maxBlockSize = 4096;
    info.lengthInSamples = length;
    info.bitsPerSample = 16;
    info.wavMultiChannelMask = 0x4;
    // Starting 6000 frames before the end gives one block of 4096 and then one of 1904, so the
    // remaining count must be computed in 64 bits.
    info.position = length - 6000;

    AudioFileSource source (std::make_unique<LongReader> (length));
    source.prepare (info);
    juce::AudioBuffer<float> buffer (1, 4096);
    juce::int64 expected = length - 6000;
    std::vector<int> counts;
    while (source.hasMoreData())
    {
        juce::AudioSourceChannelInfo block (&buffer, 0, 4096);
        source.process (block);
        counts.push_back (block.numSamples);
        for (int i = 0; i < block.numSamples; ++i, ++expected)
            ASSERT_EQ (buffer.getSample (0, i), (float) LongReader::valueAt (expected) / 32768.0f);
    }
    EXPECT_EQ (counts, (std::vector<int> { 4096, 1904 }));
    EXPECT_EQ (source.getReadPosition(), length);
}

TEST (AudioFileSink, WavRoundTripIsBitExactAndKeepsFormatMaskAndMetadata)
{
    struct Case
    {
        int bits;
        int mask;
        double rate;
    };
    // The cases mix 16-bit, 24-bit and 32-bit float depths, several sample rates and several
    // channel masks, including the single-bit 0x4.
    const Case cases[] = {
        { 16, 0x3, 44100.0 },
        { 24, 0x3, 48000.0 },
        { 32, 0x3, 96000.0 },
        { 16, 0x4, 48000.0 },
        { 24, 0x3F, 48000.0 },
        { 24, 0x60F, 48000.0 },
        { 16, 0x63F, 44100.0 },
        { 32, 0x60F, 48000.0 },
        { 24, 0x63F, 192000.0 },
    };

    auto dir = tempDir ("roundtrip");
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bits " + std::to_string (c.bits) + " mask " + std::to_string (c.mask));
        // Each case is seeded with its index, so no two cases write the same samples.
        Fixture f = makeFixture (c.bits, c.mask, 10007, (unsigned) index);
        f.rate = c.rate;
        f.meta.set ("bwav description", "Round trip " + juce::String (index));
        f.meta.set ("bwav originator", "Kelvane test");
        f.meta.set ("bwav origination date", "2026-01-02");
        f.meta.set ("bwav time reference", "123456789012");
        f.meta.set ("IART", "An artist");
        f.meta.set ("ICMT", "A comment");
        const auto in = dir.getChildFile ("in" + juce::String (index) + ".wav");
        // The output goes into a subfolder that does not exist yet, so the sink must create it
        // before it can write.
        const auto out = dir.getChildFile ("sub/out" + juce::String (index) + ".wav");
        ++index;
        writeFixture (f, in);

        auto reader = openReader (in);
        ASSERT_NE (reader, nullptr);
        const auto info = streamInfoOf (*reader, 1000);
        // The test expects the 0x4 case to read back as 0x1, while every other mask reads back
        // unchanged.
        EXPECT_EQ (info.wavMultiChannelMask, c.mask == 0x4 ? 0x1 : c.mask);

        AudioFileSource source (std::move (reader));
        AudioFileSink sink (std::make_unique<AudioFileTarget> (out, info));
        copyThrough (source, sink, info);
        EXPECT_TRUE (sink.getResult().wasOk()) << sink.getResult().getErrorMessage();

        auto a = openReader (in), b = openReader (out);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->sampleRate, c.rate);
        EXPECT_EQ (b->bitsPerSample, (unsigned) c.bits);
        EXPECT_EQ (b->usesFloatingPointData, c.bits == 32);
        EXPECT_EQ (b->numChannels, a->numChannels);
        EXPECT_EQ (b->lengthInSamples, a->lengthInSamples);
        EXPECT_EQ (maskOf (*b), maskOf (*a));
        // Also compares the raw ChannelMask entry. A file that gained or lost an explicit mask
        // therefore fails, even when maskOf derives the same value for both.
        EXPECT_EQ (b->metadataValues.getValue ("ChannelMask", "none"), a->metadataValues.getValue ("ChannelMask", "none"));
        for (auto* key : { "bwav description", "bwav originator", "bwav origination date", "bwav time reference", "IART", "ICMT" })
            EXPECT_EQ (b->metadataValues[key], f.meta[key]) << key;
        // The comparison is at the file's own resolution, or on the float bits, so any rounding in
        // the float chain shows up as a difference.
        EXPECT_TRUE (readInts (*a) == readInts (*b)) << "samples differ";
    }
}

// Our own WAV writing. A 32-bit integer input stays integer, with its own format chunk and
// metadata chunks; pairs from a file of another format become chunks without padding and
// without an empty sampler chunk; an output announced longer than a RIFF file can hold is
// written as RF64; a metadata source whose last chunk runs past its end loses that chunk only.
TEST (AudioFileSink, OwnWavWritingKeepsFormatAndChunksAndChoosesTheSize)
{
    using namespace kelvane::test;
    auto dir = tempDir ("own-wav");
    constexpr int frames = 5000;

    // 32-bit integers with 24 significant bits: exact through the float chain.
    juce::MemoryOutputStream samples;
    std::mt19937 rng (5);
    for (int i = 0; i < frames * 2; ++i)
        samples.writeInt ((int) ((rng() & 0xffffff00u)));
    // A standard 16-byte PCM format chunk: format tag 1, 2 channels, 48000 Hz, byte rate 48000 *
    // 8, block align 8 and 32 bits per sample.
    juce::MemoryOutputStream fmt;
    fmt.writeShort (1);
    fmt.writeShort (2);
    fmt.writeInt (48000);
    fmt.writeInt (48000 * 8);
    fmt.writeShort (8);
    fmt.writeShort (32);
    std::vector<char> bext (602, 0);
    bext[346] = 1;
    const std::vector<RawChunk> chunks = { rawChunk ("fmt ", fmt.getData(), fmt.getDataSize()),
                                           rawChunk ("bext", bext.data(), bext.size()),
                                           rawChunk ("data", samples.getData(), samples.getDataSize()) };
    const auto in = dir.getChildFile ("int32.wav");
    // The hand-made file fixes the exact bytes of each chunk, and the output must reproduce them
    // chunk for chunk.
    writeRiff (in, chunks);

    {
        SCOPED_TRACE ("32-bit integer input");
        auto reader = openReader (in);
        ASSERT_NE (reader, nullptr);
        ASSERT_FALSE (reader->usesFloatingPointData);
        const auto info = streamInfoOf (*reader, 1000);
        auto target = std::make_unique<AudioFileTarget> (dir.getChildFile ("int32-out.wav"), info);
        target->metadataSource = in;
        // With floatingPoint false, the 32-bit output must stay integer rather than become float.
        target->floatingPoint = false;
        AudioFileSource source (std::move (reader));
        AudioFileSink sink (std::move (target));
        copyThrough (source, sink, info);
        ASSERT_TRUE (sink.getResult().wasOk()) << sink.getResult().getErrorMessage();

        const auto out = readRiff (dir.getChildFile ("int32-out.wav"));
        ASSERT_EQ (out.size(), 3u);
        // Equal ids and bytes mean the format chunk, the bext payload and every sample came
        // through unchanged and in the same order.
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (out[i].id, chunks[i].id);
            EXPECT_EQ (out[i].bytes, chunks[i].bytes) << out[i].id;
        }
    }

    StreamInfo info;
    info.sampleRate = 48000.0;
    info.bitsPerSample = 24;
    info.wavMultiChannelMask = 0x3;
    info.maxBlockSize = 1000;
    juce::AudioBuffer<float> block (2, 1000);
    for (int i = 0; i < 1000; ++i)
        for (int c = 0; c < 2; ++c)
            block.setSample (c, i, (float) ((i * 37 + c * 11) % 2001 - 1000) / 1024.0f);
    // Writes the one prepared block through a new sink with the given metadata source. It then
    // checks that the sink reported no error.
    auto writeOne = [&] (const juce::File& file, const StreamInfo& streamInfo, const juce::File& source) {
        auto target = std::make_unique<AudioFileTarget> (file, streamInfo);
        target->metadataSource = source;
        AudioFileSink sink (std::move (target));
        sink.prepare (streamInfo);
        juce::AudioSourceChannelInfo b (&block, 0, 1000);
        sink.consume (b);
        sink.release();
        EXPECT_TRUE (sink.getResult().wasOk()) << sink.getResult().getErrorMessage();
    };
    // Returns only the chunk ids in file order and ignores the payloads.
    auto idsOf = [] (const juce::File& file) {
        std::vector<std::string> ids;
        for (auto& c : readRiff (file))
            ids.push_back (c.id);
        return ids;
    };

    {
        SCOPED_TRACE ("pairs from another format");
        auto pairs = info;
        pairs.metaData.set ("bwav description", "From an AIFF file");
        pairs.metaData.set ("IART", "An artist");
        const auto out = dir.getChildFile ("pairs.wav");
        // The metadata source file does not exist, so the bext and LIST chunks can only come from
        // the pairs in the stream info.
        writeOne (out, pairs, dir.getChildFile ("missing.aiff"));
        EXPECT_EQ (idsOf (out), (std::vector<std::string> { "fmt ", "bext", "LIST", "data" }));
        auto reader = openReader (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->metadataValues["bwav description"], "From an AIFF file");
        EXPECT_EQ (reader->metadataValues["IART"], "An artist");
    }
    {
        SCOPED_TRACE ("a source chunk past the end of its file");
        const auto damaged = dir.getChildFile ("damaged.wav");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (in.loadFileAsData (bytes));
        juce::MemoryOutputStream extra;
        // Appends a LIST header that declares 1000000 payload bytes, but only the 4 bytes of its
        // list type follow.
        extra.write ("LIST", 4);
        extra.writeInt (1000000);
        extra.write ("INFO", 4);
        bytes.append (extra.getData(), extra.getDataSize());
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto out = dir.getChildFile ("from-damaged.wav");
        auto streamInfo = info;
        streamInfo.bitsPerSample = 24;
        writeOne (out, streamInfo, damaged);
        // fmt and bext from the damaged source survive; only the overrunning LIST is left out.
        EXPECT_EQ (idsOf (out), (std::vector<std::string> { "fmt ", "bext", "data" }));
    }
    {
        SCOPED_TRACE ("announced beyond 4 GiB");
        auto big = info;
        big.lengthInSamples = 800000000; // 4.8 GB of 24-bit stereo
        const auto out = dir.getChildFile ("big.wav");
        // An empty File means there is no metadata source.
        writeOne (out, big, {});
        juce::MemoryBlock bytes;
        ASSERT_TRUE (out.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 48u);
        // An RF64 file starts with "RF64" in place of "RIFF".
        EXPECT_EQ (std::memcmp (bytes.getData(), "RF64", 4), 0);
        // The ds64 chunk follows at byte 12, right after the 4-byte size field and the WAVE id.
        EXPECT_EQ (std::memcmp (static_cast<const char*> (bytes.getData()) + 12, "ds64", 4), 0);
        auto reader = openReader (out);
        ASSERT_NE (reader, nullptr);
        // The reader must see the 1000 frames actually written, not the 800000000 announced.
        EXPECT_EQ (reader->lengthInSamples, 1000);
        juce::AudioBuffer<float> back (2, 1000);
        reader->read (&back, 0, 1000, 0, true, true);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (back.getSample (1, i), block.getSample (1, i)) << i;
    }
}

TEST (AudioFileSink, ReplacesAnExistingFileEvenWhenNothingIsWritten)
{
    auto dir = tempDir ("replace");
    const auto out = dir.getChildFile ("out.wav");
    // 100000 bytes of junk, far more than any header. Leftover bytes would show as a file size of
    // 1000 or more.
    juce::MemoryBlock junk (100000);
    junk.fillWith (0x55);
    ASSERT_TRUE (out.replaceWithData (junk.getData(), junk.getSize()));

    StreamInfo info;
    info.sampleRate = 48000.0;
    info.bitsPerSample = 24;
    info.wavMultiChannelMask = 0x3;
    AudioFileSink sink (std::make_unique<AudioFileTarget> (out, info));
    sink.prepare (info);
    sink.release();
    EXPECT_TRUE (sink.getResult().wasOk());

    auto r = openReader (out);
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->lengthInSamples, 0);
    // A size under 1000 shows that the old file was replaced, not partly overwritten in place.
    EXPECT_LT (out.getSize(), 1000);
}

TEST (MultiAudioFileSink, WritesChannelIToFileI)
{
    auto dir = tempDir ("multisink");
    StreamInfo info;
    info.sampleRate = 48000.0;
    info.maxBlockSize = 512;
    info.bitsPerSample = 16;
    info.wavMultiChannelMask = 0x7;
    info.multiMonoStream = true;

    MultiAudioFileSink sink;
    for (int i = 0; i < 3; ++i)
    {
        // Each target is described as one channel with mask 1, while the sink itself is prepared
        // with the 3-channel info.
        auto mono = info;
        mono.wavMultiChannelMask = 1;
        sink.addTarget (std::make_unique<AudioFileTarget> (dir.getChildFile ("ch" + juce::String (i) + ".wav"), mono));
    }
    sink.prepare (info);

    juce::AudioBuffer<float> buffer (3, 512);
    for (int block = 0; block < 3; ++block)
    {
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, (float) ((ch + 1) * 1000 + block * 512 + i - 2000) / 32768.0f);
        // The last block passes only 100 frames, so each file holds 512 + 512 + 100 = 1124.
        juce::AudioSourceChannelInfo b (&buffer, 0, block == 2 ? 100 : 512);
        sink.consume (b);
    }
    sink.release();
    EXPECT_TRUE (sink.getResult().wasOk());

    for (int ch = 0; ch < 3; ++ch)
    {
        auto r = openReader (dir.getChildFile ("ch" + juce::String (ch) + ".wav"));
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->numChannels, 1u);
        EXPECT_EQ (r->lengthInSamples, 1124);
        const auto v = readInts (*r);
        for (int i = 0; i < 1124; ++i)
            ASSERT_EQ (v[0][(size_t) i], (ch + 1) * 1000 + i - 2000) << ch << " " << i;
    }

    // A multi-mono source reads the group back in channel order (readers added out of order).
    MultiAudioFileSource source;
    // Readers are added in the order 2, 0, 1. The expected values below show each one is placed by
    // its channel index, not by the order it was added.
    for (int ch : { 2, 0, 1 })
        source.addReader (ch, openReader (dir.getChildFile ("ch" + juce::String (ch) + ".wav")));
    auto readInfo = info;
    readInfo.lengthInSamples = 1124;
    source.prepare (readInfo);
    juce::AudioSourceChannelInfo b (&buffer, 0, 512);
    source.process (b);
    ASSERT_EQ (b.numSamples, 512);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ (buffer.getSample (ch, 7), (float) ((ch + 1) * 1000 + 7 - 2000) / 32768.0f);
}

TEST (AudioFileSink, ReportsAnOutputThatCannotBeCreated)
{
    auto dir = tempDir ("badfolder");
    const auto blocker = dir.getChildFile ("notAFolder");
    // A plain file sits where the output's parent folder would have to be, so that folder cannot
    // be created.
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    StreamInfo info;
    info.sampleRate = 48000.0;
    info.bitsPerSample = 16;
    info.wavMultiChannelMask = 0x3;
    AudioFileSink sink (std::make_unique<AudioFileTarget> (blocker.getChildFile ("out.wav"), info));
    sink.prepare (info);
    EXPECT_TRUE (sink.hasFailed());
    // A failed prepare leaves the target without a writer.
    EXPECT_EQ (sink.getTarget()->writer, nullptr);

    juce::AudioBuffer<float> buffer (2, 4096);
    buffer.clear();
    juce::AudioSourceChannelInfo block (&buffer, 0, 4096);
    sink.consume (block); // does nothing
    sink.release();
    EXPECT_TRUE (sink.hasFailed());
    // The error message names the file that could not be created.
    EXPECT_TRUE (sink.getResult().getErrorMessage().contains ("out.wav"));

    // A bit depth the WAV writer cannot write is a failure too, not a silent empty file.
    auto odd = info;
    // 20 bits is expected to be refused in prepare, and no file may be left behind.
    odd.bitsPerSample = 20;
    AudioFileSink oddSink (std::make_unique<AudioFileTarget> (dir.getChildFile ("odd.wav"), odd));
    oddSink.prepare (odd);
    EXPECT_TRUE (oddSink.hasFailed());
    EXPECT_FALSE (dir.getChildFile ("odd.wav").exists());

    // Multi-mono: one bad target fails the sink.
    MultiAudioFileSink multi;
    auto mono = info;
    mono.wavMultiChannelMask = 1;
    multi.addTarget (std::make_unique<AudioFileTarget> (dir.getChildFile ("fine.wav"), mono));
    // The first target can be created and the second sits under the blocking file; that one
    // failure is enough to fail the whole sink.
    multi.addTarget (std::make_unique<AudioFileTarget> (blocker.getChildFile ("bad.wav"), mono));
    multi.prepare (info);
    EXPECT_TRUE (multi.hasFailed());
}

TEST (AudioFileSink, ReportsReadOnlyFolderAndFullDisk)
{
    if (! isRoot())
        GTEST_SKIP() << "mounting a small file system needs root";

    auto dir = tempDir ("mounts");
    const auto ro = dir.getChildFile ("ro");
    const auto full = dir.getChildFile ("full");
    ASSERT_TRUE (ro.createDirectory() && full.createDirectory());

    struct Mount // unmounted however the test ends
    {
        Mount (const juce::File& at, unsigned long flags, const char* options)
            : path (at.getFullPathName())
            , ok (mount ("tmpfs", path.toRawUTF8(), "tmpfs", flags, options) == 0)
        {}
        ~Mount()
        {
            // Only a mount that succeeded is unmounted.
            if (ok) umount (path.toRawUTF8());
        }
        juce::String path;
        bool ok;
    };

    // A small read-only tmpfs and a writable tmpfs of 256 KiB.
    Mount roMount (ro, MS_RDONLY, "size=64k"), fullMount (full, 0, "size=256k");

    if (! roMount.ok || ! fullMount.ok)
        GTEST_SKIP() << "mount not permitted here";

    StreamInfo info;
    info.sampleRate = 48000.0;
    info.maxBlockSize = 4096;
    info.bitsPerSample = 24;
    info.wavMultiChannelMask = 0x3F;

    // In the read-only folder and in a folder to be made there: the cause is the one the
    // write met, not a folder found missing.
    for (const auto& target : { ro.getChildFile ("out.wav"), ro.getChildFile ("sub").getChildFile ("out.wav") })
    {
        SCOPED_TRACE (target.getFullPathName());
        AudioFileSink sink (std::make_unique<AudioFileTarget> (target, info));
        sink.prepare (info);
        EXPECT_TRUE (sink.hasFailed());
        // endsWith checks the system's error text after whatever prefix the sink adds. In the
        // subfolder case this means the cause reported is the read-only file system.
        EXPECT_TRUE (sink.getResult().getErrorMessage().endsWith (": Read-only file system")) << sink.getResult().getErrorMessage();
        sink.release();
    }
    {
        // 6 channels * 3 bytes * 48000 = 864 kB per second: far more than 256 kB
        AudioFileSink sink (std::make_unique<AudioFileTarget> (full.getChildFile ("out.wav"), info));
        sink.prepare (info);
        // prepare still succeeds here, because the full disk only shows while writing.
        EXPECT_TRUE (sink.getResult().wasOk());
        juce::AudioBuffer<float> buffer (6, 4096);
        for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 4096; ++i)
                buffer.setSample (ch, i, std::sin ((float) i * 0.01f) * 0.5f);
        // 12 blocks of 4096 frames at 18 bytes per frame is 884736 bytes, more than three times
        // the 262144 bytes available.
        for (int n = 0; n < 12; ++n)
        {
            juce::AudioSourceChannelInfo block (&buffer, 0, 4096);
            sink.consume (block);
        }
        sink.release();
        // hasFailed is checked only after release, so the error may arise at any write up to the
        // final flush.
        EXPECT_TRUE (sink.hasFailed());
    }
    {
        // Nearly full: the failure only shows when the last buffered bytes are flushed.
        full.getChildFile ("out.wav").deleteFile();
        // Leaves 262144 - 221184 = 40960 bytes free.
        juce::MemoryBlock filler (256 * 1024 - 40 * 1024);
        ASSERT_TRUE (full.getChildFile ("filler").replaceWithData (filler.getData(), filler.getSize()));
        AudioFileSink sink (std::make_unique<AudioFileTarget> (full.getChildFile ("out.wav"), info));
        sink.prepare (info);
        juce::AudioBuffer<float> buffer (6, 2500);
        buffer.clear();
        buffer.setSample (0, 0, 0.25f);
        juce::AudioSourceChannelInfo block (&buffer, 0, 2500); // 45 kB: fits the stream's buffer
        sink.consume (block);
        sink.release();
        // 45000 bytes of samples plus a header do not fit in the 40960 free bytes. The sink must
        // report the failure that the final flush meets.
        EXPECT_TRUE (sink.hasFailed());
    }
}

TEST (AudioFileSource, DamagedFilesGiveTheSamplesThatExistOrNothing)
{
    auto dir = tempDir ("damaged");

    // A valid 16-bit stereo WAV of 20000 frames whose data starts at `dataStart`.
    Fixture f = makeFixture (16, 0x3, 20000);
    const auto good = dir.getChildFile ("good.wav");
    writeFixture (f, good);
    juce::MemoryBlock goodBytes;
    ASSERT_TRUE (good.loadFileAsData (goodBytes));
    // The data chunk is the last 20000 * 4 bytes of the file (16-bit stereo), so it starts at the
    // file size minus that.
    const auto dataStart = (int) goodBytes.getSize() - 20000 * 4;

    struct Damaged
    {
        juce::String name;
        juce::MemoryBlock bytes;
        juce::int64 expectAtMost;
    };
    std::vector<Damaged> files;

    // header promises 20000 frames, the file holds 7000
    files.push_back ({ "truncated.wav", juce::MemoryBlock (goodBytes.getData(), (size_t) dataStart + 7000 * 4 + 2), 7000 });

    // zero-length data chunk
    {
        juce::MemoryBlock b (goodBytes.getData(), (size_t) dataStart);
        auto* bytes = static_cast<char*> (b.getData());
        // The 4 bytes before dataStart are the data chunk's size field. Zeroing them declares an
        // empty chunk, and the copy already ends at dataStart.
        std::memset (bytes + dataStart - 4, 0, 4);
        files.push_back ({ "empty.wav", b, 0 });
    }

    // not audio at all, and a header followed by noise
    files.push_back ({ "text.wav", juce::MemoryBlock ("this is not audio", 17), 0 });
    {
        // Keeps only the 12-byte RIFF/WAVE header and appends random bytes.
        juce::MemoryBlock b (goodBytes.getData(), 12);
        juce::Random rng (7);
        for (int i = 0; i < 4000; ++i)
        {
            const auto byte = (char) rng.nextInt (256);
            b.append (&byte, 1);
        }
        // No upper bound here: for this file only termination and the final hasMoreData are
        // checked.
        files.push_back ({ "noise.wav", b, std::numeric_limits<juce::int64>::max() });
    }

    // FLAC and Ogg cut in the middle, MP3 with garbage appended (made by the framework and lame)
    {
        juce::AudioBuffer<float> tone (2, 48000);
        for (int i = 0; i < 48000; ++i)
            tone.setSample (0, i, 0.5f * std::sin ((float) i * 0.05f)), tone.setSample (1, i, 0.25f * std::sin ((float) i * 0.02f));

        // Returns false when the format cannot make a writer. The stream passes to the writer only
        // once one exists.
        auto encode = [&] (juce::AudioFormat& fmt, const juce::File& file, int bits, int quality) {
            auto s = std::make_unique<juce::FileOutputStream> (file);
            std::unique_ptr<juce::AudioFormatWriter> w (fmt.createWriterFor (s.get(), 48000.0, 2, bits, {}, quality));
            if (w == nullptr)
                return false;
            s.release();
            return w->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        };

        juce::OggVorbisAudioFormat ogg;
        const auto flacFile = dir.getChildFile ("full.flac"), oggFile = dir.getChildFile ("full.ogg");
        ASSERT_TRUE (encode (ogg, oggFile, 16, 4));

        // The framework's FLAC decoder left-shifts negative samples, which UBSan aborts on:
        // keep the FLAC fixture's samples positive.
        const auto bipolar = tone;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (ch, i, 0.3f + 0.5f * std::abs (tone.getSample (ch, i)));
        juce::FlacAudioFormat flac;
        ASSERT_TRUE (encode (flac, flacFile, 16, 0));
        // Restores the bipolar tone, so the WAV encoded for lame below uses the original signal.
        tone = bipolar;

        for (auto* file : { &flacFile, &oggFile })
        {
            juce::MemoryBlock b;
            file->loadFileAsData (b);
            // Keeps half of the encoded bytes. At most the 48000 source frames may be decoded from
            // it.
            b.setSize (b.getSize() / 2);
            files.push_back ({ "cut" + file->getFileExtension(), b, 48000 });
        }

        const auto wavForMp3 = dir.getChildFile ("mp3src.wav");
        juce::WavAudioFormat wav;
        ASSERT_TRUE (encode (wav, wavForMp3, 16, 0));
        const auto mp3 = dir.getChildFile ("enc.mp3");
        const auto cmd = "lame --quiet -b 128 '" + wavForMp3.getFullPathName() + "' '" + mp3.getFullPathName() + "'";
        // If the lame command fails, the MP3 case is left out without a test failure.
        if (std::system (cmd.toRawUTF8()) == 0)
        {
            juce::MemoryBlock b;
            mp3.loadFileAsData (b);
            juce::Random rng (3);
            for (int i = 0; i < 20000; ++i)
            {
                const auto byte = (char) (i % 97 == 0 ? 0xFF : rng.nextInt (256)); // includes false frame syncs
                b.append (&byte, 1);
            }
            // Allows up to 5000 frames beyond the 48000 source frames.
            files.push_back ({ "garbage.mp3", b, 48000 + 5000 });
        }
    }

    for (auto& d : files)
    {
        SCOPED_TRACE (d.name.toStdString());
        const auto file = dir.getChildFile (d.name);
        ASSERT_TRUE (file.replaceWithData (d.bytes.getData(), d.bytes.getSize()));

        auto reader = openReader (file);
        if (reader == nullptr)
            continue; // a clear refusal

        auto info = streamInfoOf (*reader, 4096);
        AudioFileSource source (std::move (reader));
        source.prepare (info);
        juce::AudioBuffer<float> buffer (info.getNumChannels(), 4096);
        juce::int64 total = 0;
        // The guard caps the loop, so a source that never ends fails the hasMoreData check below
        // instead of hanging.
        for (int guard = 0; source.hasMoreData() && guard < 1000000; ++guard)
        {
            juce::AudioSourceChannelInfo block (&buffer, 0, 4096);
            source.process (block);
            if (block.numSamples == 0)
                break;
            total += block.numSamples;
        }
        EXPECT_FALSE (source.hasMoreData());
        EXPECT_LE (total, d.expectAtMost);

        if (d.name == "truncated.wav")
        {
            EXPECT_EQ (total, 7000); // the samples that exist, no padding
            // readableLength must match what was delivered: the count comes from the bytes
            // present, not from the header's 20000.
            EXPECT_EQ (AudioFileSource::readableLength (*source.getReader()), 7000);
        }
    }
}

TEST (AudioFileSource, WavCutShortAtEveryDepthGivesExactlyTheFramesThatExist)
{
    // The direct WAV path reads raw bytes itself: a file cut anywhere (inside the header, at
    // the start of the data, inside a frame) must neither read past its buffer nor pad.
    auto dir = tempDir ("cutdepths");
    struct Case
    {
        int bits;
        int mask;
        int blockSize;
    };
    // Block sizes such as 333 and 1 do not divide the frame counts, so block edges fall at many
    // different positions.
    const Case cases[] = { { 16, 0x3, 4096 }, { 24, 0x3, 1000 }, { 24, 0x3F, 333 }, { 32, 0x3, 4096 }, { 32, 0x60F, 1 } };
    constexpr int frames = 3000;

    for (const auto& c : cases)
    {
        Fixture f = makeFixture (c.bits, c.mask, frames, (unsigned) c.bits);
        const auto good = dir.getChildFile ("good.wav");
        writeFixture (f, good);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (good.loadFileAsData (bytes));
        // For example, 24 bits with mask 0x3F has 6 channels and so 18 bytes per frame.
        const int bytesPerFrame = f.numChannels() * c.bits / 8;
        const int dataStart = (int) bytes.getSize() - frames * bytesPerFrame;

        // cut inside the header, right after the "data" chunk header, inside frame 1234
        for (const int cutAt : { 20, dataStart - 2, dataStart, dataStart + 1234 * bytesPerFrame + bytesPerFrame - 1 })
        {
            SCOPED_TRACE ("bits " + std::to_string (c.bits) + " mask " + std::to_string (c.mask) + " cut at " + std::to_string (cutAt));
            const auto file = dir.getChildFile ("cut.wav");
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), (size_t) cutAt));
            // Only whole frames count: a partial trailing frame counts as none, so the last cut
            // expects 1234.
            const juce::int64 expected = cutAt <= dataStart ? 0 : (cutAt - dataStart) / bytesPerFrame;

            auto reader = openReader (file);
            if (reader == nullptr)
            {
                EXPECT_LT (cutAt, dataStart); // only a file without a complete header may be refused
                continue;
            }

            auto info = streamInfoOf (*reader, c.blockSize);
            AudioFileSource source (std::move (reader));
            source.prepare (info);
            juce::AudioBuffer<float> buffer (info.getNumChannels(), c.blockSize);
            juce::int64 n = 0;
            for (int guard = 0; source.hasMoreData() && guard < 10 * frames; ++guard)
            {
                juce::AudioSourceChannelInfo block (&buffer, 0, c.blockSize);
                source.process (block);
                if (block.numSamples == 0)
                    break;
                for (int i = 0; i < block.numSamples; ++i, ++n)
                    for (int ch = 0; ch < f.numChannels(); ++ch)
                    {
                        const auto want = c.bits == 32 ? f.floats[(size_t) ch][(size_t) n]
                                                       : (float) f.ints[(size_t) ch][(size_t) n] / (float) (1 << (c.bits - 1));
                        ASSERT_EQ (buffer.getSample (ch, i), want) << "frame " << n << " channel " << ch;
                    }
            }
            // Exactly the whole frames must be delivered, with none missing and no padding.
            EXPECT_EQ (n, expected);
            EXPECT_FALSE (source.hasMoreData());
        }
    }
}
