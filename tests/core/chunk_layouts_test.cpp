// WAV and AIFF chunk layouts that real writers produce and other readers accept: an odd
// chunk without its pad byte, bytes after the audio that form no chunk, an AIFF frame count
// far beyond its samples. The input check, the readers' view, the length and the metadata
// copied into outputs all follow one chunk walk; each layout is read (with the samples it
// holds, no more and no less) or refused with a reason, and every cut of such a file too.
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/ImportFixtures.h"
#include "tests/support/EngineFixture.h"

#include "chain/formats/AudioFileGuard.h"
#include "chain/formats/AudioFileSource.h"
#include "chain/formats/WavChunks.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::string;

juce::File dir()
{
    static const juce::File d (juce::String (kelvane::test::makeFreshTempDir ("chunk-layouts")));
    return d;
}

juce::File save (const juce::String& name, const Bytes& bytes)
{
    const auto f = dir().getChildFile (name);
    f.deleteFile();
    EXPECT_TRUE (bytes.empty() ? f.create().wasOk() : f.replaceWithData (bytes.data(), bytes.size())); // (an empty one too)
    return f;
}

Bytes le16 (int v) { return { (char) (v & 0xff), (char) ((v >> 8) & 0xff) }; }
Bytes le32 (juce::uint32 v) { return { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) }; }
Bytes le64 (juce::uint64 v) { return le32 ((juce::uint32) v) + le32 ((juce::uint32) (v >> 32)); }
Bytes be16 (int v) { return { (char) ((v >> 8) & 0xff), (char) (v & 0xff) }; }
Bytes be32 (juce::uint32 v) { return { (char) (v >> 24), (char) ((v >> 16) & 0xff), (char) ((v >> 8) & 0xff), (char) (v & 0xff) }; }

/** A chunk: id, claimed size (the payload's own when not given), payload, and the pad byte
    after an odd payload unless left out. */
Bytes chunk (const char* id, const Bytes& payload, bool pad = true, std::optional<juce::uint32> claimed = {}, bool big = false)
{
    const auto size = claimed.value_or ((juce::uint32) payload.size());
    Bytes b = Bytes (id, 4) + (big ? be32 (size) : le32 (size)) + payload;
    if (pad && (payload.size() & 1) != 0)
        b += '\0';
    return b;
}

/** The integer sample of frame i, channel c: every frame differs, so that a misplaced
    byte shows. */
int sampleValue (juce::int64 i, int c, int bits)
{
    const int v16 = (int) ((i * 7919 + c * 4001) % 60000) - 30000;
    if (bits == 8)
        return v16 / 256;
    return bits == 24 ? v16 * 256 + (int) (i % 251) : v16;
}

/** The float of frame i, channel c, of a float file (`bits` < 0) or of an integer file. */
float expectedFloat (juce::int64 i, int c, int bits)
{
    if (bits < 0)
        return 0.25f * (float) std::sin (0.01 * (double) (2 * i + c));
    return (float) sampleValue (i, c, bits) / (float) (1 << (bits - 1));
}

Bytes wavSamples (juce::int64 frames, int channels, int bits)
{
    Bytes b;
    for (juce::int64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const auto v = (juce::uint32) (sampleValue (i, c, bits) + (bits == 8 ? 128 : 0)); // 8-bit WAV samples are unsigned
            for (int k = 0; k < bits / 8; ++k)
                b += (char) ((v >> (8 * k)) & 0xff);
        }
    return b;
}

Bytes fmtChunk (int channels, int bits, int rate = 48000)
{
    const int align = channels * bits / 8;
    return chunk ("fmt ", le16 (1) + le16 (channels) + le32 ((juce::uint32) rate) + le32 ((juce::uint32) (rate * align)) + le16 (align) + le16 (bits));
}

/** A WAVE_FORMAT_EXTENSIBLE format chunk: `bits` wide containers holding `validBits`, a
    speaker for each channel, the sub-format's tag in front of the standard GUID tail. */
