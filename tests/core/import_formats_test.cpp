// Every supported format imports and scans end to end through the core's real workers, and
// the speaker mask the import gives a file decides how its channels are weighted.
#include "tests/core/ImportFixtures.h"
#include "core/import/FileImport.h"

#include "chain/formats/AudioFileSource.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

using namespace importtest;

namespace
{
constexpr double seconds = 3.0;

/** A core with real workers, scan runs only and nothing copied to the output folder. */
struct ScanFixture : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("formats"));
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->initialise();
        core = &engine->getCore();
        engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
        core->setDetectMultiMonoFiles (true);
        core->setDisableSavingCompliantsOnScan (true);
        core->setProcessingWithNormalizing (false);
    }

    void TearDown() override
    {
        engine.reset();
        IOProvider::resetToDefaults();
    }

    Job* importOne (const juce::File& f)
    {
        const auto e = core->importFiles (f, false, false);
        EXPECT_EQ (e.getErrorCode(), 0) << f.getFileName() << ": " << e.getErrorMessage();
        const juce::ScopedLock sl (core->getJobList().getLock());
        for (auto* job : core->getJobList().getJobs())
            if (containsInputFile (job->fileLocations, f))
                return job;
        return nullptr;
    }

    /** Scans every job once; true when the run ended in time. */
    bool scanAll()
    {
        core->startProcessing (true);
        return coretest::pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; },
                                    180000);
    }

    static WavContent toneOnFirstChannel (int channels, double rate, int bits, bool isFloat = false)
    {
        WavContent s;
        s.channels = channels;
        s.rate = rate;
        s.bits = bits;
        s.isFloat = isFloat;
        s.frames = (juce::int64) (seconds * rate);
        s.amplitudes = { dbToAmplitude (-20.0) }; // a -20 dBFS sine in front left: -23.0 LUFS
        return s;
    }

    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
};

struct Expected
{
    juce::String format;
    int channels;
    double rate;
    int bits; // 0: not checked (lossy decoders)
    bool exactLength;
    double loudness;
    double tolerance;
    int mask;
};
} // namespace

