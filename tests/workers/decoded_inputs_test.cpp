// Files whose decoder is told one thing by a header and given another by the frames, made
// with the command-line encoders and run through the real engine (imported, scanned and
// normalised): the job's length, its measurement and the written output all follow the
// audio the frames deliver, checked against an independent decode (ffmpeg, or the format's
// own decoder) read by an independent meter (libebur128). Where the peer decoders part ways
// or refuse, and where a stream changes its format part-way, the file is refused at import
// with a reason that says what disagrees and where.
#include "tests/support/EngineFixture.h"
#include "tests/workers/EncodedInputs.h"

#include <functional>

using namespace coretest;
using namespace encodedinputs;
using kelvane::test::EngineFixture;

namespace
{
constexpr double targetLoudness = -23.0;

/** The shift (within +-maxLag) by which `a` lines up best with `b`: a[i + lag] ~ b[i],
    whatever the gain between them, judged over a stretch in the middle. */
int bestLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    const auto n = std::min (a.size(), b.size());
    const auto from = n / 3, to = std::min (from + 8192, n - (size_t) maxLag);
    double best = -1.0;
    int bestAt = maxLag + 1;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double dot = 0.0, energy = 1e-30;
        for (auto i = from; i < to; ++i)
        {
            const double x = a[(size_t) ((juce::int64) i + lag)];
            dot += x * b[i];
            energy += x * x;
        }
        if (dot / std::sqrt (energy) > best)
        {
            best = dot / std::sqrt (energy);
            bestAt = lag;
        }
    }
    return bestAt;
}

struct Case
{
    const char* label;
    /** Writes the input and its reference decode into the folder; empty input on failure. */
    std::function<Made (const juce::File&)> make;
    double loudnessTolerance;
};

std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }

/** A stereo FLAC file of blocks of 4096 samples whose stream-info block is then edited
    (`edit` gets the block's body); nothing else is fixed up: its MD5 signature still
    describes the audio the encoder was given. */
juce::File editedFlac (const juce::File& dir, const juce::String& signal, const std::function<void (juce::uint8*)>& edit)
{
    const auto master = dir.getChildFile ("master.wav"), input = dir.getChildFile ("in").getChildFile ("take.flac");
    input.getParentDirectory().createDirectory();
    if (! run (sox (master, signal)) || ! run ("flac -s -f -b 4096 -o " + quoted (input) + " " + quoted (master)))
        return {};
    juce::MemoryBlock bytes;
    if (! input.loadFileAsData (bytes) || bytes.getSize() < 42 || std::memcmp (bytes.getData(), "fLaC", 4) != 0)
        return {};
    edit (static_cast<juce::uint8*> (bytes.getData()) + 8);
    if (! input.replaceWithData (bytes.getData(), bytes.getSize()))
        return {};
    return input;
}

/** A stereo FLAC file whose stream-info block says 1 channel, read against the encoder's
    input. */
Made flacDeclaringOneChannel (const juce::File& dir)
{
    // A 997 Hz sine peaking at -30 dBFS in both channels: -30 LUFS.
    bool wroteTwo = false;
    const auto input = editedFlac (dir, "synth 2 sine 997 vol 0.0316228", [&wroteTwo] (juce::uint8* info) {
        wroteTwo = ((info[12] >> 1) & 7) == 1;
        info[12] = (juce::uint8) (info[12] & ~0x0e);
    });
    if (input == juce::File() || ! wroteTwo)
        return {};
    return { input, dir.getChildFile ("master.wav") };
}

/** A FLAC file of blocks of 4096 samples whose stream-info block gives other minimum and
    maximum block sizes, read against ffmpeg's decode of it. */
Made flacClaimingBlocksOf (const juce::File& dir, int blockSize)
{
    const auto input = editedFlac (dir, "synth 8 pinknoise vol 0.3", [blockSize] (juce::uint8* info) {
        info[0] = info[2] = (juce::uint8) (blockSize >> 8);
        info[1] = info[3] = (juce::uint8) blockSize;
    });
    return input == juce::File() ? Made() : ffmpegReference (dir, input);
}

/** A FLAC file of blocks of 4096 samples whose first two frames were cut off (a stream
    picked up part-way): its frames are numbered from 2, and it holds 8192 samples fewer than
    its stream-info block says. Read against ffmpeg's decode of it. */
