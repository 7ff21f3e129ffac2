// Runs and scheduling with scripted workers: the worker limit, job order and eligibility,
// failed starts, stopping, removal during processing, reports and shutdown.
#include "tests/core/CoreTestSupport.h"

#include "core/watch/IntegrityCheck.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>

using namespace coretest;

namespace
{
/** Gives the job a measurement (and a bill of its inputs), under its lock: the integrity
    watch reads the job on its own thread. */
void markMeasured (Job& job, bool withBill)
{
    const juce::ScopedLock jl (job.lock);
    job.inputResults.il = -23.0f;
    if (withBill)
        job.analyzeBill = std::make_unique<AnalyzeBill>();
}

/** Workers that mark their job as processed, optionally waiting at a gate first. */
struct CoreRun : CoreFixture
{
    void SetUp() override
    {
        CoreFixture::SetUp();
        script = [this] (ScriptedWorker& w) { process (w); };
        started.clear();
        startStates.clear();
        concurrent = 0;
        maxConcurrent = 0;
        gateOpen = true;
    }

    void process (ScriptedWorker& w)
    {
        auto* job = w.job;
        {
            std::lock_guard<std::mutex> g (m);
            started.push_back (job->jobName);
            startStates.push_back (job->jobState.load());
        }
        const int now = ++concurrent;
        for (int seen = maxConcurrent.load(); now > seen && ! maxConcurrent.compare_exchange_weak (seen, now);)
        {
        }

        const bool normalise = job->normalise.load();
        if ((job->jobState.load() & JobState::scanned) == 0)
        {
            job->jobState = JobState::scanning;
            job->inputProgress = 0.5f;
        }
        else
        {
            job->jobState = JobState::scanned | JobState::normalising;
        }

        while (! gateOpen.load() && ! w.stopRequested())
            juce::Thread::sleep (1);

        --concurrent;
        if (w.stopRequested())
        {
            job->jobState = job->jobState.load() | JobState::aborted;
            return;
        }
        job->inputProgress = 1.0f;
        job->jobState = normalise ? (JobState::scanned | JobState::normalised) : JobState::scanned;
    }

    std::vector<juce::String> startedJobs()
    {
        std::lock_guard<std::mutex> g (m);
        return started;
    }
    /** The state each started job had as its worker began with it. */
    std::vector<int> statesAtStart()
    {
        std::lock_guard<std::mutex> g (m);
        return startStates;
    }

    std::mutex m;
    std::vector<juce::String> started;
    std::vector<int> startStates;
    std::atomic<int> concurrent { 0 }, maxConcurrent { 0 };
    std::atomic<bool> gateOpen { true };
};

TEST_F (CoreRun, TheWorkerLimitIsTheProcessorCountOrTheUsersRestriction)
{
    struct Case
    {
        bool restricted;
        int parallel;
        int expected;
    };
    for (auto c : { Case { false, 2, 8 }, Case { true, 2, 2 }, Case { true, 64, 8 } })
    {
        SCOPED_TRACE (c.expected);
        TearDown();
        SetUp();
        core->setNumOfWorkersRestricted (c.restricted);
        core->setNumParallelWorkers (c.parallel);
        gateOpen = false;
        for (int i = 0; i < 12; ++i)
            addInput ("in" + juce::String (i) + ".wav");

        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == c.expected; }));
        pumpFor (600); // two more ticks: no further worker may start
        EXPECT_EQ (core->getScheduler().getNumRunningWorkers(), c.expected);
        EXPECT_EQ (maxConcurrent.load(), c.expected);

        gateOpen = true;
        ASSERT_TRUE (runEnds());
        EXPECT_EQ (created.load(), c.expected);
        for (auto* job : core->getJobList().getJobsSnapshot())
            EXPECT_EQ (job->jobState.load(), JobState::scanned);
        EXPECT_TRUE (core->getJobList().getInProcessIdentifiers().isEmpty());
    }
}

TEST_F (CoreRun, JobsStartInRowOrderOnOneReusedWorker)
{
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);

    const char* names[] = { "a.wav", "b.wav", "c.wav", "d.wav" };
    const int rows[] = { 3, 1, 0, 2 };
    for (int i = 0; i < 4; ++i)
        addInput (names[i])->rowIndex = rows[i];

    core->startProcessing (true);
    ASSERT_TRUE (runEnds());

    EXPECT_EQ (startedJobs(), (std::vector<juce::String> { "c.wav", "b.wav", "d.wav", "a.wav" }));
    EXPECT_EQ (created.load(), 1);
    EXPECT_EQ (core->getScheduler().getNumWorkersCreated(), 1);
    EXPECT_EQ (core->getScheduler().getNumIdleWorkers(), 1);
    for (auto* job : core->getJobList().getJobsSnapshot())
        EXPECT_EQ (job->jobState.load(), JobState::scanned) << job->jobName;
}

// An idle core wakes nothing: its tick runs while a run is active or removed jobs wait to be
// deleted, and stops at the first tick after; a run's start and a removal start it again.
TEST_F (CoreRun, TheTickRunsOnlyWhileARunOrARemovalNeedsIt)
{
    auto* a = addInput ("a.wav");
    addInput ("b.wav");
    EXPECT_TRUE (pumpUntil ([this] { return ! core->isTickRunningForTesting(); })) << "the idle core ticks";

    core->startProcessing (true);
    EXPECT_TRUE (core->isTickRunningForTesting());
    ASSERT_TRUE (runEnds());
    EXPECT_TRUE (pumpUntil ([this] { return ! core->isTickRunningForTesting(); })) << "the tick goes on after the run";

    core->removeJob (a->identifier);
    EXPECT_TRUE (core->isTickRunningForTesting());
    EXPECT_TRUE (pumpUntil ([this] { return ! core->isTickRunningForTesting() && core->getJobViews().size() == 1; }))
        << "the removed job was not deleted, or the tick goes on after it";
}