TEST_F (ScanFixture, EverySupportedFormatImportsAndScans)
{
    std::map<juce::String, Expected> expected; // by file name
    auto master = [&] (const juce::String& name, const WavContent& s) { return writeRawWav (dir.getChildFile (name), s); };

    // WAV sample formats.
    for (auto [bits, isFloat] : { std::pair { 16, false }, { 24, false }, { 32, false }, { 32, true } })
    {
        const auto name = juce::String ("wav") + juce::String (bits) + (isFloat ? "f" : "i") + ".wav";
        master (name, toneOnFirstChannel (2, 48000.0, bits, isFloat));
        expected[name] = { "WAV", 2, 48000.0, bits, true, -23.0, 0.1, 0x3 };
    }
    // Mono to eight channels, without a mask.
    for (int ch = 1; ch <= 8; ++ch)
    {
        const auto name = "ch" + juce::String (ch) + ".wav";
        master (name, toneOnFirstChannel (ch, 48000.0, 24));
        expected[name] = { "WAV", ch, 48000.0, 24, true, -23.0, 0.1, FileImport::defaultChannelMaskForCount (ch) };
    }
    // Sample rates, as WAV and as FLAC.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto stem = "rate" + juce::String ((int) rate);
        const auto wav = master (stem + ".wav", toneOnFirstChannel (2, rate, 24));
        expected[stem + ".wav"] = { "WAV", 2, rate, 24, true, -23.0, 0.1, 0x3 };
        ASSERT_TRUE (run ("flac -s -f -o " + quoted (dir.getChildFile (stem + ".flac")) + " " + quoted (wav)));
        expected[stem + ".flac"] = { "FLAC", 2, rate, 24, true, -23.0, 0.1, 0x3 };
    }

    // BWF: a WAV file with a broadcast extension chunk.
    {
        const auto f = dir.getChildFile ("take.bwf");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> out (f.createOutputStream().release());
        const auto meta = juce::WavAudioFormat::createBWAVMetadata ("test", "kelvane", "ref", juce::Time::getCurrentTime(), 0, "");
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (out.get(), 48000.0, 2, 24, meta, 0));
        ASSERT_NE (w, nullptr);
        out.release();
        const auto n = (int) (seconds * 48000.0);
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        for (int i = 0; i < n; ++i)
            b.setSample (0, i, (float) (dbToAmplitude (-20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0)));
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (b, 0, n));
        expected["take.bwf"] = { "BWF", 2, 48000.0, 24, true, -23.0, 0.1, 0x3 };
    }

    // AIFF (both extensions), Ogg Vorbis and MP3, converted from WAV masters. MP3 is encoded
    // at the encoder's best variable rate: constant rates lower a pure tone's level by up to
    // half a decibel, which reference decoders measure too.
    const auto stereo = master ("master2.wav", toneOnFirstChannel (2, 44100.0, 16));
    expected["master2.wav"] = { "WAV", 2, 44100.0, 16, true, -23.0, 0.1, 0x3 };
    const auto mono = master ("master1.wav", toneOnFirstChannel (1, 48000.0, 16));
    expected["master1.wav"] = { "WAV", 1, 48000.0, 16, true, -23.0, 0.1, 0x1 };
    const auto six = master ("master6.wav", toneOnFirstChannel (6, 48000.0, 24));
    expected["master6.wav"] = { "WAV", 6, 48000.0, 24, true, -23.0, 0.1, 0x3f };

    ASSERT_TRUE (run ("sox " + quoted (stereo) + " " + quoted (dir.getChildFile ("stereo.aiff"))));
    expected["stereo.aiff"] = { "AIFF", 2, 44100.0, 16, true, -23.0, 0.1, 0x3 };
    ASSERT_TRUE (run ("sox " + quoted (six) + " " + quoted (dir.getChildFile ("six.aif"))));
    expected["six.aif"] = { "AIF", 6, 48000.0, 24, true, -23.0, 0.1, 0x3f };
    ASSERT_TRUE (run ("oggenc -Q -q 6 -o " + quoted (dir.getChildFile ("stereo.ogg")) + " " + quoted (stereo)));
    expected["stereo.ogg"] = { "OGG", 2, 44100.0, 0, false, -23.0, 0.2, 0x3 };
    ASSERT_TRUE (run ("oggenc -Q -q 6 -o " + quoted (dir.getChildFile ("mono.ogg")) + " " + quoted (mono)));
    expected["mono.ogg"] = { "OGG", 1, 48000.0, 0, false, -23.0, 0.2, 0x1 };
    ASSERT_TRUE (run ("lame --quiet -V 0 " + quoted (stereo) + " " + quoted (dir.getChildFile ("stereo.mp3"))));
    expected["stereo.mp3"] = { "MP3", 2, 44100.0, 0, false, -23.0, 0.2, 0x3 };
    ASSERT_TRUE (run ("lame --quiet -V 0 " + quoted (mono) + " " + quoted (dir.getChildFile ("mono.mp3"))));
    expected["mono.mp3"] = { "MP3", 1, 48000.0, 0, false, -23.0, 0.2, 0x1 };
    ASSERT_TRUE (run ("lame --quiet -V 0 --id3v2-only --tt Title --ta Artist " + quoted (stereo) + " " + quoted (dir.getChildFile ("tagged.mp3"))));
    expected["tagged.mp3"] = { "MP3", 2, 44100.0, 0, false, -23.0, 0.2, 0x3 };

    std::map<juce::String, Job*> jobs;
    for (auto& [name, e] : expected)
    {
        const auto f = dir.getChildFile (name);
        auto check = checkInputAudioFile (f);
        ASSERT_EQ (check.error.getErrorCode(), 0) << name;
        if (e.format == "MP3")
        {
            EXPECT_EQ (check.reader->getFormatName(), "MP3 file");
        }
        jobs[name] = importOne (f);
        ASSERT_NE (jobs[name], nullptr) << name;
    }
    ASSERT_EQ (core->getJobList().getJobs().size(), (int) expected.size()); // nothing grouped

    ASSERT_TRUE (scanAll());

    for (auto& [name, e] : expected)
    {
        auto& job = *jobs[name];
        const auto& s = job.streamInfo;
        EXPECT_EQ (s.formatName, e.format) << name;
        EXPECT_EQ (s.getNumChannels(), e.channels) << name;
        EXPECT_EQ (s.wavMultiChannelMask, e.mask) << name;
        EXPECT_EQ (s.sampleRate, e.rate) << name;
        if (e.bits > 0)
        {
            EXPECT_EQ (s.bitsPerSample, e.bits) << name;
        }
        const auto frames = (juce::int64) (seconds * e.rate);
        if (e.exactLength)
        {
            EXPECT_EQ (s.lengthInSamples, frames) << name;
        }
        else
        {
            EXPECT_NEAR ((double) s.lengthInSamples, (double) frames, 0.1 * e.rate) << name;
        }

        EXPECT_FALSE (job.errorsOccured.load()) << name;
        EXPECT_NE (job.jobState.load() & JobState::scanned, 0) << name << " state " << job.jobState.load();
        EXPECT_NEAR (job.inputResults.il, e.loudness, e.tolerance) << name;
    }
}

