#pragma once
// Jobs and profiles for the report tests, and the expected texts under tests/reports/data.
// The expected texts carry "@VERSION@" and "@DIR@" (the test's temporary folder).
#include <gtest/gtest.h>

#include "KelvaneVersion.h"
#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"
#include "reports/ReportManager.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <csignal>
#include <map>
#include <memory>
#include <sys/resource.h>

namespace reporttest
{
/** The fixed clock of every report in these tests: 11 Dec 2026 3:39:47pm local time. */
inline juce::Time fixedNow()
{
    return juce::Time (2026, 11, 11, 15, 39, 47, 0, true);
}

inline juce::File dataFolder()
{
    return juce::File (KELVANE_REPORT_TEST_DATA);
}

/** The expected bytes of a fixture with its placeholders filled in. */
inline juce::MemoryBlock expectedBytes (const juce::String& fixture, const juce::File& dir)
{
    juce::MemoryBlock raw;
    const auto file = dataFolder().getChildFile (fixture);
    EXPECT_TRUE (file.loadFileAsData (raw)) << file.getFullPathName();
    const bool zero = raw.getSize() > 0 && static_cast<const char*> (raw.getData())[raw.getSize() - 1] == 0;
    auto text = juce::String::fromUTF8 (static_cast<const char*> (raw.getData()), (int) raw.getSize() - (zero ? 1 : 0));
    text = text.replace ("@VERSION@", KELVANE_VERSION_STRING).replace ("@DIR@", dir.getFullPathName());
    juce::MemoryBlock out (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (zero)
        out.append ("", 1);
    return out;
}

inline std::string asText (const juce::MemoryBlock& b)
{
    return std::string (static_cast<const char*> (b.getData()), b.getSize());
}

inline std::unique_ptr<ProcessingValue> value (const char* name, float v, const char* unit, bool onScan = true, bool onNormalise = true)
{
    auto pv = std::make_unique<ProcessingValue> (name, "", ProcessingValue::Value { v, unit, -100.0f, 100.0f });
    pv->setActivOnScanning (onScan);
    pv->setActivOnNormalizing (onNormalise);
    return pv;
}

/** -23 +-1 LUFS; true peak -1 dBTP; momentary -10 switched off; short-term -18; range 20 LU. */
inline std::unique_ptr<ProcessingProfile> makeProfileA()
{
    auto p = std::make_unique<ProcessingProfile> ("Test R128", "", false, true);
    p->values.add (new ProcessingValue ("Integrated Loudness", "", { -23.0f, "LUFS", -70.0f, 0.0f }, { 1.0f, "LU", 0.0f, 5.0f }));
    p->values.add (value ("Max. True Peak", -1.0f, "dBTP").release());
    p->values.add (value ("Max. Momentary", -10.0f, "LUFS", false, false).release());
    p->values.add (value ("Max. Short-Term", -18.0f, "LUFS").release());
    p->values.add (value ("Max. Loudness Range", 20.0f, "LU").release());
    return p;
}

/** -24 +-2 LUFS; true peak -2 dBTP on normalising only; momentary -10; no short-term;
    range 15 LU on scanning only. */
inline std::unique_ptr<ProcessingProfile> makeProfileB()
{
    auto p = std::make_unique<ProcessingProfile> ("Test Normalise", "", false, true);
    p->values.add (value ("Max. Loudness Range", 15.0f, "LU", true, false).release());
    p->values.add (value ("Max. True Peak", -2.0f, "dBTP", false, true).release());
    p->values.add (new ProcessingValue ("Integrated Loudness", "", { -24.0f, "LUFS", -70.0f, 0.0f }, { 2.0f, "LU", 0.0f, 5.0f }));
    p->values.add (value ("Max. Momentary", -10.0f, "LUFS").release());
    return p;
}

inline float linear (double db) { return (float) std::pow (10.0, db / 20.0); }

inline void setPeaksDb (ResultHolder& r, std::initializer_list<double> dbs)
{
    r.maxTruePeakPerChannel.clear();
    for (double db : dbs)
        r.maxTruePeakPerChannel.add ({ linear (db), 0.0 });
}

inline void addOvershoot (ResultHolder& r, int channel, float val, double pos)
{
    r.overShotsPerChannel[channel]->add (new ResultHolder::Overshoot { val, pos });
}

inline void setLoudness (ResultHolder& r, float il, float msl, float mml, float lr)
{
    r.il = il;
    r.msl = msl;
    r.mml = mml;
    r.lr = lr;
}

inline std::unique_ptr<Job> makeJob (const juce::String& input, double sampleRate, double seconds, int mask)
{
    auto job = std::make_unique<Job>();
    job->fileLocations.inputFile = input;
    job->streamInfo.sampleRate = sampleRate;
    job->streamInfo.lengthInSamples = (juce::int64) std::llround (seconds * sampleRate);
    job->streamInfo.wavMultiChannelMask = mask;
    job->streamInfo.formatName = "WAV file";
    return job;
}

/** Scanned stereo job that complies with profile A. */
inline std::unique_ptr<Job> makeCompliantScan (const juce::File& dir)
{
    auto job = makeJob (dir.getChildFile ("music/Take.wav").getFullPathName(), 48000.0, 20.0, 3);
    job->profile = makeProfileA();
    job->inputResults.resize (2);
    setPeaksDb (job->inputResults, { -3.0, -2.5 });
    setLoudness (job->inputResults, -23.04f, -19.5f, -15.2f, 6.3f);
    job->processingDurationInSec = 12.3456f;
    job->jobState = JobState::scanned;
    collectResultFields (*job);
    return job;
}

/** Scanned stereo job, too loud, with five overshoots on two channels. */
inline std::unique_ptr<Job> makeNonCompliantScan (const juce::File& dir)
{
    auto job = makeJob (dir.getChildFile ("music/Loud.wav").getFullPathName(), 44100.0, 83.5, 3);
    job->profile = makeProfileA();
    auto& r = job->inputResults;
    r.resize (2);
    r.maxTruePeakPerChannel.add ({ 1.06f, 0.0 });
    r.maxTruePeakPerChannel.add ({ 0.95f, 0.0 });
    addOvershoot (r, 0, 1.06f, 44100.0);     // 1.000 s
    addOvershoot (r, 0, 1.02f, 44101.0);     // the same millisecond: a second row
    addOvershoot (r, 0, 1.0593f, 3671325.0); // 83.250 s
    addOvershoot (r, 1, 0.95f, 44117.6);     // 1.0004 s: shares the first row
    addOvershoot (r, 1, 0.92f, 88200.0);     // 2.000 s
    setLoudness (r, -20.0f, -16.0f, -12.0f, 25.5f);
    job->jobState = JobState::scanned;
    collectResultFields (*job);
    return job;
}

/** A 5.1 job of a normalise run: input too quiet, output normalised with the limiter. */
inline std::unique_ptr<Job> makeNormalised (const juce::File& dir, const juce::String& name = "Speech")
{
    auto job = makeJob (dir.getChildFile ("in/" + name + ".wav").getFullPathName(), 48000.0, 3723.0, 63);
    job->fileLocations.outputFile = dir.getChildFile ("out/" + name + "_Compliant.wav").getFullPathName();
    job->profile = makeProfileB();
    job->normalise = true;
    job->inputResults.resize (6);
    setPeaksDb (job->inputResults, { -1.0, -1.5, 0.3, -6.0, -2.0, -2.2 });
    addOvershoot (job->inputResults, 2, linear (0.3), 2952000.0); // 61.5 s
    setLoudness (job->inputResults, -30.0f, -25.0f, -20.0f, 10.0f);
    job->outputResults.resize (6);
    setPeaksDb (job->outputResults, { -7.0, -7.5, -2.1, -12.0, -8.0, -8.2 });
    setLoudness (job->outputResults, -24.0f, -19.0f, -14.0f, 9.5f);
    job->hasSuccessfullyBeenNormalized = true;
    job->limiterHasBeenUsed = true;
    job->processingDurationInSec = 61.0f;
    job->jobState = JobState::scanned | JobState::normalised;
    collectResultFields (*job);
    return job;
}

/** A job of a normalise run whose output could not be made: nothing measured there. */
inline std::unique_ptr<Job> makeFailedNormalise (const juce::File& dir)
{
    auto job = makeNormalised (dir, "Broken");
    job->outputResults.clear();
    job->hasSuccessfullyBeenNormalized = false;
    job->limiterHasBeenUsed = false;
    markJobFailed (*job, "No output could be prepared for the job");
    job->processingDurationInSec = 3.0f;
    collectResultFields (*job);
    return job;
}

/** A scanned multi-mono group of three files; the third channel has no peak entry. */
inline std::unique_ptr<Job> makeMultiMono (const juce::File& dir)
{
    auto job = makeJob (dir.getChildFile ("mm/Mix~.wav").getFullPathName(), 48000.0, 20.0, 7);
    job->fileLocations.discriminators = { "_L", "_R", "_C" };
    job->streamInfo.multiMonoStream = true;
    job->profile = makeProfileA();
    job->inputResults.resize (3);
    setPeaksDb (job->inputResults, { -4.0, -5.0 });
    setLoudness (job->inputResults, -22.5f, -19.0f, -15.0f, 4.0f);
    job->processingDurationInSec = 0.5f;
    job->jobState = JobState::scanned;
    collectResultFields (*job);
    return job;
}

/** Hands jobs to the summary by identifier, as snapshots, and counts the asks. */
struct JobTable
{
    std::map<int, Job*> jobs;
    int asked = 0;
    std::unique_ptr<ProcessingProfile> current;

    void add (Job& job, int id)
    {
        job.identifier = JobIdentifier (id);
        jobs[id] = &job;
    }

    ReportManager::JobAccess access()
    {
        return { [this] (JobIdentifier id) -> std::optional<JobSnapshot> {
                    ++asked;
                    auto it = jobs.find (id.get());
                    if (it == jobs.end())
                        return std::nullopt;
                    return makeJobSnapshot (*it->second);
                },
                 [this]() -> std::unique_ptr<ProcessingProfile> {
                     return current != nullptr ? ProcessingProfile::createCopy (*current, {}) : nullptr;
                 } };
    }
};

/** Lets a file grow only to `bytes` in this process: beyond it writes fail as on a full disk. */
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace reporttest