Made flacWithoutItsFirstFrames (const juce::File& dir)
{
    const auto input = editedFlac (dir, "synth 8 pinknoise vol 0.3", [] (juce::uint8*) {});
    juce::MemoryBlock bytes;
    if (input == juce::File() || ! input.loadFileAsData (bytes))
        return {};
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();
    size_t first = 4;
    for (bool last = false; ! last && first + 4 <= size;)
    {
        last = (p[first] & 0x80) != 0;
        first += 4 + ((size_t) p[first + 1] << 16 | (size_t) p[first + 2] << 8 | p[first + 3]);
    }
    // Frame 2: the first frame's sync, block size and rate, numbered 2, its header's own
    // checksum holding.
    size_t third = first + 1;
    while (third + 16 < size && ! (std::memcmp (p + third, p + first, 3) == 0 && p[third + 4] == 2 && flacCrc8 (p + third, 5) == p[third + 5]))
        ++third;
    if (third + 16 >= size)
        return {};
    juce::MemoryOutputStream cut;
    cut.write (p, first);
    cut.write (p + third, size - third);
    return input.replaceWithData (cut.getData(), cut.getDataSize()) ? ffmpegReference (dir, input) : Made();
}

const Case cases[] = {
    // Vorbis decodes to floats for a stream of 16 bits; the output is a 16-bit WAV file.
    { "Ogg Vorbis of 16 bits",
      [] (const juce::File& dir) -> Made {
          const auto master = dir.getChildFile ("master.wav"), input = dir.getChildFile ("in").getChildFile ("take.ogg");
          const auto reference = dir.getChildFile ("reference.wav");
          input.getParentDirectory().createDirectory();
          if (! run (sox (master, "synth 4 sine 997 vol 0.1")) || ! run ("oggenc -Q -o " + quoted (input) + " " + quoted (master))
              || ! run ("oggdec -Q -o " + quoted (reference) + " " + quoted (input)))
              return {};
          return { input, reference };
      },
      0.05 },
    // Variable rate without a Xing frame: the framework's reader guesses the length from
    // the file's size and its (large) first frame, about half the frames.
    { "VBR MP3 without a Xing frame", [] (const juce::File& dir) { return mp3 (dir, loudThenQuiet (dir), "-V2 -t"); }, 0.05 },
    // The same with its Xing frame, which holds no audio, and the encoder's tag: read
    // without the encoder's delay and padding.
    { "VBR MP3 with a Xing frame", [] (const juce::File& dir) { return mp3 (dir, loudThenQuiet (dir), "-V2"); }, 0.05 },
    // MPEG-2 layer III (24 kHz): 576 samples a frame, not 1152.
    { "MPEG-2 MP3 at 24 kHz",
      [] (const juce::File& dir) -> Made {
          const auto master = dir.getChildFile ("master.wav");
          if (! run (sox (master, "synth 6 sine 997 vol 0.05", 24000)))
              return {};
          return mp3 (dir, master, "-b 64 -t");
      },
      0.05 },
    // The encoder's tag gives its delay (576) and padding: 8 s in, 8 s out, where every
    // frame decoded would be 385,920 samples at 48 kHz (193,536 at 24 kHz, 89,856 at
    // 11.025 kHz) and start about 24 ms late.
    { "CBR MP3 with the encoder's tag at 48 kHz", [] (const juce::File& dir) { return taggedMp3 (dir, 48000, "128"); }, 0.05 },
    { "MPEG-2 MP3 with the encoder's tag at 24 kHz", [] (const juce::File& dir) { return taggedMp3 (dir, 24000, "64"); }, 0.05 },
    { "MPEG-2.5 MP3 with the encoder's tag at 11.025 kHz", [] (const juce::File& dir) { return taggedMp3 (dir, 11025, "32"); }, 0.05 },
    // Cut since it was encoded (ten frames of 384 bytes): its end is not where the tag
    // says, so nothing is dropped there; the delay still is.
    { "CBR MP3 with the encoder's tag, its last ten frames cut off", [] (const juce::File& dir) { return taggedMp3 (dir, 48000, "128", 10 * 384); }, 0.05 },
    // Links of one format, one after the other: read whole.
    { "chained Ogg Vorbis of two links of one format",
      [] (const juce::File& dir) -> Made {
          const auto input = twoSections (dir, "ogg", { 48000, 2, oggEncode }, { 48000, 2, oggEncode });
          const auto reference = dir.getChildFile ("reference.wav");
          if (input == juce::File() || ! run ("oggdec -Q -o " + quoted (reference) + " " + quoted (input)))
              return {};
          return { input, reference };
      },
      0.05 },
    // Links whose streams have the serial number of a stream in an earlier link: the decoder
    // would take the file for its first link alone (all of it when the last link repeats
    // the first's number).
    { "Ogg Vorbis of one file joined to itself", [] (const juce::File& dir) { return joinedOgg (dir, "AA", 0, 0); }, 0.05 },
    { "Ogg Vorbis of two files encoded with one serial number", [] (const juce::File& dir) { return joinedOgg (dir, "AB", 1, 1); }, 0.05 },
    { "Ogg Vorbis of three links, the last one the first again", [] (const juce::File& dir) { return joinedOgg (dir, "ABA", 0, 0); }, 0.05 },
    // A stream-info block saying 1 channel over stereo frames: read as its frames say.
    { "FLAC whose stream-info block says 1 channel", flacDeclaringOneChannel, 0.05 },
    // Block sizes larger than the frames': the decoder would place each frame at its number
    // times the claimed size and fill the gap with silence (all but 4096 of 384,000 frames
    // at 8192).
    { "FLAC whose stream-info block says blocks of 8192 over frames of 4096", [] (const juce::File& dir) { return flacClaimingBlocksOf (dir, 8192); }, 0.05 },
    { "FLAC whose stream-info block says blocks of 4608 over frames of 4096", [] (const juce::File& dir) { return flacClaimingBlocksOf (dir, 4608); }, 0.05 },
    // Counted from its first frame, as the decoder delivers it: counted from sample 0 the
    // last 8192 samples would read as silence.
    { "FLAC whose first frames were cut off", flacWithoutItsFirstFrames, 0.05 },
};
struct DecodedInputs : ::testing::TestWithParam<Case>, EngineFixture
{
    void SetUp() override { startEngine ("decoded-inputs"); }
    void TearDown() override { stopEngine(); }
};

