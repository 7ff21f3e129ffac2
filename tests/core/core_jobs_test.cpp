// The core's settings, job list, identifiers, removal and change notification.
#include "core/watch/IntegrityCheck.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/HostRequirement.h"

#include "workers/WorkerManager.h"
#include "core/jobs/OutputNameRegistry.h"

using namespace coretest;

namespace
{
using CoreJobs = CoreFixture;

juce::String attributeText (const juce::XmlElement& e)
{
    juce::StringArray parts;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        parts.add (e.getAttributeName (i) + "=" + e.getAttributeValue (i));
    return parts.joinIntoString (" ");
}

TEST_F (CoreJobs, ConstructionValuesAreSavedInOrder)
{
    IOProvider io2;
    WorkerManager workers;
    Core fresh (io2, workers);
    EXPECT_EQ (fresh.getNumParallelWorkers(), juce::SystemStats::getNumCpus());

    fresh.setNumParallelWorkers (1);
    juce::XmlElement e ("Core");
    fresh.saveState (e);
    EXPECT_EQ (attributeText (e),
               "numParallelWorkers=1 isProcessingWithNormalizing=0 detectMultiMonoFiles=1 "
               "openSummaryWhenProcessingHasFinished=1 disableSavingCompliantsOnScan=0 "
               "numOfWorkersAreRestricted=0 watchfolderEnabled=0");
    EXPECT_FLOAT_EQ (fresh.getScheduler().getRemainingTimeEstimate(), -1.0f);
    EXPECT_EQ (fresh.getDSPSettings().getCurrentProfile()->name, "EBU R128 (2011)");
}

TEST_F (CoreJobs, RestoreUsesItsOwnDefaultsAndClampsTheWorkerCount)
{
    // Missing attributes restore other values than construction gives.
    core->restoreState (juce::XmlElement ("Core"));
    EXPECT_EQ (core->getNumParallelWorkers(), 8);
    EXPECT_FALSE (core->isProcessingWithNormalizing());
    EXPECT_FALSE (core->getDetectMultiMonoFiles());
    EXPECT_FALSE (core->getOpenSummaryWhenProcessingHasFinished());
    EXPECT_TRUE (core->getDisableSavingCompliantsOnScan());
    EXPECT_FALSE (core->isNumOfWorkersRestricted());
    EXPECT_FALSE (core->isWatchfolderEnabled());

    const std::pair<const char*, int> cases[] = {
        { "64", 8 },
        { "abc", 1 },
        { "0", 1 },
        { "-3", 1 },
        { "3", 3 },
        { " 5x", 5 },
        { "99999999999999", 8 },
    };
    for (auto& [text, expected] : cases)
    {
        juce::XmlElement e ("Core");
        e.setAttribute ("numParallelWorkers", text);
        core->restoreState (e);
        EXPECT_EQ (core->getNumParallelWorkers(), expected) << text;
    }

    // The attribute name is compared with case.
    juce::XmlElement e ("Core");
    e.setAttribute ("NumParallelWorkers", "2");
    core->restoreState (e);
    EXPECT_EQ (core->getNumParallelWorkers(), 8);

    juce::XmlElement all ("Core");
    all.setAttribute ("isProcessingWithNormalizing", "1");
    all.setAttribute ("detectMultiMonoFiles", "1");
    all.setAttribute ("disableSavingCompliantsOnScan", "0");
    all.setAttribute ("numOfWorkersAreRestricted", "1");
    core->restoreState (all);
    EXPECT_TRUE (core->isProcessingWithNormalizing());
    EXPECT_TRUE (core->getDetectMultiMonoFiles());
    EXPECT_FALSE (core->getDisableSavingCompliantsOnScan());
    EXPECT_TRUE (core->isNumOfWorkersRestricted());

    core->setNumParallelWorkers (100);
    EXPECT_EQ (core->getNumParallelWorkers(), 8);
    core->setNumParallelWorkers (-1);
    EXPECT_EQ (core->getNumParallelWorkers(), 1);
}

TEST_F (CoreJobs, IdentifiersAreTheLowestFreeNumber)
{
    std::vector<Job*> added;
    for (int i = 0; i < 3; ++i)
    {
        added.push_back (new Job());
        core->getJobList().addJob (added.back());
    }
    EXPECT_EQ (added[0]->identifier.get(), 0);
    EXPECT_EQ (added[2]->identifier.get(), 2);
    EXPECT_EQ (added[2]->rowIndex.load(), 2);
    EXPECT_GT (added[2]->addedTime, 0);

    // A removed job is deleted (and its identifier freed) at once unless held: the integrity
    // watch, which looks at jobs without input files at once (they count as missing), is done
    // with them first.
    ASSERT_TRUE (pumpUntil ([&] { return ! added[0]->inputAvailable.load() && ! added[1]->inputAvailable.load() && ! added[2]->inputAvailable.load(); }));
    core->removeJob (JobIdentifier (1));
    auto* next = new Job();
    core->getJobList().addJob (next);
    EXPECT_EQ (next->identifier.get(), 1);
    EXPECT_EQ (next->rowIndex.load(), 1);

    for (int i = 3; i < 64; ++i)
        core->getJobList().addJob (new Job());
    auto* sixtyFour = new Job();
    core->getJobList().addJob (sixtyFour);
    EXPECT_EQ (sixtyFour->identifier.get(), 64);

    core->removeJob (JobIdentifier (12345)); // unknown: nothing happens
    EXPECT_EQ (core->getJobList().getJobsSnapshot().size(), 65);
}

TEST_F (CoreJobs, IdentifiersStayUniqueWhenSeveralThreadsAddAndTheMessageThreadRemoves)
{
    std::vector<std::thread> importers;
    for (int t = 0; t < 4; ++t)
        importers.emplace_back ([this] { for (int i = 0; i < 50; ++i) core->getJobList().addJob (new Job()); });

    for (int i = 0; i < 20; ++i)
    {
        core->removeJob (JobIdentifier (i));
        core->getJobStatistics();
    }
    for (auto& t : importers)
        t.join();

    std::set<int> ids;
    for (auto* j : core->getJobList().getJobsSnapshot())
        EXPECT_TRUE (ids.insert (j->identifier.get()).second);
    EXPECT_EQ ((int) ids.size(), core->getJobList().getJobsSnapshot().size());
}

TEST_F (CoreJobs, NotificationsCoalesceAndReachListenersLastRegisteredFirst)
{
    std::vector<int> order;
    ChangeRecorder first (&order, 1), second (&order, 2), third (&order, 3);
    core->addChangeListener (&first);
    core->addChangeListener (&second);
    core->addChangeListener (&second); // once only
    core->addChangeListener (&third);
    core->addChangeListener (nullptr);

    core->triggerChange (4);
    core->triggerChange (4);
    std::thread other ([this] { core->triggerChange (4); core->triggerChange (3); });
    other.join();
    pumpFor (50);

    EXPECT_EQ (first.count (4), 1);
    EXPECT_EQ (second.count (4), 1);
    EXPECT_EQ (first.count (3), 1);
    ASSERT_GE (order.size(), 3u);
    EXPECT_EQ (std::vector<int> (order.begin(), order.begin() + 3), (std::vector<int> { 3, 2, 1 }));

    core->removeChangeListener (&first);
    core->removeChangeListener (&second);
    core->removeChangeListener (&third);
}

TEST_F (CoreJobs, AListenerRemovingItselfDoesNotStopTheDelivery)
{
    std::vector<int> order;
    ChangeRecorder a (&order, 1), b (&order, 2), c (&order, 3);
    core->addChangeListener (&a);
    core->addChangeListener (&b);
    core->addChangeListener (&c);
    c.onChange = [&] (int) { core->removeChangeListener (&c); };
    b.onChange = [&] (int) { core->removeChangeListener (&b); };

    core->triggerChange (2);
    pumpFor (50);
    EXPECT_EQ (order, (std::vector<int> { 3, 2, 1 }));

    core->removeChangeListener (&a);
}

TEST_F (CoreJobs, RemovingAProcessedJobOutsideARunRestartsTheElapsedTime)
{
    auto* job = addInput ("a.wav");
    auto* keep = addInput ("b.wav");
    job->jobState = JobState::scanned;
    keep->jobState = JobState::scanned;

    // A run covering nothing: the time span remains while the run is active.
    core->startProcessing (true);
    core->removeJob (keep->identifier);
    EXPECT_EQ (core->getScheduler().getProcessingTimeSpans().size(), 1u);
    ASSERT_TRUE (runEnds());
    EXPECT_EQ (core->getScheduler().getProcessingTimeSpans().size(), 1u);

    core->removeJob (job->identifier);
    EXPECT_TRUE (core->getScheduler().getProcessingTimeSpans().empty());
    EXPECT_DOUBLE_EQ (core->getElapsedProcessingTime(), 0.0);
}

// A view holds, by value, everything a row of the table shows; the change stamps tell which
// jobs changed since the last look.
TEST_F (CoreJobs, ViewsCopyWhatARowShows)
{
    auto* a = addInput ("a.wav");
    auto* b = addInput ("b.wav");
    b->jobState = JobState::scanned;
    b->inputProgress = 1.0f;
    b->inputResults.resize (2);
    b->inputResults.il = -21.5f;
    b->inputResults.maxTruePeakPerChannel.add (ResultHolder::Overshoot { 0.25f, 0.0 }, ResultHolder::Overshoot { 0.5f, 0.0 });
    b->normalise = true;
    b->profile = ProcessingProfile::createCopy (*core->getDSPSettings().getCurrentProfile(), {});
    markJobFailed (*b, "a reason");
    collectResultFields (*b);

    const auto views = core->getJobViews();
    ASSERT_EQ (views.size(), 2u);
    EXPECT_EQ (views[0].identifier, a->identifier);
    EXPECT_EQ (views[0].jobName, "a.wav");
    EXPECT_EQ (views[0].inputFiles, juce::Array<juce::File> { dir.getChildFile ("a.wav") });
    EXPECT_EQ (views[0].getNumChannels(), 2);
    EXPECT_DOUBLE_EQ (views[0].getDurationInSeconds(), 0.05);
    EXPECT_EQ (views[0].inputResultChannels, -1);

    const auto& v = views[1];
    EXPECT_EQ (v.jobState, JobState::scanned);
    EXPECT_TRUE (v.normalise);
    EXPECT_TRUE (v.errorsOccured);
    EXPECT_EQ (v.failureReason, "a reason");
    EXPECT_EQ (v.profileName, core->getDSPSettings().getCurrentProfile()->name);
    EXPECT_FLOAT_EQ (v.inputProgress, 1.0f);
    EXPECT_EQ (v.inputResultChannels, 2);
    ASSERT_EQ (v.inputTruePeaks.size(), 2);
    EXPECT_FLOAT_EQ (v.inputTruePeaks[1], 0.5f);
    EXPECT_DOUBLE_EQ ((double) v.getResultField (ResultField::inputIntegrated), -21.5);
    EXPECT_TRUE (v.getResultField (12345).isVoid());
    EXPECT_FALSE (v.isDone()); // a normalise job that is only scanned

    // A snapshot's records are copies: later changes to the job do not reach them.
    auto snapshot = core->getJobSnapshot (b->identifier);
    ASSERT_TRUE (snapshot.has_value());
    b->inputResults.il = -5.0f;
    EXPECT_FLOAT_EQ (snapshot->inputResults->il, -21.5f);
    ASSERT_NE (snapshot->profile, nullptr);
    EXPECT_FALSE (core->getJobSnapshot (JobIdentifier (99)).has_value());

    // Stamps in list order; one that moved marks the changed job.
    const auto before = core->getJobStamps();
    ASSERT_EQ (before.size(), 2u);
    EXPECT_EQ (before[1].identifier, b->identifier);
    EXPECT_EQ (before[1].lastUpdateTime, v.lastUpdateTime);
    juce::Thread::sleep (2);
    resetJobResults (*a, false);
    const auto after = core->getJobStamps();
    EXPECT_GT (after[0].lastUpdateTime, before[0].lastUpdateTime);
    EXPECT_EQ (after[1].lastUpdateTime, before[1].lastUpdateTime);

    // The table's sort keys work on views.
    EXPECT_LT (compareJobViews ({ 3, true }, views[0], views[1]), 0);
    EXPECT_GT (compareJobViews ({ 3, false }, views[0], views[1]), 0);
    EXPECT_LT (compareJobViews ({ 4, true }, views[0], views[1]), 0);
    EXPECT_EQ (compareJobViews ({ 2, true }, views[0], views[1]), 0);
    EXPECT_EQ (compareJobViews ({ 9, true }, views[0], views[1]), 0);
}

// A removed job that is still held (a report, an integrity pass, a worker still ending) waits
// and keeps its identifier; every other removed job is deleted, before or after it in the
// list, and its identifier comes free. The integrity watch holds each job for a moment on its
// own (its first pass may start late on a busy machine), so a job not held here may also wait
// for an instant: what is awaited is the state, with a deadline, never a fixed time.
TEST_F (CoreJobs, EveryRemovedJobNotHeldIsDeletedWhereverItStands)
{
    struct Case
    {
        const char* what;
        std::vector<int> held; // positions among the six removed jobs, ascending
    };
    const Case cases[] = {
        { "none held", {} },
        { "the first held", { 0 } },
        { "one in the middle", { 2 } },
        { "the last held", { 5 } },
        { "several held", { 1, 3, 4 } },
    };
    int round = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (core->getNumJobs(), 0);
        std::vector<Job*> added;
        juce::Array<JobIdentifier> ids;
        for (int i = 0; i < 6; ++i)
        {
            added.push_back (addInput ("r" + juce::String (round) + "_" + juce::String (i) + ".wav"));
            ids.add (added.back()->identifier);
            ASSERT_EQ (ids.getLast().get(), i);
        }
        ++round;
        for (int i : c.held)
            ASSERT_EQ (core->getJobList().holdJob (ids[i]), added[(size_t) i]);

        ChangeRecorder rec;
        core->addChangeListener (&rec);
        core->removeJobs (ids);
        EXPECT_EQ (core->getNumJobs(), 0);
        EXPECT_NE (core->getRunFlags() & Core::removedJobsWaiting, 0);
        ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getNumRemovedJobs() == (int) c.held.size(); }))
            << core->getJobList().getNumRemovedJobs() << " removed jobs left";
        if (! c.held.empty())
        {
            // The timer keeps trying while a held job waits; the rest stay deleted.
            core->runTimerTickForTesting();
            EXPECT_EQ (core->getJobList().getNumRemovedJobs(), (int) c.held.size());
            EXPECT_NE (core->getRunFlags() & Core::removedJobsWaiting, 0);
        }

        // New jobs take the freed identifiers, lowest first; a held job's stays in use.
        juce::Array<JobIdentifier> freshIds;
        for (int i = 0; i < 6; ++i)
        {
            if (std::find (c.held.begin(), c.held.end(), i) != c.held.end())
                continue;
            auto* fresh = new Job();
            core->getJobList().addJob (fresh);
            EXPECT_EQ (fresh->identifier, ids[i]);
            freshIds.add (fresh->identifier);
        }
        auto* extra = new Job();
        core->getJobList().addJob (extra);
        EXPECT_EQ (extra->identifier.get(), 6);
        freshIds.add (extra->identifier);

        // Once the holds end, the held jobs go too, and their identifiers come free.
        for (int i : c.held)
            core->getJobList().releaseJob (added[(size_t) i]);
        ASSERT_TRUE (pumpUntil ([&] { return (core->getRunFlags() & Core::removedJobsWaiting) == 0; }));
        EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 0);
        ASSERT_TRUE (flushMessages()); // the notifications of the deletion
        EXPECT_GE (rec.count (3), 1);
        EXPECT_GE (rec.count (4), 1); // the deletion's, which the table follows
        core->removeChangeListener (&rec);
        if (! c.held.empty())
        {
            auto* again = new Job();
            core->getJobList().addJob (again);
            EXPECT_EQ (again->identifier, ids[c.held.front()]);
            freshIds.add (again->identifier);
        }

        core->removeJobs (freshIds);
        ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getNumRemovedJobs() == 0; }));
    }
}

