// Files whose decoder is told one thing by a header and given another by the frames, made
// with the command-line encoders and run through the real engine (imported, scanned and
// normalised): the job's length, its measurement and the written output all follow the
// audio the frames deliver, checked against an independent decode (ffmpeg, or the format's
// own decoder) read by an independent meter (libebur128). Where the peer decoders part ways
// or refuse, and where a stream changes its format part-way, the file is refused at import
// with a reason that says what disagrees and where.
#include "tests/core/ImportFixtures.h"
#include "tests/workers/DamagedRunChecks.h"

#include "core/settings/IOProvider.h"

#include <ebur128.h>

#include <functional>

using namespace coretest;
using importtest::quoted;
using importtest::run;

namespace
{
constexpr const char* profileName = "EBU R128 (2014)";
constexpr double targetLoudness = -23.0;

/** A WAV file as an outside reader sees it, with libebur128's integrated loudness. */
struct WavReading
{
    bool readable = false;
    int channels = 0, bits = 0;
    bool isFloat = false;
    double rate = 0.0;
    juce::int64 frames = 0;
    double loudness = 0.0;
    std::vector<float> firstChannel;
};

WavReading readIndependently (const juce::File& file)
{
    WavReading r;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return r;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return r;
    r.readable = true;
    r.channels = (int) reader->numChannels;
    r.bits = (int) reader->bitsPerSample;
    r.isFloat = reader->usesFloatingPointData;
    r.rate = reader->sampleRate;
    r.frames = reader->lengthInSamples;

    juce::AudioBuffer<float> audio (r.channels, (int) r.frames);
    reader->read (&audio, 0, (int) r.frames, 0, true, true);
    r.firstChannel.assign (audio.getReadPointer (0), audio.getReadPointer (0) + r.frames);
    auto* st = ebur128_init ((unsigned) r.channels, (unsigned long) r.rate, EBUR128_MODE_I);
    if (st == nullptr)
        return r;
    std::vector<float> interleaved ((size_t) r.frames * (size_t) r.channels);
    for (int i = 0; i < (int) r.frames; ++i)
        for (int c = 0; c < r.channels; ++c)
            interleaved[(size_t) i * (size_t) r.channels + (size_t) c] = audio.getSample (c, i);
    ebur128_add_frames_float (st, interleaved.data(), (size_t) r.frames);
    ebur128_loudness_global (st, &r.loudness);
    ebur128_destroy (&st);
    return r;
}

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

/** The encoded input, and a decode of it by an independent decoder (as WAV). */
struct Made
{
    juce::File input, reference;
};

struct Case
{
    const char* label;
    /** Writes the input and its reference decode into the folder; empty input on failure. */
    std::function<Made (const juce::File&)> make;
    double loudnessTolerance;
};

std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }

juce::String sox (const juce::File& f, const juce::String& rest, int rate = 48000, int channels = 2)
{
    return "sox -R -n -r " + juce::String (rate) + " -c " + juce::String (channels) + " -b 16 " + quoted (f) + " " + rest;
}

/** ffmpeg's decode of the input as 32-bit floats: for MP3 the frames with the encoder's
    delay and padding dropped where its tag gives them, all of them where there is none. */
Made ffmpegReference (const juce::File& dir, const juce::File& input)
{
    const auto reference = dir.getChildFile ("reference.wav");
    if (! run ("ffmpeg -nostdin -v error -y -i " + quoted (input) + " -c:a pcm_f32le " + quoted (reference)))
        return {};
    return { input, reference };
}

/** 3 s of loud pink noise, then 12 s at half its amplitude: a variable-rate encoder spends more
    bytes on the first frames than on the rest. The whole reads about -21 LUFS, well outside
    the profile's window, so that it is normalised. */
juce::File loudThenQuiet (const juce::File& dir)
{
    const auto loud = dir.getChildFile ("loud.wav"), quiet = dir.getChildFile ("quiet.wav"), both = dir.getChildFile ("both.wav");
    if (! run (sox (loud, "synth 3 pinknoise vol 0.5")) || ! run (sox (quiet, "synth 12 pinknoise vol 0.25"))
        || ! run ("sox " + quoted (loud) + " " + quoted (quiet) + " " + quoted (both)))
        return {};
    return both;
}