TEST_F (CoreRun, JobsStartWhenTheRunStartsAndWhenAWorkerHandsBackNotAtTheNextTick)
{
    // No tick at all: the start of the run and the workers' hand-backs start every job and
    // end the run.
    core->stopTimerForTesting();
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);
    for (int i = 0; i < 5; ++i)
        addInput ("job" + juce::String (i) + ".wav")->rowIndex = i;

    core->startProcessing (true);
    ASSERT_TRUE (runEnds());

    EXPECT_EQ (startedJobs(), (std::vector<juce::String> { "job0.wav", "job1.wav", "job2.wav", "job3.wav", "job4.wav" }));
    EXPECT_EQ (core->getScheduler().getNumWorkersCreated(), 1);
    for (auto* job : core->getJobList().getJobsSnapshot())
        EXPECT_EQ (job->jobState.load(), JobState::scanned) << job->jobName;
}

// The table hands its display order to the core when a run is about to start (change type
// 0, delivered at once): the queue then takes the jobs in that order.
TEST_F (CoreRun, TheTablesOrderBecomesTheProcessingOrder)
{
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);
    auto* a = addInput ("a.wav");
    auto* b = addInput ("b.wav");
    auto* c = addInput ("c.wav");
    auto* d = addInput ("d.wav");

    ChangeRecorder table;
    table.onChange = [&] (int type) {
        if (type == 0) // rows sorted by name, descending; d's row is filtered out
            core->setProcessingOrder ({ c->identifier, b->identifier, a->identifier });
    };
    d->rowIndex = 7;
    core->addChangeListener (&table);
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    core->removeChangeListener (&table);

    EXPECT_EQ (startedJobs(), (std::vector<juce::String> { "c.wav", "b.wav", "a.wav", "d.wav" }));
    EXPECT_EQ (core->getJobView (d->identifier)->processingOrder, 7); // kept its own
    EXPECT_EQ (core->getJobView (a->identifier)->processingOrder, 2);
}

// A run start after an earlier run: the jobs wanted again come back among the candidates, and
// the two rows the table swapped (a few moved: given their new places one by one) are taken
// in their new order.
TEST_F (CoreRun, JobsWantedAgainAndAFewMovedRowsAreTakenInTheTablesOrder)
{
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);
    std::vector<Job*> added;
    for (int i = 0; i < 16; ++i)
    {
        added.push_back (addInput ("job" + juce::String (i).paddedLeft ('0', 2) + ".wav"));
        added.back()->rowIndex = i;
        added.back()->jobState = JobState::scanned;
    }
    core->startProcessing (true); // nothing to do: every job is dropped from the candidates
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (startedJobs().empty());

    for (auto* job : added)
        job->jobState = JobState::notProcessed;
    std::vector<Job*> order = added;
    std::swap (order[3], order[12]);
    juce::Array<JobIdentifier> ids;
    std::vector<juce::String> expected;
    for (auto* job : order)
    {
        ids.add (job->identifier);
        expected.push_back (job->jobName);
    }
    ChangeRecorder table;
    table.onChange = [&] (int type) {
        if (type == 0)
            core->setProcessingOrder (ids);
    };
    core->addChangeListener (&table);
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    core->removeChangeListener (&table);

    EXPECT_EQ (startedJobs(), expected);
}

// While a run goes on, the table moves rows (a few at a time, and once all of them) and a
// job may be handed back still wanted: each job taken is the first wanted one, not running,
// in the rows' order of that moment. Two workers: one job runs on while the next is looked
// for. The run is long enough for the scheduler to leave its first few hundred places behind.
TEST_F (CoreRun, EachJobTakenIsTheFirstWantedOneInTheRowOrderOfThatMoment)
{
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (2);
    constexpr int numJobs = 300;
    std::vector<Job*> order; // the table's rows, top first
    for (int i = 0; i < numJobs; ++i)
    {
        order.push_back (addInput ("job" + juce::String (i) + ".wav"));
        order.back()->rowIndex = i;
    }

    // Each job waits until the test lets it end (in the order they were taken); the one
    // named ends unprocessed, still wanted.
    std::mutex takenLock;
    std::vector<Job*> taken;
    std::atomic<int> released { 0 };
    std::atomic<Job*> endsUnprocessed { nullptr };
    script = [&] (ScriptedWorker& w) {
        int mine = 0;
        {
            std::lock_guard<std::mutex> g (takenLock);
            mine = (int) taken.size();
            taken.push_back (w.job);
        }
        while (released.load() <= mine && ! w.stopRequested())
            juce::Thread::sleep (1);
        auto* job = w.job;
        if (! endsUnprocessed.compare_exchange_strong (job, nullptr))
            w.job->jobState = JobState::scanned;
    };
    const auto numTaken = [&] {
        std::lock_guard<std::mutex> g (takenLock);
        return (int) taken.size();
    };
    const auto takenAt = [&] (int i) {
        std::lock_guard<std::mutex> g (takenLock);
        return taken[(size_t) i];
    };

    std::mt19937 random (11);
    std::set<const Job*> done;
    int numTakenAgain = 0;
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return numTaken() == 2; }));
    // The two workers start at once and record their jobs in either order; from here on only
    // one worker is free at a time, so the record is the order the jobs were taken in.
    ASSERT_EQ ((std::set<const Job*> { takenAt (0), takenAt (1) }), (std::set<const Job*> { order[0], order[1] }));

    for (int step = 0; (int) done.size() < numJobs; ++step)
    {
        SCOPED_TRACE (step);
        auto* ending = takenAt (step);
        if (step % 41 == 7)
        {
            endsUnprocessed = ending;
            ++numTakenAgain;
        }
        else
        {
            done.insert (ending);
        }

        // The table's moves while the jobs run: all rows once, else now and then two rows.
        if (step == 12)
            std::reverse (order.begin(), order.end());
        else if (step % 3 == 0)
            std::swap (order[random() % order.size()], order[random() % order.size()]);
        juce::Array<JobIdentifier> ids;
        for (auto* j : order)
            ids.add (j->identifier);
        core->setProcessingOrder (ids);

        const int numBefore = numTaken();
        const Job* stillRunning = numBefore > step + 1 ? takenAt (step + 1) : nullptr;
        const auto next = std::find_if (order.begin(), order.end(), [&] (const Job* j) { return done.count (j) == 0 && j != stillRunning; });
        ++released;
        if (next == order.end())
            continue; // nothing left for the worker it frees

        ASSERT_TRUE (pumpUntil ([&] { return numTaken() == numBefore + 1; }));
        ASSERT_EQ (takenAt (numBefore)->jobName, (*next)->jobName);
    }
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (numTaken(), numJobs + numTakenAgain);
    for (auto* j : order)
        EXPECT_EQ (j->jobState.load(), JobState::scanned) << j->jobName;
}

