// The worker's normalisation passes and output files, run headless end to end: generated
// input files, the core's preparation of temporary files and sink, a worker thread and a
// listener in place of the core. Outputs are measured independently with the library.
#include "tests/workers/WorkerTestSupport.h"
#include "tests/chain/RiffTestFiles.h"

#include "core/files/FileModTime.h"
#include "core/settings/IOProvider.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/ResultFields.h"
#include "workers/NormaliseJobPreparation.h"
#include "workers/TemporaryFiles.h"
#include "reports/ReportManager.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace kelvane::test;

namespace
{
constexpr double rate48k = 48000.0;

float loudnessOf (const juce::AudioBuffer<float>& audio, int mask, double rate = rate48k)
{
    return measureWithLibrary (audio, rate, mask, 100.0f, -70.0f, -10.0f, -20.0f).il;
}

/** Short bursts whose true peak is `peakDb` (a quarter-rate sine at 45 degrees: the samples
    lie 3 dB below the peak between them), once a second. */
juce::AudioBuffer<float> bursts (int channels, int frames, float peakDb)
{
    juce::AudioBuffer<float> audio (channels, frames);
    audio.clear();
    const float a = juce::Decibels::decibelsToGain (peakDb);
    for (int start = 24000; start + 32 < frames; start += 48000)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 32; ++i)
                audio.setSample (c, start + i, a * (float) std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4.0));
    return audio;
}

/** Noise (plus bursts peaking at peakDb, when given) at the given integrated loudness. */
juce::AudioBuffer<float> noiseAt (float lufs, int channels, int mask, double seconds, unsigned seed = 5,
                                  float peakDb = -200.0f)
{
    const auto noise = makeNoise (channels, (int) (rate48k * seconds), 0.1f, seed);
    const auto peaks = bursts (channels, noise.getNumSamples(), peakDb);
    juce::AudioBuffer<float> mix;
    float gain = 1.0f;
    for (int i = 0; i < 4; ++i)
    {
        mix.makeCopyOf (peaks);
        for (int c = 0; c < channels; ++c)
            mix.addFrom (c, 0, noise, c, 0, noise.getNumSamples(), gain);
        gain *= juce::Decibels::decibelsToGain (lufs - loudnessOf (mix, mask));
    }
    return mix;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

struct WorkerNormalise : public ::testing::Test
{
    juce::File dir { juce::String (makeFreshTempDir ("worker-normalise")) };
    juce::File outDir { dir.getChildFile ("out") };
    IOProvider io;
    Worker worker;
    RecordingListener listener;

    void SetUp() override
    {
        IOProvider::resetToDefaults();
        io.setOutputDir (outDir);
    }

    juce::File fixture (const juce::String& name, juce::AudioBuffer<float> audio, int bits, int mask, double rate = rate48k)
    {
        quantise (audio, bits);
        auto f = dir.getChildFile (name);
        writeWav (f, audio, rate, bits, mask);
        return f;
    }

    std::unique_ptr<Job> normaliseJob (const juce::File& file, int mask, std::unique_ptr<ProcessingProfile> profile = {})
    {
        auto job = makeJob (file, mask, std::move (profile));
        job->normalise = true;
        generateOutputFilePath (*job);
        EXPECT_TRUE (prepareNormaliseJob (*job).wasOk());
        return job;
    }

    void run (Job& job) { runJob (worker, job, listener); }

    juce::Array<juce::File> outputs (Job& job)
    {
        const juce::ScopedLock sl (job.lock);
        return getOutputFilePaths (job.fileLocations);
    }

    int filesUnder (const juce::File& folder)
    {
        return folder.isDirectory() ? folder.getNumberOfChildFiles (juce::File::findFiles, "*") : 0;
    }

    /** What every failed normalisation must look like. */
    void expectFailedCleanly (Job& job, const juce::File& input, const juce::MemoryBlock& inputBytes)
    {
        EXPECT_TRUE (job.errorsOccured.load());
        EXPECT_FALSE (listener.error.isEmpty());
        EXPECT_EQ (getJobFailureReason (job), listener.error); // the job keeps why
        EXPECT_EQ (job.jobState.load() & JobState::normalised, 0);
        EXPECT_NE (job.jobState.load() & JobState::aborted, 0);
        EXPECT_FALSE ((bool) ResultField::get (job, ResultField::normalised));
        for (auto& f : outputs (job))
        {
            EXPECT_FALSE (f.exists()) << f.getFullPathName();
        }
        EXPECT_EQ (filesUnder (outDir), 0);
        if (inputBytes.getSize() > 0)
        {
            EXPECT_EQ (bytesOf (input), inputBytes);
        }
    }
};
} // namespace

