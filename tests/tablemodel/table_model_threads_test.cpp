// The model and the footer's texts read jobs while workers change them and an import thread
// adds more; the footer may be asked to repaint from any thread. Run under the thread
// sanitizer too: it must find nothing.
#include "table/model/AnyThreadRepaint.h"
#include "table/model/TableModel.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/tablemodel/TableTestSupport.h"
#include "workers/Worker.h"

#include <atomic>
#include <map>
#include <thread>
#include <unistd.h>

using namespace tabletest;

TEST_F (EngineFixture, ModelAndFooterReadJobsWhileWorkersChangeThem)
{
    TableModel model (engine->getCoreView());
    std::vector<Job*> jobs;
    for (int i = 0; i < 40; ++i)
        jobs.push_back (addJob ("job" + juce::String (i) + ".wav", 5.0, i % 2 == 0 ? 3 : 0x3f));
    model.coreChanged (3);
    model.setSortState (4, true, true, false);

    std::atomic<bool> stop { false };
    std::atomic<int> workerRounds { 0 }, imported { 0 }, repaints { 0 };

    // Two "workers" write progress, states and results as the real ones do, and notify.
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back ([&, w] {
            juce::Random random (w + 1);
            while (! stop)
            {
                auto* job = jobs[(size_t) random.nextInt ((int) jobs.size())];
                job->inProcess = true;
                job->inputProgress = random.nextFloat();
                EngineFixture::touch (*job, [&] (Job& j) {
                    j.resultFields.set (ResultField::id (ResultField::inputIntegrated), -23.0 + random.nextFloat());
                    j.jobState = random.nextBool() ? JobState::scanning : JobState::scanned;
                });
                job->inProcess = false;
                core->triggerChange (4);
                ++workerRounds;
                std::this_thread::yield();
            }
        });

    // An import thread appends jobs.
    threads.emplace_back ([&] {
        for (int i = 0; i < 20 && ! stop; ++i)
        {
            addJob ("late" + juce::String (i) + ".wav");
            core->triggerChange (3);
            ++imported;
            juce::Thread::sleep (2);
        }
    });

    // Someone asks the footer to repaint from its own thread (a framework thread, so that it
    // can be told to stop while it waits for the message thread).
    juce::Component footerStandIn;
    struct Repainter : juce::Thread
    {
        Repainter (juce::Component& c, std::atomic<int>& n)
            : juce::Thread ("repainter")
            , component (c)
            , count (n)
        {}
        void run() override
        {
            while (! threadShouldExit())
            {
                if (repaintFromAnyThread (component))
                    ++count;
                sleep (1);
            }
        }
        juce::Component& component;
        std::atomic<int>& count;
    } repainter (footerStandIn, repaints);
    repainter.startThread();

    const auto end = juce::Time::getMillisecondCounter() + 600;
    int footerReads = 0;
    while (juce::Time::getMillisecondCounter() < end || workerRounds < 50 || imported < 20 || repaints < 5)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        model.refreshRowsFromCore();
        auto texts = model.getFooterTexts();
        EXPECT_TRUE (texts.status.contains ("Item(s) processed"));
        for (int i = 0; i < model.getNumRows(); i += 7)
            model.getCellTooltip (i);
        ++footerReads;
        if (juce::Time::getMillisecondCounter() > end + 20000)
            break;
    }
    stop = true;
    repainter.signalThreadShouldExit();
    repainter.stopThread (5000);
    for (auto& t : threads)
        t.join();

    model.coreChanged (3);
    EXPECT_EQ (model.getNumRows(), 60);
    EXPECT_GT (footerReads, 0);
    EXPECT_GE (repaints.load(), 5);
    // The copies agree with the jobs once the workers are done.
    model.refreshRowsFromCore();
    for (int i = 0; i < model.getNumRows(); ++i)
    {
        auto* row = model.getRow (i);
        auto view = core->getJobView (row->key.identifier);
        ASSERT_TRUE (view.has_value());
        EXPECT_EQ (row->job.jobState, view->jobState);
        EXPECT_EQ (row->changeStamp, view->lastUpdateTime);
    }
}