TEST_F (ScanFixture, FiveChannelsWithoutMaskReadAsFivePointZero)
{
    // EBU Tech 3341's 5.0 signal: L, R, C, Ls, Rs 1 kHz sines at -28, -28, -24, -30, -30 dBFS,
    // -23.0 LUFS. Five channels with the five lowest mask bits would make the fourth channel
    // the LFE: about -23.7.
    const std::vector<double> fivePointZero { dbToAmplitude (-28), dbToAmplitude (-28), dbToAmplitude (-24),
                                              dbToAmplitude (-30), dbToAmplitude (-30) };
    const std::vector<double> fivePointOne { dbToAmplitude (-28), dbToAmplitude (-28), dbToAmplitude (-24), 0.0,
                                             dbToAmplitude (-30), dbToAmplitude (-30) };

    auto content = [] (int channels, int mask, const std::vector<double>& amplitudes) {
        WavContent s;
        s.channels = channels;
        s.mask = mask;
        s.bits = 24;
        s.frames = (juce::int64) (seconds * s.rate);
        s.amplitudes = amplitudes;
        return s;
    };

    auto* noMask = importOne (writeRawWav (dir.getChildFile ("five0.wav"), content (5, -1, fivePointZero)));
    auto* lowBits = importOne (writeRawWav (dir.getChildFile ("five0_lowbits.wav"), content (5, 0x1f, fivePointZero)));
    auto* withLfe = importOne (writeRawWav (dir.getChildFile ("five1.wav"), content (6, 0x3f, fivePointOne)));
    ASSERT_TRUE (noMask != nullptr && lowBits != nullptr && withLfe != nullptr);
    EXPECT_EQ (noMask->streamInfo.wavMultiChannelMask, 0x37);
    EXPECT_EQ (lowBits->streamInfo.wavMultiChannelMask, 0x1f);
    EXPECT_EQ (withLfe->streamInfo.wavMultiChannelMask, 0x3f);

    ASSERT_TRUE (scanAll());

    EXPECT_NEAR (noMask->inputResults.il, -23.0, 0.1);
    EXPECT_NEAR (withLfe->inputResults.il, -23.0, 0.1);
    EXPECT_NEAR (lowBits->inputResults.il, -23.7, 0.1); // the layout the file itself names
}