TEST_P (DecodedInputs, AreMeasuredAndNormalisedWholeAsTheirFramesDeliverThem)
{
    const auto made = GetParam().make (dir);
    ASSERT_TRUE (made.input.existsAsFile() && made.reference.existsAsFile()) << "the encoders failed";
    const auto reference = readIndependently (made.reference);
    ASSERT_TRUE (reference.readable);

    core->getDSPSettings().setCurrentProfileName (profileName);
    ASSERT_EQ (core->getDSPSettings().getCurrentProfileName(), profileName);
    const auto imported = core->importFiles (made.input, false, false);
    ASSERT_EQ (imported.getErrorCode(), 0) << imported.detail;
    const auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();

    // The length the import reports is that of the audio.
    const auto frames = job->streamInfo.lengthInSamples;
    EXPECT_EQ (job->streamInfo.getNumChannels(), reference.channels);
    EXPECT_EQ (job->streamInfo.sampleRate, reference.rate);
    EXPECT_EQ (frames, reference.frames);

    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000));

    EXPECT_EQ (getJobFailureReason (*job), juce::String());
    EXPECT_FALSE (job->errorsOccured.load());
    EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
    EXPECT_TRUE (job->hasSuccessfullyBeenNormalized.load());
    EXPECT_EQ (job->streamInfo.lengthInSamples, frames);
    EXPECT_NEAR ((double) ResultField::get (*job, ResultField::durationSec), (double) frames / reference.rate, 1e-9);

    // Measured on all of its audio.
    EXPECT_NEAR (job->inputResults.il, reference.loudness, GetParam().loudnessTolerance);

    // Written whole and in time: every frame, from the reference's first on, the input's
    // rate, channels and sample width as integers, at the profile's target.
    const auto outputs = getOutputFilePaths (job->fileLocations);
    ASSERT_EQ (outputs.size(), 1);
    const auto written = readIndependently (outputs[0]);
    ASSERT_TRUE (written.readable) << outputs[0].getFullPathName();
    EXPECT_EQ (written.frames, frames);
    EXPECT_EQ (bestLag (written.firstChannel, reference.firstChannel, 2048), 0);
    EXPECT_EQ (written.channels, reference.channels);
    EXPECT_EQ (written.rate, reference.rate);
    EXPECT_EQ (written.bits, job->streamInfo.bitsPerSample);
    EXPECT_EQ (written.isFloat, job->streamInfo.bitsPerSample == 32 && made.input.hasFileExtension ("mp3"));
    EXPECT_NEAR (written.loudness, targetLoudness, 0.2);
    EXPECT_NEAR (job->outputResults.il, written.loudness, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Decoders, DecodedInputs, ::testing::ValuesIn (cases));