TEST_F (CoreJobs, RemovingAWatchfolderJobAlsoNotifiesAtOnce)
{
    auto* job = addInput ("w.wav", true);
    ChangeRecorder rec;
    core->addChangeListener (&rec);
    core->removeJob (job->identifier);
    EXPECT_EQ (rec.types, (std::vector<int> { 3 }));
    pumpFor (30);
    EXPECT_EQ (rec.count (3), 2);
    core->removeChangeListener (&rec);
}

/** Runs the message loop until everything posted before this call has been delivered. */
void deliverPendingMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    ASSERT_TRUE (pumpUntil ([&] { return delivered->load(); }));
}

// The table removes a selection in one call: the jobs leave in one pass, the rest keep their
// order, the listeners are told once (at once as well when watch-folder jobs were among
// them), held jobs wait as when removed one by one, and the identifiers come free.
TEST_F (CoreJobs, RemovingManyJobsAtOnceNotifiesOnceAndKeepsTheOrder)
{
    std::vector<Job*> added;
    for (int i = 0; i < 12; ++i)
    {
        auto* job = new Job();
        job->fileLocations.inputFile = writeWav (dir.getChildFile ("in" + juce::String (i) + ".wav"), 0.01).getFullPathName();
        job->isWatchfolderJob = i == 3 || i == 4 || i == 8;
        core->getJobList().addJob (job);
        added.push_back (job);
    }
    deliverPendingMessages();
    ASSERT_EQ (core->getJobList().holdJob (added[7]->identifier), added[7]);

    ChangeRecorder rec;
    core->addChangeListener (&rec);
    // Unordered, with a duplicate and an unknown identifier.
    core->removeJobs ({ JobIdentifier (8), JobIdentifier (1), JobIdentifier (3), JobIdentifier (4), JobIdentifier (7),
                        JobIdentifier (9), JobIdentifier (3), JobIdentifier (12345), JobIdentifier (11) });
    EXPECT_EQ (rec.types, (std::vector<int> { 3 })) << "watch-folder jobs were among them: told at once, once";
    deliverPendingMessages();
    EXPECT_EQ (rec.count (3), 2) << "and once more through the notifier";

    juce::StringArray left;
    for (auto& stamp : core->getJobStamps())
        left.add (juce::String (stamp.identifier.get()));
    EXPECT_EQ (left.joinIntoString (","), "0,2,5,6,10");
    juce::StringArray viewed;
    for (auto& view : core->getJobViews())
        viewed.add (juce::File (view.inputFile).getFileNameWithoutExtension());
    EXPECT_EQ (viewed.joinIntoString (","), "in0,in2,in5,in6,in10");

    // The held job waits; the others are gone, also those removed after it (at once, or
    // once an integrity pass that held one for a moment has ended).
    EXPECT_NE (core->getRunFlags() & Core::removedJobsWaiting, 0);
    ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getNumRemovedJobs() == 1; }));
    for (int expected : { 1, 3, 4, 8, 9, 11, 12 })
    {
        auto* fresh = new Job();
        core->getJobList().addJob (fresh);
        EXPECT_EQ (fresh->identifier.get(), expected);
    }
    core->getJobList().releaseJob (added[7]);
    ASSERT_TRUE (pumpUntil ([&] { return (core->getRunFlags() & Core::removedJobsWaiting) == 0; }));
    EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 0);
    for (int expected : { 7, 13 })
    {
        auto* fresh = new Job();
        core->getJobList().addJob (fresh);
        EXPECT_EQ (fresh->identifier.get(), expected);
    }

    // The removed inputs may be imported again; those left may not.
    EXPECT_EQ (core->importFiles (dir.getChildFile ("in1.wav"), false, false).getErrorCode(), 0);
    EXPECT_EQ (core->importFiles (dir.getChildFile ("in2.wav"), false, false).getErrorCode(), 9);
    core->removeChangeListener (&rec);
}