// What the window's commands do to jobs: reset entries (refused during a user run, and
// sparing the job being processed), and remove a captured list of jobs.
TEST_F (CoreRun, ResetAndRemoveCommands)
{
    gateOpen = false;
    auto* busy = addInput ("busy.wav");
    auto* done = addInput ("done.wav");
    done->jobState = JobState::scanned;
    markMeasured (*done, true);
    collectResultFields (*done);

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 1; }));
    EXPECT_FALSE (core->resetJobs()); // refused: a user run is active
    EXPECT_EQ (done->jobState.load(), JobState::scanned);

    // A run of the watch folder alone does not block it; the job being processed is spared.
    core->stopProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 0 && core->getScheduler().getNumRunningWorkers() == 0; }));
    gateOpen = false;
    busy->jobState = JobState::notProcessed;
    busy->isWatchfolderJob = true;
    core->startProcessing (false);
    ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 1; }));
    ChangeRecorder rec;
    core->addChangeListener (&rec);
    EXPECT_TRUE (core->resetJobs());
    auto view = core->getJobView (done->identifier);
    ASSERT_TRUE (view.has_value());
    EXPECT_EQ (view->jobState, JobState::notProcessed);
    EXPECT_EQ (view->getResultField (ResultField::inputIntegrated), juce::var (-3.4028234663852886e+38));
    EXPECT_EQ (done->analyzeBill, nullptr);
    EXPECT_EQ (busy->jobState.load(), JobState::scanning);
    EXPECT_TRUE (core->getScheduler().getProcessingTimeSpans().empty());
    ASSERT_TRUE (pumpUntil ([&] { return rec.count (4) > 0; }));
    core->removeChangeListener (&rec);
    gateOpen = true;
    ASSERT_TRUE (runEnds());

    // Removal of a captured list; an identifier no job has is ignored.
    auto* third = addInput ("third.wav");
    const auto thirdId = third->identifier;
    const auto doneId = done->identifier;
    core->removeJobs ({ doneId, JobIdentifier (999), thirdId });
    EXPECT_FALSE (core->getJobView (doneId).has_value());
    EXPECT_FALSE (core->getJobView (thirdId).has_value());
    EXPECT_EQ (core->getJobStamps().size(), 0u); // the watch-folder job left the list when done
}

// A reset pressed while a job is held (its failure report not yet written, a report on
// demand, an integrity pass) reaches the job once the hold ends; a run started meanwhile
// waits for the reset and then takes the job.
TEST_F (CoreRun, AResetReachesJobsThatAreHeldWhenItIsPressed)
{
    enum Holder
    {
        failureReport,
        reportOnDemand,
        integrityPass
    };
    struct Case
    {
        const char* name;
        Holder holder;
        bool runStartsMeanwhile;
    };
    const Case cases[] = {
        { "failure report", failureReport, false },
        { "failure report, then a run", failureReport, true },
        { "report on demand", reportOnDemand, false },
        { "integrity pass", integrityPass, false },
        { "integrity pass, then a run", integrityPass, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TearDown();
        SetUp();
        FakeReportWriter reports;
        reports.perFile = true;
        core->setReportWriter (&reports);
        auto* job = addInput ("a.wav");
        const juce::File input (job->fileLocations.inputFile);
        Job* heldByTest = nullptr;

        if (c.holder == failureReport)
        {
            // The job fails at its start, and its report waits on the report thread.
            juce::MemoryBlock bytes;
            ASSERT_TRUE (input.loadFileAsData (bytes));
            ASSERT_TRUE (input.deleteFile());
            reports.holdJobReports = true;
            core->startProcessing (true);
            ASSERT_TRUE (runEnds());
            ASSERT_TRUE (pumpUntil ([&] { return reports.inJobReport.load(); }));
            ASSERT_TRUE (job->errorsOccured.load());
            ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        else
        {
            job->jobState = JobState::scanned;
            markMeasured (*job, true);
            if (c.holder == reportOnDemand)
            {
                reports.holdFileReports = true;
                core->generateReport (job->identifier, false);
                ASSERT_TRUE (pumpUntil ([&] { return reports.inFileReport.load(); }));
            }
            else
            {
                heldByTest = core->getJobList().holdJob (job->identifier); // as an integrity pass holds it
            }
        }
        ASSERT_TRUE (core->getJobList().isJobHeld (*job));

        EXPECT_TRUE (core->resetJobs());
        if (c.runStartsMeanwhile)
        {
            core->startProcessing (true);
            core->runTimerTickForTesting();
            EXPECT_NE (core->getRunFlags() & Core::userRunActive, 0); // waits for the job
            EXPECT_TRUE (startedJobs().empty());
        }

        // The hold ends.
        reports.holdJobReports = false;
        reports.holdFileReports = false;
        if (heldByTest != nullptr)
            core->getJobList().releaseJob (heldByTest);

        if (c.runStartsMeanwhile)
        {
            ASSERT_TRUE (runEnds());
            EXPECT_EQ (startedJobs(), std::vector<juce::String> { "a.wav" });
            EXPECT_EQ (job->jobState.load(), JobState::scanned);
            EXPECT_FALSE (job->errorsOccured.load());
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return ! core->getJobList().isJobHeld (*job); }));
            EXPECT_EQ (job->jobState.load(), JobState::notProcessed);
            EXPECT_FALSE (job->errorsOccured.load());
            EXPECT_EQ (getJobFailureReason (*job), juce::String());
            EXPECT_EQ (job->inputResults.il, ResultHolder().il);
            EXPECT_EQ (job->analyzeBill, nullptr);
        }
        ASSERT_TRUE (pumpUntil ([&] { return ! core->getJobList().isJobHeld (*job); }));
        core->setReportWriter (nullptr);
    }
}