//==============================================================================
struct RefusedCase
{
    const char* label;
    std::function<juce::File (const juce::File&)> make;
    const char* reason;
    /** A peer decoder that refuses the file too (exits with an error), or none. */
    const char* peerCheck;
};

std::ostream& operator<< (std::ostream& os, const RefusedCase& c) { return os << c.label; }

juce::File flacWithBits (const juce::File& dir, int bits)
{
    return editedFlac (dir, "synth 2 pinknoise vol 0.3", [bits] (juce::uint8* info) {
        info[12] = (juce::uint8) ((info[12] & ~1) | ((bits - 1) >> 4));
        info[13] = (juce::uint8) ((info[13] & 0x0f) | (((bits - 1) & 15) << 4));
    });
}

const RefusedCase refusedCases[] = {
    // libFLAC's own tool refuses both (ffmpeg too, for the width); read by the block's width
    // every sample would read 48 or 96 dB too quiet.
    { "FLAC whose stream-info block says 24 bits over frames of 16", [] (const juce::File& dir) { return flacWithBits (dir, 24); },
      "its frames hold 16-bit samples where its stream information says 24 bits", "flac -s -t" },
    { "FLAC whose stream-info block says 32 bits over frames of 16", [] (const juce::File& dir) { return flacWithBits (dir, 32); },
      "its frames hold 16-bit samples where its stream information says 32 bits", "flac -s -t" },
    // ffmpeg plays it at the frames' rate, libsndfile at the block's: read as either, the
    // output would play 8.8 % off for someone.
    { "FLAC whose stream-info block says 44.1 kHz over frames of 48 kHz",
      [] (const juce::File& dir) {
          return editedFlac (dir, "synth 2 pinknoise vol 0.3", [] (juce::uint8* info) {
              constexpr juce::uint32 rate = 44100;
              info[10] = (juce::uint8) (rate >> 12);
              info[11] = (juce::uint8) (rate >> 4);
              info[12] = (juce::uint8) ((info[12] & 0x0f) | ((rate & 15) << 4));
          });
      },
      "its frames are at 48000 Hz where its stream information says 44100 Hz", "flac -s -t" },
    // Streams that change their format part-way: the readers go on in the first section's format.
    { "MP3 of 48 kHz frames, then 16 kHz frames", [] (const juce::File& dir) { return twoSections (dir, "mp3", { 48000, 2, mp3At48k }, { 16000, 2, mp3At16k }); },
      "the stream changes from 48000 Hz to 16000 Hz at 0:02.0", nullptr },
    { "MP3 of stereo frames, then mono frames", [] (const juce::File& dir) { return twoSections (dir, "mp3", { 48000, 2, mp3At48k }, { 48000, 1, mp3At48k }); },
      "the stream changes from 2 channels to 1 channel at 0:02.0", nullptr },
    { "chained Ogg Vorbis of 48 kHz, then 22.05 kHz", [] (const juce::File& dir) { return twoSections (dir, "ogg", { 48000, 2, oggEncode }, { 22050, 2, oggEncode }); },
      "the stream changes from 48000 Hz to 22050 Hz at 0:02.0", nullptr },
    { "FLAC of 2-channel frames, then 1-channel frames", [] (const juce::File& dir) { return twoSections (dir, "flac", { 48000, 2, flacEncode }, { 48000, 1, flacEncode }); },
      "the stream changes from 2 channels to 1 channel at 0:02.0", nullptr },
    { "FLAC of 48 kHz frames, then 44.1 kHz frames", [] (const juce::File& dir) { return twoSections (dir, "flac", { 48000, 2, flacEncode }, { 44100, 2, flacEncode }); },
      "the stream changes from 48000 Hz to 44100 Hz at 0:02.0", nullptr },
    // Numbered frames sit at their number times the block size: 24 blocks of 4096, then
    // blocks of 1152 numbered from 0 again.
    { "FLAC of blocks of 4096, then blocks of 1152",
      [] (const juce::File& dir) { return twoSections (dir, "flac", { 48000, 2, flacEncode }, { 48000, 2, "flac -s -f -b 1152 -o %out %in" }, "98304s"); },
      "the stream changes from blocks of 4096 samples to blocks of 1152 samples at 0:02.0", nullptr },
};

