#pragma once
// A long stored job list without a window: jobs as a scan leaves them, and the administrator
// lock's settings module under "Peer" as the window registers it. Shared by the long-list
// test and the store benchmark.
#include "core/settings/InternalStateModul.h"
#include "core/jobs/Job.h"
#include "core/settings/ProcessingProfile.h"
#include "core/jobs/ResultFields.h"

#include <memory>

namespace kelvane::test
{
/** The administrator lock's module as the window registers it (under "Peer"). */
struct LockModule final : InternalStateModul
{
    LockModule()
        : InternalStateModul ("AccessManager")
    {}
    void restoreState (const juce::XmlElement& e) override
    {
        password = e.getStringAttribute ("adminPassword");
        enabled = e.getStringAttribute ("adminModeEnabled");
        recovery = e.getStringAttribute ("recoveryPassword");
    }
    void saveState (juce::XmlElement& e) override
    {
        e.setAttribute ("adminPassword", password);
        e.setAttribute ("adminModeEnabled", enabled);
        e.setAttribute ("recoveryPassword", recovery);
    }
    juce::String password, enabled { "0" }, recovery;
};

struct PeerModule final : InternalStateModul
{
    PeerModule()
        : InternalStateModul ("Peer")
    {
        addChildModul (&lock);
    }
    ~PeerModule() { removeChildModul (&lock); }
    void restoreState (const juce::XmlElement&) override {}
    void saveState (juce::XmlElement&) override {}
    LockModule lock;
};

/** A job as a scan leaves it: both result records, its record of analysed files and the run's
    profile copy. */
inline Job* makeScannedJob (int i, const std::shared_ptr<ProcessingProfile>& profile)
{
    auto* job = new Job();
    const auto path = "/media/takes/d" + juce::String (i / 1000) + "/take" + juce::String (i) + ".wav";
    job->fileLocations.inputFile = path;
    job->fileLocations.outputFile = "/media/out/take" + juce::String (i) + ".wav";
    job->jobName = "take" + juce::String (i) + ".wav";
    job->streamInfo.sampleRate = 48000.0;
    job->streamInfo.lengthInSamples = 48000 + i;
    job->streamInfo.bitsPerSample = 24;
    job->streamInfo.wavMultiChannelMask = 3;
    job->streamInfo.formatName = "WAV";
    job->profile = profile;
    for (auto* r : { &job->inputResults, &job->outputResults })
    {
        r->resize (2);
        r->il = -23.0f - 0.001f * (float) i;
        r->msl = -20.0f;
        r->mml = -18.0f;
        r->lr = 4.5f;
    }
    job->analyzeBill = std::make_unique<AnalyzeBill>();
    job->analyzeBill->creationDate = 1700000000000 + i;
    job->analyzeBill->files.add ({ path, 1700000000000 });
    job->jobState = JobState::scanned;
    collectResultFields (*job);
    return job;
}
} // namespace kelvane::test
