// A target the limiter cannot let through, run through the real engine and workers: the job
// gives up after its passes and names what the last pass's output read, as an independent
// meter (libebur128) reads that pass's output file, kept aside while the pass wrote it.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

#include "core/settings/BuiltInProfiles.h"

#include <ebur128.h>

#include <cmath>
#include <random>
#include <regex>
#include <unistd.h>

using namespace coretest;

namespace
{
constexpr double rate = 48000.0;
constexpr int lastPass = 9; // passes are counted from 0; the job gives up after ten

/** Pink noise (Kellett's filter over white noise), stereo, of independent channels, written
    as a 24-bit WAV file. */
juce::File writePinkNoise (const juce::File& file, double seconds, float amplitude)
{
    file.getParentDirectory().createDirectory();
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    std::mt19937 random (76);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (int i = 0; i < frames; ++i)
        {
            const float w = white (random);
            b0 = 0.99886f * b0 + w * 0.0555179f;
            b1 = 0.99332f * b1 + w * 0.0750759f;
            b2 = 0.96900f * b2 + w * 0.1538520f;
            b3 = 0.86650f * b3 + w * 0.3104856f;
            b4 = 0.55000f * b4 + w * 0.5329522f;
            b5 = -0.7616f * b5 - w * 0.0168980f;
            audio.setSample (c, i, amplitude * 0.11f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f));
            b6 = w * 0.115926f;
        }
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    out.release();
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

struct Reading
{
    double loudness = std::nan (""), truePeakDb = std::nan ("");
};

/** libebur128's integrated loudness and highest true peak (over the channels) of a WAV file. */
Reading readWithLibrary (const juce::File& file)
{
    Reading r;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return r;
    const auto channels = reader->numChannels;
    juce::AudioBuffer<float> audio ((int) channels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    auto* st = ebur128_init (channels, (unsigned long) reader->sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved ((size_t) audio.getNumSamples() * channels);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[(size_t) i * channels + c] = audio.getSample ((int) c, i);
    ebur128_add_frames_float (st, interleaved.data(), (size_t) audio.getNumSamples());
    ebur128_loudness_global (st, &r.loudness);
    double peak = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (st, c, &p);
        peak = std::max (peak, p);
    }
    r.truePeakDb = 20.0 * std::log10 (peak);
    ebur128_destroy (&st);
    return r;
}

struct UnreachableTarget : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        // The last pass's output is kept under a second name (a hard link) from its first
        // block on: the pass writes it whole, and the job's failure removes only its own name.
        startEngine (EngineSetup { "unreachable-target" }.withWorkers ([this] {
            auto worker = std::make_unique<Worker>();
            worker->stepHook = [this] (JobStep step, Job& job) { keepLastPassOutput (step, job); };
            return worker;
        }));
        kept = dir.getChildFile ("last pass.wav");
    }

    void TearDown() override { stopEngine(); }

    void keepLastPassOutput (JobStep step, Job& job)
    {
        if (step != JobStep::write || job.passIndex.load() != lastPass || linked.load())
            return;
        juce::Array<juce::File> outputs;
        {
            const juce::ScopedLock sl (job.lock);
            outputs = job.fileLocations.temporaryOutputFiles;
        }
        if (outputs.size() == 1)
            linked = ::link (outputs[0].getFullPathName().toRawUTF8(), kept.getFullPathName().toRawUTF8()) == 0;
    }

    juce::File kept;
    std::atomic<bool> linked { false };
};
} // namespace

// A user profile asking for -3 LUFS (within 0.5 LU) with the true peak at most -1 dBTP and
// the limiter in: pink noise cannot get there, the limiter holds its peaks down.
TEST_F (UnreachableTarget, TheRefusalNamesWhatTheLastPassRead)
{
    auto profile = ProcessingProfile::createCopy (*createProfileEbuR128_2011(), "Loud");
    auto* loudness = profile->findValue ("Integrated Loudness");
    loudness->getValue().value = -3.0f;
    loudness->getTolerance().value = 0.5f;
    auto* truePeak = profile->findValue ("Max. True Peak");
    truePeak->getValue().value = -1.0f;
    truePeak->setActivOnNormalizing (true);
    profile->findValue ("Use True Peak Limiter")->getValue().value = 1.0f;
    ASSERT_TRUE (core->getDSPSettings().addProfile (profile, false, false));
    core->getDSPSettings().setCurrentProfileName ("Loud");
    ASSERT_TRUE (flushMessages());

    const auto input = writePinkNoise (dir.getChildFile ("in").getChildFile ("pink.wav"), 6.0, 0.3f);
    ASSERT_EQ (core->importFiles (input, false, false).getErrorCode(), 0);
    core->setProcessingWithNormalizing (true);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 300000)) << "the run did not end";

    const auto jobs = core->getJobList().getJobsSnapshot();
    ASSERT_EQ (jobs.size(), 1);
    const auto reason = getJobFailureReason (*jobs[0]);
    const std::regex form ("The input cannot be normalised to -3\\.0 LUFS \\(within 0\\.5 LU\\) with its true peak at most -1\\.0 dBTP: "
                           "after 10 passes the output reads (\\S+) LUFS with its true peak at (\\S+) dBTP");
    std::smatch m;
    const auto text = reason.toStdString();
    ASSERT_TRUE (std::regex_match (text, m, form)) << text;
    const double loudnessRead = std::stod (m[1].str()), peakRead = std::stod (m[2].str());
    std::cout << "the last pass read " << loudnessRead << " LUFS, true peak " << peakRead << " dBTP\n";

    // Numbers the last pass measured: finite, below the target's window, the peak held by the
    // limiter, and what libebur128 reads in that pass's output.
    ASSERT_TRUE (linked.load()) << "the last pass's output was never seen";
    const auto library = readWithLibrary (kept);
    std::cout << "libebur128 reads " << library.loudness << " LUFS, true peak " << library.truePeakDb << " dBTP\n";
    ASSERT_TRUE (std::isfinite (loudnessRead) && std::isfinite (peakRead)) << text;
    EXPECT_LT (loudnessRead, -3.5);
    EXPECT_LE (peakRead, -1.0 + 0.5); // within the limiter's tolerance of its threshold
    EXPECT_NEAR (loudnessRead, library.loudness, 0.15);
    EXPECT_NEAR (peakRead, library.truePeakDb, 0.3);
    EXPECT_FALSE (dir.getChildFile ("out").getChildFile ("pink.wav").exists());
}