Bytes extensibleFmtChunk (int channels, int bits, int validBits, int subFormat, int rate = 48000)
{
    const int align = channels * bits / 8;
    const Bytes tail ("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
    return chunk ("fmt ", le16 (0xfffe) + le16 (channels) + le32 ((juce::uint32) rate) + le32 ((juce::uint32) (rate * align)) + le16 (align)
                              + le16 (bits) + le16 (22) + le16 (validBits) + le32 ((1u << channels) - 1) + le32 ((juce::uint32) subFormat) + tail);
}

/** A RIFF file of the chunks; its size field says `riffSize` when given. */
Bytes riff (const Bytes& chunks, std::optional<juce::uint32> riffSize = {})
{
    return "RIFF" + le32 (riffSize.value_or ((juce::uint32) (chunks.size() + 4))) + "WAVE" + chunks;
}

Bytes listInfo() { return chunk ("LIST", "INFO" + chunk ("ISFT", Bytes ("Kelvane test\0", 13))); }

/** A stereo AIFF file of 16-bit samples (the sample size of its COMM chunk says
    `sampleSize`); `claimedFrames` in its COMM chunk, `present` frames in SSND;
    `chunksBefore` ahead of the COMM chunk. */
Bytes aiff (juce::uint32 claimedFrames, juce::int64 present, std::optional<juce::uint32> formSize = {}, const Bytes& chunksBefore = {},
            int sampleSize = 16)
{
    Bytes samples;
    for (juce::int64 i = 0; i < present; ++i)
        for (int c = 0; c < 2; ++c)
            samples += be16 (sampleValue (i, c, 16));
    // 48000 as an 80-bit extended number.
    const Bytes rate = be16 (16383 + 15) + be32 (0xbb800000u) + be32 (0);
    const auto comm = chunk ("COMM", be16 (2) + be32 (claimedFrames) + be16 (sampleSize) + rate, true, {}, true);
    const auto ssnd = chunk ("SSND", be32 (0) + be32 (0) + samples, true, {}, true);
    const auto body = "AIFF" + chunksBefore + comm + ssnd;
    return "FORM" + be32 (formSize.value_or ((juce::uint32) body.size())) + body;
}

/** A stereo AIFC file of `frames` 32-bit float frames ("fl32") whose COMM chunk gives
    `sampleSize`. */
Bytes aifcFloats (juce::int64 frames, int sampleSize)
{
    Bytes samples;
    for (juce::int64 i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto x = expectedFloat (i, c, -32);
            juce::uint32 word;
            std::memcpy (&word, &x, sizeof (word));
            samples += be32 (word);
        }
    const Bytes rate = be16 (16383 + 15) + be32 (0xbb800000u) + be32 (0);
    const auto comm = chunk ("COMM", be16 (2) + be32 ((juce::uint32) frames) + be16 (sampleSize) + rate + "fl32" + Bytes ("\0\0", 2), true, {}, true);
    const auto body = "AIFC" + chunk ("FVER", be32 (0xa2805140u), true, {}, true) + comm + chunk ("SSND", be32 (0) + be32 (0) + samples, true, {}, true);
    return "FORM" + be32 ((juce::uint32) body.size()) + body;
}

/** Every frame read through the source the import hands to a job; false at the first
    sample that differs from what the file holds. */
struct Reading
{
    juce::int64 frames = 0;
    bool samplesRight = true;
};

Reading readThroughSource (AudioFileCheckResult& r, int bits)
{
    Reading result;
    AudioFileSource source (std::move (r.reader));
    source.prepare (r.streamInfo);
    const int channels = r.streamInfo.getNumChannels();
    juce::AudioBuffer<float> buffer (juce::jmax (1, channels), r.streamInfo.maxBlockSize);
    for (int guard = 0; source.hasMoreData() && guard < 100000; ++guard)
    {
        juce::AudioSourceChannelInfo block (&buffer, 0, r.streamInfo.maxBlockSize);
        source.process (block);
        if (block.numSamples <= 0)
            break;
        for (int c = 0; c < channels && result.samplesRight && bits != 0; ++c)
            for (int i = 0; i < block.numSamples && result.samplesRight; ++i)
                result.samplesRight = buffer.getSample (c, i) == expectedFloat (result.frames + i, c, bits);
        result.frames += block.numSamples;
    }
    source.release();
    return result;
}

juce::String ids (const std::vector<WavChunks::Chunk>& chunks)
{
    juce::StringArray s;
    for (auto& c : chunks)
        s.add (c.id + (c.afterData ? "+" : ""));
    return s.joinIntoString (",");
}

struct Layout
{
    const char* name;
    Bytes bytes;
    const char* refusal;    // a part of the reason; nullptr: the file is read
    juce::int64 frames;     // read
    int bits;               // of the samples (to check them); -32: floats; 0: not checked
    const char* keptChunks; // WAV: the chunks an output keeps ("+": after the audio); nullptr: not checked
};

std::vector<Layout> layouts()
{
    const auto pcm16 = [] (juce::int64 frames) { return chunk ("data", wavSamples (frames, 1, 16)); };
    const auto odd24 = wavSamples (4801, 1, 24); // 14403 bytes: odd
    const auto many = [] (int n) {
        Bytes b = fmtChunk (1, 16);
        for (int i = 0; i < n; ++i)
            b += chunk ("abcd", "");
        return riff (b + chunk ("data", wavSamples (10, 1, 16)));
    };
    const Bytes rf64Chunks = fmtChunk (1, 16) + chunk ("data", wavSamples (4800, 1, 16), true, 0xffffffffu);
    const auto rf64 = "RF64" + le32 (0xffffffffu) + "WAVE"
        + chunk ("ds64", le64 (rf64Chunks.size() + 4 + 36) + le64 (9600) + le64 (4800) + le32 (0)) + rf64Chunks;

    return {
        // Read
        { "plain", riff (fmtChunk (1, 16) + pcm16 (4800)), nullptr, 4800, 16, "" },
        { "metadata before and after the audio", riff (fmtChunk (1, 16) + listInfo() + pcm16 (4800) + chunk ("bext", Bytes (602, 'b'))), nullptr, 4800, 16, "LIST,bext+" },
        { "odd audio without its pad byte, then LIST", riff (fmtChunk (1, 24) + chunk ("data", odd24, false) + listInfo()), nullptr, 4801, 24, "LIST+" },
        { "odd audio with its pad byte, then LIST", riff (fmtChunk (1, 24) + chunk ("data", odd24) + listInfo()), nullptr, 4801, 24, "LIST+" },
        { "odd chunk without its pad byte before the audio", riff (fmtChunk (1, 16) + chunk ("abcd", "12345", false) + pcm16 (4800)), nullptr, 4800, 16, "abcd" },
        { "odd audio without its pad byte at the end", riff (fmtChunk (1, 24) + chunk ("data", odd24, false)), nullptr, 4801, 24, "" },
        { "bytes after the audio that form no chunk", riff (fmtChunk (1, 16) + pcm16 (4800) + Bytes ("\x00\x01\xff\x13\x37\x42\x99", 7)), nullptr, 4800, 16, "" },
        { "a chunk after the audio claiming 2 GiB", riff (fmtChunk (1, 16) + pcm16 (4800) + chunk ("bext", Bytes (300, 'b'), true, 0x7ffffff0u)), nullptr, 4800, 16, "" },
        { "metadata, then a torn chunk after the audio", riff (fmtChunk (1, 16) + pcm16 (4800) + listInfo() + "LIS"), nullptr, 4800, 16, "LIST+" },
        { "audio cut short", riff (fmtChunk (1, 16) + chunk ("data", wavSamples (3000, 1, 16), true, 9600)), nullptr, 3000, 16, "" },
        { "format chunk after the audio", riff (pcm16 (4800) + fmtChunk (1, 16)), nullptr, 4800, 16, "" },
        { "RIFF size of 0", riff (fmtChunk (1, 16) + pcm16 (4800) + listInfo(), 0u), nullptr, 4800, 16, "LIST+" },
        { "RIFF size shorter than the chunks", riff (fmtChunk (1, 16) + pcm16 (4800) + listInfo(), 100u), nullptr, 4800, 16, "LIST+" },
        { "RF64", rf64, nullptr, 4800, 16, "" },
        { "AIFF frame count of 2^32 - 1 over one second", aiff (0xffffffffu, 48000), nullptr, 48000, 16, nullptr },
        { "AIFF frame count of 2^31", aiff (0x80000000u, 4800), nullptr, 4800, 16, nullptr },
        { "AIFF frame count a little high", aiff (5000, 4800), nullptr, 4800, 16, nullptr },
        { "AIFF form size of 2^32 - 1", aiff (4800, 4800, 0xffffffffu), nullptr, 4800, 16, nullptr },
        // A second format chunk is left out, as the peer readers leave it out: the samples
        // are read as the first describes them.
        { "two format chunks, the second for 6 channels of 32 bits", riff (fmtChunk (1, 16) + fmtChunk (6, 32) + pcm16 (4800)), nullptr, 4800, 16, "" },
        { "a second format chunk after the audio", riff (fmtChunk (1, 16) + pcm16 (4800) + fmtChunk (6, 32) + listInfo()), nullptr, 4800, 16, "LIST+" },
        { "format chunks after the audio", riff (pcm16 (4800) + fmtChunk (1, 16) + fmtChunk (2, 24)), nullptr, 4800, 16, "" },
        // AIFF readers take the last COMM chunk.
        { "AIFF with a COMM chunk for 6 channels of 32 bits before the last", aiff (4800, 4800, {}, chunk ("COMM", be16 (6) + be32 (800) + be16 (32) + be16 (16383 + 15) + be32 (0xbb800000u) + be32 (0), true, {}, true)), nullptr, 4800, 16, nullptr },
        // The framework's reader takes an unknown chunk of no bytes for the end of the list.
        { "an empty chunk before 8-bit audio", riff (fmtChunk (2, 8) + chunk ("abcd", "") + chunk ("data", wavSamples (4800, 2, 8))), nullptr, 4800, 8, "abcd" },
        { "an empty chunk before the format chunk", riff (chunk ("abcd", "") + fmtChunk (2, 8) + chunk ("data", wavSamples (4800, 2, 8))), nullptr, 4800, 8, "abcd" },
        // An AIFF sample is stored in whole bytes, a float sample in four, as peers read them.
        { "AIFF of 12-bit samples", aiff (4800, 4800, {}, {}, 12), nullptr, 4800, 16, nullptr },
        { "AIFF of 9-bit samples", aiff (4800, 4800, {}, {}, 9), nullptr, 4800, 16, nullptr },
        { "AIFC of floats with a sample size of 24", aifcFloats (4800, 24), nullptr, 4800, -32, nullptr },
        { "extensible, 20 valid bits in 24", riff (extensibleFmtChunk (2, 24, 20, 1) + chunk ("data", wavSamples (4800, 2, 24))), nullptr, 4800, 24, "" },
        // Refused
        { "a chunk before the audio claiming 3 GiB", riff (fmtChunk (1, 16) + chunk ("LIST", "INFOISFT", true, 0xc0000000u) + pcm16 (4800)), "claims 3221225472 bytes", 0, 0, nullptr },
        { "two audio chunks", riff (fmtChunk (1, 16) + pcm16 (10) + pcm16 (4800)), "more than one sample data chunk", 0, 0, nullptr },
        { "short format chunk", riff (chunk ("fmt ", Bytes (4, '\0')) + pcm16 (4800)), "format chunk too short", 0, 0, nullptr },
        { "no format chunk", riff (listInfo() + pcm16 (4800)), "no format chunk", 0, 0, nullptr },
        { "no audio chunk", riff (fmtChunk (1, 16) + listInfo()), "no sample data chunk", 0, 0, nullptr },
        { "empty audio chunk", riff (fmtChunk (1, 16) + pcm16 (0)), "no complete sample frame", 0, 0, nullptr },
        { "RF64 without ds64", "RF64" + le32 (0xffffffffu) + "WAVE" + rf64Chunks, "damaged RF64 header", 0, 0, nullptr },
        { "10001 chunks", many (10001), "more than 10000 chunks", 0, 0, nullptr },
        { "AIFF with a short COMM", "FORM" + be32 (4 + 8 + 10 + 16) + "AIFF" + chunk ("COMM", Bytes (10, '\0'), true, {}, true) + chunk ("SSND", Bytes (8, '\0'), true, {}, true), "format chunk too short", 0, 0, nullptr },
        { "too short for any header", "RIFF", "too short", 0, 0, nullptr },
    };
}

bool isWavLayout (const Bytes& b) { return b.size() >= 4 && (b.compare (0, 4, "RIFF") == 0 || b.compare (0, 4, "RF64") == 0); }

juce::String extensionOf (const Bytes& b) { return b.size() >= 4 && b.compare (0, 4, "FORM") == 0 ? ".aiff" : ".wav"; }
} // namespace

