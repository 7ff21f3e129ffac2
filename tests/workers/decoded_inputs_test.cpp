// Files whose decoder is told one thing by a header and given another by the frames, made
// with the command-line encoders and run through the real engine (imported, scanned and
// normalised): the job's length, its measurement and the written output all follow the
// audio the frames deliver, checked against an independent decode read by an independent
// meter (libebur128).
#include "tests/core/ImportFixtures.h"

#include "core/IOProvider.h"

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

/** The encoded input, and a decode of it by the format's own reference tool (as WAV). */
struct Made
{
    juce::File input, reference;
};

struct Case
{
    const char* label;
    /** Writes the input and its reference decode into the folder; empty input on failure. */
    std::function<Made (const juce::File&)> make;
    /** Frames by which the job may differ from the reference decode: the encoder's delay and
        padding, which a decoder without the encoder's own tag keeps. */
    juce::int64 frameTolerance;
    double loudnessTolerance;
};

std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.label; }

juce::String sox (const juce::File& f, const juce::String& rest) { return "sox -R -n -r 48000 -c 2 -b 16 " + quoted (f) + " " + rest; }

/** 3 s of loud pink noise, then 12 s four times quieter: a variable-rate encoder spends
    far more bytes on the first frames than on the rest. */
juce::File loudThenQuiet (const juce::File& dir)
{
    const auto loud = dir.getChildFile ("loud.wav"), quiet = dir.getChildFile ("quiet.wav"), both = dir.getChildFile ("both.wav");
    if (! run (sox (loud, "synth 3 pinknoise vol 0.5")) || ! run (sox (quiet, "synth 12 pinknoise vol 0.15"))
        || ! run ("sox " + quoted (loud) + " " + quoted (quiet) + " " + quoted (both)))
        return {};
    return both;
}

Made mp3 (const juce::File& dir, const juce::File& master, const juce::String& options)
{
    const auto input = dir.getChildFile ("in").getChildFile ("take.mp3"), reference = dir.getChildFile ("reference.wav");
    input.getParentDirectory().createDirectory();
    if (master == juce::File() || ! run ("lame --quiet " + options + " " + quoted (master) + " " + quoted (input))
        || ! run ("lame --quiet --decode " + quoted (input) + " " + quoted (reference)))
        return {};
    return { input, reference };
}

/** A stereo FLAC file whose stream-info block says 1 channel; nothing else is fixed up (its
    MD5 signature then describes other audio, which peer decoders ignore). */
Made flacDeclaringOneChannel (const juce::File& dir)
{
    const auto master = dir.getChildFile ("master.wav"), input = dir.getChildFile ("in").getChildFile ("take.flac");
    input.getParentDirectory().createDirectory();
    // A 997 Hz sine peaking at -30 dBFS in both channels: -30 LUFS.
    if (! run (sox (master, "synth 2 sine 997 vol 0.0316228")) || ! run ("flac -s -f -o " + quoted (input) + " " + quoted (master)))
        return {};
    juce::MemoryBlock bytes;
    if (! input.loadFileAsData (bytes) || bytes.getSize() < 42 || std::memcmp (bytes.getData(), "fLaC", 4) != 0)
        return {};
    auto* channelsByte = static_cast<juce::uint8*> (bytes.getData()) + 8 + 12;
    if (((*channelsByte >> 1) & 7) != 1) // the encoder wrote 2 channels
        return {};
    *channelsByte = (juce::uint8) (*channelsByte & ~0x0e);
    if (! input.replaceWithData (bytes.getData(), bytes.getSize()))
        return {};
    return { input, master };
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
      0, 0.05 },
    // Variable rate without a Xing frame: the framework's reader guesses the length from
    // the file's size and its (large) first frame, about half the frames.
    { "VBR MP3 without a Xing frame", [] (const juce::File& dir) { return mp3 (dir, loudThenQuiet (dir), "-V2 -t"); }, 1152, 0.05 },
    // The same with its Xing frame, which holds no audio.
    { "VBR MP3 with a Xing frame", [] (const juce::File& dir) { return mp3 (dir, loudThenQuiet (dir), "-V2"); }, 1152 + 576, 0.05 },
    // MPEG-2 layer III (24 kHz): 576 samples a frame, not 1152.
    { "MPEG-2 MP3 at 24 kHz",
      [] (const juce::File& dir) -> Made {
          const auto master = dir.getChildFile ("master.wav");
          if (! run ("sox -R -n -r 24000 -c 2 -b 16 " + quoted (master) + " synth 6 sine 997 vol 0.05"))
              return {};
          return mp3 (dir, master, "-b 64 -t");
      },
      1152, 0.05 },
    // A stream-info block saying 1 channel over stereo frames: read as its frames say.
    { "FLAC whose stream-info block says 1 channel", flacDeclaringOneChannel, 0, 0.05 },
};

struct DecodedInputs : ::testing::TestWithParam<Case>
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("decoded-inputs"));
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->startUp();
        core = &engine->getCore();
        engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
    }

    void TearDown() override
    {
        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();
    }

    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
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
    const auto jobs = core->getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    auto* job = jobs.getFirst();

    // The length the import reports is that of the audio.
    const auto frames = job->streamInfo.lengthInSamples;
    EXPECT_EQ (job->streamInfo.getNumChannels(), reference.channels);
    EXPECT_EQ (job->streamInfo.sampleRate, reference.rate);
    EXPECT_GE (frames, reference.frames);
    EXPECT_LE (frames, reference.frames + GetParam().frameTolerance);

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

    // Written whole: every frame, the input's rate, channels and sample width as integers,
    // at the profile's target.
    const auto outputs = getOutputFilePaths (job->fileLocations);
    ASSERT_EQ (outputs.size(), 1);
    const auto written = readIndependently (outputs[0]);
    ASSERT_TRUE (written.readable) << outputs[0].getFullPathName();
    EXPECT_EQ (written.frames, frames);
    EXPECT_EQ (written.channels, reference.channels);
    EXPECT_EQ (written.rate, reference.rate);
    EXPECT_EQ (written.bits, job->streamInfo.bitsPerSample);
    EXPECT_EQ (written.isFloat, job->streamInfo.bitsPerSample == 32 && made.input.hasFileExtension ("mp3"));
    EXPECT_NEAR (written.loudness, targetLoudness, 0.2);
    EXPECT_NEAR (job->outputResults.il, written.loudness, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Decoders, DecodedInputs, ::testing::ValuesIn (cases));
} // namespace