struct RefusedInputs : ::testing::TestWithParam<RefusedCase>, EngineFixture
{
    void SetUp() override { startEngine ("refused-inputs"); }
    void TearDown() override { stopEngine(); }
};

TEST_P (RefusedInputs, AreRefusedAtImportSayingWhatDisagreesAndWhere)
{
    const auto input = GetParam().make (dir);
    ASSERT_TRUE (input.existsAsFile()) << "the encoders failed";
    if (GetParam().peerCheck != nullptr)
    {
        EXPECT_FALSE (run (juce::String (GetParam().peerCheck) + " " + quoted (input)));
    }

    const auto imported = core->importFiles (input, false, false);
    EXPECT_EQ (imported.getErrorCode(), 3);
    EXPECT_EQ (imported.detail, input.getFullPathName() + ": " + GetParam().reason);
    EXPECT_EQ (core->getJobList().getJobsSnapshot().size(), 0);
}

INSTANTIATE_TEST_SUITE_P (Decoders, RefusedInputs, ::testing::ValuesIn (refusedCases));

//==============================================================================
// FLAC's edges: a frame header that the audio spells (in the first, a middle and the last
// frame but one), and what follows the last frame; made from flacEdgeSource's noise.

const char* const flacVerbatim = "flac -s -f -b 4096 --no-mid-side -l 0 --disable-fixed-subframes --disable-constant-subframes";

/** A healthy FLAC file of verbatim subframes (every sample stored as it is) in which the
    first channel of frame `frame` holds, as its samples, the bytes of the header of the
    frame after it (frame 3 holds -8, -14056, 1246: "FF F8 C9 18 04 DE"). libFLAC tests it
    sound; read against its decode (ffmpeg 5.1 takes the spelled header of frame 3 for a
    frame, and loses 4096 samples). */
Made flacSpellingTheNextHeader (const juce::File& dir, size_t frame)
{
    const auto master = flacEdgeSource (dir), input = dir.getChildFile ("in").getChildFile ("take.flac");
    input.getParentDirectory().createDirectory();
    const auto encode = juce::String (flacVerbatim) + " -o " + quoted (input) + " " + quoted (master);
    juce::MemoryBlock wav, flac;
    if (master == juce::File() || ! run (encode) || ! master.loadFileAsData (wav) || ! input.loadFileAsData (flac))
        return {};
    const auto frames = flacFrameOffsets (flac);
    if (frame + 1 >= frames.size())
        return {};
    const auto* frameAfter = static_cast<const juce::uint8*> (flac.getData()) + frames[frame + 1];
    const std::vector<juce::uint8> next (frameAfter, frameAfter + flacHeaderAt (frameAfter, 16));
    const auto headerBytes = next.size();

    // Into the master's data (16-bit stereo, little-endian) from the 1000th sample of the
    // frame on, two bytes a sample, the last one's low byte left as it is.
    auto* w = static_cast<juce::uint8*> (wav.getData());
    size_t data = 12;
    while (data + 8 < wav.getSize() && std::memcmp (w + data, "data", 4) != 0)
        data += 8 + juce::ByteOrder::littleEndianInt (w + data + 4);
    for (size_t b = 0; b < headerBytes; ++b)
        w[data + 8 + (frame * 4096 + 1000 + b / 2) * 4 + 1 - b % 2] = next[b];
    if (! master.replaceWithData (wav.getData(), wav.getSize()) || ! run (encode))
        return {};
    flac = bytesOf (input);

    // The header is there twice: spelled inside the frame, and where the next frame starts.
    const auto* p = static_cast<const juce::uint8*> (flac.getData());
    int found = 0;
    for (size_t i = 0; i + headerBytes < flac.getSize(); ++i)
        found += std::memcmp (p + i, next.data(), headerBytes) == 0 ? 1 : 0;
    const auto reference = dir.getChildFile ("reference.wav");
    if (found != 2 || ! run ("flac -s -t " + quoted (input)) || ! run ("flac -s -f -d -o " + quoted (reference) + " " + quoted (input)))
        return {};
    return { input, reference };
}