// A quiet file and two loud ones (one limited) reach the EBU window and peak limit; the
// output keeps rate and width, the temporary files go, the input stays as it was.
TEST_F (WorkerNormalise, BringsFilesIntoTheTargetWindow)
{
    struct Case
    {
        const char* what;
        float lufs;
        float peakDb;
        bool expectLimiter;
    };
    const Case cases[] = {
        { "-30 LUFS", -30.0f, -200.0f, false },
        { "+2 dBTP at -20 LUFS", -20.0f, 2.0f, false },
        { "+2 dBTP at -26 LUFS (needs the limiter)", -26.0f, 2.0f, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto audio = noiseAt (c.lufs, 2, 0x3, 6.0, 5, c.peakDb);
        const auto input = fixture ("Take.wav", audio, 24, 0x3);
        const auto inputBytes = bytesOf (input);
        auto job = normaliseJob (input, 0x3);

        run (*job);

        ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
        EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
        EXPECT_TRUE (job->hasSuccessfullyBeenNormalized.load());
        EXPECT_TRUE ((bool) ResultField::get (*job, ResultField::normalised));
        if (c.peakDb > -100.0f)
        {
            // The fixture is what it claims to be (the bursts' edges and the noise add a little).
            const juce::ScopedLock sl (job->lock);
            const float peak = 20.0f * std::log10 (job->inputResults.maxTruePeakPerChannel[0].val);
            EXPECT_GE (peak, 1.9f);
            EXPECT_LE (peak, 3.0f);
        }
        if (c.expectLimiter)
        {
            EXPECT_TRUE (job->limiterHasBeenUsed.load());
        }

        const auto out = outDir.getChildFile ("Take_Compliant.wav");
        ASSERT_TRUE (out.existsAsFile());
        double rate = 0;
        int bits = 0;
        const auto written = readWav (out, &rate, &bits);
        EXPECT_EQ (rate, 48000.0);
        EXPECT_EQ (bits, 24);
        EXPECT_EQ (written.getNumSamples(), audio.getNumSamples());

        const auto [il, tp] = measureFile (out, 0x3);
        EXPECT_GE (il, -24.0f);
        EXPECT_LT (il, -22.0f);
        EXPECT_LE (tp, -1.0f + 0.1f);

        EXPECT_EQ (bytesOf (input), inputBytes);
        const juce::ScopedLock sl (job->lock);
        EXPECT_TRUE (job->fileLocations.temporaryOutputFiles.isEmpty());
        job->sink.reset(); // as the core does at hand-back
        out.deleteFile();
    }
}

// A compliant input needs no pass: its copy is bit-identical and its output side is the input's.
TEST_F (WorkerNormalise, CompliantInputIsCopiedBitIdentical)
{
    const auto input = fixture ("Take.wav", noiseAt (-23.0f, 2, 0x3, 5.0), 24, 0x3);
    auto job = normaliseJob (input, 0x3);

    run (*job);

    ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
    EXPECT_NE (getResultFieldAsInt1012 (*job), 0);
    EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
    EXPECT_EQ (job->outputProgress.load(), 1.0f);
    const auto out = outDir.getChildFile ("Take_Compliant.wav");
    ASSERT_TRUE (out.existsAsFile());
    EXPECT_EQ (bytesOf (out), bytesOf (input));
    const juce::ScopedLock sl (job->lock);
    EXPECT_EQ (job->outputResults.il, job->inputResults.il);
}

// A compliant input of another format is copied byte for byte under its own extension (a
// FLAC file stays ".flac"); a second copy beside it gets " (1)" before the extension.
TEST_F (WorkerNormalise, CompliantFlacIsCopiedAsFlac)
{
    auto audio = noiseAt (-23.0f, 2, 0x3, 5.0);
    quantise (audio, 24);
    const auto input = dir.getChildFile ("Take.flac");
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (input.createOutputStream().release(), rate48k, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    for (const char* expected : { "Take_Compliant.flac", "Take_Compliant (1).flac" })
    {
        SCOPED_TRACE (expected);
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (input.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        auto job = std::make_unique<Job>();
        job->streamInfo.sampleRate = reader->sampleRate;
        job->streamInfo.lengthInSamples = reader->lengthInSamples;
        job->streamInfo.bitsPerSample = (int) reader->bitsPerSample;
        job->streamInfo.wavMultiChannelMask = 0x3;
        job->streamInfo.formatName = flac.getFormatName();
        job->source = std::make_unique<AudioFileSource> (std::move (reader));
        job->profile = createProfileEbuR128_2011();
        job->fileLocations.inputFile = input.getFullPathName();
        job->normalise = true;
        generateOutputFilePath (*job);
        ASSERT_TRUE (prepareNormaliseJob (*job).wasOk());

        run (*job);

        ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
        EXPECT_NE (getResultFieldAsInt1012 (*job), 0);
        const auto out = outDir.getChildFile (expected);
        ASSERT_TRUE (out.existsAsFile());
        EXPECT_EQ (bytesOf (out), bytesOf (input));
        const juce::ScopedLock sl (job->lock);
        EXPECT_EQ (job->fileLocations.outputFile, out.getFullPathName());
    }
    EXPECT_EQ (filesUnder (outDir), 2);
}

// Metadata stays as it is: every chunk of a WAV input other than its format and audio
// (a version-1 bext, INFO entries in their own order, iXML, a private chunk of odd size,
// and a chunk after the audio) reaches the output byte for byte and in place, and nothing
// is added (no smpl, no JUNK). Stale peak data of the input's samples is left out.
TEST_F (WorkerNormalise, MetadataChunksAreKeptByteForByte)
{
    auto audio = noiseAt (-30.0f, 2, 0x3, 4.0);
    quantise (audio, 24);
    juce::MemoryOutputStream samples;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto v = (int) std::lrint (audio.getSample (c, i) * 8388608.0);
            samples.writeByte ((char) v);
            samples.writeByte ((char) (v >> 8));
            samples.writeByte ((char) (v >> 16));
        }

    juce::MemoryOutputStream fmt;
    fmt.writeShort (1);
    fmt.writeShort (2);
    fmt.writeInt (48000);
    fmt.writeInt (48000 * 6);
    fmt.writeShort (6);
    fmt.writeShort (24);

    std::vector<char> bext (602, 0);
    std::memcpy (bext.data(), "A take for the metadata test", 28); // description
    std::memcpy (bext.data() + 256, "Kelvane tests", 13);          // originator
    std::memcpy (bext.data() + 320, "2024-05-06", 10);             // origination date
    std::memcpy (bext.data() + 330, "07:08:09", 8);                // origination time
    bext[338] = 0x40;
    bext[340] = 0x01; // time reference
    bext[346] = 1;    // version 1
    for (int i = 0; i < 64; ++i)
        bext[(size_t) (348 + i)] = (char) (i + 1); // UMID
    const std::string history = "A=PCM,F=48000,W=24,M=stereo,T=test\r\n";
    bext.insert (bext.end(), history.begin(), history.end());

    const std::vector<RawChunk> before = {
        rawChunk ("fmt ", fmt.getData(), fmt.getDataSize()),
        rawChunk ("bext", bext.data(), bext.size()),
        listChunk ("INFO", { textChunk ("ISFT", std::string ("Some editor\0", 12)), textChunk ("INAM", std::string ("Title\0", 6)), textChunk ("IART", std::string ("Artist\0", 7)), textChunk ("ICMT", std::string ("Odd\0", 4)) }),
        textChunk ("iXML", "<?xml version=\"1.0\"?><BWFXML><PROJECT>Test</PROJECT></BWFXML>"),
        textChunk ("xyz1", "odd!!"),
        textChunk ("PEAK", std::string (24, '\x01')),
        rawChunk ("data", samples.getData(), samples.getDataSize()),
        listChunk ("adtl", { textChunk ("labl", std::string ("\x01\0\0\0Marker\0", 11)) }),
    };
    const auto input = dir.getChildFile ("Tagged.wav");
    writeRiff (input, before);

    auto job = makeJob (input, 0x3);
    {
        // The pairs the import reads from the file go with the job, as they do after an import.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (input.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        job->streamInfo.metaData = reader->metadataValues;
        ASSERT_EQ (job->streamInfo.metaData["bwav description"], "A take for the metadata test");
    }
    job->normalise = true;
    generateOutputFilePath (*job);
    ASSERT_TRUE (prepareNormaliseJob (*job).wasOk());
    run (*job);

    ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
    ASSERT_TRUE (job->hasSuccessfullyBeenNormalized.load());
    const auto out = outDir.getChildFile ("Tagged_Compliant.wav");
    const auto after = readRiff (out);

    std::vector<std::string> ids;
    for (auto& c : after)
        ids.push_back (c.id);
    EXPECT_EQ (ids, (std::vector<std::string> { "fmt ", "bext", "LIST", "iXML", "xyz1", "data", "LIST" }));
    ASSERT_EQ (after.size(), 7u);
    for (size_t i : { 0u, 1u, 2u, 3u, 4u })
        EXPECT_EQ (after[i].bytes, before[i].bytes) << after[i].id;
    EXPECT_EQ (after[6].bytes, before[7].bytes);
    EXPECT_EQ (after[5].bytes.getSize(), before[6].bytes.getSize());
    EXPECT_NE (after[5].bytes, before[6].bytes); // the audio itself is normalised

    // The framework still reads it as the WAV file it is.
    double rate = 0;
    int bits = 0;
    EXPECT_EQ (readWav (out, &rate, &bits).getNumSamples(), audio.getNumSamples());
    EXPECT_EQ (bits, 24);
}

// Below the quantisation floor of a 16-bit file nothing is normalised or written, and the
// job fails saying why.
TEST_F (WorkerNormalise, SixteenBitInputBelowTheFloorIsNotNormalised)
{
    juce::AudioBuffer<float> audio (2, (int) rate48k * 5);
    audio.clear();
    for (int i = 0; i < audio.getNumSamples(); i += 100)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, ((i / 100) % 2 == 0 ? 1.0f : -1.0f) / 32768.0f);
    const auto input = fixture ("Quiet.wav", audio, 16, 0x3);
    auto job = normaliseJob (input, 0x3);

    run (*job);

    {
        const juce::ScopedLock sl (job->lock);
        ASSERT_LT (job->inputResults.mml, -96.33f);
    }
    EXPECT_TRUE (job->errorsOccured.load());
    EXPECT_TRUE (getJobFailureReason (*job).startsWith ("The input cannot be normalised: its loudest moment ("))
        << getJobFailureReason (*job);
    EXPECT_TRUE (getJobFailureReason (*job).endsWith (") lies below the quantisation floor of its samples (-96.3 dB)"))
        << getJobFailureReason (*job);
    EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
    EXPECT_FALSE ((bool) ResultField::get (*job, ResultField::normalised));
    EXPECT_EQ (filesUnder (outDir), 0);
    EXPECT_TRUE (input.existsAsFile());
}

// A multi-mono group of four members writes four mono outputs, each one normalised member.
TEST_F (WorkerNormalise, MultiMonoGroupWritesOneOutputPerMember)
{
    const juce::StringArray endings { "_L", "_R", "_C", "_LFE" };
    auto audio = noiseAt (-30.0f, 4, 0x0F, 5.0, 11);
    auto multi = std::make_unique<MultiAudioFileSource>();
    for (int i = 0; i < 4; ++i)
    {
        juce::AudioBuffer<float> mono (1, audio.getNumSamples());
        mono.copyFrom (0, 0, audio, i, 0, audio.getNumSamples());
        const auto f = fixture ("Take" + endings[i] + ".wav", mono, 24, 0x1);
        juce::WavAudioFormat wav;
        multi->addReader (i, std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (f.createInputStream().release(), true)));
    }

    auto job = makeJob (dir.getChildFile ("Take_L.wav"), 0x0F);
    job->source = std::move (multi);
    job->streamInfo.multiMonoStream = true;
    job->fileLocations.inputFile = dir.getChildFile ("Take~.wav").getFullPathName();
    job->fileLocations.discriminators = endings;
    job->normalise = true;
    generateOutputFilePath (*job);
    ASSERT_TRUE (prepareNormaliseJob (*job).wasOk());
    {
        const juce::ScopedLock sl (job->lock);
        ASSERT_EQ (job->fileLocations.temporaryOutputFiles.size(), 4);
    }

    run (*job);

    ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
    EXPECT_TRUE (job->hasSuccessfullyBeenNormalized.load());
    const auto files = outputs (*job);
    ASSERT_EQ (files.size(), 4);
    for (auto& f : files)
    {
        SCOPED_TRACE (f.getFullPathName());
        ASSERT_TRUE (f.existsAsFile());
        const auto mono = readWav (f);
        EXPECT_EQ (mono.getNumChannels(), 1);
        EXPECT_EQ (mono.getNumSamples(), audio.getNumSamples());
    }
    EXPECT_EQ (filesUnder (outDir), 4);
}