TEST (ChunkLayouts, EachLayoutIsReadWithItsSamplesOrRefusedWithItsReason)
{
    int n = 0;
    for (const auto& layout : layouts())
    {
        SCOPED_TRACE (layout.name);
        const auto file = save ("layout" + juce::String (n++) + extensionOf (layout.bytes), layout.bytes);

        const auto inspection = AudioFileGuard::inspect (file);
        auto check = checkInputAudioFile (file);

        if (layout.refusal != nullptr)
        {
            EXPECT_TRUE (inspection.refusal.contains (layout.refusal)) << inspection.refusal;
            EXPECT_EQ (check.error.getErrorCode(), 3);
            EXPECT_EQ (check.reader, nullptr);
            EXPECT_FALSE (WavChunks::readLayout (file).isWav) << "the copy of the metadata must agree with the check";
            continue;
        }

        EXPECT_FALSE (inspection.isRefused()) << inspection.refusal;
        ASSERT_EQ (check.error.getErrorCode(), 0);
        EXPECT_EQ (check.streamInfo.lengthInSamples, layout.frames);
        const auto reading = readThroughSource (check, layout.bits);
        EXPECT_EQ (reading.frames, layout.frames);
        EXPECT_TRUE (reading.samplesRight);

        if (isWavLayout (layout.bytes))
        {
            const auto copied = WavChunks::readLayout (file);
            EXPECT_TRUE (copied.isWav) << "the copy of the metadata must agree with the check";
            if (layout.keptChunks != nullptr)
            {
                EXPECT_EQ (ids (copied.kept), juce::String (layout.keptChunks));
            }
        }
    }
}

