// MP3 files whose stream is not all the file holds, made with lame and edited byte by byte,
// run through the real engine (imported, scanned and normalised) and checked against ffmpeg
// on the same file: a stream behind other bytes is found wherever it starts and read whole;
// bytes that are no frame part-way through (lost sync) fail the job, saying where, with no
// output written, where ffmpeg reports an error too; and what follows the last frame (other
// bytes, tags) or a last frame cut short is read as ffmpeg reads it.
#include "tests/core/ImportFixtures.h"
#include "tests/support/EngineFixture.h"

#include <ebur128.h>

#include <functional>

using namespace coretest;
using importtest::quoted;
using importtest::run;

namespace
{
constexpr double targetLoudness = -23.0;

// Frames of 384 bytes (128 kbit/s at 48 kHz, no padding) of 1152 samples; the encoder's
// Info frame first.
constexpr int frameBytes = 384;

/** ffmpeg's decode of a file, as mono floats (every channel of the file mixed): how many
    frames, their loudness by libebur128, and whether ffmpeg reported an error. */
struct PeerReading
{
    bool decoded = false;
    juce::int64 frames = 0;
    bool reportedError = false;
};

PeerReading readWithFfmpeg (const juce::File& input, const juce::File& dir)
{
    PeerReading r;
    const auto raw = dir.getChildFile ("peer.f32"), errors = dir.getChildFile ("peer-errors.txt");
    const auto command = "ffmpeg -nostdin -v error -y -i " + quoted (input) + " -ac 1 -f f32le " + quoted (raw) + " 2>" + quoted (errors);
    r.decoded = std::system (command.toRawUTF8()) == 0 && raw.existsAsFile();
    r.frames = raw.getSize() / (juce::int64) sizeof (float);
    r.reportedError = errors.loadFileAsString().trim().isNotEmpty();
    return r;
}

/** libebur128's integrated loudness of a WAV file. */
double loudnessOf (const juce::File& wav, juce::int64& frames)
{
    juce::WavAudioFormat format;
    auto stream = wav.createInputStream();
    if (stream == nullptr)
        return 0.0;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return 0.0;
    frames = reader->lengthInSamples;
    const auto channels = (int) reader->numChannels;
    juce::AudioBuffer<float> audio (channels, (int) frames);
    reader->read (&audio, 0, (int) frames, 0, true, true);
    auto* st = ebur128_init ((unsigned) channels, (unsigned long) reader->sampleRate, EBUR128_MODE_I);
    std::vector<float> interleaved ((size_t) frames * (size_t) channels);
    for (int i = 0; i < (int) frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) i * (size_t) channels + (size_t) c] = audio.getSample (c, i);
    ebur128_add_frames_float (st, interleaved.data(), (size_t) frames);
    double loudness = 0.0;
    ebur128_loudness_global (st, &loudness);
    ebur128_destroy (&st);
    return loudness;
}

/** 20 s of loud stereo pink noise at 48 kHz, encoded at 128 kbit/s: with the encoder's
    Info frame and tag unless told otherwise. */
juce::MemoryBlock encoded (const juce::File& dir, bool withTag = true)
{
    const auto master = dir.getChildFile ("master.wav"), mp3 = dir.getChildFile ("encoded.mp3");
    juce::MemoryBlock bytes;
    if (run ("sox -R -n -r 48000 -c 2 -b 16 " + quoted (master) + " synth 20 pinknoise vol 0.5")
        && run ("lame --quiet -b 128 " + juce::String (withTag ? "" : "-t ") + quoted (master) + " " + quoted (mp3)))
        mp3.loadFileAsData (bytes);
    return bytes;
}

/** Bytes that hold no frame sync (no 0xff): other data no decoder can take for frames. */
juce::MemoryBlock otherBytes (size_t size, int seed)
{
    juce::MemoryBlock m (size);
    juce::Random random (seed);
    auto* p = static_cast<juce::uint8*> (m.getData());
    for (size_t i = 0; i < size; ++i)
        p[i] = (juce::uint8) random.nextInt (255);
    return m;
}

juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (auto& p : parts)
        all.append (p.getData(), p.getSize());
    return all;
}