// The core's own integrity watch learns from the core what no file tells: a job imported is
// followed at once, a reset job is looked at again (a file back but changed counts as
// available once the job is no longer measured against it), and removed jobs are dropped.
// Its interval is an hour, so only notification and the core's requests can do it.
// Removing more jobs than are deleted in one turn of the message loop (every row of a large
// list): the call returns with the rest waiting and the loop turns between the slices; the
// identifiers are free at once, a held job waits for its hold, a job's temporary files go
// with it, and what the jobs claimed is released at once, never taken from the new job that
// has the identifier by the time the old job is deleted.
TEST_F (CoreJobs, ALargeRemovalIsDeletedOverSeveralTurnsOfTheMessageLoop)
{
    const int n = Core::removedJobsDeletedPerTurn * 2 + 500;
    std::vector<Job*> added;
    juce::Array<JobIdentifier> ids;
    // The first through the import, with its output name claimed; it is deleted last.
    const auto take = writeWav (dir.getChildFile ("take.wav"), 0.05);
    ASSERT_EQ (core->importFiles (take, false, false).getErrorCode(), 0);
    ASSERT_EQ (core->getNumJobs(), 1);
    added.push_back (core->getJobList().findJob (JobIdentifier (0)));
    ids.add (JobIdentifier (0));
    const auto outputName = core->getJobView (ids[0])->outputFile;
    ASSERT_TRUE (outputName.isNotEmpty());
    for (int i = 1; i < n; ++i)
    {
        auto* job = new Job();
        core->getJobList().addJob (job);
        added.push_back (job);
        ids.add (job->identifier);
    }
    deliverPendingMessages();

    const auto temporary = dir.getChildFile ("job0.tmp");
    ASSERT_TRUE (temporary.replaceWithText ("x"));
    ReportFileOwner oldOwner;
    {
        const juce::ScopedLock sl (core->getJobList().getLock());
        added[0]->fileLocations.temporaryOutputFiles.add (temporary);
        oldOwner = { ids[0].get(), added[0]->addedTime, added[0]->serial };
    }
    const auto mayReplace = [] (const juce::File&) { return true; };
    const auto oldReport = dir.getChildFile ("old.txt"), newReport = dir.getChildFile ("new.txt");
    ASSERT_EQ (claimReportFile (oldOwner, oldReport, mayReplace), std::optional<juce::File> (oldReport));
    ASSERT_EQ (core->getJobList().holdJob (ids[1]), added[1]);

    core->removeJobs (ids);
    EXPECT_EQ (core->getNumJobs(), 0);
    EXPECT_GT (core->getJobList().getNumRemovedJobs(), 1) << "every job deleted inside the call";
    // The old job's report name is free while it waits to be deleted; its deletion later
    // leaves the claim of whoever took the name since.
    EXPECT_EQ (claimReportFile ({ 12345, 1 }, oldReport, mayReplace), std::optional<juce::File> (oldReport));
    auto waitingAtNextTurn = std::make_shared<std::atomic<int>> (-1);
    juce::MessageManager::callAsync ([waitingAtNextTurn, c = core] { *waitingAtNextTurn = c->getJobList().getNumRemovedJobs(); });

    // The identifiers are free at once: a new job takes the lowest, even in the old job's
    // millisecond, and its claims are its own.
    auto* fresh = new Job();
    core->getJobList().addJob (fresh);
    EXPECT_EQ (fresh->identifier, ids[0]);
    ReportFileOwner newOwner;
    {
        const juce::ScopedLock sl (core->getJobList().getLock());
        fresh->addedTime = oldOwner.addedTime;
        newOwner = { fresh->identifier.get(), fresh->addedTime, fresh->serial };
    }
    ASSERT_EQ (claimReportFile (newOwner, newReport, mayReplace), std::optional<juce::File> (newReport));

    // Its input may come again meanwhile, under the same output name.
    EXPECT_GT (core->getJobList().getNumRemovedJobs(), 1);
    ASSERT_EQ (core->importFiles (take, false, false).getErrorCode(), 0);
    ASSERT_EQ (core->getNumJobs(), 2);
    Job* reimported = nullptr;
    for (auto& stamp : core->getJobStamps())
        if (stamp.identifier != fresh->identifier)
            reimported = core->getJobList().findJob (stamp.identifier);
    ASSERT_NE (reimported, nullptr);
    EXPECT_EQ (core->getJobView (reimported->identifier)->outputFile, outputName);

    ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getNumRemovedJobs() == 1; })) << core->getJobList().getNumRemovedJobs() << " removed jobs left";
    EXPECT_GT (waitingAtNextTurn->load(), 1) << "the message loop did not turn between the slices";
    EXPECT_TRUE (pumpUntil ([&] { return ! temporary.exists(); })) << "a deleted job's temporary output was left";
    // The old job's report name is free, the new job's is still its own.
    EXPECT_EQ (claimReportFile ({ 12345, 1 }, oldReport, mayReplace), std::optional<juce::File> (oldReport));
    EXPECT_NE (claimReportFile ({ 12346, 1 }, newReport, mayReplace), std::optional<juce::File> (newReport));

    // The held job goes once its hold ends, and its identifier comes free.
    EXPECT_NE (core->getRunFlags() & Core::removedJobsWaiting, 0);
    core->getJobList().releaseJob (added[1]);
    ASSERT_TRUE (pumpUntil ([&] { return (core->getRunFlags() & Core::removedJobsWaiting) == 0; }));
    EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 0);
    auto* again = new Job();
    core->getJobList().addJob (again);
    EXPECT_EQ (again->identifier, ids[1]);
    core->removeJobs ({ fresh->identifier, reimported->identifier, again->identifier });
}

