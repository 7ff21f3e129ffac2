#pragma once
// A headless engine with jobs described directly (no audio files): what the table's tests
// show. Tests may write job records; the table code itself only reads views.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/Core.h"
#include "core/ResultFields.h"
#include "engine/KelvaneEngine.h"
#include "tests/support/TestSupport.h"

#include <functional>
#include <memory>

namespace tabletest
{
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Counts the change messages of a broadcaster. */
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { b.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    /** Delivers what is pending and returns the count since the last call. */
    int take()
    {
        broadcaster.dispatchPendingMessages();
        const int n = count;
        count = 0;
        return n;
    }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

struct EngineFixture : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("table"));
        KelvaneEngine::Options options;
        options.configBase = dir.getChildFile ("config");
        engine = std::make_unique<KelvaneEngine> (std::move (options));
        engine->initialise();
        core = &engine->getCore();
        core->setReportWriter (nullptr);
    }

    void TearDown() override
    {
        engine.reset();
        IOProvider::resetToDefaults();
    }

    /** A job for an input file under the test folder (the file itself need not exist). */
    Job* addJob (const juce::String& fileName, double seconds = 10.0, int channelMask = 3, bool createFile = true)
    {
        auto input = dir.getChildFile ("in").getChildFile (fileName);
        if (createFile)
        {
            input.getParentDirectory().createDirectory();
            input.replaceWithText ("x");
        }
        auto* job = new Job();
        job->fileLocations.inputFile = input.getFullPathName();
        job->fileLocations.outputFile = dir.getChildFile ("out").getChildFile (fileName).getFullPathName();
        job->jobName = fileName;
        job->streamInfo.sampleRate = 48000.0;
        job->streamInfo.lengthInSamples = (juce::int64) (seconds * 48000.0);
        job->streamInfo.bitsPerSample = 24;
        job->streamInfo.wavMultiChannelMask = channelMask;
        job->streamInfo.formatName = "WAV";
        job->inputAvailable = createFile;
        collectResultFields (*job);
        core->addJob (job);
        return job;
    }

    /** Changes a job as a worker would: fields under its lock, then the stamp. */
    static void touch (Job& job, const std::function<void (Job&)>& change)
    {
        {
            const juce::ScopedLock sl (job.lock);
            change (job);
        }
        job.lastUpdateTime = job.lastUpdateTime.load() + 1;
    }

    static void setResult (Job& job, int key, const juce::var& value)
    {
        touch (job, [&] (Job& j) { j.resultFields.set (ResultField::id (key), value); });
    }

    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
};
} // namespace tabletest
