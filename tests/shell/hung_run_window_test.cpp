// Scan and Stop by their key in the main window while inputs hang on a share that stopped
// answering (planted in the file access as each job's start opens its input, or in the reads
// of a running scan), through the real engine and workers, with a worker for every job and
// with fewer workers than jobs: each key press is answered, and the window answers a message
// posted after it, within ten times its answer to a key with nothing hanging (at least a
// second); the hung steps stay on the workers' threads, the other
// workers take the other jobs in turn, and the stop asks them without waiting. Once the
// share answers again every worker hands its job back and nothing is left running.
#include "core/watch/IntegrityCheck.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/OverlayCoreInterface.h"
#include "shell/Peer.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/shell/ShellFixture.h"
#include "workers/Worker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace kelvane::test;

namespace
{
constexpr int numFiles = 20;
// The window answers a key while the inputs still hang: each test shows it by the hang still
// held once the answer came, and by the answer's time against what this window takes to answer
// a key with nothing hanging, measured in the same test (a window that waited would answer only
// once the share was let go, or the watchdog let it go).
constexpr double answerBoundFactor = 10.0;
constexpr double answerBoundFloorMs = 1000.0;

bool onThread (const char* name)
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == name;
}

struct HungRunWindowTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display (run under Xvfb)";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("hung-run-window"));
        KelvaneEngine::Options options { dir.getChildFile ("config"), {} };
        options.workerFactory = [this] {
            auto worker = std::make_unique<Worker>();
            // A read that hangs (a share that stopped answering mid-file): the stop flag is not
            // looked at until the read returns.
            worker->stepHook = [this] (JobStep step, Job&) {
                if (step != JobStep::read || ! holdReads.load())
                    return;
                std::unique_lock<std::mutex> l (readMutex);
                ++readersHeld;
                readChanged.notify_all();
                readChanged.wait (l, [this] { return ! holdReads.load(); });
                --readersHeld;
            };
            return worker;
        };
        engine = std::make_unique<KelvaneEngine> (std::move (options));
        engine->initialise();
        previousDefault = &juce::LookAndFeel::getDefaultLookAndFeel();
        window = std::make_unique<KelvaneWindow> (nullptr);
        peer = &openMainWindow (*window, *engine);
        core = &engine->getCore();
        core->setUserInterface (&coreInterface);
        core->setReportWriter (nullptr);
        engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
        core->setProcessingWithNormalizing (false);
        core->setNumLogicalProcessorsForTesting (numFiles);
        core->setNumOfWorkersRestricted (false);

        for (int i = 0; i < numFiles; ++i)
        {
            const auto f = coretest::writeWav (dir.getChildFile ("share").getChildFile ("take" + juce::String (i) + ".wav"), 0.3);
            inputs.add (f.getFullPathName());
            ASSERT_EQ (core->importFiles (f, true, false).getErrorCode(), 0);
        }
        ASSERT_TRUE (flushMessages());
        ASSERT_TRUE (runUntil ([this] { return window->isShowing(); }, 20000));

        // The baseline: a key that asks nothing of the disk or the workers (In/Out, pressed
        // twice so that the table shows what it showed), and repaints every row.
        const juce::KeyPress inOut ('d', juce::ModifierKeys::commandModifier, 0);
        const double baselineMs = std::max (answerTimeOfKey (inOut), answerTimeOfKey (inOut));
        answerBoundMs = std::max (answerBoundFactor * baselineMs, answerBoundFloorMs);
        RecordProperty ("baseline_answer_ms", juce::String (baselineMs, 1).toStdString());
    }

    void TearDown() override
    {
        releaseReads();
        ImportFilesTask::stopAll();
        if (engine != nullptr)
            engine->shutdown ([this] {
                core->setUserInterface (nullptr);
                window.reset();
            });
        window.reset();
        engine.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefault);
        IOProvider::resetToDefaults();
    }

    /** The time from just before the key press until a message posted right after it is
        delivered: how long the window left the user without an answer. */
    double answerTimeOfKey (const juce::KeyPress& key)
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();
        pressKey (*peer, key);
        auto answered = std::make_shared<double> (0.0);
        juce::MessageManager::callAsync ([answered] { *answered = juce::Time::getMillisecondCounterHiRes(); });
        EXPECT_TRUE (runUntil ([answered] { return *answered > 0.0; }, 60000));
        return *answered - before;
    }

    /** answerTimeOfKey, held to the bound this window was given, and recorded under `name`. */
    void expectAnswerInTime (const juce::KeyPress& key, const char* name)
    {
        const auto ms = answerTimeOfKey (key);
        EXPECT_LT (ms, answerBoundMs) << name << ": the window answered in " << ms << " ms";
        RecordProperty (name, juce::String (ms, 1).toStdString());
    }

    void releaseReads()
    {
        {
            const std::lock_guard<std::mutex> l (readMutex);
            holdReads = false;
        }
        readChanged.notify_all();
    }

    int numReadersHeld()
    {
        const std::lock_guard<std::mutex> l (readMutex);
        return readersHeld;
    }

    bool runActive() const { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) != 0; }

    std::atomic<bool> holdReads { false };
    std::mutex readMutex;
    std::condition_variable readChanged;
    int readersHeld = 0;
    juce::File dir;
    juce::StringArray inputs;
    OverlayCoreInterface coreInterface;
    std::unique_ptr<KelvaneEngine> engine;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
    Core* core = nullptr;
    juce::LookAndFeel* previousDefault = nullptr;
    double answerBoundMs = answerBoundFloorMs;
};
} // namespace

