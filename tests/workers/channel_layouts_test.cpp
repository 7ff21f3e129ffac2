// The speakers a file's container gives its channels (FLAC's own order and its channel-mask
// comment, Vorbis's order, a WAV or AIFF file that names none) decide how each channel is
// weighted and the mask the output is written with. For 3 to 8 channels of each, run through
// the real engine (Scan & Normalize): the job's mask is ffmpeg's layout of the same file
// (ffmpeg writes it as the mask of its WAV decode), its loudness that of libebur128 over
// ffmpeg's decode with each channel weighted by its speaker (BS.1770-4's positions: side
// surrounds +1.5 dB, back surrounds too unless side ones are present, no LFE), and the
// output WAV carries the mask.
#include "tests/core/ImportFixtures.h"
#include "tests/support/EngineFixture.h"

#include <ebur128.h>

#include <map>

using namespace coretest;
using importtest::ffmpegLoudness;
using importtest::quoted;
using importtest::run;

namespace
{
constexpr int speakerLfe = 0x8, speakerBacks = 0x8130, speakerSides = 0x600;

/** The mask of a WAV file's format chunk (0 for a plain one, -1 when unreadable). */
int wavMask (const juce::File& f)
{
    juce::MemoryBlock bytes;
    if (! f.loadFileAsData (bytes) || bytes.getSize() < 12)
        return -1;
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (p + at + 4);
        if (std::memcmp (p + at, "fmt ", 4) == 0 && at + 8 + 24 <= bytes.getSize())
            return (juce::uint16) juce::ByteOrder::littleEndianShort (p + at + 8) == 0xfffe ? (int) juce::ByteOrder::littleEndianInt (p + at + 28) : 0;
        at += 8 + size + (size & 1);
    }
    return -1;
}

/** The loudness of a WAV file by libebur128, channel k weighted by the speaker of the k-th
    set bit of the mask. */
double referenceLoudness (const juce::File& wav, int mask)
{
    auto stream = wav.createInputStream();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? format.createReaderFor (stream.release(), true) : nullptr);
    if (reader == nullptr)
        return 0.0;
    const auto channels = (int) reader->numChannels;
    const auto frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio (channels, frames);
    reader->read (&audio, 0, frames, 0, true, true);

    auto* st = ebur128_init ((unsigned) channels, (unsigned long) reader->sampleRate, EBUR128_MODE_I);
    int k = 0;
    for (int bit = 1; bit <= 0xffff && k < channels; bit <<= 1)
    {
        if ((mask & bit) == 0)
            continue;
        const bool surround = (bit & speakerSides) != 0 || ((bit & 0x30) != 0 && (mask & speakerSides) == 0);
        ebur128_set_channel (st, (unsigned) k++, bit == speakerLfe ? EBUR128_UNUSED : (surround ? EBUR128_LEFT_SURROUND : EBUR128_LEFT));
    }
    std::vector<float> interleaved ((size_t) frames * (size_t) channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) i * (size_t) channels + (size_t) c] = audio.getSample (c, i);
    ebur128_add_frames_float (st, interleaved.data(), (size_t) frames);
    double loudness = 0.0;
    ebur128_loudness_global (st, &loudness);
    ebur128_destroy (&st);
    return loudness;
}

/** ffmpeg's decode of a file as a float WAV file, whose mask is ffmpeg's layout. */
juce::File ffmpegDecode (const juce::File& f)
{
    const auto decoded = f.getSiblingFile (f.getFileNameWithoutExtension() + "-" + f.getFileExtension().substring (1) + "-ffmpeg.wav");
    return run ("ffmpeg -nostdin -v error -y -i " + quoted (f) + " -c:a pcm_f32le " + quoted (decoded)) ? decoded : juce::File();
}

/** Pink noise on every channel, each 3 dB below the one before: a channel at another speaker
    or with another weight changes the loudness. A plain WAV file (no mask). */
juce::File master (const juce::File& dir, int channels, double seconds = 4.0)
{
    const auto f = dir.getChildFile ("master" + juce::String (channels) + ".wav");
    juce::String remix;
    for (int c = 1; c <= channels; ++c)
        remix << " " << c << "v" << juce::String (std::pow (10.0, -0.15 * (c - 1)), 4);
    return run ("sox -R -r 48000 -c " + juce::String (channels) + " -n -b 24 -t wavpcm " + quoted (f) + " synth " + juce::String (seconds)
                + " pinknoise vol 0.5 remix" + remix)
             ? f
             : juce::File();
}

struct Format
{
    const char* label;
    /** Writes the input of n channels into the folder from a plain WAV master. */
    std::function<juce::File (const juce::File& dir, const juce::File& master, int channels)> make;
    /** Channel counts whose mask is not ffmpeg's, with the mask the job gets instead. */
    std::map<int, int> otherThanFfmpeg;
};

std::ostream& operator<< (std::ostream& os, const Format& f) { return os << f.label; }