// The readers see one well-formed file: the pad byte the file lacks, the header sizes of the
// chunks found, and nothing of what follows them.
TEST (ChunkLayouts, TheReaderSeesAWellFormedFile)
{
    const auto odd = wavSamples (4801, 1, 24);
    const auto file = save ("view.wav", riff (fmtChunk (1, 24) + chunk ("data", odd, false) + listInfo() + Bytes ("\x01\x02\x03", 3)));
    const auto inspection = AudioFileGuard::inspect (file);
    ASSERT_FALSE (inspection.isRefused()) << inspection.refusal;
    auto stream = AudioFileGuard::openForReading (file, inspection);
    ASSERT_NE (stream, nullptr);

    juce::MemoryBlock seen;
    stream->readIntoMemoryBlock (seen);
    const Bytes expected = riff (fmtChunk (1, 24) + chunk ("data", odd, true) + listInfo());
    EXPECT_EQ (Bytes (static_cast<const char*> (seen.getData()), seen.getSize()), expected);

    // Reading at any position gives the same bytes.
    for (const juce::int64 at : { (juce::int64) 0, (juce::int64) 40, (juce::int64) 44 + 14403 - 2, (juce::int64) 44 + 14403, (juce::int64) 44 + 14404 })
    {
        char b[16] {};
        ASSERT_TRUE (stream->setPosition (at));
        const auto got = stream->read (b, (int) sizeof (b));
        ASSERT_EQ (got, (int) std::min ((juce::int64) sizeof (b), (juce::int64) expected.size() - at));
        EXPECT_EQ (Bytes (b, (size_t) got), expected.substr ((size_t) at, (size_t) got)) << at;
    }
}