/** A healthy FLAC file of the source, its bytes then edited; read against ffmpeg's decode. */
Made flacThen (const juce::File& dir, const std::function<void (juce::MemoryBlock&)>& edit)
{
    const auto master = flacEdgeSource (dir), input = dir.getChildFile ("in").getChildFile ("take.flac");
    input.getParentDirectory().createDirectory();
    if (master == juce::File() || ! run ("flac -s -f -o " + quoted (input) + " " + quoted (master)))
        return {};
    auto bytes = bytesOf (input);
    edit (bytes);
    return input.replaceWithData (bytes.getData(), bytes.getSize()) ? ffmpegReference (dir, input) : Made();
}

Made flacFollowedBy (const juce::File& dir, const juce::MemoryBlock& trailing)
{
    return flacThen (dir, [&trailing] (juce::MemoryBlock& bytes) { bytes.append (trailing.getData(), trailing.getSize()); });
}

juce::MemoryBlock id3v1Tag()
{
    juce::MemoryBlock tag (128, true);
    std::memcpy (tag.getData(), "TAGTake one", 11);
    return tag;
}

/** An APEv2 tag of one item (its value "Take one" unless given), footer only or with a
    header too. */
juce::MemoryBlock apeTag (const juce::MemoryBlock& value = { "Take one", 8 }, bool withHeader = false)
{
    juce::MemoryOutputStream items;
    items.writeInt ((int) value.getSize());
    items.writeInt (0); // flags: text
    items.write ("Title", 6);
    items << value;
    const auto size = (int) items.getDataSize() + 32;
    constexpr int hasHeader = 1 << 31, isHeader = 1 << 29;
    juce::MemoryOutputStream tag;
    const auto mark = [&tag, size] (int flags) {
        tag.write ("APETAGEX", 8);
        for (const int field : { 2000, size, 1, flags, 0, 0 }) // version, size, items, flags, reserved
            tag.writeInt (field);
    };
    if (withHeader)
        mark (hasHeader | isHeader);
    tag << items.getMemoryBlock();
    mark (withHeader ? hasHeader : 0);
    return tag.getMemoryBlock();
}

/** A Lyrics3 tag (version 2) of one field of lyrics. */
juce::MemoryBlock lyrics3Tag (const juce::MemoryBlock& lyrics)
{
    juce::MemoryOutputStream tag;
    tag.write ("LYRICSBEGIN", 11);
    tag.write ("IND0000210", 10);
    tag << ("LYR" + juce::String ((int) lyrics.getSize()).paddedLeft ('0', 5));
    tag << lyrics;
    tag << juce::String ((int) tag.getDataSize()).paddedLeft ('0', 6) << "LYRICS200";
    return tag.getMemoryBlock();
}

/** The bytes of the header of the frame that would follow the file's last (frame 92 of the
    edge source), its own checksum holding, amid text: 40,000 bytes after the last frame's
    start, more than that frame could take (a tag holding a picture). */
juce::MemoryBlock spelledNextHeader (const juce::File& dir)
{
    const auto master = flacEdgeSource (dir), probe = dir.getChildFile ("probe.flac");
    juce::MemoryBlock flac;
    if (master == juce::File() || ! run ("flac -s -f -o " + quoted (probe) + " " + quoted (master)) || ! probe.loadFileAsData (flac))
        return {};
    const auto frames = flacFrameOffsets (flac);
    if (frames.size() != 92)
        return {};
    const auto* last = static_cast<const juce::uint8*> (flac.getData()) + frames.back();
    std::vector<juce::uint8> header (last, last + flacHeaderAt (last, 16));
    header[4] = 92;
    header.back() = flacCrc8 (header.data(), header.size() - 1);
    juce::MemoryOutputStream text;
    text << "Take ";
    text.writeRepeatedByte ('-', 40000);
    text.write (header.data(), header.size());
    text << " one";
    return text.getMemoryBlock();
}

