/*
 * Test helpers that build a real engine in a fresh temporary folder and check the table model
 * against the core. pumpUntil turns the JUCE message loop until a condition holds, so that
 * asynchronous slices and callbacks get to run. ChangeCounter counts a broadcaster's messages.
 * describeDifferences and findStaleRows compare each row's copy of a job with the core's current
 * view of that job. The fixture adds jobs straight into the core's job list, and touch changes
 * them the way a worker would.
 */
#pragma once
// A headless engine with jobs described directly (no audio files): what the table's tests
// show. Tests may write job records; the table code itself only reads views.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/Core.h"
#include "core/jobs/ResultFields.h"
#include "engine/KelvaneEngine.h"
#include "table/model/TableModel.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace tabletest
{
// Returns true as soon as done() holds and false once the deadline passes. done() is checked
// before each turn of the loop, so a condition that already holds returns at once without turning
// the loop.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // Each turn runs the loop for up to 5 ms. This lets callAsync work and the model's
        // per-turn slices run between checks.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Counts the change messages of a broadcaster. */
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b)
        : broadcaster (b)
    {
        // Registered here and removed in the destructor, so the broadcaster must outlive the
        // counter.
        b.addChangeListener (this);
    }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    /** Delivers what is pending and returns the count since the last call. */
    int take()
    {
        // Delivers queued asynchronous change messages now, so take() can count them without
        // turning the message loop.
        broadcaster.dispatchPendingMessages();
        const int n = count;
        // Reset so that each call reports only what arrived since the previous call.
        count = 0;
        return n;
    }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

/** How a row's copy differs from the core's view of its job, field by field; empty when the
    row shows the job as it is. */
inline juce::String describeDifferences (const TableModel::Row& row, const JobView& v)
{
    const auto& c = row.job;
    juce::StringArray d;
    // Adds a line only for a field that differs, giving for example "gain -3 instead of -2".
    auto check = [&d] (bool same, const char* what, const juce::String& shown, const juce::String& actual) {
        if (! same)
            d.add (juce::String (what) + " " + shown + " instead of " + actual);
    };
    auto text = [] (auto value) { return juce::String (value); };
    check (row.jobExists, "exists", "no", "yes");
    // A row should be selectable exactly when its job is not in process.
    check (row.isSelectable() == ! v.inProcess, "selectable", text ((int) row.isSelectable()), text ((int) ! v.inProcess));
    check (c.jobState == v.jobState, "state", text (c.jobState), text (v.jobState));
    check (c.inProcess == v.inProcess, "in process", text ((int) c.inProcess), text ((int) v.inProcess));
    check (c.errorsOccured == v.errorsOccured, "failed", text ((int) c.errorsOccured), text ((int) v.errorsOccured));
    check (c.failureReason == v.failureReason, "reason", c.failureReason, v.failureReason);
    check (c.inputAvailable == v.inputAvailable, "available", text ((int) c.inputAvailable), text ((int) v.inputAvailable));
    check (c.inputProgress == v.inputProgress, "input progress", text (c.inputProgress), text (v.inputProgress));
    check (c.outputProgress == v.outputProgress, "output progress", text (c.outputProgress), text (v.outputProgress));
    check (c.passIndex == v.passIndex, "pass", text (c.passIndex), text (v.passIndex));
    check (c.normalizeGain == v.normalizeGain, "gain", text (c.normalizeGain), text (v.normalizeGain));
    check (c.processingOrder == v.processingOrder, "order", text (c.processingOrder), text (v.processingOrder));
    check (c.hasSuccessfullyBeenNormalized == v.hasSuccessfullyBeenNormalized, "normalised", text ((int) c.hasSuccessfullyBeenNormalized),
           text ((int) v.hasSuccessfullyBeenNormalized));
    check (c.limiterHasBeenUsed == v.limiterHasBeenUsed, "limiter", text ((int) c.limiterHasBeenUsed), text ((int) v.limiterHasBeenUsed));
    check (c.profileName == v.profileName, "profile", c.profileName, v.profileName);
    check (c.outputFile == v.outputFile, "output", c.outputFile, v.outputFile);
    check (c.inputReportFile == v.inputReportFile && c.outputReportFile == v.outputReportFile, "reports",
           c.inputReportFile + "|" + c.outputReportFile, v.inputReportFile + "|" + v.outputReportFile);
    check (c.inputResultChannels == v.inputResultChannels && c.outputResultChannels == v.outputResultChannels, "result channels",
           text (c.inputResultChannels) + "/" + text (c.outputResultChannels), text (v.inputResultChannels) + "/" + text (v.outputResultChannels));
    // True peaks are compared but their values are not printed; only the name is reported.
    check (c.inputTruePeaks == v.inputTruePeaks && c.outputTruePeaks == v.outputTruePeaks, "true peaks", "", "");
    // The sizes are compared first, and then each of the view's fields is looked up by name in the
    // row's copy. A field that only the row has is therefore caught only through the size.
    check (c.resultFields.size() == v.resultFields.size(), "result fields", text (c.resultFields.size()), text (v.resultFields.size()));
    for (auto& field : v.resultFields)
        check (c.resultFields[field.name].toString() == field.value.toString(), "field", field.name.toString() + " " + c.resultFields[field.name].toString(), field.value.toString());
    return d.joinIntoString ("; ");
}