TEST_F (CoreJobs, WhatALargeRemovalFreedIsGivenBackOnceItsLastJobIsDeleted)
{
    // Over several slices: given back once, after the last, not per slice. With one of the
    // jobs held through the removal (as the integrity watch holds a job it looks at, which it
    // does at any moment), after that one too, not once the others are gone and again then.
    for (const bool oneHeld : { false, true })
    {
        SCOPED_TRACE (oneHeld ? "one job held" : "no job held");
        const int n = Core::removedJobsDeletedPerTurn * 2 + 500;
        juce::Array<JobIdentifier> ids;
        for (int i = 0; i < n; ++i)
        {
            auto* job = new Job();
            core->getJobList().addJob (job);
            ids.add (job->identifier);
        }
        deliverPendingMessages();
        auto& reports = core->getReports();
        ASSERT_TRUE (pumpUntil ([&] { return reports.getNumPendingTasks() == 0; }));
        const int before = reports.getNumMemoryReleases();
        Job* held = oneHeld ? core->getJobList().holdJob (ids[n / 2]) : nullptr;

        core->removeJobs (ids);
        ASSERT_GT (core->getJobList().getNumRemovedJobs(), 0) << "every job deleted inside the call";
        EXPECT_EQ (reports.getNumMemoryReleases(), before) << "given back before the jobs were deleted";
        if (held != nullptr)
        {
            // The others are deleted; the held one waits for its hold to end.
            ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getNumRemovedJobs() == 1; }));
            ASSERT_TRUE (pumpUntil ([&] { return reports.getNumPendingTasks() == 0; }));
            EXPECT_EQ (reports.getNumMemoryReleases(), before) << "given back while a removed job was still held";
            core->getJobList().releaseJob (held);
        }
        ASSERT_TRUE (pumpUntil ([&] { return core->getJobList().getNumRemovedJobs() == 0; }));
        EXPECT_TRUE (pumpUntil ([&] { return reports.getNumMemoryReleases() > before; })) << "nothing given back after the removal";
        ASSERT_TRUE (pumpUntil ([&] { return reports.getNumPendingTasks() == 0; }));
        EXPECT_EQ (reports.getNumMemoryReleases(), before + 1);
    }
}