/** The encoded stream edited at its audio frame `index` (counted from 0 after the Info
    frame): `cut` bytes from `offset` into that frame taken out. */
juce::MemoryBlock cutAt (const juce::MemoryBlock& mp3, int index, int offset, int cut)
{
    const auto at = (size_t) ((1 + index) * frameBytes + offset);
    juce::MemoryBlock m (mp3.getData(), at);
    m.append (static_cast<const char*> (mp3.getData()) + at + (size_t) cut, mp3.getSize() - at - (size_t) cut);
    return m;
}

juce::MemoryBlock overwrittenAt (const juce::MemoryBlock& mp3, int index, int offset, int count, juce::uint8 value)
{
    auto m = mp3;
    std::memset (static_cast<char*> (m.getData()) + (1 + index) * frameBytes + offset, value, (size_t) count);
    return m;
}

juce::MemoryBlock bytesOf (const char* text, size_t size)
{
    juce::MemoryBlock m (size, true);
    m.copyFrom (text, 0, std::strlen (text));
    return m;
}

/** An APE tag of one item, with its header in front of the items or without it (its
    footer, at the end, is always there). */
juce::MemoryBlock apeTag (bool withHeader)
{
    juce::MemoryOutputStream item;
    item.writeInt (5);
    item.writeInt (0);
    item.write ("Title\0hello", 11);
    const auto size = (int) item.getDataSize() + 32;
    const auto head = [size] (juce::MemoryOutputStream& out, juce::uint32 flags) {
        out.write ("APETAGEX", 8);
        out.writeInt (2000);
        out.writeInt (size);
        out.writeInt (1);
        out.writeInt ((int) flags);
        out.writeInt64 (0);
    };
    juce::MemoryOutputStream tag;
    if (withHeader)
        head (tag, 0xa0000000u); // has a header; this is it
    tag << item.getMemoryBlock();
    head (tag, withHeader ? 0x80000000u : 0u);
    return tag.getMemoryBlock();
}

/** A Lyrics3 tag (version 2) of one field. */
juce::MemoryBlock lyrics3Tag()
{
    const juce::String body = "LYRICSBEGININD00002" "10LYR00005hello";
    return bytesOf ((body + juce::String (body.length()).paddedLeft ('0', 6) + "LYRICS200").toRawUTF8(), (size_t) body.length() + 15);
}

/** A Lyrics3 tag of its first version: lyrics between its marks. */
juce::MemoryBlock lyrics3v1Tag()
{
    const char* tag = "LYRICSBEGINhello[00:01]LYRICSEND";
    return bytesOf (tag, std::strlen (tag));
}