// Hundreds of very short jobs through the real workers, eight at a time, run after run: a job
// changes several times within a millisecond, and the model copies jobs while workers change
// them. Once a run has ended and its notifications are delivered, every row shows its job as
// the core has it (none left "busy" with an old percentage), with no polling besides the
// core's notifications.
TEST_F (EngineFixture, EveryRowShowsItsJobAsTheCoreHasItAfterFastRuns)
{
    engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
    core->setDisableSavingCompliantsOnScan (true);
    core->setNumLogicalProcessorsForTesting (8);
    core->setNumParallelWorkers (8);
    core->setNumOfWorkersRestricted (true);

    const auto in = dir.getChildFile ("clips");
    for (int i = 0; i < 240; ++i)
    {
        const auto file = coretest::writeWav (in.getChildFile ("clip" + juce::String (i) + ".wav"), 0.02 + 0.01 * (i % 5),
                                              1 + i % 2, 48000.0, -20.0f - (float) (i % 7));
        ASSERT_EQ (core->importFiles (file, false, false).getErrorCode(), 0) << file.getFullPathName();
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ (core->importFiles (coretest::writeWav (in.getChildFile ("long" + juce::String (i) + ".wav"), 1.0), false, false)
                       .getErrorCode(),
                   0);

    TableModel model (engine->getCoreView());
    core->triggerChange (3);
    ASSERT_TRUE (pumpUntil ([&] { return model.getNumRows() == 244; }));

    for (int run = 0; run < 3; ++run)
    {
        if (run > 0)
        {
            ASSERT_TRUE (core->resetJobs());
        }
        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 300000))
            << "run " << run << " did not end";

        for (auto& v : core->getJobViews())
            ASSERT_NE (v.jobState & JobState::scanned, 0) << v.jobName << " " << v.failureReason;

        // The last notifications are on their way; a copy that missed its job's last change
        // never catches up, since no later change announces it.
        juce::StringArray stale;
        pumpUntil ([&] { stale = findStaleRows (model, *core); return stale.isEmpty(); }, 3000);
        EXPECT_TRUE (stale.isEmpty()) << "run " << run << ": " << stale.size() << " stale rows, e.g.\n"
                                      << stale.joinIntoString ("\n").substring (0, 3000);
    }
}