TEST_F (CoreRun, WhichJobsARunTakes)
{
    struct Case
    {
        const char* name;
        int state;
        bool errors;
        bool available; // as the integrity watch last saw it
        bool exists;
        bool normaliseRun;
        bool taken;
    };
    const Case cases[] = {
        { "new-scan.wav", 0, false, true, true, false, true },
        { "scanned-scan.wav", 8, false, true, true, false, false },
        { "changed-scan.wav", 8 | 32, false, true, true, false, true },
        { "scanned-norm.wav", 8, false, true, true, true, true },
        { "normalised-norm.wav", 24, false, true, true, true, false },
        { "failed.wav", 1, true, true, true, true, false },
        { "failed-zero.wav", 0, true, true, true, true, false },
        // Marked unavailable, but back before the run: the start finds it and runs it.
        { "back.wav", 0, false, false, true, true, true },
        // Gone: it fails at its start, with the reason.
        { "missing.wav", 0, false, false, false, true, false },
        { "missing-scanned.wav", 8, false, false, false, true, false },
        // Gone but done for a scan run: a run that does not want it leaves it alone.
        { "missing-scan.wav", 8, false, false, false, false, false },
    };

    for (bool normaliseRun : { false, true })
    {
        TearDown();
        SetUp();
        core->setProcessingWithNormalizing (normaliseRun);
        std::map<juce::String, Job*> byName;
        for (auto& c : cases)
        {
            if (c.normaliseRun != normaliseRun)
                continue;
            auto* job = addInput (c.name);
            job->jobState = c.state;
            job->errorsOccured = c.errors;
            job->inputAvailable = c.available;
            markMeasured (*job, false);
            if (! c.exists)
            {
                ASSERT_TRUE (juce::File (job->fileLocations.inputFile).deleteFile());
            }
            byName[c.name] = job;
        }

        core->startProcessing (true);
        ASSERT_TRUE (runEnds());

        const auto startedNames = startedJobs();
        for (auto& c : cases)
        {
            if (c.normaliseRun != normaliseRun)
                continue;
            const bool wasTaken = std::find (startedNames.begin(), startedNames.end(), c.name) != startedNames.end();
            EXPECT_EQ (wasTaken, c.taken) << c.name;
            if (! c.exists)
            {
                // Failed with the reason when the run wanted it; untouched otherwise.
                auto* job = byName[c.name];
                const bool wanted = (c.state & JobState::scanned) == 0 || normaliseRun;
                EXPECT_EQ (job->errorsOccured.load(), wanted) << c.name;
                EXPECT_EQ (getJobFailureReason (*job).endsWith ("file does not exist"), wanted) << getJobFailureReason (*job);
                EXPECT_EQ (job->jobState.load(), wanted ? JobState::aborted : c.state) << c.name;
            }
        }
        if (! normaliseRun)
        {
            // The changed input was measured again from scratch.
            EXPECT_EQ (byName["changed-scan.wav"]->jobState.load(), JobState::scanned);
            EXPECT_NE (byName["changed-scan.wav"]->inputResults.il, -23.0f);
            EXPECT_FALSE (byName["changed-scan.wav"]->normalise.load());
        }
        else
        {
            EXPECT_EQ (byName["scanned-norm.wav"]->jobState.load(), JobState::scanned | JobState::normalised);
            EXPECT_TRUE (byName["scanned-norm.wav"]->normalise.load());
        }
    }
}

