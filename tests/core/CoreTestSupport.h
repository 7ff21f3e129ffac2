#pragma once
// Helpers shared by the core tests: generated input files, a scriptable worker, recorders for
// the notification, report and user-interface seams, and a message-loop wait.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "core/Core.h"
#include "core/jobs/ResultFields.h"
#include "engine/KelvaneEngine.h"
#include "workers/Worker.h"
#include "core/threads/ThreadReaper.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace coretest
{
/** Runs the message loop until the predicate holds or the time is up; the predicate's value. */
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

inline void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Runs the message loop until every message posted before the call has been delivered (a
    marker posted now comes after them); false when that takes longer than timeoutMs. */
inline bool flushMessages (int timeoutMs = 10000)
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return pumpUntil ([delivered] { return *delivered; }, timeoutMs);
}

/** A WAV file of a sine at the given level (dBFS per channel). */
inline juce::File writeWav (const juce::File& file, double seconds, int channels = 2, double rate = 48000.0,
                            float levelDb = -20.0f, int bits = 24)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, juce::jmax (1, n));
    const float amp = juce::Decibels::decibelsToGain (levelDb) * std::sqrt (2.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), rate, (unsigned) channels, bits, {}, 0));
    if (writer != nullptr)
    {
        out.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    }
    return file;
}

/** A job for the given input, described as the import would describe it. */
inline Job* makeJob (const juce::File& input, bool watchfolderJob = false)
{
    auto* job = new Job();
    job->fileLocations.inputFile = input.getFullPathName();
    job->jobName = input.getFileName();
    job->isWatchfolderJob = watchfolderJob;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (std::unique_ptr<juce::AudioFormatReader> r { formats.createReaderFor (input) })
    {
        job->streamInfo.sampleRate = r->sampleRate;
        job->streamInfo.lengthInSamples = r->lengthInSamples;
        job->streamInfo.bitsPerSample = (int) r->bitsPerSample;
        job->streamInfo.wavMultiChannelMask = (1 << r->numChannels) - 1;
        job->streamInfo.formatName = input.getFileExtension().substring (1).toUpperCase();
    }
    collectResultFields (*job);
    return job;
}

/** A worker whose thread function runs a script instead of the real passes. */
class ScriptedWorker : public Worker
{
public:
    using Script = std::function<void (ScriptedWorker&)>;

    ScriptedWorker (Script s, std::atomic<int>* destroyedCounter)
        : script (std::move (s))
        , destroyed (destroyedCounter)
    {}
    ~ScriptedWorker() override
    {
        stopThread (-1);
        if (destroyed != nullptr)
            ++*destroyed;
    }

    bool stopRequested() const { return threadShouldExit(); }

    Script script;
    std::atomic<int>* destroyed;
    std::atomic<int> runs { 0 }; // jobs the script was run for

protected:
    /** The script in place of the real measuring, with the worker's own thread protocol
        around it (a kept thread, the hand-back, the next job). */
    void processCurrentJob() override
    {
        ++runs;
        if (script)
            script (*this);
    }
};

/** Collects the change types delivered to a listener. */
struct ChangeRecorder : Core::ChangeListener
{
    explicit ChangeRecorder (std::vector<int>* sharedLog = nullptr, int tagToUse = 0)
        : shared (sharedLog)
        , tag (tagToUse)
    {}
    void coreChanged (int type) override
    {
        types.push_back (type);
        if (shared != nullptr)
            shared->push_back (tag);
        if (onChange)
            onChange (type);
    }
    int count (int type) const { return (int) std::count (types.begin(), types.end(), type); }

    std::vector<int> types;
    std::vector<int>* shared;
    int tag;
    std::function<void (int)> onChange;
};

struct UiRecorder : CoreUserInterface
{
    struct Dialog
    {
        int kind;
        juce::String title, message;
    };
    void showDialog (int kind, const juce::String& title, const juce::String& message) override
    {
        dialogs.push_back ({ kind, title, message });
    }
    void openReport (const juce::File& f, Report which) override
    {
        opened.push_back (f);
        openedReports.push_back (which);
    }

    std::vector<Dialog> dialogs; // message thread only
    std::vector<juce::File> opened;
    std::vector<Report> openedReports; // which report each of `opened` is
};

/** Report writers that succeed or fail as told, and remember what they were asked. */
struct FakeReportWriter : Core::ReportWriter
{
    bool getCreateReportPerFile() const override { return perFile.load(); }
    bool getCreateSummaryReport() const override { return summary.load(); }