/** An ID3v2.4 tag of one frame, with its footer. */
juce::MemoryBlock id3v2WithFooter()
{
    const juce::uint8 frame[] = { 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 3, 'h', 'e', 'l', 'l', 'o' };
    const juce::uint8 header[] = { 'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, (juce::uint8) sizeof (frame) };
    const juce::uint8 footer[] = { '3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, (juce::uint8) sizeof (frame) };
    return joined ({ juce::MemoryBlock (header, sizeof (header)), juce::MemoryBlock (frame, sizeof (frame)), juce::MemoryBlock (footer, sizeof (footer)) });
}

/** The encoded stream with `bits` of byte `offset` of its audio frame `index` flipped. */
juce::MemoryBlock bitFlippedAt (const juce::MemoryBlock& mp3, int index, int offset, juce::uint8 bits)
{
    auto m = mp3;
    static_cast<juce::uint8*> (m.getData())[(1 + index) * frameBytes + offset] ^= bits;
    return m;
}

/** The index of the stream's last audio frame. */
int lastFrame (const juce::MemoryBlock& mp3) { return (int) (mp3.getSize() / frameBytes) - 2; }

/** A fresh engine with its own folders, normalising with EBU R128 (2014). */
struct MpegStreams : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override { startEngine (EngineSetup { "mpeg-streams" }.withBroadcastProfile()); }
    void TearDown() override { stopEngine(); }

    juce::File write (const juce::MemoryBlock& bytes, const char* name = "take.mp3")
    {
        const auto f = dir.getChildFile ("in").getChildFile (name);
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
        return f;
    }

    /** Imports the file and runs Scan & Normalize on it; the job, or null when refused. */
    Job* importAndNormalise (const juce::File& input)
    {
        const auto imported = core->importFiles (input, false, false);
        EXPECT_EQ (imported.getErrorCode(), 0) << imported.detail;
        const auto jobs = core->getJobList().getJobsSnapshot();
        if (imported.getErrorCode() != 0 || jobs.size() != 1)
            return nullptr;
        core->setProcessingWithNormalizing (true);
        core->startProcessing (true);
        EXPECT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000));
        return jobs.getFirst();
    }

    /** The job normalised the whole stream as ffmpeg decodes it from `peerInput`: `frames`
        of them. */
    void expectReadWhole (Job& job, juce::int64 frames, const juce::File& peerInput)
    {
        EXPECT_EQ (job.streamInfo.lengthInSamples, frames);
        EXPECT_EQ (getJobFailureReason (job), juce::String());
        EXPECT_EQ (job.jobState.load(), JobState::scanned | JobState::normalised);

        // Measured on the audio ffmpeg decodes.
        const auto reference = dir.getChildFile ("reference.wav");
        ASSERT_TRUE (run ("ffmpeg -nostdin -v quiet -y -i " + quoted (peerInput) + " -c:a pcm_f32le " + quoted (reference)));
        juce::int64 referenceFrames = 0;
        EXPECT_NEAR (job.inputResults.il, loudnessOf (reference, referenceFrames), 0.05);

        const auto outputs = getOutputFilePaths (job.fileLocations);
        ASSERT_EQ (outputs.size(), 1);
        juce::int64 written = 0;
        EXPECT_NEAR (loudnessOf (outputs[0], written), targetLoudness, 0.2);
        EXPECT_EQ (written, frames);
    }

    /** The job failed for `reason`, and nothing was written. */
    void expectFailedWithoutOutput (Job& job, const juce::String& reason)
    {
        EXPECT_EQ (getJobFailureReason (job), reason);
        EXPECT_TRUE (job.errorsOccured.load());
        EXPECT_EQ (job.jobState.load() & (JobState::scanned | JobState::normalised), 0);
        EXPECT_FALSE (job.hasSuccessfullyBeenNormalized.load());
        juce::Array<juce::File> written;
        dir.getChildFile ("out").findChildFiles (written, juce::File::findFiles, true, "*");
        EXPECT_EQ (written.size(), 0) << written[0].getFullPathName();
    }
};

//==============================================================================
struct FrontCase
{
    const char* label;
    size_t bytesInFront;
    bool withTag;
};

std::ostream& operator<< (std::ostream& os, const FrontCase& c) { return os << c.label; }

struct BytesInFront : MpegStreams
    , ::testing::WithParamInterface<FrontCase>
{
};

const FrontCase frontCases[] = {
    { "4 KB of other bytes", 4096, false },
    { "4 KB of other bytes, with the encoder's tag", 4096, true },
    { "64 KB of other bytes", 64 * 1024, false },
    { "200 KB of other bytes, with the encoder's tag", 200 * 1024, true },
    { "1 MB of other bytes", 1024 * 1024, false },
};

// The same stream, wherever it starts, is read as ffmpeg reads it alone: every frame, and
// without the encoder's delay and padding where its tag gives them. ffmpeg reads it behind
// the other bytes too, but not alike: it finds the first frame within 64 KB and beyond as
// its parser meets it, drops a frame there, and behind any bytes takes the encoder's Info
// frame for audio and keeps the delay and padding.
TEST_P (BytesInFront, AreSkippedToTheFirstRunOfFramesAndTheStreamReadWhole)
{
    const auto stream = encoded (dir, GetParam().withTag);
    ASSERT_GT (stream.getSize(), 0u) << "the encoders failed";
    const auto alone = write (stream, "alone.mp3");
    const auto peerAlone = readWithFfmpeg (alone, dir);
    ASSERT_TRUE (peerAlone.decoded);
    const auto input = write (joined ({ otherBytes (GetParam().bytesInFront, 7), stream }));
    const auto peer = readWithFfmpeg (input, dir);
    ASSERT_TRUE (peer.decoded && peer.frames > peerAlone.frames - 2 * 1152) << "ffmpeg reads it";

    auto* job = importAndNormalise (input);
    ASSERT_NE (job, nullptr);
    expectReadWhole (*job, peerAlone.frames, alone);
}