juce::File converted (const juce::File& dir, const juce::File& master, const juce::String& name, const juce::String& command)
{
    const auto f = dir.getChildFile ("in").getChildFile (name);
    f.getParentDirectory().createDirectory();
    return run (command.replace ("%in", quoted (master)).replace ("%out", quoted (f))) ? f : juce::File();
}

// The channel-mask comments of the FLAC files that carry one: layouts other than FLAC's own,
// in hexadecimal or decimal, the field's name in either case; the one for four channels
// names three speakers and is passed over.
const std::map<int, const char*> flacTags = {
    { 3, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0xB" },          { 4, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x7" },
    { 5, "waveformatextensible_channel_mask=0x37" },          { 6, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=63" },
    { 7, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x13f" },         { 8, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x063F" },
};

// Three channels that name no speakers are L R C, as AIFF defines them; ffmpeg's guess, L R
// LFE, would drop the third from the loudness.
const Format formats[] = {
    { "WAV without a mask",
      [] (const juce::File& dir, const juce::File& m, int n) { return converted (dir, m, "wav" + juce::String (n) + ".wav", "cp %in %out"); },
      { { 3, 0x7 } } },
    { "AIFF", [] (const juce::File& dir, const juce::File& m, int n) { return converted (dir, m, "aiff" + juce::String (n) + ".aiff", "sox %in %out"); },
      { { 3, 0x7 } } },
    { "FLAC",
      [] (const juce::File& dir, const juce::File& m, int n) {
          return converted (dir, m, "flac" + juce::String (n) + ".flac", "flac -s -f --channel-map=none -o %out %in");
      },
      {} },
    { "FLAC with a channel-mask comment",
      [] (const juce::File& dir, const juce::File& m, int n) {
          const auto f = converted (dir, m, "tagged" + juce::String (n) + ".flac", "flac -s -f --channel-map=none -o %out %in");
          return f != juce::File() && run ("metaflac --set-tag=" + juce::String (flacTags.at (n)) + " " + quoted (f))
                   ? f
                   : juce::File();
      },
      {} },
    { "Ogg Vorbis",
      [] (const juce::File& dir, const juce::File& m, int n) { return converted (dir, m, "vorbis" + juce::String (n) + ".ogg", "oggenc -Q -o %out %in"); },
      {} },
};

/** A fresh engine in Scan & Normalize mode with its own folders. */
struct LayoutFixture : kelvane::test::EngineFixture
{
    void start (const char* name)
    {
        startEngine (EngineSetup { name }.withBroadcastProfile());
        core->setProcessingWithNormalizing (true);
    }

    void stop() { stopEngine(); }

    Job* import (const juce::File& f)
    {
        const auto e = core->importFiles (f, false, false);
        EXPECT_EQ (e.getErrorCode(), 0) << f.getFileName() << ": " << e.detail;
        for (auto* job : core->getJobList().getJobsSnapshot())
            if (containsInputFile (job->fileLocations, f))
                return job;
        return nullptr;
    }

    bool runAll()
    {
        core->startProcessing (true);
        return pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 300000);
    }
};

struct ChannelLayouts : ::testing::TestWithParam<Format>, LayoutFixture
{
    void SetUp() override { start ("channel-layouts"); }
    void TearDown() override { stop(); }
};