    JobReportResults writeReportsForJob (const JobSnapshot& job) override
    {
        inJobReport = true;
        while (holdJobReports.load())
            juce::Thread::sleep (1);
        std::lock_guard<std::mutex> g (m);
        statesSeen.push_back (job.view.jobState);
        JobReportResults r;
        r.scanReport = failNext > 0 ? ReportResult::failed (failureMessage) : ReportResult::written (juce::File ("/tmp/r.txt"));
        if (failNext > 0)
            --failNext;
        if (job.view.normalise)
            r.outputReport = ReportResult::written (juce::File ("/tmp/o.txt"));
        ++perJobCalls;
        return r;
    }

    ReportResult writeFileReport (const JobSnapshot& job, bool scanSide) override
    {
        inFileReport = true;
        while (holdFileReports.load())
            juce::Thread::sleep (1);
        std::lock_guard<std::mutex> g (m);
        statesSeen.push_back (job.view.jobState);
        fileReportSides.push_back (scanSide);
        if (fileReportsFail)
            return ReportResult::failed (failureMessage);
        return fileReportMessage.isEmpty() ? ReportResult::written (juce::File ("/tmp/file.txt"))
                                           : ReportResult::failed (fileReportMessage);
    }

    ReportResult writeSummaryReport (const juce::Array<JobIdentifier>& ids, bool scanRun) override
    {
        std::lock_guard<std::mutex> g (m);
        summaryIds.push_back (ids);
        summaryScanRun.push_back (scanRun);
        if (summaryFails)
            return ReportResult::failed (failureMessage);
        return ReportResult::written (juce::File ("/tmp/summary.txt"));
    }

    std::atomic<bool> perFile { false }, summary { false };
    std::atomic<bool> holdFileReports { false }, inFileReport { false };
    std::atomic<bool> holdJobReports { false }, inJobReport { false };
    std::mutex m;
    int failNext = 0;
    bool summaryFails = false, fileReportsFail = false;
    juce::String failureMessage { "cannot write" }; // of every failure; may be empty
    int perJobCalls = 0;
    std::vector<int> statesSeen;
    std::vector<bool> fileReportSides;
    juce::String fileReportMessage;
    std::vector<juce::Array<JobIdentifier>> summaryIds;
    std::vector<bool> summaryScanRun;
};

/** The engine with scripted workers, a recording interface and a private folder of inputs.
    The core has no report writer (tests attach their own) and is not registered in a
    restored tree: a unit of the core, built by the same object as the application's. */
struct CoreFixture : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        created = 0;
        destroyed = 0;
        dir = juce::File (kelvane::test::makeFreshTempDir ("core"));

        KelvaneEngine::Options options;
        options.configBase = dir.getChildFile ("config");
        options.workerFactory = [this] {
            ++created;
            auto w = std::make_unique<ScriptedWorker> ([this] (ScriptedWorker& sw) { if (script) script (sw); }, &destroyed);
            return w;
        };
        engine = std::make_unique<KelvaneEngine> (std::move (options));
        engine->initialise();
        core = &engine->getCore();
        core->setReportWriter (nullptr);
        core->setNumLogicalProcessorsForTesting (8);
        core->setUserInterface (&ui);
    }

    void TearDown() override
    {
        destroyEngine();
        IOProvider::resetToDefaults();
    }

    /** Destroys the core (stopping its workers) and everything else the engine holds. */
    void destroyEngine()
    {
        engine.reset();
        core = nullptr;
        // As the application's quit does: a thread retired without a wait (the watch folder's
        // scan) ends before the process may (a thread still starting at the exit would find
        // the framework's statics gone).
        EXPECT_TRUE (ThreadReaper::waitUntilIdle (60000));
    }

    IOProvider& io() { return engine->getIOProvider(); }

    Job* addInput (const juce::String& name, bool watchfolderJob = false, double seconds = 0.05)
    {
        auto* job = makeJob (writeWav (dir.getChildFile (name), seconds), watchfolderJob);
        core->getJobList().addJob (job);
        return job;
    }

    bool runEnds (int timeoutMs = 10000)
    {
        return pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, timeoutMs);
    }

    /** Waits until the report thread has nothing left to do and what it posted has been
        delivered (a summary, and the dialog or opening that follows it). */
    bool reportsSettled (int timeoutMs = 10000)
    {
        return pumpUntil ([this] { return core->getReports().getNumPendingTasks() == 0; }, timeoutMs)
            && flushMessages (timeoutMs);
    }

    UiRecorder ui;
    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::function<void (ScriptedWorker&)> script;
    std::atomic<int> created { 0 }, destroyed { 0 };
};
} // namespace coretest