// A 5.1 file keeps its speaker mask in the output.
TEST_F (WorkerNormalise, SurroundOutputKeepsItsSpeakerMask)
{
    const auto input = fixture ("Surround.wav", noiseAt (-30.0f, 6, 0x60F, 5.0), 24, 0x60F);
    ASSERT_EQ (readWavChannelMask (input), 0x60F);
    auto job = normaliseJob (input, 0x60F);

    run (*job);

    ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
    const auto out = outDir.getChildFile ("Surround_Compliant.wav");
    ASSERT_TRUE (out.existsAsFile());
    EXPECT_EQ (readWavChannelMask (out), 0x60F);
    EXPECT_EQ (readWav (out).getNumChannels(), 6);
}

// Inputs no loudness can be measured in are not normalised either, and the job says which.
TEST_F (WorkerNormalise, InputsWithoutAMeasurableLoudnessFailSayingWhy)
{
    struct Case
    {
        const char* name;
        double seconds;
        bool silent;
        const char* why;
    };
    const Case cases[] = {
        { "Short.wav", 0.2, false, "it lasts less than the 400 ms its loudness is measured over" },
        { "Silent.wav", 5.0, true, "its loudest moment (" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = noiseAt (-30.0f, 2, 0x3, c.seconds);
        if (c.silent)
            audio.clear();
        auto job = normaliseJob (fixture (c.name, audio, 24, 0x3), 0x3);
        run (*job);
        EXPECT_TRUE (job->errorsOccured.load());
        EXPECT_TRUE (getJobFailureReason (*job).startsWith (juce::String ("The input cannot be normalised: ") + c.why)) << getJobFailureReason (*job);
        EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
        EXPECT_EQ (filesUnder (outDir), 0);
    }
}

// A target the limiter cannot reach runs ten passes and gives up, failing the job with what
// the last pass read; a stop in the third pass ends with state 13 and nothing copied.
TEST_F (WorkerNormalise, PassesEndAfterTenOrAtAStop)
{
    const auto input = fixture ("Take.wav", noiseAt (-30.0f, 2, 0x3, 3.0), 24, 0x3);
    const auto inputBytes = bytesOf (input);

    {
        auto job = normaliseJob (input, 0x3);
        value (*job, "Integrated Loudness")->getValue().value = -1.0f; // beyond what -1 dBTP allows
        run (*job);
        EXPECT_TRUE (job->errorsOccured.load());
        EXPECT_TRUE (getJobFailureReason (*job).startsWith ("The input cannot be normalised to -1.0 LUFS (within 1.0 LU) with its true peak at most -1.0 dBTP: after 10 passes the output reads "))
            << getJobFailureReason (*job);
        EXPECT_FALSE (job->hasSuccessfullyBeenNormalized.load());
        EXPECT_EQ (job->passIndex.load(), 9);
        EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::aborted);
        EXPECT_EQ (filesUnder (outDir), 0);
    }
    {
        auto job = normaliseJob (input, 0x3);
        value (*job, "Integrated Loudness")->getValue().value = -1.0f;
        Job* j = job.get();
        int blocksInPass = 0;
        hookSource (*job)->hook = [&] {
            if (j->passIndex.load() == 2 && (j->jobState.load() & JobState::normalising) != 0 && ++blocksInPass == 3)
                worker.signalThreadShouldExit();
        };
        run (*job);
        EXPECT_EQ (job->jobState.load(), 13);
        EXPECT_EQ (job->passIndex.load(), 2);
        EXPECT_FALSE (job->errorsOccured.load());
        EXPECT_EQ (filesUnder (outDir), 0);
        EXPECT_EQ (bytesOf (input), inputBytes);
    }
}