/** The edge source's FLAC followed by the tags: read against ffmpeg's decode, which holds all
    the encoder's input (374,850 frames) and nothing more. */
Made flacFollowedByTags (const juce::File& dir, const std::function<juce::MemoryBlock (const juce::MemoryBlock& spelled)>& tags)
{
    const auto spelled = spelledNextHeader (dir);
    if (spelled.isEmpty())
        return {};
    const auto made = flacFollowedBy (dir, tags (spelled));
    return made.reference.existsAsFile() && readIndependently (made.reference).frames == 374850 ? made : Made();
}

juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryOutputStream out;
    for (auto& p : parts)
        out << p;
    return out.getMemoryBlock();
}

const Case flacEdgeCases[] = {
    // A frame ends where its checksum holds and a frame follows, not at a header spelled
    // inside its audio (in the first frame, in the middle, and in the frame before the last).
    { "FLAC whose first frame spells the second frame's header", [] (const juce::File& dir) { return flacSpellingTheNextHeader (dir, 0); }, 0.05 },
    { "FLAC whose fourth frame spells the fifth frame's header", [] (const juce::File& dir) { return flacSpellingTheNextHeader (dir, 3); }, 0.05 },
    { "FLAC whose last frame but one spells the last frame's header", [] (const juce::File& dir) { return flacSpellingTheNextHeader (dir, 90); }, 0.05 },
    // What follows the last frame and is no frame: the last frame is read whole.
    { "FLAC followed by an ID3v1 tag", [] (const juce::File& dir) { return flacFollowedBy (dir, id3v1Tag()); }, 0.05 },
    { "FLAC followed by an APE tag", [] (const juce::File& dir) { return flacFollowedBy (dir, apeTag()); }, 0.05 },
    // Trailing tags whose bytes spell the header of a frame that would follow the last: the
    // frames end where the tags start.
    { "FLAC followed by an APE tag spelling a frame header",
      [] (const juce::File& dir) { return flacFollowedByTags (dir, [] (const juce::MemoryBlock& s) { return apeTag (s); }); }, 0.05 },
    { "FLAC followed by an APE tag with its header, spelling a frame header",
      [] (const juce::File& dir) { return flacFollowedByTags (dir, [] (const juce::MemoryBlock& s) { return apeTag (s, true); }); }, 0.05 },
    { "FLAC followed by an APE tag spelling a frame header, then an ID3v1 tag",
      [] (const juce::File& dir) { return flacFollowedByTags (dir, [] (const juce::MemoryBlock& s) { return joined ({ apeTag (s), id3v1Tag() }); }); }, 0.05 },
    { "FLAC followed by a Lyrics3 tag spelling a frame header, then an ID3v1 tag",
      [] (const juce::File& dir) { return flacFollowedByTags (dir, [] (const juce::MemoryBlock& s) { return joined ({ lyrics3Tag (s), id3v1Tag() }); }); }, 0.05 },
    { "FLAC followed by a Lyrics3 tag spelling a frame header",
      [] (const juce::File& dir) { return flacFollowedByTags (dir, [] (const juce::MemoryBlock& s) { return lyrics3Tag (s); }); }, 0.05 },
    // Zero bytes keep the last frame's checksum holding at the file's end.
    { "FLAC followed by 1000 zero bytes", [] (const juce::File& dir) { return flacFollowedBy (dir, juce::MemoryBlock (1000, true)); }, 0.05 },
    // A last frame that the file's end cuts short is no damage: the audio ends before it, as
    // ffmpeg reads it (372,736 frames).
    { "FLAC whose last frame is cut short", [] (const juce::File& dir) { return flacThen (dir, [] (juce::MemoryBlock& bytes) { bytes.setSize (bytes.getSize() - 300); }); }, 0.05 },
};

INSTANTIATE_TEST_SUITE_P (FlacEdges, DecodedInputs, ::testing::ValuesIn (flacEdgeCases));
} // namespace