TEST_P (ChannelLayouts, AreTheContainersAsFfmpegReadsThemAndWeightAndNameTheOutput)
{
    const auto& format = GetParam();
    std::map<int, std::pair<juce::File, Job*>> inputs;
    for (int n = 3; n <= 8; ++n)
    {
        const auto m = master (dir, n);
        const auto input = m != juce::File() ? format.make (dir, m, n) : juce::File();
        ASSERT_TRUE (input.existsAsFile()) << n << " channels: the encoders failed";
        auto* job = import (input);
        ASSERT_NE (job, nullptr);
        inputs[n] = { input, job };
    }
    ASSERT_TRUE (runAll());

    for (auto& [n, item] : inputs)
    {
        const auto& [input, job] = item;
        SCOPED_TRACE (juce::String (n) + " channels");
        const auto reference = ffmpegDecode (input);
        ASSERT_TRUE (reference.existsAsFile());
        const auto ffmpegMask = wavMask (reference);
        const auto other = format.otherThanFfmpeg.find (n);
        const auto expectedMask = other != format.otherThanFfmpeg.end() ? other->second : ffmpegMask;
        EXPECT_EQ (juce::countNumberOfBits ((juce::uint32) ffmpegMask), n);

        EXPECT_EQ (job->streamInfo.wavMultiChannelMask, expectedMask)
            << "0x" << juce::String::toHexString (job->streamInfo.wavMultiChannelMask) << ", ffmpeg's 0x" << juce::String::toHexString (ffmpegMask);
        EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
        EXPECT_NEAR (job->inputResults.il, referenceLoudness (reference, expectedMask), 0.05);

        // The output names the speakers measured, a WAV input that names none too: ffmpeg
        // reads it as them, and measures it as the job did.
        const auto outputs = getOutputFilePaths (job->fileLocations);
        ASSERT_EQ (outputs.size(), 1);
        ASSERT_TRUE (outputs[0].existsAsFile());
        EXPECT_EQ (wavMask (outputs[0]), expectedMask) << outputs[0].getFullPathName();
        const auto output = ffmpegDecode (outputs[0]);
        EXPECT_EQ (wavMask (output), expectedMask);
        EXPECT_NEAR (referenceLoudness (output, wavMask (output)), job->outputResults.il, 0.1);
        // ffmpeg's own meter weights every back and side speaker as a surround (the back
        // centre and the backs beside sides too): where that is BS.1770-4's weighting, it
        // reads the output at the job's reading.
        constexpr int backCentre = 0x100, backPair = 0x30;
        if ((expectedMask & backCentre) == 0 && ((expectedMask & speakerSides) == 0 || (expectedMask & backPair) == 0))
        {
            EXPECT_NEAR (ffmpegLoudness (outputs[0]), job->outputResults.il, 0.1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Containers, ChannelLayouts, ::testing::ValuesIn (formats));

//==============================================================================
struct EightChannelFlac : ::testing::Test, LayoutFixture
{
    void SetUp() override { start ("eight-channel-flac"); }
    void TearDown() override { stop(); }
};

TEST_F (EightChannelFlac, WeightsItsSeventhChannelAsTheSideSurroundItIs)
{
    // 7.1 with noise in channel 7 alone (side left in FLAC's order, and by the file's own
    // comment): the same audio as a WAV file of mask 0x63F reads the same, +1.5 dB over a
    // front channel, as ffmpeg's meter reads the FLAC file.
    const auto m = dir.getChildFile ("seventh.wav");
    ASSERT_TRUE (run ("sox -R -r 48000 -c 8 -n -b 24 -t wavpcm " + quoted (m) + " synth 6 pinknoise vol 0.6 remix 0 0 0 0 0 0 7 0"));
    const auto flac = dir.getChildFile ("in").getChildFile ("seventh.flac");
    flac.getParentDirectory().createDirectory();
    ASSERT_TRUE (run ("flac -s -f --channel-map=none -o " + quoted (flac) + " " + quoted (m)));
    ASSERT_TRUE (run ("metaflac --set-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x063F " + quoted (flac)));
    const auto wav = dir.getChildFile ("in").getChildFile ("seventh-wav.wav");
    ASSERT_TRUE (run ("sox " + quoted (m) + " -t wav " + quoted (wav)));
    ASSERT_EQ (wavMask (wav), 0x63f);

    auto* flacJob = import (flac);
    auto* wavJob = import (wav);
    ASSERT_TRUE (flacJob != nullptr && wavJob != nullptr);
    ASSERT_TRUE (runAll());

    EXPECT_EQ (flacJob->streamInfo.wavMultiChannelMask, 0x63f);
    EXPECT_NEAR (flacJob->inputResults.il, wavJob->inputResults.il, 0.01);
    EXPECT_NEAR (flacJob->inputResults.il, ffmpegLoudness (flac), 0.1);
    const auto outputs = getOutputFilePaths (flacJob->fileLocations);
    ASSERT_EQ (outputs.size(), 1);
    EXPECT_EQ (wavMask (outputs[0]), 0x63f);
}
} // namespace

namespace
{
//==============================================================================
struct MonoAndStereoWav : ::testing::Test, LayoutFixture
{
    void SetUp() override { start ("mono-and-stereo-wav"); }
    void TearDown() override { stop(); }
};

TEST_F (MonoAndStereoWav, KeepTheirPlainFormatChunk)
{
    // Mono and stereo need no mask to be read as themselves: their plain format chunk is
    // kept, as peers write it, and ffmpeg reads and measures the output as the job did.
    const std::pair<int, int> cases[] = { { 1, 0x4 }, { 2, 0x3 } };
    std::map<int, Job*> jobs;
    for (auto [n, layout] : cases)
    {
        const auto m = master (dir, n);
        const auto input = converted (dir, m, "plain" + juce::String (n) + ".wav", "cp %in %out");
        ASSERT_EQ (wavMask (input), 0);
        jobs[n] = import (input);
        ASSERT_NE (jobs[n], nullptr);
    }
    ASSERT_TRUE (runAll());

    for (auto [n, layout] : cases)
    {
        SCOPED_TRACE (juce::String (n) + " channel(s)");
        auto* job = jobs[n];
        EXPECT_FALSE (job->errorsOccured.load()) << getJobFailureReason (*job);
        const auto outputs = getOutputFilePaths (job->fileLocations);
        ASSERT_EQ (outputs.size(), 1);
        ASSERT_TRUE (outputs[0].existsAsFile());
        EXPECT_EQ (wavMask (outputs[0]), 0);
        EXPECT_EQ (wavMask (ffmpegDecode (outputs[0])), layout);
        EXPECT_NEAR (ffmpegLoudness (outputs[0]), job->outputResults.il, 0.1);
    }
}
} // namespace