// A tolerance of 0 is met by a value that rounds onto the target.
TEST_F (WorkerNormalise, ZeroToleranceCanBeMet)
{
    const auto input = fixture ("Take.wav", noiseAt (-30.0f, 2, 0x3, 5.0), 24, 0x3);
    auto job = normaliseJob (input, 0x3);
    value (*job, "Integrated Loudness")->getTolerance().value = 0.0f;

    run (*job);

    ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
    EXPECT_TRUE (job->hasSuccessfullyBeenNormalized.load());
    const juce::ScopedLock sl (job->lock);
    EXPECT_EQ (std::nearbyint (job->outputResults.il * 10.0f), -230.0f);
}

// A profile whose true-peak maximum is off ("ITU-R BS. 1770-3") asks for loudness only: a
// file that needs +12 dB is normalised by that gain alone, its peak rising above 0 dBTP, and
// the results and the output report show that peak.
TEST_F (WorkerNormalise, LoudnessOnlyProfileNormalisesByGainAlone)
{
    // Bursts at -10.5 dBTP reach +1.5 dBTP; their samples, 3 dB lower, stay inside full scale.
    const auto input = fixture ("Quiet.wav", noiseAt (-35.0f, 2, 0x3, 5.0, 5, -10.5f), 24, 0x3);
    auto job = normaliseJob (input, 0x3, createProfileItuBs1770_3());

    run (*job);

    ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
    EXPECT_TRUE (job->hasSuccessfullyBeenNormalized.load());
    EXPECT_TRUE ((bool) ResultField::get (*job, ResultField::normalised));
    EXPECT_FALSE (job->limiterHasBeenUsed.load());
    EXPECT_EQ (job->passIndex.load(), 0);
    EXPECT_NEAR (20.0f * std::log10 (job->normalizeGain.load()), 12.0f, 0.3f);

    const auto out = outDir.getChildFile ("Quiet_Compliant.wav");
    ASSERT_TRUE (out.existsAsFile());
    const auto [il, tp] = measureFile (out, 0x3);
    EXPECT_GE (il, -24.0f);
    EXPECT_LT (il, -22.0f);
    EXPECT_GT (tp, 1.0f);

    const double shownPeak = ResultField::get (*job, ResultField::outputTruePeakDb);
    EXPECT_NEAR (shownPeak, tp, 0.05);
    EXPECT_TRUE ((bool) ResultField::get (*job, ResultField::outputTruePeakCompliant));
    EXPECT_TRUE ((bool) ResultField::get (*job, ResultField::outputCompliant));

    ReportManager reports;
    const auto text = reports.writeReportBody (makeJobSnapshot (*job), false);
    EXPECT_FALSE (text.contains (juce::CharPointer_UTF8 ("\xe2\x88\x9e"))) << text; // no "infinity"
    const auto peakLine = juce::StringArray::fromLines (text).joinIntoString ("\n").fromFirstOccurrenceOf ("Max True Peak", false, false).upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_NEAR (peakLine.fromFirstOccurrenceOf (":", false, false).getDoubleValue(), shownPeak, 0.051) << peakLine;
}