//==============================================================================
namespace
{
struct CutSubject
{
    const char* name;
    Bytes bytes;
    juce::int64 dataOffset; // of the first sample frame
    int bytesPerFrame;
    juce::int64 frames; // in the whole file
    int bits;
};

std::vector<CutSubject> cutSubjects()
{
    const auto odd = wavSamples (4801, 1, 24);
    const auto stereo = wavSamples (4800, 2, 16);
    return {
        { "odd audio without its pad byte, then LIST", riff (fmtChunk (1, 24) + chunk ("data", odd, false) + listInfo()), 44, 3, 4801, 24 },
        { "bytes after the audio that form no chunk", riff (fmtChunk (2, 16) + chunk ("data", stereo) + Bytes ("\x00\x01\xff\x13\x37\x42\x99", 7)), 44, 4, 4800, 16 },
        { "metadata before and after the audio", riff (fmtChunk (2, 16) + listInfo() + chunk ("data", stereo) + chunk ("bext", Bytes (602, 'b'))), 44 + (juce::int64) listInfo().size(), 4, 4800, 16 },
        { "AIFF frame count of 2^32 - 1", aiff (0xffffffffu, 4800), 12 + 26 + 16, 4, 4800, 16 },
    };
}

/** Writes an output the way a normalise job does: the input's chunks around new samples. */
bool writesAnOutput (const juce::File& input, const StreamInfo& info, juce::int64 frames)
{
    juce::MemoryBlock out;
    WavChunks::OutputDescription d;
    d.sampleRate = info.sampleRate;
    d.numChannels = info.getNumChannels();
    d.bitsPerSample = info.bitsPerSample;
    d.channelMask = info.wavMultiChannelMask;
    d.expectedFrames = frames;
    d.metadataSource = input;
    d.metadata = info.metaData;
    juce::String error;
    auto* stream = new juce::MemoryOutputStream (out, false);
    auto writer = WavChunks::createWriter (stream, d, error);
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }
    std::vector<int> zeros ((size_t) frames, 0);
    std::vector<const int*> channels ((size_t) d.numChannels, zeros.data());
    channels.push_back (nullptr);
    const bool written = writer->write (channels.data(), (int) frames) && writer->flush();
    writer.reset();
    juce::MemoryInputStream back (out, false);
    return written && WavChunks::readLayout (back).isWav;
}
} // namespace