TEST_F (CoreJobs, TheIntegrityWatchFollowsImportsResetsAndRemovals)
{
    auto* check = core->getIntegrityCheck();
    ASSERT_NE (check, nullptr);
    check->setCheckIntervalMs (3600 * 1000);

    const auto input = writeWav (dir.getChildFile ("watched/a.wav"), 0.05);
    ASSERT_EQ (core->importFiles (input, false, false).getErrorCode(), 0);
    auto* job = core->getJobList().getJobsSnapshot().getFirst();
    // Followed at once, without a look at the job (its file is there).
    pumpUntil ([&] { return check->getNumWatchedFolders() > 0; });
    KELVANE_REQUIRE_NOTIFICATION (check->usesNotification());
    ASSERT_GT (check->getNumWatchedFolders(), 0);
    ChangeRecorder rec;
    core->addChangeListener (&rec);
    {
        const juce::ScopedLock sl (job->lock);
        job->analyzeBill = std::make_unique<AnalyzeBill>();
        job->analyzeBill->files.add ({ input.getFullPathName(), input.getLastModificationTime().toMilliseconds() });
    }
    job->jobState = JobState::scanned;

    ASSERT_TRUE (input.deleteFile());
    EXPECT_TRUE (pumpUntil ([&] { return ! job->inputAvailable.load() && rec.count (4) >= 1; }));

    // Back, but not the file that was measured: still unavailable, and changed.
    writeWav (input, 0.05);
    ASSERT_TRUE (input.setLastModificationTime (juce::Time (input.getLastModificationTime().toMilliseconds() + 5000)));
    EXPECT_TRUE (pumpUntil ([&] { return (job->jobState.load() & JobState::inputChanged) != 0; }));
    EXPECT_FALSE (job->inputAvailable.load());

    ASSERT_TRUE (core->resetJobs());
    EXPECT_TRUE (pumpUntil ([&] { return job->inputAvailable.load(); }));

    core->removeJobs ({ job->identifier });
    EXPECT_TRUE (pumpUntil ([&] { return check->getNumWatchedFolders() == 0; }));
    core->removeChangeListener (&rec);
}