// A speaker mask that names more, fewer or other speakers than the file has channels cannot
// describe the file: the file's own channel count wins, with the layout a file without a
// mask gets. Reading six channels as stereo would measure and write only two of them.
TEST_F (ScanFixture, MaskThatDisagreesWithTheChannelCountIsReplaced)
{
    struct Case
    {
        int channels;
        juce::uint32 mask;
        int expected;
    };
    const Case cases[] = {
        { 6, 0x3, 0x3f },        // fewer speakers than channels
        { 2, 0x4, 0x3 },         // one speaker for two channels
        { 2, 0x3f, 0x3 },        // six speakers for two channels
        { 2, 0x80000000u, 0x3 }, // only a bit beyond the named speakers
        { 2, 0x80000003u, 0x3 }, // two speakers and an unknown one
        { 2, 0x0, 0x3 },         // none: the default layout
        { 6, 0x60f, 0x60f },     // 5.1 with side speakers: kept
        { 1, 0x4, 0x4 },         // a centre channel: kept
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) c.mask) + " on " + juce::String (c.channels));
        WavContent content;
        content.channels = c.channels;
        content.mask = (int) c.mask;
        content.bits = 24;
        content.frames = 4800;
        const auto f = writeRawWav (dir.getChildFile ("mask" + juce::String (c.channels) + "_"
                                                      + juce::String::toHexString ((int) c.mask) + ".wav"),
                                    content);
        const auto check = checkInputAudioFile (f);
        ASSERT_EQ (check.error.getErrorCode(), 0);
        EXPECT_EQ (check.streamInfo.wavMultiChannelMask, c.expected);
        EXPECT_EQ (check.streamInfo.getNumChannels(), c.channels);
    }

    // Measured over all six channels: a -20 dBFS sine in every channel but the LFE (L, R,
    // C, Ls, Rs; the surrounds weigh +1.5 dB) reads far louder than the first two alone.
    // At 1 kHz the filter's gain makes up for the formula's -0.691.
    WavContent six;
    six.channels = 6;
    six.mask = 0x3;
    six.bits = 24;
    six.frames = (juce::int64) (seconds * six.rate);
    const double a = dbToAmplitude (-20.0);
    six.amplitudes = { a, a, a, 0.0, a, a };
    auto* job = importOne (writeRawWav (dir.getChildFile ("six.wav"), six));
    ASSERT_NE (job, nullptr);
    ASSERT_TRUE (scanAll());
    ASSERT_FALSE (job->errorsOccured.load());
    const double expected = 10.0 * std::log10 (3.0 * 0.5 * a * a + 2.0 * 1.4125376 * 0.5 * a * a);
    EXPECT_NEAR (job->inputResults.il, expected, 0.1);
}

TEST_F (ScanFixture, MultiMonoGroupScansAsOneProgramme)
{
    // The 5.0 signal as five mono files, offered in a shuffled order: the group's channels
    // must come out in speaker order for the surround weights to land on Ls and Rs.
    const std::pair<const char*, double> members[] = { { "Mix_Rs.wav", -30 }, { "Mix_C.wav", -24 }, { "Mix_L.wav", -28 }, { "Mix_Ls.wav", -30 }, { "Mix_R.wav", -28 } };
    for (auto& [name, db] : members)
    {
        WavContent s;
        s.bits = 24;
        s.frames = (juce::int64) (seconds * s.rate);
        s.amplitudes = { dbToAmplitude (db) };
        ASSERT_EQ (core->importFiles (writeRawWav (dir.getChildFile (name), s), false, false).getErrorCode(), 0) << name;
    }
    ASSERT_EQ (core->getJobList().getJobs().size(), 1);
    auto* job = core->getJobList().getJobs()[0];
    EXPECT_EQ (job->streamInfo.wavMultiChannelMask, 0x37);
    EXPECT_EQ (job->fileLocations.discriminators, juce::StringArray ({ "_L", "_R", "_C", "_Ls", "_Rs" }));

    ASSERT_TRUE (scanAll());
    EXPECT_FALSE (job->errorsOccured.load());
    EXPECT_NEAR (job->inputResults.il, -23.0, 0.1);
}