INSTANTIATE_TEST_SUITE_P (Mp3, BytesInFront, ::testing::ValuesIn (frontCases));

//==============================================================================
struct DamageCase
{
    const char* label;
    std::function<juce::MemoryBlock (const juce::MemoryBlock&)> edit;
    const char* reason;
    /** ffmpeg reports the damage as an error; otherwise it decodes the frame without a
        word, into samples other than the encoder's. */
    bool peerReportsError = true;
};

std::ostream& operator<< (std::ostream& os, const DamageCase& c) { return os << c.label; }

struct DamagedStreams : MpegStreams
    , ::testing::WithParamInterface<DamageCase>
{
};

// Where the frames lose their sync, the frame before the loss ran into bytes not its own:
// the audio is good up to that frame's start. Audio frame 400 starts at 400 * 1152 - 1105
// samples of the audio (9.577 s; the tag's delay of 576 samples and the decoder's 529 come
// first); frame 399 at 9.553 s.
const DamageCase damageCases[] = {
    { "half a frame cut out part-way", [] (const juce::MemoryBlock& m) { return cutAt (m, 400, 192, 192); },
      "the MP3 stream is damaged at 0:09.5" },
    { "a frame's header overwritten part-way", [] (const juce::MemoryBlock& m) { return overwrittenAt (m, 400, 0, 2, 0); },
      "the MP3 stream is damaged at 0:09.5" },
    { "1000 bytes zeroed part-way", [] (const juce::MemoryBlock& m) { return overwrittenAt (m, 300, 10, 1000, 0); },
      "the MP3 stream is damaged at 0:07.1" },
    { "a run of other bytes between two frames",
      [] (const juce::MemoryBlock& m) {
          const auto at = (size_t) (1 + 601) * frameBytes;
          return joined ({ juce::MemoryBlock (m.getData(), at), otherBytes (700, 3),
                           juce::MemoryBlock (static_cast<const char*> (m.getData()) + at, m.getSize() - at) });
      },
      "the MP3 stream is damaged at 0:14.3" },
    // A frame whose side information does not hold together (one byte of it flipped): our
    // decoder cannot decode it and gives a frame of zeros. Audio frame 417 starts at
    // 9.985 s.
    { "a frame's side information damaged",
      [] (const juce::MemoryBlock& m) {
          auto edited = m;
          static_cast<juce::uint8*> (edited.getData())[(1 + 417) * frameBytes + 10] ^= 0xff;
          return edited;
      },
      "the MP3 stream is damaged at 0:09.9", false },
    // The first and the last audio frame with one bit of their header flipped: the layer
    // made reserved, the MPEG version changed, the frame sync broken. Lost at the start,
    // the frame takes the audio's first samples with it (ffmpeg drops it without a word,
    // and the encoder's delay with it); at the end the damage is where the last frame
    // starts, 835 * 1152 - 1105 samples in (19.993 s), where ffmpeg stops with an error.
    { "the first audio frame's layer made reserved", [] (const juce::MemoryBlock& m) { return bitFlippedAt (m, 0, 1, 0x02); },
      "the MP3 stream is damaged at 0:00.0", false },
    { "the first audio frame's version changed", [] (const juce::MemoryBlock& m) { return bitFlippedAt (m, 0, 1, 0x08); },
      "the MP3 stream is damaged at 0:00.0", false },
    { "the first audio frame's sync broken", [] (const juce::MemoryBlock& m) { return bitFlippedAt (m, 0, 1, 0x20); },
      "the MP3 stream is damaged at 0:00.0", false },
    { "the last frame's layer made reserved", [] (const juce::MemoryBlock& m) { return bitFlippedAt (m, lastFrame (m), 1, 0x02); },
      "the MP3 stream is damaged at 0:19.9" },
    { "the last frame's version changed", [] (const juce::MemoryBlock& m) { return bitFlippedAt (m, lastFrame (m), 1, 0x08); },
      "the MP3 stream is damaged at 0:19.9" },
    { "the last frame's sync broken", [] (const juce::MemoryBlock& m) { return bitFlippedAt (m, lastFrame (m), 1, 0x20); },
      "the MP3 stream is damaged at 0:19.9" },
    // The same behind which the file's tags follow: they are not the frame's.
    { "the last frame's layer made reserved, then APE and ID3v1 tags",
      [] (const juce::MemoryBlock& m) { return joined ({ bitFlippedAt (m, lastFrame (m), 1, 0x02), apeTag (false), bytesOf ("TAGtitle", 128) }); },
      "the MP3 stream is damaged at 0:19.9" },
    { "the last frame's layer made reserved, then Lyrics3 and ID3v1 tags with its extension",
      [] (const juce::MemoryBlock& m) {
          return joined ({ bitFlippedAt (m, lastFrame (m), 1, 0x02), lyrics3v1Tag(), bytesOf ("TAG+title", 227), bytesOf ("TAGtitle", 128) });
      },
      "the MP3 stream is damaged at 0:19.9" },
    { "the last frame's layer made reserved, then an ID3v2 tag with its footer and a Lyrics3 tag",
      [] (const juce::MemoryBlock& m) { return joined ({ bitFlippedAt (m, lastFrame (m), 1, 0x02), id3v2WithFooter(), lyrics3Tag() }); },
      "the MP3 stream is damaged at 0:19.9" },
};