// Every cut of the header region and of the metadata at the end, and a stride through the
// audio: read (as many frames as the cut holds, each one right, and an output written with
// its chunks) or refused with a reason; never a crash, a hang or a changed input.
TEST (ChunkLayouts, EveryCutIsReadOrRefusedWithAReason)
{
    for (const auto& subject : cutSubjects())
    {
        SCOPED_TRACE (subject.name);
        const auto size = (juce::int64) subject.bytes.size();
        std::vector<juce::int64> cuts;
        for (juce::int64 cut = 0; cut <= size; ++cut)
            if (cut <= subject.dataOffset + 16 || cut >= size - 160 || cut % 97 == 0)
                cuts.push_back (cut);

        int read = 0, refused = 0;
        for (const auto cut : cuts)
        {
            SCOPED_TRACE ("cut at " + std::to_string (cut));
            const auto bytes = subject.bytes.substr (0, (size_t) cut);
            const auto file = save (juce::String ("cut") + extensionOf (subject.bytes), bytes);

            auto check = checkInputAudioFile (file);
            if (check.error.getErrorCode() == 0)
            {
                ++read;
                const auto present = juce::jlimit ((juce::int64) 0, subject.frames, (cut - subject.dataOffset) / subject.bytesPerFrame);
                EXPECT_EQ (check.streamInfo.lengthInSamples, present);
                const auto info = check.streamInfo;
                const auto reading = readThroughSource (check, subject.bits);
                EXPECT_EQ (reading.frames, present);
                EXPECT_TRUE (reading.samplesRight);
                EXPECT_TRUE (writesAnOutput (file, info, present));
            }
            else
            {
                ++refused;
                EXPECT_EQ (check.error.getErrorCode(), 3);
                EXPECT_TRUE (AudioFileGuard::inspect (file).isRefused()) << "refused without a reason";
            }

            juce::MemoryBlock after;
            ASSERT_TRUE (file.loadFileAsData (after));
            EXPECT_EQ (Bytes (static_cast<const char*> (after.getData()), after.getSize()), bytes) << "the input changed";
        }
        EXPECT_GT (read, 0);
        EXPECT_GT (refused, 0);
    }
}