TEST_F (HungRunWindowTest, ScanAndStopAnswerWhileEveryInputHangs)
{
    // Every read of an input hangs, but the integrity watch's own look.
    HungFileSystem share ([this] (const juce::String& path) {
        return inputs.contains (path) && ! onThread (IntegrityCheck::threadName);
    });
    const juce::KeyPress startStop ('s', juce::ModifierKeys::commandModifier, 0);

    expectAnswerInTime (startStop, "scan_answer_ms");
    EXPECT_TRUE (share.stillHeld()) << "the window answered only once the share was let go";
    EXPECT_TRUE (runActive());
    ASSERT_TRUE (runUntil ([&] { return share.hasEntered(); }, 30000)) << "no worker opened an input";
    EXPECT_EQ (share.getHungThreadName(), "worker");

    // Every worker is stuck opening its input: the stop asks them and returns.
    ASSERT_TRUE (runUntil ([&] { return share.getNumInside() == numFiles; }, 30000)) << share.getNumInside() << " workers hang";
    expectAnswerInTime (startStop, "stop_answer_ms");
    EXPECT_TRUE (share.stillHeld());
    EXPECT_FALSE (runActive());
    EXPECT_EQ (core->getScheduler().getNumRunningWorkers(), numFiles) << "the stuck workers were not left to end on their own";

    share.release();
    ASSERT_TRUE (runUntil ([this] { return core->getScheduler().getNumRunningWorkers() == 0 && core->getJobList().getInProcessIdentifiers().isEmpty(); }, 60000));
    for (auto& v : core->getJobViews())
        EXPECT_EQ (v.jobState & JobState::scanned, 0) << v.jobName << ": measured after its run was stopped";
}

TEST_F (HungRunWindowTest, StopAnswersWhileEveryWorkerHangsInARead)
{
    holdReads = true;
    const juce::KeyPress startStop ('s', juce::ModifierKeys::commandModifier, 0);
    pressKey (*peer, startStop);
    ASSERT_TRUE (runUntil ([this] { return numReadersHeld() == numFiles; }, 60000)) << "not every worker reached a read";

    expectAnswerInTime (startStop, "stop_answer_ms");
    EXPECT_EQ (numReadersHeld(), numFiles) << "a stuck read ended before the window answered";
    EXPECT_FALSE (runActive());

    // Let go, each worker sees its stop and hands its job back as not processed.
    releaseReads();
    ASSERT_TRUE (runUntil ([this] { return core->getScheduler().getNumRunningWorkers() == 0 && core->getJobList().getInProcessIdentifiers().isEmpty(); }, 60000));
    for (auto& v : core->getJobViews())
        EXPECT_EQ (v.jobState & JobState::scanned, 0) << v.jobName;
}