// Failures of the output side end as failed jobs: no file under the final name, no input
// changed, "normalised" false.
TEST_F (WorkerNormalise, FailuresLeaveNothingHalfDone)
{
    const auto audio = noiseAt (-30.0f, 2, 0x3, 5.0);

    {
        SCOPED_TRACE ("unwritable output folder");
        const auto blocker = dir.getChildFile ("blocker");
        ASSERT_TRUE (blocker.replaceWithText ("a file where a folder should be"));
        io.setOutputDir (blocker.getChildFile ("out"));
        const auto input = fixture ("Take.wav", audio, 24, 0x3);
        const auto bytes = bytesOf (input);
        auto job = normaliseJob (input, 0x3);
        run (*job);
        expectFailedCleanly (*job, input, bytes);
        io.setOutputDir (outDir);
    }
    {
        SCOPED_TRACE ("disk full while writing the temporary file");
        const auto input = fixture ("Take.wav", audio, 24, 0x3);
        const auto bytes = bytesOf (input);
        auto job = normaliseJob (input, 0x3);
        auto previous = std::signal (SIGXFSZ, SIG_IGN);
        rlimit old {};
        getrlimit (RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 256 * 1024;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
        run (*job);
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, previous);
        expectFailedCleanly (*job, input, bytes);
    }
    {
        SCOPED_TRACE ("input vanishing during a pass");
        const auto input = fixture ("Take.wav", audio, 24, 0x3);
        auto job = normaliseJob (input, 0x3);
        Job* j = job.get();
        hookSource (*job)->hook = [&] {
            if ((j->jobState.load() & JobState::normalising) != 0)
                input.deleteFile();
        };
        run (*job);
        expectFailedCleanly (*job, input, {});
        EXPECT_TRUE (listener.error.contains ("vanished")) << listener.error;
    }
    {
        SCOPED_TRACE ("no sink prepared");
        const auto input = fixture ("Take.wav", audio, 24, 0x3);
        const auto bytes = bytesOf (input);
        auto job = makeJob (input, 0x3);
        job->normalise = true;
        generateOutputFilePath (*job);
        run (*job);
        expectFailedCleanly (*job, input, bytes);
    }
}