// A large import through the real core on its own thread, told to the table as the import
// task tells it (halfway and at the end), while the table catches up with the rows a slice
// per turn of the message loop: in the end every file has one job and one row, the rows are
// in order (by the time added, and in manual order the core's order), each shows its job as
// the core has it, and the counts are the core's.
TEST_F (EngineFixture, AnImportRacingTheRowCatchUpListsEveryFileOnceInOrder)
{
    const int n = 2 * TableModel::newRowsPerTurn + 500;
    const auto in = dir.getChildFile ("many");
    const auto original = coretest::writeWav (in.getChildFile ("original.wav"), 0.01, 2);
    std::vector<juce::File> files;
    for (int i = 0; i < n; ++i)
    {
        files.push_back (in.getChildFile ("take" + juce::String (i).paddedLeft ('0', 5) + ".wav"));
        ASSERT_EQ (::link (original.getFullPathName().toRawUTF8(), files.back().getFullPathName().toRawUTF8()), 0);
    }

    for (const int sortKey : { 1, 0 })
    {
        SCOPED_TRACE (sortKey == 0 ? "manual order" : "sorted by the time added");
        TableModel model (engine->getCoreView());
        model.setSortState (sortKey, true, true, true);

        // The footer's counts are read before and all through the import, as the window does.
        EXPECT_EQ (core->getJobStatistics().numJobs, 0);
        std::atomic<int> refused { 0 };
        std::atomic<bool> done { false };
        std::thread importer ([&] {
            for (int i = 0; i < n; ++i)
            {
                if (core->importFiles (files[(size_t) i], false, false).getErrorCode() != 0)
                    ++refused;
                if (i + 1 == n / 2 || i + 1 == n)
                    core->triggerChange (3);
            }
            done = true;
        });

        int turnsWithSomeRows = 0;
        int countsBelowRows = 0;
        const bool caughtUp = pumpUntil ([&] {
            const int rows = model.getNumRows();
            countsBelowRows += core->getJobStatistics().numJobs < rows ? 1 : 0;
            turnsWithSomeRows += rows > 0 && rows < n ? 1 : 0;
            return done.load() && rows == n;
        }, 120000);
        importer.join();
        ASSERT_TRUE (caughtUp) << model.getNumRows() << " rows for " << n << " files";
        EXPECT_EQ (refused.load(), 0);
        EXPECT_GT (turnsWithSomeRows, 0) << "the rows came in one go";
        EXPECT_EQ (countsBelowRows, 0) << "the footer counted fewer jobs than the table showed";

        // Every file once, as one job with one row that shows it as the core has it.
        const auto views = core->getJobViews();
        ASSERT_EQ ((int) views.size(), n);
        std::map<juce::String, int> rowsOfFile;
        std::map<std::pair<int, juce::uint64>, const JobView*> viewOf;
        for (auto& v : views)
            viewOf[{ v.identifier.value, v.serial }] = &v;
        for (int i = 0; i < model.getNumRows(); ++i)
        {
            const auto& row = *model.getRow (i);
            ++rowsOfFile[row.job.inputFile];
            const auto v = viewOf.find ({ row.key.identifier.value, row.key.serial });
            ASSERT_NE (v, viewOf.end()) << "row " << i << " has no job";
            EXPECT_EQ (describeDifferences (row, *v->second), juce::String()) << "row " << i;
        }
        ASSERT_EQ ((int) rowsOfFile.size(), n);
        for (auto& f : files)
            EXPECT_EQ (rowsOfFile[f.getFullPathName()], 1) << f.getFullPathName();

        if (sortKey == 0)
        {
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (model.getRow (i)->job.inputFile, files[(size_t) i].getFullPathName()) << i;
        }
        else
        {
            for (int i = 1; i < n; ++i)
                ASSERT_LE (model.getRow (i - 1)->job.addedTime, model.getRow (i)->job.addedTime) << i;
        }

        const auto stats = core->getJobStatistics();
        EXPECT_EQ (stats.numJobs, n);
        EXPECT_EQ (stats.numDone, 0);
        EXPECT_NEAR (stats.totalDurationInSec, 0.01 * n, 0.01);

        juce::Array<JobIdentifier> all;
        for (auto& v : views)
            all.add (v.identifier);
        core->removeJobs (all);
        ASSERT_TRUE (pumpUntil ([&] { return model.getNumRows() == 0 && core->getJobList().getNumRemovedJobs() == 0; }, 60000));
        EXPECT_EQ (core->getJobStatistics().numJobs, 0);
        EXPECT_EQ (core->getJobStatistics().totalDurationInSec, 0.0f);
    }
}

TEST (AnyThreadRepaint, GivesUpWhenItsThreadIsAskedToExit)
{
    juce::Component c;
    struct Asker : juce::Thread
    {
        explicit Asker (juce::Component& comp)
            : juce::Thread ("asker")
            , component (comp)
        {}
        void run() override { result = repaintFromAnyThread (component) ? 1 : 0; }
        juce::Component& component;
        std::atomic<int> result { -1 };
    } asker (c);

    // The message thread is busy (not dispatching) while the thread is told to stop: the
    // thread must not wait for the lock forever.
    asker.startThread();
    asker.signalThreadShouldExit();
    asker.stopThread (5000);
    EXPECT_EQ (asker.result.load(), 0);
    EXPECT_TRUE (repaintFromAnyThread (c)); // on the message thread: at once
}