// An input deleted between import and run fails its job with the reason, whether the job
// start finds it gone or the integrity watch has already marked the job unavailable.
TEST_F (CoreRun, AVanishedInputFailsItsJobWithoutCostingAWorker)
{
    for (bool watchSawItFirst : { false, true })
    {
        SCOPED_TRACE (watchSawItFirst ? "the watch saw it first" : "the job start saw it first");
        TearDown();
        SetUp();
        core->setNumOfWorkersRestricted (true);
        core->setNumParallelWorkers (2);
        gateOpen = false;

        auto* gone = addInput ("a.wav");
        addInput ("b.wav");
        addInput ("c.wav");
        addInput ("d.wav");
        const auto goneFile = juce::File (gone->fileLocations.inputFile);
        ASSERT_TRUE (goneFile.deleteFile());
        if (watchSawItFirst)
        {
            // The watch's own thread marks it (it hears of the deletion) before the start.
            ASSERT_TRUE (pumpUntil ([&] { return ! gone->inputAvailable.load(); }));
        }

        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 2 && gone->errorsOccured.load(); }));
        EXPECT_EQ (gone->jobState.load(), JobState::aborted);
        EXPECT_EQ (getJobFailureReason (*gone),
                   "The input file " + goneFile.getFullPathName() + " cannot be read when its job starts: file does not exist");
        EXPECT_FALSE (gone->inProcess.load());
        EXPECT_EQ (gone->source, nullptr);
        // Its identifier is not left among the in-process ones (identifiers are reused).
        EXPECT_FALSE (core->getJobList().getInProcessIdentifiers().contains (gone->identifier));
        EXPECT_EQ (core->getJobList().getInProcessIdentifiers().size(), 2);

        gateOpen = true;
        ASSERT_TRUE (runEnds());
        EXPECT_EQ (startedJobs().size(), 3u);
        EXPECT_EQ (gone->jobState.load(), JobState::aborted);
        EXPECT_TRUE (gone->errorsOccured.load());
        EXPECT_EQ (created.load(), 2);
    }
}

TEST_F (CoreRun, StoppingResetsAbortedJobsForTheNextRun)
{
    const float clearedLoudness = ResultHolder().il;
    struct Case
    {
        bool normaliseRun;
        int before;
        int expected;
        bool keepsInput;
    };
    for (auto c : { Case { false, 0, 0, false }, Case { true, 8, 8, true }, Case { true, 0, 0, true } })
    {
        SCOPED_TRACE (c.before);
        TearDown();
        SetUp();
        gateOpen = false;
        core->setProcessingWithNormalizing (c.normaliseRun);
        auto* job = addInput ("a.wav");
        job->jobState = c.before;
        markMeasured (*job, true);

        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 1; }));
        job->outputResults.il = -5.0f;
        core->stopProcessing (true);
        EXPECT_EQ (core->getRunFlags() & 6, 0);
        // The stop only asks: the worker hands its job back on its own.
        ASSERT_TRUE (pumpUntil ([&] { return core->getScheduler().getNumRunningWorkers() == 0 && core->getJobList().getInProcessIdentifiers().isEmpty(); }));

        EXPECT_EQ (core->getScheduler().getNumRunningWorkers(), 0);
        EXPECT_EQ (job->jobState.load(), c.expected);
        EXPECT_FALSE (job->inProcess.load());
        EXPECT_EQ (job->inputResults.il, c.keepsInput ? -23.0f : clearedLoudness);
        EXPECT_EQ (job->outputResults.il, clearedLoudness);
        EXPECT_EQ (job->analyzeBill != nullptr, c.normaliseRun);
        EXPECT_TRUE (core->getJobList().getInProcessIdentifiers().isEmpty());
    }
}

// A failure is no stop: the job keeps the state it reached with the failed bit, and what it
// measured, whatever the run's mode.
TEST_F (CoreRun, AFailedJobKeepsWhatItMeasured)
{
    const float clearedLoudness = ResultHolder().il;
    for (bool normaliseRun : { false, true })
    {
        SCOPED_TRACE (normaliseRun ? "normalise run" : "scan run");
        TearDown();
        SetUp();
        core->setProcessingWithNormalizing (normaliseRun);
        std::atomic<int> runs { 0 };
        script = [&runs] (ScriptedWorker& w) {
            ++runs;
            auto* job = w.job;
            markMeasured (*job, false);
            if (job->normalise.load())
            {
                job->jobState = JobState::scanned | JobState::normalising;
                job->outputResults.il = -9.0f;
            }
            else
            {
                job->jobState = JobState::scanning;
            }
            // As the worker ends a failed job: what it completed, with the failed bit.
            job->errorsOccured = true;
            job->jobState = (job->jobState.load() & ~(JobState::scanning | JobState::normalising)) | JobState::aborted;
        };
        auto* job = addInput ("a.wav");
        core->startProcessing (true);
        ASSERT_TRUE (runEnds());

        EXPECT_TRUE (job->errorsOccured.load());
        EXPECT_EQ (job->jobState.load(), normaliseRun ? (JobState::scanned | JobState::aborted) : JobState::aborted);
        EXPECT_EQ (job->inputResults.il, -23.0f);
        EXPECT_EQ (job->outputResults.il, normaliseRun ? -9.0f : clearedLoudness);
        EXPECT_EQ (runs.load(), 1); // not taken again
    }
}

// A worker that ends only after the mode was switched is reset by the rule of the run it
// was started in: a stopped normalisation keeps its scan even in a scan run.
TEST_F (CoreRun, AStoppedJobIsResetByTheModeItWasStartedIn)
{
    core->setProcessingWithNormalizing (true);
    std::atomic<bool> release { false };
    script = [&release] (ScriptedWorker& w) {
        auto* job = w.job;
        job->jobState = JobState::scanned | JobState::normalising;
        while (! w.stopRequested())
            juce::Thread::sleep (1);
        while (! release.load()) // after the stop has returned
            juce::Thread::sleep (1);
        job->jobState = job->jobState.load() | JobState::aborted;
    };
    auto* job = addInput ("a.wav");
    job->jobState = JobState::scanned;
    markMeasured (*job, false);

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return job->inProcess.load(); }));
    core->stopProcessing (true); // asks the worker, which goes on
    core->setProcessingWithNormalizing (false);
    release = true;
    ASSERT_TRUE (pumpUntil ([&] { return ! job->inProcess.load() && core->getScheduler().getNumRunningWorkers() == 0; }));

    EXPECT_EQ (job->jobState.load(), JobState::scanned);
    EXPECT_EQ (job->inputResults.il, -23.0f);
    EXPECT_FALSE (job->errorsOccured.load());
}