// The system's Vorbis encoder (used here only to make fixtures) loses a setup block for some
// multichannel layouts; nothing of ours is involved.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_encode_setup_init\n";
}

namespace
{
/** An Ogg Vorbis file of sines (1 kHz, or 60 Hz on the channels `lowChannels` names), one
    peak amplitude per channel, written in the order given: the framework's writer keeps the
    caller's order, so the caller gives Vorbis order. */
juce::File writeOgg (const juce::File& f, const std::vector<double>& amplitudes, double durationSeconds, std::vector<bool> lowChannels = {})
{
    lowChannels.resize (amplitudes.size(), false);
    constexpr double rate = 48000.0;
    juce::OggVorbisAudioFormat ogg;
    auto out = f.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> w (ogg.createWriterFor (out.get(), rate, (unsigned int) amplitudes.size(), 16, {}, 8));
    EXPECT_NE (w, nullptr) << f.getFileName();
    if (w == nullptr)
        return f;
    out.release(); // owned by the writer

    const auto n = (int) (durationSeconds * rate);
    juce::AudioBuffer<float> b ((int) amplitudes.size(), n);
    for (int i = 0; i < n; ++i)
    {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * i / rate;
        for (size_t c = 0; c < amplitudes.size(); ++c)
            b.setSample ((int) c, i, (float) (amplitudes[c] * std::sin (phase * (lowChannels[c] ? 60.0 : 1000.0))));
    }
    EXPECT_TRUE (w->writeFromAudioSampleBuffer (b, 0, n)) << f.getFileName();
    return f;
}

// WAVE_FORMAT_EXTENSIBLE speaker bits.
constexpr int spL = 0x1, spR = 0x2, spC = 0x4, spLfe = 0x8, spBL = 0x10, spBR = 0x20, spBC = 0x100, spSL = 0x200, spSR = 0x400;
} // namespace