// Watch-folder inputs go only once their output is in place and checked.
TEST_F (WorkerNormalise, WatchFolderInputDeletedOnlyAfterItsOutputIsInPlace)
{
    const auto watchOut = dir.getChildFile ("watch-out");
    const auto audio = noiseAt (-30.0f, 2, 0x3, 5.0);

    io.setWatchfolderOutputDir (watchOut);
    const auto watchFolder = FileModTime::resolvePath (dir.getFullPathName()); // the inputs' folder
    {
        const auto input = fixture ("Watched.wav", audio, 24, 0x3);
        auto job = normaliseJob (input, 0x3);
        job->isWatchfolderJob = true;
        job->watchfolderInputDir = watchFolder; // as the import records it
        run (*job);
        ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
        const auto out = watchOut.getChildFile ("Watched_Compliant.wav");
        EXPECT_TRUE (out.existsAsFile());
        EXPECT_FALSE (input.exists());
    }
    {
        const auto blocker = dir.getChildFile ("blocked-watch");
        ASSERT_TRUE (blocker.replaceWithText ("x"));
        io.setWatchfolderOutputDir (blocker.getChildFile ("out"));
        const auto input = fixture ("Watched2.wav", audio, 24, 0x3);
        const auto bytes = bytesOf (input);
        auto job = normaliseJob (input, 0x3);
        job->isWatchfolderJob = true;
        job->watchfolderInputDir = watchFolder; // as the import records it
        run (*job);
        EXPECT_TRUE (job->errorsOccured.load());
        EXPECT_EQ (bytesOf (input), bytes);
    }
    {
        // A job that reads fewer channels than its input holds (a speaker mask naming two
        // speakers in a six-channel file) writes an output that is not the input normalised:
        // the input stays, and nothing stays under the output's name.
        io.setWatchfolderOutputDir (watchOut);
        const auto six = noiseAt (-30.0f, 6, 0x3f, 5.0);
        const auto input = fixture ("Six.wav", six, 24, 0x3f);
        const auto bytes = bytesOf (input);
        auto job = normaliseJob (input, 0x3);
        job->isWatchfolderJob = true;
        job->watchfolderInputDir = watchFolder; // as the import records it
        run (*job);
        EXPECT_TRUE (job->errorsOccured.load());
        EXPECT_EQ (bytesOf (input), bytes);
        EXPECT_FALSE (watchOut.getChildFile ("Six_Compliant.wav").exists());
        EXPECT_FALSE (watchOut.getChildFile ("non_compliant/Six.wav").exists());
    }
}