//==============================================================================
namespace
{
/** Frames another reader decodes from the file (sox, mixed to one channel); -1 without it. */
juce::int64 peerFrames (const juce::File& file)
{
    const auto raw = dir().getChildFile (file.getFileNameWithoutExtension() + "-peer.raw");
    if (! importtest::run ("sox " + importtest::quoted (file) + " -t s16 -c 1 " + importtest::quoted (raw)))
        return -1;
    return raw.getSize() / 2;
}

struct ChunkLayoutsEndToEnd : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override { startEngine ("chunk-layouts-e2e"); }
    void TearDown() override { stopEngine(); }
};
} // namespace

// The layouts other readers accept are imported and normalised, with as many frames as
// another reader decodes, the metadata kept and the input untouched.
TEST_F (ChunkLayoutsEndToEnd, OddLayoutsAreImportedAndNormalised)
{
    const struct
    {
        const char* name;
        Bytes bytes;
        juce::int64 frames;
        int channels;
        bool keepsList;
    } inputs[] = {
        { "odd-no-pad.wav", riff (fmtChunk (1, 24) + chunk ("data", wavSamples (48001, 1, 24), false) + listInfo()), 48001, 1, true },
        { "trailing-bytes.wav", riff (fmtChunk (2, 16) + chunk ("data", wavSamples (48000, 2, 16)) + Bytes ("\x00\x01\xff\x13\x37\x42\x99", 7)), 48000, 2, false },
        { "huge-frame-count.aiff", aiff (0xffffffffu, 48000), 48000, 2, false },
    };

    for (auto& in : inputs)
    {
        SCOPED_TRACE (in.name);
        const auto file = dir.getChildFile (in.name);
        ASSERT_TRUE (file.replaceWithData (in.bytes.data(), in.bytes.size()));
        ASSERT_EQ (core->importFiles (file, true, false).getErrorCode(), 0);
        const auto peer = peerFrames (file);
        if (peer >= 0)
        {
            EXPECT_EQ (peer, in.frames) << "another reader decodes another length";
        }
    }

    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (coretest::pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 120000));

    for (auto& in : inputs)
    {
        SCOPED_TRACE (in.name);
        const auto file = dir.getChildFile (in.name);
        Job* job = nullptr;
        for (auto* j : core->getJobList().getJobsSnapshot())
            if (j->fileLocations.inputFile == file.getFullPathName())
                job = j;
        ASSERT_NE (job, nullptr);
        EXPECT_FALSE (job->errorsOccured.load());
        EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
        EXPECT_EQ (job->streamInfo.lengthInSamples, in.frames);

        const auto outputs = getOutputFilePaths (job->fileLocations);
        ASSERT_EQ (outputs.size(), 1);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (outputs[0].createInputStream().release(), true));
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->lengthInSamples, in.frames);
        EXPECT_EQ ((int) r->numChannels, in.channels);
        if (in.keepsList)
        {
            EXPECT_TRUE (r->metadataValues.getValue ("ISFT", {}).startsWith ("Kelvane test"));
        }

        juce::MemoryBlock now;
        ASSERT_TRUE (file.loadFileAsData (now));
        EXPECT_EQ (Bytes (static_cast<const char*> (now.getData()), now.getSize()), in.bytes) << "the input changed";
    }
}