TEST_F (CoreRun, SwitchingToNormaliseDuringAUserRunRestartsTheRun)
{
    gateOpen = false;
    auto* job = addInput ("a.wav");
    ChangeRecorder rec;
    core->addChangeListener (&rec);

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 1; }));
    core->setProcessingWithNormalizing (true);
    EXPECT_NE (core->getRunFlags() & Core::userRunActive, 0);
    EXPECT_EQ (rec.count (0), 2);
    // The interrupted scan is reset as its worker hands it back (a stop asks and returns), and
    // the restarted run then takes it from the start.
    ASSERT_TRUE (pumpUntil ([&] { return startedJobs().size() == 2; }));
    EXPECT_EQ (statesAtStart()[1], JobState::notProcessed);
    gateOpen = true;

    ASSERT_TRUE (runEnds());
    EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
    EXPECT_TRUE (job->normalise.load());
    core->removeChangeListener (&rec);
}

TEST_F (CoreRun, AJobRemovedWhileProcessedIsDeletedAtTheNextIdleTick)
{
    gateOpen = false;
    auto* busy = addInput ("busy.wav");
    auto* other = addInput ("other.wav");
    other->jobState = JobState::scanned;
    const auto busyId = busy->identifier;

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 1; }));
    core->removeJob (busyId);
    EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 1);
    EXPECT_NE (core->getRunFlags() & Core::removedJobsWaiting, 0);
    EXPECT_EQ (core->getJobList().findJob (busyId), nullptr);
    // The run is still active: the elapsed time is kept.
    EXPECT_EQ (core->getScheduler().getProcessingTimeSpans().size(), 1u);

    auto* fresh = new Job();
    core->getJobList().addJob (fresh);
    EXPECT_NE (fresh->identifier, busyId); // still in use while the worker holds the job

    gateOpen = true;
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (pumpUntil ([&] { return (core->getRunFlags() & Core::removedJobsWaiting) == 0; }));
    EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 0);
    EXPECT_EQ (other->jobState.load(), JobState::scanned);

    auto* reuse = new Job();
    core->getJobList().addJob (reuse);
    EXPECT_EQ (reuse->identifier, busyId);
}

TEST_F (CoreRun, PerFileAndSummaryReportsOfAUserRun)
{
    FakeReportWriter reports;
    reports.perFile = true;
    reports.summary = true;
    core->setReportWriter (&reports);

    addInput ("a.wav");
    addInput ("b.wav");
    auto* failedBefore = addInput ("c.wav");
    failedBefore->errorsOccured = true;
    failedBefore->jobState = JobState::aborted;

    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (reportsSettled());

    {
        std::lock_guard<std::mutex> g (reports.m);
        EXPECT_EQ (reports.perJobCalls, 2);
        for (int s : reports.statesSeen)
            EXPECT_EQ (s, JobState::scanned | JobState::writingReport);
        ASSERT_EQ (reports.summaryIds.size(), 1u);
        EXPECT_EQ (reports.summaryIds[0].size(), 3);
        EXPECT_TRUE (reports.summaryScanRun[0]);
    }
    ASSERT_EQ (ui.opened.size(), 1u);
    EXPECT_EQ (ui.opened[0], juce::File ("/tmp/summary.txt"));
    for (auto* job : core->getJobList().getJobsSnapshot())
        EXPECT_EQ (job->jobState.load() & JobState::writingReport, 0);

    // Not opened when so set; failures of a user run's reports are not reported.
    core->setOpenSummaryWhenProcessingHasFinished (false);
    reports.failNext = 5;
    addInput ("d.wav");
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (reportsSettled());
    EXPECT_EQ (ui.opened.size(), 1u);
    EXPECT_TRUE (ui.dialogs.empty());
    core->setReportWriter (nullptr);
}

TEST_F (CoreRun, WatchfolderRunsReportTheirOwnReportFailuresAndLeaveUserJobsAlone)
{
    FakeReportWriter reports;
    reports.summary = true;
    core->setReportWriter (&reports);

    auto* userJob = addInput ("user.wav");
    addInput ("w1.wav", true);
    reports.failNext = 1;

    core->startProcessing (false);
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getJobsSnapshot().size() == 1; })); // finished watch jobs leave
    pumpUntil ([&] { return ! ui.dialogs.empty(); }, 2000);
    ASSERT_EQ (ui.dialogs.size(), 1u);
    EXPECT_EQ (ui.dialogs[0].kind, 2);
    EXPECT_EQ (ui.dialogs[0].title, "Create file report");
    EXPECT_EQ (ui.dialogs[0].message, "There was an error trying to write report.");
    EXPECT_EQ (userJob->jobState.load(), JobState::notProcessed);
    EXPECT_TRUE (reports.summaryIds.empty()); // no summary after a watch-folder run

    // The next run without failures shows nothing: failures are counted per run.
    addInput ("w2.wav", true);
    core->startProcessing (false);
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (reportsSettled());
    EXPECT_EQ (ui.dialogs.size(), 1u);

    // Two failures in one run.
    addInput ("w3.wav", true);
    addInput ("w4.wav", true);
    reports.failNext = 2;
    core->startProcessing (false);
    ASSERT_TRUE (runEnds());
    pumpUntil ([&] { return ui.dialogs.size() == 2; }, 2000);
    ASSERT_EQ (ui.dialogs.size(), 2u);
    EXPECT_EQ (ui.dialogs[1].message, "There were multiple errors trying to write reports.");
    EXPECT_EQ (userJob->jobState.load(), JobState::notProcessed);
    core->setReportWriter (nullptr);
}