// A scan run copies an input to "<name>_Compliant.wav" only when it is compliant.
TEST_F (WorkerNormalise, ScanRunCopiesOnlyCompliantInputs)
{
    struct Case
    {
        const char* name;
        float lufs;
        bool copied;
    };
    for (auto c : { Case { "Loud.wav", -16.0f, false }, Case { "Fine.wav", -23.0f, true } })
    {
        SCOPED_TRACE (c.name);
        const auto input = fixture (c.name, noiseAt (c.lufs, 2, 0x3, 5.0), 24, 0x3);
        auto job = makeJob (input, 0x3);
        job->suppressCopyOnScan = false;
        generateOutputFilePath (*job);
        run (*job);
        ASSERT_FALSE (job->errorsOccured.load()) << listener.error;
        EXPECT_EQ (job->jobState.load(), JobState::scanned);
        const auto out = outDir.getChildFile (input.getFileNameWithoutExtension() + "_Compliant.wav");
        EXPECT_EQ (out.existsAsFile(), c.copied);
        if (c.copied)
        {
            EXPECT_EQ (bytesOf (out), bytesOf (input));
        }
    }
}

// Temporary files live in a private folder and are created exclusively.
TEST (TemporaryFiles, PrivateFolderAndExclusiveNames)
{
    const juce::File base (juce::String (makeFreshTempDir ("tmpfiles")));
    const auto oldCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    auto useCache = [] (const juce::File& f) { setenv ("XDG_CACHE_HOME", f.getFullPathName().toRawUTF8(), 1); };

    useCache (base.getChildFile ("cache"));
    juce::File a, b;
    ASSERT_TRUE (TemporaryFiles::createExclusive ("kelvTemp", a).wasOk());
    ASSERT_TRUE (TemporaryFiles::createExclusive ("kelvTemp", b).wasOk());
    EXPECT_NE (a, b);
    EXPECT_EQ (a.getParentDirectory(), base.getChildFile ("cache/kelvane-tmp"));
    EXPECT_TRUE (std::regex_match (a.getFileName().toStdString(), std::regex ("temp_[0-9a-f]+kelvTemp")));
    struct stat st
    {};
    ASSERT_EQ (::stat (a.getParentDirectory().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
    ASSERT_EQ (::stat (a.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    // An existing folder open to others is closed; a symlink in its place is refused.
    const auto open = base.getChildFile ("open");
    ASSERT_TRUE (open.getChildFile ("kelvane-tmp").createDirectory().wasOk());
    ::chmod (open.getChildFile ("kelvane-tmp").getFullPathName().toRawUTF8(), 0777);
    useCache (open);
    ASSERT_TRUE (TemporaryFiles::createExclusive ("kelvTemp", a).wasOk());
    ASSERT_EQ (::stat (a.getParentDirectory().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    const auto trap = base.getChildFile ("trap");
    const auto elsewhere = base.getChildFile ("elsewhere");
    ASSERT_TRUE (trap.createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), trap.getChildFile ("kelvane-tmp").getFullPathName().toRawUTF8()), 0);
    useCache (trap);
    unsetenv ("XDG_RUNTIME_DIR");
    EXPECT_TRUE (TemporaryFiles::createExclusive ("kelvTemp", a).failed());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFiles), 0);

    useCache (juce::File (oldCache));
}

// The private folder, and a cache folder made for it, are the owner's alone whatever the
// umask: a folder the umask left without the owner's write bit could hold no file.
TEST (TemporaryFiles, ThePrivateFolderIsOwnerOnlyWhateverTheUmask)
{
    const juce::File base (juce::String (makeFreshTempDir ("tmpumask")));
    const auto oldCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});

    for (mode_t mask : { 0000, 0022, 0277 })
    {
        SCOPED_TRACE (mask);
        const auto cache = base.getChildFile ("home" + juce::String (mask)).getChildFile (".cache");
        setenv ("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);
        juce::File made;
        const auto saved = ::umask (mask);
        const auto created = TemporaryFiles::createExclusive ("kelvTemp", made);
        ::umask (saved);
        ASSERT_TRUE (created.wasOk()) << created.getErrorMessage();

        for (const auto& folder : { cache.getParentDirectory(), cache, made.getParentDirectory() })
        {
            struct stat st
            {};
            ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &st), 0);
            EXPECT_EQ (st.st_mode & 0777, 0700u) << folder.getFullPathName();
        }
    }
    setenv ("XDG_CACHE_HOME", oldCache.toRawUTF8(), 1);
}