// Fewer workers than jobs, every input hanging: the workers there are hang on their first
// jobs, the rest of the list waits. The stop answers at once, and no worker takes another job
// after it: once the share answers, every job is handed back unmeasured.
TEST_F (HungRunWindowTest, ScanAndStopAnswerWhileFewerWorkersThanJobsHang)
{
    constexpr int numWorkers = 4;
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (numWorkers);
    HungFileSystem share ([this] (const juce::String& path) {
        return inputs.contains (path) && ! onThread (IntegrityCheck::threadName);
    });
    const juce::KeyPress startStop ('s', juce::ModifierKeys::commandModifier, 0);

    expectAnswerInTime (startStop, "scan_answer_ms");
    EXPECT_TRUE (runActive());
    ASSERT_TRUE (runUntil ([&] { return share.getNumInside() == numWorkers; }, 30000)) << share.getNumInside() << " workers hang";
    EXPECT_EQ (share.getHungThreadName(), "worker");

    expectAnswerInTime (startStop, "stop_answer_ms");
    EXPECT_TRUE (share.stillHeld());
    EXPECT_FALSE (runActive());
    EXPECT_EQ (share.getNumInside(), numWorkers) << "a worker took another job";

    share.release();
    ASSERT_TRUE (runUntil ([this] { return core->getScheduler().getNumRunningWorkers() == 0 && core->getJobList().getInProcessIdentifiers().isEmpty(); }, 60000));
    for (auto& v : core->getJobViews())
        EXPECT_EQ (v.jobState & JobState::scanned, 0) << v.jobName << ": measured after its run was stopped";
}

// Fewer workers than jobs, one input hanging: the other workers take every other job in turn
// while the window answers; the stop then leaves only the stuck job unmeasured.
TEST_F (HungRunWindowTest, TheOtherJobsRunPastOneHungInputWithFewerWorkersThanJobs)
{
    constexpr int numWorkers = 3;
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (numWorkers);
    const auto hungInput = inputs[0];
    HungFileSystem share ([&] (const juce::String& path) { return path == hungInput && ! onThread (IntegrityCheck::threadName); });
    const juce::KeyPress startStop ('s', juce::ModifierKeys::commandModifier, 0);

    expectAnswerInTime (startStop, "scan_answer_ms");
    ASSERT_TRUE (runUntil ([&] { return share.hasEntered(); }, 30000)) << "no worker opened the input";
    EXPECT_EQ (share.getHungThreadName(), "worker");

    const auto othersScanned = [&] {
        for (auto& v : core->getJobViews())
            if (v.inputFile != hungInput && (v.jobState & JobState::scanned) == 0)
                return false;
        return true;
    };
    EXPECT_TRUE (runUntil ([&] { return othersScanned() || ! share.stillHeld(); }, 60000));
    EXPECT_TRUE (share.stillHeld()) << "the other jobs ran only once the share was let go";
    EXPECT_TRUE (othersScanned());
    EXPECT_TRUE (runActive()) << "the run ended with a job still starting";

    expectAnswerInTime (startStop, "stop_answer_ms");
    EXPECT_FALSE (runActive());

    share.release();
    EXPECT_FALSE (share.wasReleasedByWatchdog());
    ASSERT_TRUE (runUntil ([this] { return core->getScheduler().getNumRunningWorkers() == 0 && core->getJobList().getInProcessIdentifiers().isEmpty(); }, 60000));
    for (auto& v : core->getJobViews())
        EXPECT_EQ ((v.jobState & JobState::scanned) != 0, v.inputFile != hungInput) << v.jobName;
}