/** The rows of the model that do not show their job as the core has it (and the jobs that
    have no row), one line each; empty when the table's picture is the core's. */
inline juce::StringArray findStaleRows (const TableModel& model, const Core& core)
{
    juce::StringArray stale;
    const auto views = core.getJobViews();
    // A mismatch in count is reported once. A job with no row is not named on its own line.
    if ((int) views.size() != model.getNumRows())
        stale.add (juce::String (model.getNumRows()) + " rows for " + juce::String ((int) views.size()) + " jobs");
    for (int i = 0; i < model.getNumRows(); ++i)
    {
        const auto& row = *model.getRow (i);
        // Rows are matched on both identifier and serial. A row whose identifier has been reused
        // by a new job therefore counts as "its job has gone".
        auto it = std::find_if (views.begin(), views.end(), [&row] (const JobView& v) { return v.identifier == row.key.identifier && v.serial == row.key.serial; });
        if (it == views.end())
            stale.add ("row " + juce::String (i) + " " + row.job.jobName + ": its job has gone");
        else if (auto d = describeDifferences (row, *it); d.isNotEmpty())
            stale.add ("row " + juce::String (i) + " " + row.job.jobName + ": " + d);
    }
    return stale;
}

struct EngineFixture : ::testing::Test
{
    void SetUp() override
    {
        // Resets IOProvider first so that each test starts from the defaults, even after an
        // earlier test changed them.
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("table"));
        KelvaneEngine::Options options;
        // The configuration lives inside the fresh folder, so no settings carry over between
        // tests.
        options.configBase = dir.getChildFile ("config");
        engine = std::make_unique<KelvaneEngine> (std::move (options));
        engine->initialise();
        core = &engine->getCore();
        // With no report writer set, runs in these tests write no report files.
        core->setReportWriter (nullptr);
    }

    void TearDown() override
    {
        // The engine is destroyed before IOProvider is reset again, so it never sees the defaults
        // change while it is alive.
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
        // The test keeps this raw pointer so it can write to the record later through touch or
        // setResult.
        auto* job = new Job();
        job->fileLocations.inputFile = input.getFullPathName();
        job->fileLocations.outputFile = dir.getChildFile ("out").getChildFile (fileName).getFullPathName();
        job->jobName = fileName;
        job->streamInfo.sampleRate = 48000.0;
        // For example, the default 10 s at 48 kHz gives 480000 samples.
        job->streamInfo.lengthInSamples = (juce::int64) (seconds * 48000.0);
        job->streamInfo.bitsPerSample = 24;
        job->streamInfo.wavMultiChannelMask = channelMask;
        job->streamInfo.formatName = "WAV";
        // The input counts as available only when the placeholder file was written.
        job->inputAvailable = createFile;
        // The result fields are collected before the job enters the list, so the core's first view
        // of the job already has them.
        collectResultFields (*job);
        core->getJobList().addJob (job);
        return job;
    }

    /** Changes a job as a worker would: fields under its lock, then the stamp. */
    static void touch (Job& job, const std::function<void (Job&)>& change)
    {
        {
            const juce::ScopedLock sl (job.lock);
            change (job);
        }
        // The stamp moves up by one only after the lock is released. Code that compares stamps
        // sees the change only once every field has been written.
        job.lastUpdateTime = job.lastUpdateTime.load() + 1;
    }

    static void setResult (Job& job, int key, const juce::var& value)
    {
        // Sets one result field, keyed by ResultField::id of the number given, through touch, so
        // the stamp moves as well.
        touch (job, [&] (Job& j) { j.resultFields.set (ResultField::id (key), value); });
    }

    juce::File dir;
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
};
} // namespace tabletest