// Stale temporary files are found by listing the private folder: a name is taken only as its
// exact bytes. "C0 AF" is an overlong "/": decoded, the planted name would lead up out of the
// folder to a file of the same suffix beside it.
TEST (TemporaryFiles, StaleFilesAreRemovedOnlyByTheirExactNames)
{
    const juce::File base (juce::String (makeFreshTempDir ("tmpstale")));
    const auto oldCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    setenv ("XDG_CACHE_HOME", base.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);
    juce::File made;
    ASSERT_TRUE (TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, made).wasOk());
    const auto folder = made.getParentDirectory();

    const auto victim = folder.getParentDirectory().getChildFile (juce::String ("victim") + TemporaryFiles::normaliseSuffix);
    ASSERT_TRUE (victim.replaceWithText ("keep"));
    const auto stale = folder.getChildFile (juce::String ("temp_0123456789abcdefX") + TemporaryFiles::normaliseSuffix);
    ASSERT_TRUE (stale.replaceWithText ("left by a process that is gone"));
    const std::string planted = folder.getFullPathName().toStdString() + "/temp_0123456789abcdef\xc0\xaf..\xc0\xaf..\xc0\xafvictim"
                              + TemporaryFiles::normaliseSuffix;
    const int fd = ::open (planted.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE (fd, 0);
    ::close (fd);

    TemporaryFiles::removeStaleFiles();
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (victim.existsAsFile()) << "nothing outside the private folder is removed";
    EXPECT_EQ (::access (planted.c_str(), F_OK), 0) << "a name that is none of ours stays";
    ::unlink (planted.c_str());
    made.deleteFile();
    setenv ("XDG_CACHE_HOME", oldCache.toRawUTF8(), 1);
}