TEST_F (CoreRun, AFailureWithoutAMessageIsNeverTakenForAWrittenReport)
{
    // As the summary of no jobs fails: no file, no message.
    FakeReportWriter reports;
    reports.summary = true;
    reports.summaryFails = true;
    reports.failureMessage = {};
    core->setReportWriter (&reports);

    // The summary of a user run: nothing is opened.
    auto* scanned = addInput ("a.wav");
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (reportsSettled());
    {
        std::lock_guard<std::mutex> g (reports.m);
        EXPECT_EQ (reports.summaryIds.size(), 1u);
    }
    EXPECT_TRUE (ui.opened.empty());
    EXPECT_TRUE (ui.dialogs.empty());

    // A watch-folder job's report counts as a failure of its run.
    reports.failNext = 1;
    addInput ("w.wav", true);
    core->startProcessing (false);
    ASSERT_TRUE (runEnds());
    ASSERT_TRUE (pumpUntil ([&] { return ui.dialogs.size() == 1; }, 2000));
    EXPECT_EQ (ui.dialogs[0].message, "There was an error trying to write report.");

    // A report on demand: the dialog says it failed, and no file is opened.
    reports.fileReportsFail = true;
    core->generateReport (scanned->identifier, false);
    ASSERT_TRUE (pumpUntil ([&] { return ui.dialogs.size() == 2; }));
    EXPECT_EQ (ui.dialogs[1].title, "Create file report");
    EXPECT_EQ (ui.dialogs[1].message, "There was an error trying to write report.");
    pumpUntil ([&] { return ! core->getJobList().isJobHeld (*scanned); }, 2000);
    EXPECT_TRUE (ui.opened.empty());
    core->setReportWriter (nullptr);
}

TEST_F (CoreRun, BothRunsTogetherTakeEveryEligibleJob)
{
    addInput ("user.wav");
    addInput ("w.wav", true);
    core->startProcessing (false);
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (startedJobs().size(), 2u);
}

TEST_F (CoreRun, ReportsOnDemandOpenTheFileOrShowTheMessage)
{
    FakeReportWriter reports;
    core->setReportWriter (&reports);
    auto* job = addInput ("a.wav");
    job->jobState = JobState::scanned;

    core->generateReport (job->identifier, true);
    ASSERT_TRUE (pumpUntil ([&] { return ui.opened.size() == 1; }));
    EXPECT_EQ (ui.opened[0], juce::File ("/tmp/file.txt"));

    reports.fileReportMessage = "No folder";
    core->generateReport (job->identifier, false);
    ASSERT_TRUE (pumpUntil ([&] { return ui.dialogs.size() == 1; }));
    EXPECT_EQ (ui.dialogs[0].title, "Create file report");
    EXPECT_EQ (ui.dialogs[0].message, "No folder");

    {
        std::lock_guard<std::mutex> g (reports.m);
        EXPECT_EQ (reports.fileReportSides, (std::vector<bool> { false, true }));
        EXPECT_EQ (reports.statesSeen, (std::vector<int> { 8 | 64, 8 | 64 }));
    }
    pumpUntil ([&] { return ! core->getJobList().isJobHeld (*job); }, 2000);
    EXPECT_EQ (job->jobState.load(), JobState::scanned);

    core->generateReport (JobIdentifier (99), false); // unknown: nothing
    core->setReportWriter (nullptr);
}

TEST_F (CoreRun, TheRemainingTimeEstimate)
{
    core->startProcessing (true);
    EXPECT_FLOAT_EQ (core->getScheduler().getRemainingTimeEstimate(), -1.0f); // nothing queued
    ASSERT_TRUE (runEnds());

    gateOpen = false;
    addInput ("a.wav", false, 1.0);
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 1; }));
    juce::Thread::sleep (100);
    core->getScheduler().updateRemainingTimeEstimate();
    // Half of the work done in e seconds: the whole takes 2e.
    const double e = core->getElapsedProcessingTime();
    EXPECT_NEAR (core->getScheduler().getRemainingTimeEstimate(), 2.0 * e, 0.02);
    gateOpen = true;
    ASSERT_TRUE (runEnds());
}

TEST_F (CoreRun, StoppingTheUserRunLeavesTheWatchFolderRunsJobsInTheEstimate)
{
    // One worker: a watch-folder job runs (half done), another waits, and a user job waits.
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);
    gateOpen = false;
    auto* w1 = addInput ("w1.wav", true, 2.0);
    auto* w2 = addInput ("w2.wav", true, 2.0);
    core->startProcessing (false);
    ASSERT_TRUE (pumpUntil ([&] { return w1->inputProgress.load() == 0.5f || w2->inputProgress.load() == 0.5f; }));
    addInput ("user.wav", false, 1.0);
    core->startProcessing (true);

    // The estimate is the elapsed time scaled by the work queued over the work done (1 s of
    // the running job): 5 s queued with the user job, 4 s once its run is stopped.
    const auto estimateOverElapsed = [this] (double queuedSeconds) {
        const double before = core->getElapsedProcessingTime();
        core->getScheduler().updateRemainingTimeEstimate();
        const double after = core->getElapsedProcessingTime();
        const double estimate = core->getScheduler().getRemainingTimeEstimate();
        EXPECT_GE (estimate, queuedSeconds * before * 0.999);
        EXPECT_LE (estimate, queuedSeconds * after * 1.001);
    };
    estimateOverElapsed (5.0);
    core->stopProcessing (true);
    EXPECT_NE (core->getRunFlags() & Core::watchfolderRunActive, 0);
    estimateOverElapsed (4.0);

    gateOpen = true;
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (startedJobs().size(), 2u);
    core->getScheduler().updateRemainingTimeEstimate();
    EXPECT_FLOAT_EQ (core->getScheduler().getRemainingTimeEstimate(), -1.0f); // nothing left queued
}