TEST_F (CoreJobs, AProfileChangeResetsFinishedJobsMeasuredWithAnotherProfile)
{
    auto& settings = core->getDSPSettings();
    auto copyOf = [&] (const char* name) { return ProcessingProfile::createCopy (*settings.getProfile (name), {}); };

    auto* sameProfile = addInput ("same.wav");
    auto* otherProfile = addInput ("other.wav");
    auto* running = addInput ("running.wav");
    auto* untouched = addInput ("new.wav");

    settings.setCurrentProfileName ("EBU R128 (2011)");
    pumpFor (20);
    core->startProcessing (true); // opens a time span
    core->stopProcessing (true);
    // The stop only asks: each worker hands its job back on its own.
    ASSERT_TRUE (pumpUntil ([&] { return core->getScheduler().getNumRunningWorkers() == 0 && core->getJobList().getInProcessIdentifiers().isEmpty(); }));
    ASSERT_TRUE (flushMessages()); // the run's notifications

    sameProfile->jobState = JobState::scanned;
    sameProfile->profile = copyOf ("ATSC 85");
    otherProfile->jobState = JobState::scanned;
    otherProfile->profile = copyOf ("EBU R128 (2011)");
    otherProfile->inputResults.il = -23.0f;
    {
        // Under the job's lock: the integrity watch reads the bill meanwhile.
        const juce::ScopedLock sl (otherProfile->lock);
        otherProfile->analyzeBill = std::make_unique<AnalyzeBill>();
    }
    running->jobState = JobState::scanning;
    running->inProcess = true;
    running->profile = copyOf ("EBU R128 (2011)");

    ChangeRecorder rec;
    core->addChangeListener (&rec);
    settings.setCurrentProfileName ("ATSC 85");
    pumpFor (50);

    EXPECT_EQ (sameProfile->jobState.load(), JobState::scanned);
    EXPECT_EQ (otherProfile->jobState.load(), JobState::notProcessed);
    EXPECT_EQ (otherProfile->analyzeBill, nullptr);
    EXPECT_NE (otherProfile->inputResults.il, -23.0f);
    EXPECT_EQ (running->jobState.load(), JobState::scanning);
    EXPECT_EQ (untouched->jobState.load(), JobState::notProcessed);
    EXPECT_TRUE (core->getScheduler().getProcessingTimeSpans().empty());
    EXPECT_EQ (rec.count (4), 1);
    EXPECT_EQ (rec.count (2), 1);

    running->inProcess = false;
    core->removeChangeListener (&rec);
}