TEST_F (ScanFixture, OggVorbisChannelsArriveAtTheSpeakersTheMaskNames)
{
    // The speakers of Vorbis channel mapping family 1, in the order a Vorbis file holds them.
    const struct
    {
        std::vector<int> vorbisOrder;
        int mask;
    } layouts[] = {
        { { spL, spC, spR }, 0x7 },
        { { spL, spR, spBL, spBR }, 0x33 },
        { { spL, spC, spR, spBL, spBR }, 0x37 },
        { { spL, spC, spR, spBL, spBR, spLfe }, 0x3f },
        { { spL, spC, spR, spSL, spSR, spBC, spLfe }, 0x70f },
        { { spL, spC, spR, spSL, spSR, spBL, spBR, spLfe }, 0x63f },
    };

    for (auto& layout : layouts)
    {
        const auto numChannels = (int) layout.vorbisOrder.size();
        SCOPED_TRACE (numChannels);

        // A level per speaker, 3 dB apart: a channel delivered at the wrong place shows. The
        // encoder keeps only the low band of an LFE channel, so that one carries 60 Hz.
        std::map<int, double> levelOfSpeaker;
        std::vector<double> amplitudes;
        std::vector<bool> low;
        for (int i = 0; i < numChannels; ++i)
        {
            const double db = -12.0 - 3.0 * i;
            levelOfSpeaker[layout.vorbisOrder[(size_t) i]] = db;
            amplitudes.push_back (dbToAmplitude (db));
            low.push_back (layout.vorbisOrder[(size_t) i] == spLfe);
        }
        const auto f = writeOgg (dir.getChildFile ("order" + juce::String (numChannels) + ".ogg"), amplitudes, 1.0, low);

        auto check = checkInputAudioFile (f);
        ASSERT_EQ (check.error.getErrorCode(), 0);
        ASSERT_EQ (check.streamInfo.wavMultiChannelMask, layout.mask);
        ASSERT_EQ (check.streamInfo.getNumChannels(), numChannels);

        AudioFileSource source (std::move (check.reader));
        source.prepare (check.streamInfo);
        juce::AudioBuffer<float> buffer (numChannels, 4096);
        // Per delivered channel: its power and its 1 kHz component (over whole periods of
        // both tones, after the decoder's first samples have ramped in).
        std::vector<double> sumSquares ((size_t) numChannels, 0.0), sumSin ((size_t) numChannels, 0.0), sumCos ((size_t) numChannels, 0.0);
        juce::int64 position = 0, counted = 0;
        const juce::int64 skip = 4800;
        while (source.hasMoreData())
        {
            juce::AudioSourceChannelInfo block (&buffer, 0, 4096);
            source.process (block);
            ASSERT_GT (block.numSamples, 0);
            for (int i = 0; i < block.numSamples; ++i, ++position)
            {
                if (position < skip)
                    continue;
                const auto phase = 2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) position / 48000.0;
                for (int c = 0; c < numChannels; ++c)
                {
                    const auto x = (double) buffer.getSample (c, i);
                    sumSquares[(size_t) c] += x * x;
                    sumSin[(size_t) c] += x * std::sin (phase);
                    sumCos[(size_t) c] += x * std::cos (phase);
                }
                ++counted;
            }
        }
        ASSERT_EQ (counted, 43200);

        // Delivered channel k is the speaker of the mask's k-th lowest set bit. The LFE's
        // coarse coding only keeps its level to a few decibels, but it alone lacks 1 kHz.
        const auto toDb = [] (double amplitude) { return 20.0 * std::log10 (std::max (amplitude, 1.0e-9)); };
        int k = 0;
        for (int bit = 1; bit <= layout.mask; bit <<= 1)
        {
            if ((layout.mask & bit) == 0)
                continue;
            const auto c = (size_t) k++;
            const auto peakDb = toDb (std::sqrt (2.0 * sumSquares[c] / (double) counted));
            const auto oneKiloHertzDb = toDb (2.0 * std::hypot (sumSin[c], sumCos[c]) / (double) counted);
            SCOPED_TRACE ("channel " + std::to_string (c) + ", speaker bit 0x" + juce::String::toHexString (bit).toStdString());
            if (bit == spLfe)
            {
                EXPECT_NEAR (peakDb, levelOfSpeaker[bit], 3.0);
                EXPECT_LT (oneKiloHertzDb, peakDb - 40.0);
            }
            else
            {
                EXPECT_NEAR (oneKiloHertzDb, levelOfSpeaker[bit], 0.5);
            }
        }
        EXPECT_EQ (k, numChannels);
    }
}

TEST_F (ScanFixture, FivePointOneOggVorbisScansAtItsLoudness)
{
    // EBU Tech 3341's 5.1 signal (L, R, C, Ls, Rs at -28, -28, -24, -30, -30 dBFS, silent LFE:
    // -23.0 LUFS) stored in Vorbis order: L C R Ls Rs LFE. Read in file order, a surround
    // channel would be dropped as the LFE: about -23.7.
    const auto f = writeOgg (dir.getChildFile ("five1.ogg"),
                             { dbToAmplitude (-28), dbToAmplitude (-24), dbToAmplitude (-28), dbToAmplitude (-30), dbToAmplitude (-30), 0.0 },
                             seconds);
    auto* job = importOne (f);
    ASSERT_NE (job, nullptr);
    EXPECT_EQ (job->streamInfo.wavMultiChannelMask, 0x3f);

    ASSERT_TRUE (scanAll());
    EXPECT_FALSE (job->errorsOccured.load());
    EXPECT_NEAR (job->inputResults.il, -23.0, 0.2);
}