TEST_P (DamagedStreams, FailTheJobSayingWhereAndWriteNothing)
{
    const auto stream = encoded (dir);
    ASSERT_GT (stream.getSize(), 0u) << "the encoders failed";
    const auto input = write (GetParam().edit (stream));
    EXPECT_EQ (readWithFfmpeg (input, dir).reportedError, GetParam().peerReportsError) << "ffmpeg reports the damage too";

    auto* job = importAndNormalise (input);
    ASSERT_NE (job, nullptr);
    // The same words as for every format that decodes its own stream.
    expectFailedWithoutOutput (*job, "The input file " + input.getFullPathName() + " cannot be read: " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P (Mp3, DamagedStreams, ::testing::ValuesIn (damageCases));

//==============================================================================
struct EndCase
{
    const char* label;
    std::function<juce::MemoryBlock (const juce::MemoryBlock&)> edit;
};

std::ostream& operator<< (std::ostream& os, const EndCase& c) { return os << c.label; }

struct StreamEnds : MpegStreams
    , ::testing::WithParamInterface<EndCase>
{
};

// No damage: ffmpeg reads each to the same frames (some with a complaint about the bytes
// after the last frame).
const EndCase endCases[] = {
    { "random bytes after the last frame", [] (const juce::MemoryBlock& m) { juce::MemoryBlock r (3000); juce::Random (5).fillBitsRandomly (r.getData(), r.getSize()); return joined ({ m, r }); } },
    { "zero bytes after the last frame", [] (const juce::MemoryBlock& m) { return joined ({ m, juce::MemoryBlock (5000, true) }); } },
    { "an ID3v1 tag", [] (const juce::MemoryBlock& m) { return joined ({ m, bytesOf ("TAGtitle", 128) }); } },
    { "an APE tag and an ID3v1 tag",
      [] (const juce::MemoryBlock& m) { return joined ({ m, bytesOf ("APETAGEX", 32), bytesOf ("APETAGEX", 32), bytesOf ("TAGtitle", 128) }); } },
    { "a last frame cut short", [] (const juce::MemoryBlock& m) { return juce::MemoryBlock (m.getData(), m.getSize() - 300); } },
};

TEST_P (StreamEnds, AreReadAsFfmpegReadsThem)
{
    const auto stream = encoded (dir);
    ASSERT_GT (stream.getSize(), 0u) << "the encoders failed";
    const auto input = write (GetParam().edit (stream));
    const auto peer = readWithFfmpeg (input, dir);
    ASSERT_TRUE (peer.decoded);
    EXPECT_EQ (peer.frames, 960000);

    auto* job = importAndNormalise (input);
    ASSERT_NE (job, nullptr);
    expectReadWhole (*job, peer.frames, input);
}

INSTANTIATE_TEST_SUITE_P (Mp3, StreamEnds, ::testing::ValuesIn (endCases));

// The encoder's Info frame with its own header damaged holds no audio: the audio is all
// there, read as ffmpeg reads it without the Info frame (every audio frame, with the
// encoder's delay and padding).
TEST_F (MpegStreams, AnInfoFrameWithADamagedHeaderLosesNoAudio)
{
    const auto stream = encoded (dir);
    ASSERT_GT (stream.getSize(), 0u) << "the encoders failed";
    auto edited = stream;
    static_cast<juce::uint8*> (edited.getData())[1] ^= 0x02;
    const auto input = write (edited);
    const auto peer = readWithFfmpeg (input, dir);
    ASSERT_EQ (peer.frames, (juce::int64) (stream.getSize() / frameBytes - 1) * 1152);

    auto* job = importAndNormalise (input);
    ASSERT_NE (job, nullptr);
    expectReadWhole (*job, peer.frames, input);
}

// Two files joined, the second with an ID3v2 tag in front: the tag between the streams is
// no damage. Read as ffmpeg reads the same two streams joined without the tag, less the
// second file's Info frame: behind a tag ffmpeg passes over it, where right after the
// first file's frames it decodes it as a frame of silence. (Behind this tag ffmpeg drops
// the second file's first audio frame too: audio, read here.)
TEST_F (MpegStreams, AnId3TagBetweenJoinedFilesIsNoDamage)
{
    const auto stream = encoded (dir);
    ASSERT_GT (stream.getSize(), 0u) << "the encoders failed";
    const auto tagged = dir.getChildFile ("tagged.mp3");
    ASSERT_TRUE (run ("lame --quiet -b 128 --id3v2-only --tt Second " + quoted (dir.getChildFile ("master.wav")) + " " + quoted (tagged)));
    juce::MemoryBlock second;
    ASSERT_TRUE (tagged.loadFileAsData (second));
    ASSERT_EQ (std::memcmp (second.getData(), "ID3", 3), 0);

    const auto withoutTag = readWithFfmpeg (write (joined ({ stream, stream }), "without-tag.mp3"), dir);
    const auto input = write (joined ({ stream, second }));

    auto* job = importAndNormalise (input);
    ASSERT_NE (job, nullptr);
    EXPECT_EQ (job->streamInfo.lengthInSamples, withoutTag.frames - 1152);
    EXPECT_EQ (getJobFailureReason (*job), juce::String());
    EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
}

// A joined file without a header frame, behind a tag: its first frame is audio, and read.
// ffmpeg drops the frame behind the tag whatever it holds; read here as ffmpeg reads the
// same two streams joined without the tag.
TEST_F (MpegStreams, AnAudioFrameBehindATagBetweenJoinedFilesIsRead)
{
    const auto stream = encoded (dir, false);
    ASSERT_GT (stream.getSize(), 0u) << "the encoders failed";
    const auto withoutTag = readWithFfmpeg (write (joined ({ stream, stream }), "without-tag.mp3"), dir);
    ASSERT_EQ (withoutTag.frames, (juce::int64) (stream.getSize() / frameBytes) * 2 * 1152);
    const auto input = write (joined ({ stream, bytesOf ("TAGtitle", 128), stream }));

    auto* job = importAndNormalise (input);
    ASSERT_NE (job, nullptr);
    expectReadWhole (*job, withoutTag.frames, dir.getChildFile ("in").getChildFile ("without-tag.mp3"));
}

//==============================================================================
struct JoinCase
{
    const char* label;
    std::function<juce::MemoryBlock()> between;
};

std::ostream& operator<< (std::ostream& os, const JoinCase& c) { return os << c.label; }

struct JoinedFiles : MpegStreams
    , ::testing::WithParamInterface<JoinCase>
{
};

// What a file may end in, before another file is joined to it: its tags are no damage.
const JoinCase joinCases[] = {
    { "nothing", [] { return juce::MemoryBlock(); } },
    { "an ID3v1 tag", [] { return bytesOf ("TAGtitle", 128); } },
    { "an ID3v1 tag and its extension", [] { return joined ({ bytesOf ("TAG+title", 227), bytesOf ("TAGtitle", 128) }); } },
    { "an APE tag with its header", [] { return apeTag (true); } },
    { "an APE tag without its header", [] { return apeTag (false); } },
    { "an APE tag and an ID3v1 tag", [] { return joined ({ apeTag (true), bytesOf ("TAGtitle", 128) }); } },
    { "a Lyrics3 tag and an ID3v1 tag", [] { return joined ({ lyrics3Tag(), bytesOf ("TAGtitle", 128) }); } },
    { "a Lyrics3 tag of its first version", [] { return lyrics3v1Tag(); } },
    { "an ID3v2 tag with its footer", [] { return id3v2WithFooter(); } },
};

// Two encodings joined one after the other, as `cat` joins them: read as ffmpeg reads the
// file, both streams whole. The second file's Info frame holds no audio: ffmpeg decodes it
// as a frame of silence when it follows the first file's last frame, and passes over it
// behind a tag; its delay and padding stay in the audio.
TEST_P (JoinedFiles, AreReadWholeAsFfmpegReadsThem)
{
    const auto stream = encoded (dir);
    ASSERT_GT (stream.getSize(), 0u) << "the encoders failed";
    const auto input = write (joined ({ stream, GetParam().between(), stream }));
    const auto peer = readWithFfmpeg (input, dir);
    ASSERT_TRUE (peer.decoded);
    ASSERT_GT (peer.frames, 2 * 960000 - 2 * 1152) << "ffmpeg reads both";

    auto* job = importAndNormalise (input);
    ASSERT_NE (job, nullptr);
    expectReadWhole (*job, peer.frames, input);
}

INSTANTIATE_TEST_SUITE_P (Mp3, JoinedFiles, ::testing::ValuesIn (joinCases));

//==============================================================================
/** The encoded stream with its Info frame made a VBRI header frame (as Fraunhofer's
    encoders write it: "VBRI" 32 bytes after the frame header, then its version, delay,
    quality, byte and frame counts, and an empty seek table), giving `delay`. */
juce::MemoryBlock withVbriHeader (const juce::MemoryBlock& mp3, int delay)
{
    auto m = mp3;
    auto* frame = static_cast<juce::uint8*> (m.getData());
    std::memset (frame + 4, 0, frameBytes - 4);
    juce::MemoryOutputStream vbri;
    vbri.write ("VBRI", 4);
    vbri.writeShortBigEndian (1);
    vbri.writeShortBigEndian ((short) delay);
    vbri.writeShortBigEndian (75);
    vbri.writeIntBigEndian ((int) mp3.getSize());
    vbri.writeIntBigEndian ((int) (mp3.getSize() / frameBytes) - 1);
    vbri.writeShortBigEndian (0);
    vbri.writeShortBigEndian (1);
    vbri.writeShortBigEndian (2);
    vbri.writeShortBigEndian (1);
    std::memcpy (frame + 4 + 32, vbri.getData(), vbri.getDataSize());
    return m;
}

struct VbriHeaders : MpegStreams
    , ::testing::WithParamInterface<int>
{
};

// The header frame holds no audio: every audio frame is read, and no more. ffmpeg leaves
// the header's delay in the audio, as libmpg123 does (its unit is not one the header's
// public description settles).
TEST_P (VbriHeaders, AreReadAsHeadersAndNotAsAudio)
{
    const auto stream = encoded (dir);
    ASSERT_GT (stream.getSize(), 0u) << "the encoders failed";
    const auto input = write (withVbriHeader (stream, GetParam()));
    const auto peer = readWithFfmpeg (input, dir);
    ASSERT_TRUE (peer.decoded);
    EXPECT_EQ (peer.frames, (juce::int64) (stream.getSize() / frameBytes - 1) * 1152);

    auto* job = importAndNormalise (input);
    ASSERT_NE (job, nullptr);
    expectReadWhole (*job, peer.frames, input);
}

INSTANTIATE_TEST_SUITE_P (Mp3, VbriHeaders, ::testing::Values (0, 576));
} // namespace