// A worker holds its job's lock (a hook on its read step, as a worker pre-empted while it
// holds the lock) while the table refreshes the job's row the way the window does. The refresh
// runs here on the message thread; a watcher thread waits a bounded time for it to complete
// and then lets the worker go either way, so a refresh that waits for the lock fails the test
// instead of hanging it. The row then shows the job's whole published field set.
TEST (PublishedViews, TheTableRefreshesWhileAWorkerHoldsAJobsLock)
{
    IOProvider::resetToDefaults();
    const auto dir = juce::File (kelvane::test::makeFreshTempDir ("table-held-lock"));

    std::atomic<bool> holding { false }, planted { true };
    juce::WaitableEvent release;
    KelvaneEngine::Options options;
    options.configBase = dir.getChildFile ("config");
    options.workerFactory = [&] {
        auto worker = std::make_unique<Worker>();
        worker->stepHook = [&] (JobStep step, Job& job) {
            if (step != JobStep::read || job.jobName != "held.wav" || ! planted.exchange (false))
                return;
            const juce::ScopedLock sl (job.lock);
            holding = true;
            release.wait (60000); // the watcher below signals it far sooner; never forever
            holding = false;
        };
        return worker;
    };
    auto engine = std::make_unique<KelvaneEngine> (std::move (options));
    // However the test ends, the worker is let go before the engine waits for it.
    struct LetGo
    {
        juce::WaitableEvent& event;
        ~LetGo() { event.signal(); }
    } letGo { release };
    engine->initialise();
    auto* core = &engine->getCore();
    core->setReportWriter (nullptr);
    engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
    core->setDisableSavingCompliantsOnScan (true);

    const auto file = coretest::writeWav (dir.getChildFile ("in").getChildFile ("held.wav"), 2.0);
    ASSERT_EQ (core->importFiles (file, false, false).getErrorCode(), 0);
    auto owned = std::make_unique<TableModel> (engine->getCoreView());
    auto& model = *owned;
    core->triggerChange (3);
    ASSERT_TRUE (pumpUntil ([&] { return model.getNumRows() == 1; }));
    auto* job = core->getJobList().listedJob (model.getRow (0)->key.identifier);
    ASSERT_NE (job, nullptr);

    core->startProcessing (true);
    const bool held = pumpUntil ([&] { return holding.load(); });
    EXPECT_TRUE (held) << "the worker never reached its read step";

    // The job changed (as its progress does on every block): its row is read again.
    job->lastUpdateTime.stampProgress (juce::Time::currentTimeMillis());
    juce::WaitableEvent refreshed;
    std::atomic<bool> completedWhileHeld { false };
    // The set the job had published, read while the worker still holds its lock: once let go,
    // the worker publishes newer ones.
    PublishedJobFields published;
    std::thread watcher ([&] {
        completedWhileHeld = refreshed.wait (5000) && holding.load();
        published = getPublishedJobFields (*job);
        release.signal();
    });
    model.coreChanged (4);
    refreshed.signal();
    watcher.join();
    EXPECT_TRUE (completedWhileHeld) << "the table's refresh waited for the lock the worker held";

    // What the row shows is a whole set, the one the job had published when the worker took
    // its lock: every field of a collected set, value for value.
    ASSERT_TRUE (published);
    const auto& shown = model.getRow (0)->job;
    EXPECT_GE (shown.resultFields.size(), 38);
    EXPECT_EQ (shown.resultFields.size(), published->resultFields.size());
    for (auto& f : published->resultFields)
        EXPECT_EQ (shown.resultFields[f.name].toString(), f.value.toString()) << f.name.toString();
    EXPECT_EQ (shown.jobName, "held.wav");

    EXPECT_TRUE (pumpUntil ([&] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 60000));
    owned.reset(); // the model listens to the core: it goes first
    engine.reset();
    IOProvider::resetToDefaults();
}