TEST_F (CoreJobs, StatisticsCountDoneScannedAndNormalisedJobs)
{
    auto* a = addInput ("a.wav", false, 0.5);
    auto* b = addInput ("b.wav", false, 0.25);
    addInput ("c.wav", false, 0.25);
    a->jobState = JobState::scanned;
    b->jobState = JobState::scanned | JobState::normalised;
    b->normalise = true;

    const auto s = core->getJobStatistics();
    EXPECT_EQ (s.numJobs, 3);
    EXPECT_EQ (s.numDone, 2);
    EXPECT_EQ (s.numScanned, 2);
    EXPECT_EQ (s.numNormalized, 1);
    EXPECT_NEAR (s.totalDurationInSec, 1.0f, 1e-4f);
}

// The sums follow the change log: each change, addition and removal must show in the next
// statistics exactly as a count over the whole list would have it.
TEST_F (CoreJobs, StatisticsFollowChangesAdditionsAndRemovals)
{
    std::vector<Job*> jobs;
    for (int i = 0; i < 12; ++i)
        jobs.push_back (addInput ("s" + juce::String (i) + ".wav", false, 0.05 + 0.01 * i));

    auto counted = [this] {
        Core::JobStatistics s;
        for (auto& v : core->getJobViews())
        {
            ++s.numJobs;
            s.numDone += v.isDone() ? 1 : 0;
            s.numScanned += (v.jobState & JobState::scanned) != 0 ? 1 : 0;
            s.numNormalized += (v.jobState & JobState::normalised) != 0 ? 1 : 0;
            s.totalDurationInSec += (float) v.getDurationInSeconds();
        }
        return s;
    };
    auto expectCounted = [&] (const char* step) {
        SCOPED_TRACE (step);
        const auto s = core->getJobStatistics();
        const auto c = counted();
        EXPECT_EQ (s.numJobs, c.numJobs);
        EXPECT_EQ (s.numDone, c.numDone);
        EXPECT_EQ (s.numScanned, c.numScanned);
        EXPECT_EQ (s.numNormalized, c.numNormalized);
        EXPECT_NEAR (s.totalDurationInSec, c.totalDurationInSec, 1e-4f);
    };
    auto stamp = [] (Job& j, int state, bool normalise) {
        j.normalise = normalise;
        j.jobState = state;
        j.lastUpdateTime = juce::Time::currentTimeMillis();
    };

    expectCounted ("start");
    stamp (*jobs[0], JobState::scanned, false);
    stamp (*jobs[1], JobState::scanned | JobState::normalised, true);
    stamp (*jobs[2], JobState::scanned, true); // scanned but not done in a normalise run
    expectCounted ("three changed");
    stamp (*jobs[0], JobState::notProcessed, false);
    stamp (*jobs[0], JobState::scanned, false); // twice between two looks
    expectCounted ("one changed twice");
    const auto removedId = jobs[1]->identifier;
    core->removeJob (removedId);
    expectCounted ("one removed");
    auto* late = addInput ("late.wav", false, 0.3); // takes the removed job's identifier
    EXPECT_EQ (late->identifier, removedId);
    stamp (*late, JobState::scanned, false);
    expectCounted ("its identifier reused");
    juce::Array<JobIdentifier> all;
    for (auto& v : core->getJobViews())
        all.add (v.identifier);
    core->removeJobs (all);
    expectCounted ("all removed");
    EXPECT_EQ (core->getJobStatistics().totalDurationInSec, 0.0f);
}

TEST_F (CoreJobs, TimeSpansSumClosedSpansAndTheOpenOneUntilNow)
{
    EXPECT_DOUBLE_EQ (core->getScheduler().sumTimeSpansInSeconds (0, 0), 0.0);
    core->startProcessing (true);
    juce::Thread::sleep (30);
    const double open = core->getElapsedProcessingTime();
    EXPECT_GE (open, 0.029);
    ASSERT_TRUE (runEnds());
    const double closed = core->getElapsedProcessingTime();
    juce::Thread::sleep (20);
    EXPECT_DOUBLE_EQ (core->getElapsedProcessingTime(), closed);
}
} // namespace

namespace
{
TEST_F (CoreJobs, TheWatchFolderFollowsTheSwitchAndTheFolderSettings)
{
    const auto in1 = dir.getChildFile ("watch1"), in2 = dir.getChildFile ("watch2");
    in1.createDirectory();
    in2.createDirectory();
    io().setWatchfolderOutputDir (dir.getChildFile ("watch-out"));
    io().setWatchfolderInputDir (in1);

    auto* watch = core->getWatchFolder();
    ASSERT_NE (watch, nullptr);
    ASSERT_NE (core->getIntegrityCheck(), nullptr);
    EXPECT_TRUE (core->getIntegrityCheck()->isThreadRunning());
    EXPECT_FALSE (watch->isWatching());

    juce::XmlElement e ("Core");
    e.setAttribute ("watchfolderEnabled", "1");
    core->restoreState (e);
    EXPECT_TRUE (core->isWatchfolderEnabled());
    EXPECT_TRUE (watch->isWatching());
    EXPECT_EQ (watch->getDirectory(), in1);

    io().setWatchfolderInputDir (in2); // the folder settings tell their listeners
    EXPECT_EQ (watch->getDirectory(), in2);

    // A refused pair: the output folder inside the watched one, found by the check on the
    // watch folder's thread.
    io().setWatchfolderOutputDir (in2.getChildFile ("results"));
    ASSERT_TRUE (pumpUntil ([&] { return ! watch->isWatching(); }, 5000));
    EXPECT_TRUE (core->getWatchfolderResult().failed());

    io().setWatchfolderOutputDir (dir.getChildFile ("watch-out"));
    EXPECT_TRUE (watch->isWatching());
    core->setWatchfolderEnabled (false);
    EXPECT_FALSE (watch->isWatching());
    EXPECT_TRUE (core->getWatchfolderResult().wasOk());
}
} // namespace