TEST_F (CoreRun, DestroyingTheCoreStopsRunningWorkersAndDeletesEachOnce)
{
    gateOpen = false;
    addInput ("a.wav");
    addInput ("b.wav");
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 2; }));

    destroyEngine();
    EXPECT_GE (created.load(), 2); // a tick may also have taken a worker and found no job for it
    EXPECT_EQ (destroyed.load(), created.load());
}

TEST_F (CoreRun, ShutdownWaitsForAWorkerThatIsPuttingItsOutputInPlace)
{
    // A worker past its last stop check (copying outputs) is still at work when the stop
    // returns; it must be allowed to finish rather than be killed.
    std::atomic<bool> inCopy { false }, copyFinished { false };
    script = [&] (ScriptedWorker& w) {
        inCopy = true;
        juce::Thread::sleep (2500);
        w.job->jobState = JobState::scanned;
        copyFinished = true;
    };
    addInput ("a.wav");
    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return inCopy.load(); }));

    core->stopProcessing (true); // returns at once; nothing is killed
    EXPECT_FALSE (copyFinished.load());
    destroyEngine();
    EXPECT_TRUE (copyFinished.load());
    EXPECT_EQ (destroyed.load(), created.load());
}
} // namespace

namespace
{
TEST_F (CoreRun, ARunEndsOnlyAfterItsLastJobWasHandedBack)
{
    // The job counts as done as soon as its state says so, while its worker still puts the
    // outputs in place; a run ending then would stop the worker and the job would be aborted.
    script = [] (ScriptedWorker& w) {
        w.job->jobState = JobState::scanned;
        juce::Thread::sleep (700); // copying the outputs: about three timer ticks
        if (w.stopRequested())
            w.job->jobState = w.job->jobState.load() | JobState::aborted;
    };
    auto* job = addInput ("a.wav");
    core->startProcessing (true);
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (job->jobState.load(), JobState::scanned);
    EXPECT_FALSE (job->errorsOccured.load());
}
} // namespace

namespace
{
TEST_F (CoreRun, AJobIsNotStartedWhileAReportOfItIsWritten)
{
    // The report puts the job's state back when it is done; a worker started meanwhile would
    // have its state overwritten.
    FakeReportWriter reports;
    core->setReportWriter (&reports);
    core->setProcessingWithNormalizing (true);
    auto* job = addInput ("a.wav");
    job->jobState = JobState::scanned;

    reports.holdFileReports = true;
    core->generateReport (job->identifier, false);
    ASSERT_TRUE (pumpUntil ([&] { return reports.inFileReport.load(); }));
    core->startProcessing (true);
    pumpFor (600);
    EXPECT_TRUE (startedJobs().empty());
    EXPECT_NE (core->getRunFlags() & Core::userRunActive, 0);

    reports.holdFileReports = false;
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (startedJobs().size(), 1u);
    EXPECT_EQ (job->jobState.load(), JobState::scanned | JobState::normalised);
    core->setReportWriter (nullptr);
}
} // namespace

namespace
{
TEST_F (CoreRun, DetachingTheReportWriterWaitsForAReportInProgress)
{
    auto reports = std::make_unique<FakeReportWriter>();
    core->setReportWriter (reports.get());
    auto* job = addInput ("a.wav");
    job->jobState = JobState::scanned;

    reports->holdFileReports = true;
    core->generateReport (job->identifier, false);
    ASSERT_TRUE (pumpUntil ([&] { return reports->inFileReport.load(); }));

    std::atomic<bool> detached { false };
    std::thread detach ([&] { core->setReportWriter (nullptr); detached = true; });
    juce::Thread::sleep (150);
    EXPECT_FALSE (detached.load());
    reports->holdFileReports = false;
    detach.join();
    EXPECT_TRUE (detached.load());
    reports.reset(); // safe now: the core no longer uses it
    pumpFor (30);
}
} // namespace

namespace
{
// Row order over many jobs, with jobs added while the run is active and an identifier reused
// after a removal: each start takes the first eligible job in row order.
TEST_F (CoreRun, ManyJobsStartInRowOrderWithJobsAddedDuringTheRun)
{
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);
    gateOpen = false;

    auto* removed = addInput ("removed.wav"); // identifier 0
    constexpr int count = 120;
    std::vector<int> rows ((size_t) count);
    std::iota (rows.begin(), rows.end(), 0);
    std::shuffle (rows.begin(), rows.end(), std::mt19937 (7));
    std::map<int, juce::String> byRow;
    for (int i = 0; i < count; ++i)
    {
        const auto name = "job" + juce::String (i) + ".wav";
        const int row = rows[(size_t) i] * 2 + 10;
        addInput (name)->rowIndex = row;
        byRow[row] = name;
    }
    core->removeJob (removed->identifier);

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return concurrent.load() == 1; }));

    // While the first job runs: one job reuses identifier 0 (and so row 0, before every
    // other), one gets a new identifier, whose row falls among the others.
    ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getNumRemovedJobs() == 0; }));
    auto* early = addInput ("early.wav");
    auto* late = addInput ("late.wav");
    ASSERT_EQ (early->rowIndex.load(), 0);
    ASSERT_EQ (late->rowIndex.load(), count + 1);

    const auto first = byRow.begin()->second; // already running when the others came
    byRow.erase (byRow.begin());
    byRow[early->rowIndex.load()] = "early.wav";
    byRow[late->rowIndex.load()] = "late.wav"; // odd: between two of the others

    gateOpen = true;
    ASSERT_TRUE (runEnds());

    std::vector<juce::String> expected { first };
    for (auto& entry : byRow)
        expected.push_back (entry.second);
    EXPECT_EQ (startedJobs(), expected);
}
} // namespace