Made mp3 (const juce::File& dir, const juce::File& master, const juce::String& options)
{
    const auto input = dir.getChildFile ("in").getChildFile ("take.mp3");
    input.getParentDirectory().createDirectory();
    if (master == juce::File() || ! run ("lame --quiet " + options + " " + quoted (master) + " " + quoted (input)))
        return {};
    return ffmpegReference (dir, input);
}

/** 8 s of pink noise at the rate (louder than the profile's window, so that it is
    normalised), encoded at a constant bit rate with the encoder's tag; less its last bytes
    when told. */
Made taggedMp3 (const juce::File& dir, int rate, const char* bitrate, int bytesCut = 0)
{
    const auto master = dir.getChildFile ("master.wav");
    if (! run (sox (master, "synth 8 pinknoise vol 0.5", rate)))
        return {};
    const auto made = mp3 (dir, master, juce::String ("-b ") + bitrate);
    juce::MemoryBlock bytes;
    if (bytesCut == 0 || ! made.input.loadFileAsData (bytes) || (int) bytes.getSize() <= bytesCut)
        return made;
    return made.input.replaceWithData (bytes.getData(), bytes.getSize() - (size_t) bytesCut) ? ffmpegReference (dir, made.input) : Made();
}

/** The checksum of a FLAC frame header. */
juce::uint8 flacCrc8 (const juce::uint8* b, size_t n)
{
    juce::uint8 crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= b[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (juce::uint8) ((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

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

/** The bytes of a file, and the frames of a FLAC file (what follows its metadata). */
juce::MemoryBlock bytesOf (const juce::File& f, bool flacFramesOnly = false)
{
    juce::MemoryBlock bytes;
    if (! f.loadFileAsData (bytes) || ! flacFramesOnly)
        return bytes;
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    size_t pos = 4;
    for (bool last = false; ! last && pos + 4 <= bytes.getSize();)
    {
        last = (p[pos] & 0x80) != 0;
        pos += 4 + ((size_t) p[pos + 1] << 16 | (size_t) p[pos + 2] << 8 | p[pos + 3]);
    }
    return pos <= bytes.getSize() ? juce::MemoryBlock (p + pos, bytes.getSize() - pos) : juce::MemoryBlock();
}

/** A section of a stream: 2 s of a sine (or as long as the length says) at the rate and
    channels, encoded by the command ("%in", "%out"). */
struct Section
{
    int rate, channels;
    const char* encode;
};

/** One stream of two sections: the first file whole, then the second (only its frames, for
    FLAC, whose frames have no file around them). */
juce::File twoSections (const juce::File& dir, const char* extension, const Section& first, const Section& second, const char* length = "2")
{
    const auto input = dir.getChildFile ("in").getChildFile (juce::String ("take.") + extension);
    input.getParentDirectory().createDirectory();
    juce::MemoryOutputStream joined;
    for (auto* section : { &first, &second })
    {
        const auto name = juce::String (section == &first ? "first" : "second");
        const auto master = dir.getChildFile (name + ".wav"), encoded = dir.getChildFile (name + "." + extension);
        if (! run (sox (master, juce::String ("synth ") + length + " sine 997 vol 0.1", section->rate, section->channels))
            || ! run (juce::String (section->encode).replace ("%in", quoted (master)).replace ("%out", quoted (encoded))))
            return {};
        joined << bytesOf (encoded, section == &second && juce::String (extension) == "flac");
    }
    return input.replaceWithData (joined.getData(), joined.getDataSize()) ? input : juce::File();
}

const char* const flacEncode = "flac -s -f -b 4096 -o %out %in";
// Without the encoder's tag, at the section's own rate (the encoder would resample 48 kHz for
// a low bit rate).
const char* const mp3At48k = "lame --quiet -t -b 128 --resample 48 %in %out";
const char* const mp3At16k = "lame --quiet -t -b 64 --resample 16 %in %out";
const char* const oggEncode = "oggenc -Q -o %out %in";

/** Ogg Vorbis files joined with cat, each encoded with the serial number given (0: the
    encoder's own, a random one), in the order given by `order` ("ABA": the first file, the
    second, the first again). Read against the parts' own decodes one after the other. */
Made joinedOgg (const juce::File& dir, const char* order, int serialOfA, int serialOfB)
{
    const auto input = dir.getChildFile ("in").getChildFile ("take.ogg"), reference = dir.getChildFile ("reference.wav");
    input.getParentDirectory().createDirectory();
    juce::MemoryOutputStream joined;
    juce::String decodes;
    for (auto* part = order; *part != 0; ++part)
    {
        const auto name = juce::String::charToString ((juce::juce_wchar) *part);
        const auto master = dir.getChildFile (name + ".wav"), encoded = dir.getChildFile (name + ".ogg"), decoded = dir.getChildFile (name + "-decoded.wav");
        const auto serial = *part == 'A' ? serialOfA : serialOfB;
        if (! encoded.existsAsFile()
            && (! run (sox (master, *part == 'A' ? "synth 2 sine 997 vol 0.1" : "synth 3 pinknoise vol 0.2"))
                || ! run ("oggenc -Q " + (serial != 0 ? "-s " + juce::String (serial) + " " : juce::String()) + "-o " + quoted (encoded) + " " + quoted (master))
                || ! run ("oggdec -Q -o " + quoted (decoded) + " " + quoted (encoded))))
            return {};
        joined << bytesOf (encoded);
        decodes << quoted (decoded) << " ";
    }
    if (! input.replaceWithData (joined.getData(), joined.getDataSize()) || ! run ("sox " + decodes + quoted (reference)))
        return {};
    return { input, reference };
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

/** A fresh engine with its own folders and the test's profile. */
struct EngineFixture
{
    void startEngine (const char* folderName)
    {
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir (folderName));
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->startUp();
        core = &engine->getCore();
        engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
    }

    void stopEngine()
    {
        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();
    }

    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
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
// MP3 with a damaged first or last frame: one bit of the frame header's second byte flipped
// (its layer made reserved). The job fails saying where, and writes nothing. At the start
// the audio's first samples are lost with the frame; at the end the damage is where the last
// frame starts: where ffmpeg's decode of the damaged file stops.

/** The frames of a layer III stream: where each starts. */
std::vector<size_t> mp3FrameStarts (const juce::MemoryBlock& bytes)
{
    static const int mpeg1Kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int mpeg2Kbps[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    static const int rates[4][3] = { { 11025, 12000, 8000 }, {}, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    std::vector<size_t> starts;
    for (size_t at = 0; at + 4 <= bytes.getSize() && p[at] == 0xff && (p[at + 1] & 0xe6) == 0xe2;)
    {
        const int version = (p[at + 1] >> 3) & 3, bitrateIndex = p[at + 2] >> 4, rateIndex = (p[at + 2] >> 2) & 3;
        if (version == 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            break;
        const bool mpeg1 = version == 3;
        const int bitrate = (mpeg1 ? mpeg1Kbps : mpeg2Kbps)[bitrateIndex] * 1000;
        starts.push_back (at);
        at += (size_t) ((mpeg1 ? 144 : 72) * bitrate / rates[version][rateIndex] + ((p[at + 2] >> 1) & 1));
    }
    return starts;
}

/** The input with the second byte of its first audio frame (after the encoder's Xing or Info
    frame, when it has one) or of its last frame flipped in its layer bits. */
bool damageMp3Edge (const juce::File& input, bool lastFrame)
{
    juce::MemoryBlock bytes;
    if (! input.loadFileAsData (bytes))
        return false;
    const auto starts = mp3FrameStarts (bytes);
    if (starts.size() < 10 || starts.back() >= bytes.getSize())
        return false;
    const auto* first = static_cast<const char*> (bytes.getData());
    const auto holds = [first, end = first + starts[1]] (const char* id) { return std::search (first, end, id, id + 4) != end; };
    const auto headerFrame = holds ("Xing") || holds ("Info");
    const auto at = lastFrame ? starts.back() : starts[headerFrame ? 1 : 0];
    static_cast<juce::uint8*> (bytes.getData())[at + 1] ^= 0x02;
    return input.replaceWithData (bytes.getData(), bytes.getSize());
}

/** A place in the audio as the failure gives it: "0:08.4" (tenths truncated). */
juce::String clockAt (juce::int64 sample, double rate)
{
    const auto tenths = (juce::int64) ((double) sample * 10.0 / rate);
    return juce::String (tenths / 600) + ":" + juce::String ((tenths / 10) % 60).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);
}

struct DamagedEdgeCase
{
    const char* label;
    std::function<Made (const juce::File&)> make;
    bool lastFrame;
};

std::ostream& operator<< (std::ostream& os, const DamagedEdgeCase& c) { return os << c.label; }

Made vbrMp3 (const juce::File& dir) { return mp3 (dir, loudThenQuiet (dir), "-V2"); }
Made untaggedMp3 (const juce::File& dir)
{
    const auto master = dir.getChildFile ("master.wav");
    return run (sox (master, "synth 8 pinknoise vol 0.5")) ? mp3 (dir, master, "-b 128 -t") : Made();
}

const DamagedEdgeCase damagedEdgeCases[] = {
    { "CBR MP3 with the encoder's tag, its first audio frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 48000, "128"); }, false },
    { "CBR MP3 with the encoder's tag, its last frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 48000, "128"); }, true },
    { "VBR MP3 with a Xing frame, its first audio frame damaged", vbrMp3, false },
    { "VBR MP3 with a Xing frame, its last frame damaged", vbrMp3, true },
    // Frames of 417 and 418 bytes (padded now and then).
    { "CBR MP3 with the encoder's tag at 44.1 kHz, its first audio frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 44100, "128"); }, false },
    { "CBR MP3 with the encoder's tag at 44.1 kHz, its last frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 44100, "128"); }, true },
    { "MPEG-2 MP3 with the encoder's tag at 24 kHz, its first audio frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 24000, "64"); }, false },
    { "MPEG-2 MP3 with the encoder's tag at 24 kHz, its last frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 24000, "64"); }, true },
    { "MPEG-2.5 MP3 with the encoder's tag at 11.025 kHz, its first audio frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 11025, "32"); }, false },
    { "MPEG-2.5 MP3 with the encoder's tag at 11.025 kHz, its last frame damaged", [] (const juce::File& dir) { return taggedMp3 (dir, 11025, "32"); }, true },
    { "CBR MP3 without the encoder's tag, its first frame damaged", untaggedMp3, false },
    { "CBR MP3 without the encoder's tag, its last frame damaged", untaggedMp3, true },
};

struct DamagedEdges : ::testing::TestWithParam<DamagedEdgeCase>, EngineFixture
{
    void SetUp() override { startEngine ("damaged-edges"); }
    void TearDown() override { stopEngine(); }
};

TEST_P (DamagedEdges, FailTheJobSayingWhereAndWriteNothing)
{
    const auto made = GetParam().make (dir);
    ASSERT_TRUE (made.input.existsAsFile()) << "the encoders failed";
    ASSERT_TRUE (damageMp3Edge (made.input, GetParam().lastFrame));
    const auto peer = ffmpegReference (dir, made.input);
    ASSERT_TRUE (peer.reference.existsAsFile());
    const auto peerReading = readIndependently (peer.reference);
    ASSERT_TRUE (peerReading.readable);
    const auto at = GetParam().lastFrame ? clockAt (peerReading.frames, peerReading.rate) : juce::String ("0:00.0");

    core->getDSPSettings().setCurrentProfileName (profileName);
    const auto imported = core->importFiles (made.input, false, false);
    ASSERT_EQ (imported.getErrorCode(), 0) << imported.detail;
    const auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();
    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000));

    EXPECT_EQ (getJobFailureReason (*job), "The input file " + made.input.getFullPathName() + " cannot be read: the MP3 stream is damaged at " + at);
    EXPECT_TRUE (job->errorsOccured.load());
    EXPECT_EQ (job->jobState.load() & (JobState::scanned | JobState::normalised), 0);
    EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
    juce::Array<juce::File> written;
    dir.getChildFile ("out").findChildFiles (written, juce::File::findFiles, true, "*");
    EXPECT_EQ (written.size(), 0);
}

INSTANTIATE_TEST_SUITE_P (Mp3, DamagedEdges, ::testing::ValuesIn (damagedEdgeCases));

//==============================================================================
// FLAC's edges: the first and the last frame, a frame header that the audio spells, and what
// follows the last frame. The source is 8.5 s of 44.1 kHz stereo pink noise (374,850 frames
// as ffmpeg reads it), encoded in frames of 4096 samples: 91 whole frames and a last one of
// 2114.

/** The length of the frame header at p (a fixed-block stream's), its own checksum holding; 0
    when none starts there. */
size_t flacHeaderAt (const juce::uint8* p, size_t avail)
{
    if (avail < 16 || p[0] != 0xff || p[1] != 0xf8)
        return 0;
    size_t length = 5; // sync, codes, and the first byte of the frame number
    for (int bit = 0x40; (p[4] & 0x80) != 0 && (p[4] & bit) != 0; bit >>= 1)
        ++length;
    const int blockCode = p[2] >> 4, rateCode = p[2] & 15;
    length += (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
    return rateCode != 15 && flacCrc8 (p, length) == p[length] ? length + 1 : 0;
}

/** Where the frames of a FLAC file of fewer than 128 frames start, in order: the headers
    numbered 0, 1, 2 ... one after the other. */
std::vector<size_t> flacFrameOffsets (const juce::MemoryBlock& file)
{
    const auto* p = static_cast<const juce::uint8*> (file.getData());
    std::vector<size_t> offsets;
    for (size_t i = 4; i + 16 < file.getSize(); ++i)
        if (p[i + 4] == offsets.size() && flacHeaderAt (p + i, file.getSize() - i) > 0)
            offsets.push_back (i);
    return offsets;
}

/** The source of the FLAC edge fixtures: 8.5 s at 44.1 kHz. */
juce::File flacEdgeSource (const juce::File& dir)
{
    const auto master = dir.getChildFile ("master.wav");
    return run (sox (master, "synth 8.5 pinknoise vol 0.3", 44100)) ? master : juce::File();
}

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

/** An APEv2 tag of one item, footer only. */
juce::MemoryBlock apeTag()
{
    juce::MemoryOutputStream tag;
    tag.writeInt (8); // the value's length
    tag.writeInt (0); // flags: text
    tag.write ("Title\0Take one", 14);
    const auto items = (int) tag.getDataSize();
    tag.write ("APETAGEX", 8);
    for (const int field : { 2000, items + 32, 1, 0, 0, 0 }) // version, size, items, flags, reserved
        tag.writeInt (field);
    return tag.getMemoryBlock();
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
    // Zero bytes keep the last frame's checksum holding at the file's end.
    { "FLAC followed by 1000 zero bytes", [] (const juce::File& dir) { return flacFollowedBy (dir, juce::MemoryBlock (1000, true)); }, 0.05 },
    // A last frame that the file's end cuts short is no damage: the audio ends before it, as
    // ffmpeg reads it (372,736 frames).
    { "FLAC whose last frame is cut short", [] (const juce::File& dir) { return flacThen (dir, [] (juce::MemoryBlock& bytes) { bytes.setSize (bytes.getSize() - 300); }); }, 0.05 },
};

INSTANTIATE_TEST_SUITE_P (FlacEdges, DecodedInputs, ::testing::ValuesIn (flacEdgeCases));

//==============================================================================
/** A frame of the source's FLAC file damaged: the first or the last, in its checksum (the
    frame's last byte), its body (the byte in its middle) or its header (the block size code). */
struct FlacDamageCase
{
    const char* label;
    bool lastFrame;
    enum class Where { checksum, body, header } where;
};

std::ostream& operator<< (std::ostream& os, const FlacDamageCase& c) { return os << c.label; }

const FlacDamageCase flacDamageCases[] = {
    { "the first frame's checksum", false, FlacDamageCase::Where::checksum },
    { "the first frame's body", false, FlacDamageCase::Where::body },
    { "the first frame's header", false, FlacDamageCase::Where::header },
    { "the last frame's checksum", true, FlacDamageCase::Where::checksum },
    { "the last frame's body", true, FlacDamageCase::Where::body },
    { "the last frame's header", true, FlacDamageCase::Where::header },
};

struct DamagedFlacEdges : ::testing::TestWithParam<FlacDamageCase>, EngineFixture
{
    void SetUp() override { startEngine ("damaged-flac-edges"); }
    void TearDown() override { stopEngine(); }
};

TEST_P (DamagedFlacEdges, AreRefusedAtImportAndFailTheirJobSayingWhere)
{
    const auto& c = GetParam();
    const auto master = flacEdgeSource (dir), input = dir.getChildFile ("in").getChildFile ("take.flac");
    const auto damaged = dir.getChildFile ("damaged").getChildFile ("take.flac");
    ASSERT_TRUE (input.getParentDirectory().createDirectory() && damaged.getParentDirectory().createDirectory());
    ASSERT_TRUE (master.existsAsFile() && run ("flac -s -f -o " + quoted (input) + " " + quoted (master))) << "the encoders failed";

    auto bytes = bytesOf (input);
    const auto frames = flacFrameOffsets (bytes);
    ASSERT_EQ (frames.size(), 92u);
    const auto index = c.lastFrame ? frames.size() - 1 : 0;
    const auto start = frames[index], end = c.lastFrame ? bytes.getSize() : frames[index + 1];
    const auto at = (juce::int64) index * 4096;
    const auto offset = c.where == FlacDamageCase::Where::checksum ? end - 1 : c.where == FlacDamageCase::Where::body ? (start + end) / 2 : start + 2;
    static_cast<juce::uint8*> (bytes.getData())[offset] ^= c.where == FlacDamageCase::Where::header ? 0x10 : 0xff;
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));

    // libFLAC's own test passes the file and fails the damaged one; ffmpeg's decode of the
    // file ends in the last frame, after its first sample.
    ASSERT_TRUE (run ("flac -s -t " + quoted (input)));
    ASSERT_FALSE (run ("flac -s -t " + quoted (damaged)));
    const auto reference = ffmpegReference (dir, input);
    const auto clean = readIndependently (reference.reference);
    ASSERT_EQ (clean.frames, 374850);
    ASSERT_TRUE (! c.lastFrame || (at < clean.frames && clean.frames <= at + 4096));
    const auto tenths = at * 10 / 44100;
    const auto expected = "the FLAC stream is damaged at 0:0" + juce::String (tenths / 10) + "." + juce::String (tenths % 10);

    const auto refused = core->importFiles (damaged, false, false);
    EXPECT_EQ (refused.getErrorCode(), 3);
    EXPECT_EQ (refused.detail, damaged.getFullPathName() + ": " + expected);

    // Damaged once it was imported: the job fails saying where, and writes nothing.
    ASSERT_EQ (core->importFiles (input, false, false).getErrorCode(), 0);
    Job* job = nullptr;
    for (auto* j : core->getJobList().getJobsSnapshot())
        if (containsInputFile (j->fileLocations, input))
            job = j;
    ASSERT_NE (job, nullptr);
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));
    core->getDSPSettings().setCurrentProfileName (profileName);
    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 180000));

    const auto reason = getJobFailureReason (*job);
    EXPECT_TRUE (job->errorsOccured.load());
    EXPECT_TRUE (reason.startsWith ("The input file " + input.getFullPathName() + " cannot be read")) << reason;
    EXPECT_TRUE (reason.endsWith (": " + expected)) << reason;
    EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
    EXPECT_EQ (dir.getChildFile ("out").findChildFiles (juce::File::findFiles, true, "*.wav").size(), 0);
}

INSTANTIATE_TEST_SUITE_P (Decoders, DamagedFlacEdges, ::testing::ValuesIn (flacDamageCases));

// The Ogg rows above with a page damaged at an edge of a link (one byte flipped: the page's
// checksum fails): the first audio page, the last page, and where two links join. A decoder
// passes over such a page without a word; the job fails where ffmpeg's decode loses audio
// (where it leaves that of the undamaged file, or ends), and writes no output.
namespace oggedges
{
/** A page of an Ogg file: where it lies, the link it belongs to, and whether it is one of
    the link's header pages (their granule position is 0). */
struct Page
{
    size_t at, size;
    int link;
    bool header;
};

std::vector<Page> pagesOf (const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    const juce::uint8 zero[8] {};
    std::vector<Page> pages;
    int link = -1;
    bool inFirstPages = false;
    for (size_t at = 0; at + 27 < bytes.getSize();)
    {
        const bool first = (p[at + 5] & 2) != 0;
        if (first && ! inFirstPages)
            ++link;
        inFirstPages = first;
        const size_t segments = p[at + 26];
        size_t size = 27 + segments;
        for (size_t s = 0; s < segments; ++s)
            size += p[at + 27 + s];
        pages.push_back ({ at, size, link, std::memcmp (p + at + 6, zero, 8) == 0 });
        at += size;
    }
    return pages;
}

/** Which page of which link: the first page (its identification header), the page after it
    (the other headers), the first audio page, the last page. */
enum class Which
{
    firstPage,
    headerPage,
    firstAudioPage,
    lastPage
};

/** The bytes with one byte flipped in the middle of the chosen page; empty when there is no
    such page. */
juce::MemoryBlock damaged (juce::MemoryBlock bytes, int link, Which which)
{
    const Page* chosen = nullptr;
    const auto pages = pagesOf (bytes);
    for (size_t i = 0; i < pages.size(); ++i)
    {
        if (pages[i].link != link)
            continue;
        const bool linkStarts = i == 0 || pages[i - 1].link != link;
        if ((which == Which::firstPage && linkStarts) || (which == Which::headerPage && i > 0 && pages[i - 1].link == link && (i < 2 || pages[i - 2].link != link))
            || (which == Which::firstAudioPage && ! pages[i].header && chosen == nullptr) || which == Which::lastPage)
            chosen = &pages[i];
    }
    if (chosen == nullptr)
        return {};
    static_cast<juce::uint8*> (bytes.getData())[chosen->at + chosen->size / 2] ^= 0xff;
    return bytes;
}

/** The pages of one link of an Ogg file, as a file of their own. */
juce::File linkAlone (const juce::MemoryBlock& bytes, int link, const juce::File& file)
{
    juce::MemoryOutputStream out;
    for (auto& page : pagesOf (bytes))
        if (page.link == link)
            out.write (static_cast<const char*> (bytes.getData()) + page.at, page.size);
    return file.replaceWithData (out.getData(), out.getDataSize()) ? file : juce::File();
}

/** The frame at which ffmpeg's decode loses audio of the clean file where the damaged one
    has a damaged link: where the decodes of that link alone part, or where the damaged one
    ends, after the links before it as ffmpeg decodes each alone (it decodes a later link of
    a chain with samples that its start position trims); -1 when it loses none. */
juce::int64 whereFfmpegLosesAudio (const juce::MemoryBlock& damagedBytes, const juce::MemoryBlock& cleanBytes, int link, const juce::File& dir, int channels)
{
    juce::int64 before = 0;
    for (int k = 0; k < link; ++k)
        before += (juce::int64) damagedrun::ffmpegDecode (linkAlone (cleanBytes, k, dir.getChildFile ("link" + juce::String (k) + ".ogg"))).size() / channels;
    const auto d = damagedrun::ffmpegDecode (linkAlone (damagedBytes, link, dir.getChildFile ("damaged-link.ogg")));
    const auto c = damagedrun::ffmpegDecode (linkAlone (cleanBytes, link, dir.getChildFile ("clean-link.ogg")));
    const auto parting = damagedrun::firstDifference (d, c, (size_t) channels);
    if (parting >= 0)
        return before + parting;
    return d.size() < c.size() ? before + (juce::int64) (d.size() / (size_t) channels) : -1;
}

/** The stream the damage is made in. */
enum class Stream
{
    single,
    chained, // two files joined
    joinedToItself // one file twice: its links have one serial number
};

struct Case
{
    const char* label;
    Stream stream;
    int link;
    Which which;
};

std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }

const Case cases[] = {
    { "Ogg Vorbis of 16 bits, its first audio page damaged", Stream::single, 0, Which::firstAudioPage },
    { "Ogg Vorbis of 16 bits, its last page damaged", Stream::single, 0, Which::lastPage },
    { "chained Ogg Vorbis, the first audio page of its first link damaged", Stream::chained, 0, Which::firstAudioPage },
    { "chained Ogg Vorbis, the last page of its first link damaged", Stream::chained, 0, Which::lastPage },
    { "chained Ogg Vorbis, the first page of its second link damaged", Stream::chained, 1, Which::firstPage },
    { "chained Ogg Vorbis, the header page of its second link damaged", Stream::chained, 1, Which::headerPage },
    { "chained Ogg Vorbis, the first audio page of its second link damaged", Stream::chained, 1, Which::firstAudioPage },
    { "Ogg Vorbis joined to itself, the last page of its first link damaged", Stream::joinedToItself, 0, Which::lastPage },
    { "Ogg Vorbis joined to itself, the first audio page of its second link damaged", Stream::joinedToItself, 1, Which::firstAudioPage },
    { "Ogg Vorbis joined to itself, its last page damaged", Stream::joinedToItself, 1, Which::lastPage },
};

struct DamagedOggEdges : ::testing::TestWithParam<Case>, EngineFixture
{
    void SetUp() override { startEngine ("damaged-ogg-edges"); }
    void TearDown() override { stopEngine(); }
};

TEST_P (DamagedOggEdges, FailTheJobWhereFfmpegLosesAudio)
{
    constexpr int rate = 48000, channels = 2;
    const auto& c = GetParam();
    const auto input = c.stream == Stream::chained        ? twoSections (dir, "ogg", { rate, channels, oggEncode }, { rate, channels, oggEncode })
                     : c.stream == Stream::joinedToItself ? joinedOgg (dir, "AA", 0, 0).input
                                                          : [this] {
                                                                const auto master = dir.getChildFile ("master.wav"), encoded = dir.getChildFile ("in").getChildFile ("take.ogg");
                                                                encoded.getParentDirectory().createDirectory();
                                                                const bool made = run (sox (master, "synth 4 sine 997 vol 0.1")) && run ("oggenc -Q -o " + quoted (encoded) + " " + quoted (master));
                                                                return made ? encoded : juce::File();
                                                            }();
    ASSERT_TRUE (input.existsAsFile()) << "the encoders failed";
    const auto clean = bytesOf (input);
    const auto damage = damaged (clean, c.link, c.which);
    ASSERT_GT (damage.getSize(), 0u);
    const auto at = whereFfmpegLosesAudio (damage, clean, c.link, dir, channels);
    ASSERT_GE (at, 0) << "ffmpeg loses no audio there";
    const auto tenths = at * 10 / rate; // "0:02.0": a clock's reading, tenths truncated
    const auto expected = ": the Ogg stream is damaged at " + juce::String (tenths / 600) + ":" + juce::String ((tenths / 10) % 60).paddedLeft ('0', 2) + "."
                        + juce::String (tenths % 10);

    // Imported whole, then damaged, and run through Scan & Normalize.
    core->getDSPSettings().setCurrentProfileName (profileName);
    ASSERT_EQ (core->importFiles (input, false, false).getErrorCode(), 0);
    const auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();
    ASSERT_TRUE (input.replaceWithData (damage.getData(), damage.getSize()));
    damagedrun::expectRunFailsReading (*core, *job, input, expected, dir.getChildFile ("out"));
}

INSTANTIATE_TEST_SUITE_P (Decoders, DamagedOggEdges, ::testing::ValuesIn (cases));
} // namespace oggedges
} // namespace