namespace
{
TEST_F (CoreJobs, EachNewWatchFolderRefusalIsShownOnce)
{
    const auto in = dir.getChildFile ("watch"), watchOut = dir.getChildFile ("watch-out");
    in.createDirectory();
    io().setOutputDir (dir.getChildFile ("mine"));
    io().setWatchfolderOutputDir (watchOut);
    io().setWatchfolderInputDir (in);
    auto* watch = core->getWatchFolder();
    ASSERT_NE (watch, nullptr);
    watch->setRescanIntervalMs (50);

    core->setWatchfolderEnabled (true);
    ASSERT_TRUE (watch->isWatching());
    EXPECT_TRUE (ui.dialogs.empty());

    const auto dialogsShown = [&] { pumpFor (20); return ui.dialogs.size(); };

    // The folders are checked on the watch folder's thread: what follows a change of the
    // settings is waited for.
    const auto checked = [&] { return pumpUntil ([&] { return ! watch->isWatching(); }, 5000); };
    const auto dialogsReach = [&] (size_t n) { return pumpUntil ([&] { return ui.dialogs.size() >= n; }, 5000); };

    // Refused: shown once, also when the settings are stored again with the same refusal.
    io().setWatchfolderOutputDir (in.getChildFile ("results"));
    ASSERT_TRUE (checked());
    ASSERT_EQ (dialogsShown(), 1u);
    EXPECT_EQ (ui.dialogs[0].kind, 2);
    EXPECT_EQ (ui.dialogs[0].title, "Watch folder");
    EXPECT_EQ (ui.dialogs[0].message, juce::String (WatchFolder::outputInsideInputMessage));
    io().setWatchfolderOutputDir (in.getChildFile ("other"));
    ASSERT_TRUE (checked());
    juce::XmlElement e ("Core");
    core->saveState (e);
    core->restoreState (e);
    EXPECT_EQ (dialogsShown(), 1u);

    // Another reason is a new refusal.
    io().setWatchfolderOutputDir (watchOut);
    io().setWatchfolderInputDir (watchOut.getChildFile ("non_compliant"));
    ASSERT_TRUE (dialogsReach (2));
    ASSERT_EQ (dialogsShown(), 2u);
    EXPECT_EQ (ui.dialogs[1].message, juce::String (WatchFolder::inputInsideOutputMessage));

    // Accepted, then refused again for the first reason: shown again.
    io().setWatchfolderInputDir (in);
    EXPECT_TRUE (pumpUntil ([&] { return core->getWatchfolderResult().wasOk(); }, 5000));
    EXPECT_TRUE (watch->isWatching());
    io().setWatchfolderOutputDir (in);
    ASSERT_TRUE (dialogsReach (3));
    ASSERT_EQ (dialogsShown(), 3u);
    EXPECT_EQ (ui.dialogs[2].message, juce::String (WatchFolder::outputInsideInputMessage));

    // Switched off: no refusal; on again with the same setting: a new one.
    core->setWatchfolderEnabled (false);
    EXPECT_TRUE (core->getWatchfolderResult().wasOk());
    core->setWatchfolderEnabled (true);
    ASSERT_TRUE (dialogsReach (4));
    ASSERT_EQ (dialogsShown(), 4u);
    io().setWatchfolderOutputDir (watchOut);
    ASSERT_TRUE (watch->isWatching());

    // The user's own output folder moved into the watch folder while watching: the folder
    // settings tell no listener of it, so the watch folder's next listing finds it.
    io().setOutputDir (in.getChildFile ("mine"));
    ASSERT_TRUE (pumpUntil ([&] { return ui.dialogs.size() == 5; }, 5000));
    EXPECT_EQ (ui.dialogs[4].title, "Watch folder");
    EXPECT_EQ (ui.dialogs[4].message, juce::String (WatchFolder::userOutputInsideInputMessage));
    EXPECT_EQ (core->getWatchfolderResult().getErrorMessage(), juce::String (WatchFolder::userOutputInsideInputMessage));
    EXPECT_EQ (dialogsShown(), 5u); // further listings repeat nothing

    io().setOutputDir (dir.getChildFile ("mine"));
    ASSERT_TRUE (pumpUntil ([&] { return core->getWatchfolderResult().wasOk(); }, 5000));
    EXPECT_EQ (dialogsShown(), 5u);

    // Set so before switching on: refused by the first check.
    core->setWatchfolderEnabled (false);
    io().setOutputDir (in);
    core->setWatchfolderEnabled (true);
    EXPECT_TRUE (checked());
    ASSERT_TRUE (dialogsReach (6));
    ASSERT_EQ (dialogsShown(), 6u);
    EXPECT_EQ (ui.dialogs[5].message, juce::String (WatchFolder::userOutputInsideInputMessage));
    core->setWatchfolderEnabled (false);
}
} // namespace
