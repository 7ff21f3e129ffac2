// Resets and profile changes applied a slice of jobs per turn (a few jobs per slice here, so
// that a list of a few hundred takes many turns): between any two turns every job shows its
// old fields or its new ones, never some of each; jobs removed or added meanwhile, a second
// reset or profile change, and a run started meanwhile end as if each command had been applied
// at once in its turn. Run under both sanitizers, with scripted workers on their own threads.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/StoredJobList.h"
#include "tests/support/TurnCost.h"

#include <map>
#include <mutex>

using namespace coretest;

namespace
{
constexpr int numJobs = 300;

struct ResetSlices : CoreFixture
{
    void SetUp() override
    {
        CoreFixture::SetUp();
        core->getJobList().setJobsResetPerTurnForTesting (7);
        // A worker measures its job as a scan does: its fields made for the state it stores.
        script = [this] (ScriptedWorker& w) {
            auto* job = w.job;
            {
                const std::lock_guard<std::mutex> g (processedLock);
                ++processed[job->jobName];
            }
            {
                const juce::ScopedLock jl (job->lock);
                job->inputResults.resize (2);
                job->inputResults.il = -30.0f;
            }
            collectResultFields (*job, JobState::scanned);
            job->jobState = JobState::scanned;
            job->lastUpdateTime = juce::Time::currentTimeMillis();
        };
    }

    std::shared_ptr<ProcessingProfile> profileCopy (const juce::String& name)
    {
        return ProcessingProfile::createCopy (*core->getDSPSettings().getProfile (name), {});
    }

    /** A job as a scan leaves it, its input a short file of its own (a run opens it). */
    Job* listScanned (int i, const std::shared_ptr<ProcessingProfile>& profile)
    {
        auto* job = kelvane::test::makeScannedJob (i, profile);
        const auto input = writeWav (dir.getChildFile ("in").getChildFile (job->jobName), 0.01);
        job->fileLocations.inputFile = input.getFullPathName();
        job->fileLocations.outputFile = dir.getChildFile ("out").getChildFile (job->jobName).getFullPathName();
        // No record of the analysed file: the integrity watch has nothing to compare it with.
        job->analyzeBill.reset();
        collectResultFields (*job);
        core->getJobList().addJob (job);
        return job;
    }

    /** Old fields (measured, and the state they were made for) or new ones (reset: state 0,
        nothing measured), whole. */
    static bool showsOneWhole (const JobView& v)
    {
        const int stateField = (int) v.getResultField (ResultField::jobState);
        const auto integrated = (double) v.getResultField (ResultField::inputIntegrated);
        if (v.jobState == JobState::notProcessed)
            return stateField == 0 && integrated == (double) ResultHolder::clearedLoudness && v.inputResultChannels == -1;
        return stateField == v.jobState && integrated > (double) ResultHolder::clearedLoudness && v.inputResultChannels == 2;
    }

    /** One round of the message loop, then a look at every job as the window would. */
    void turn()
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        // (A job a worker has is left out: it stores its new fields and state one after the
        // other, and a view taken between them may show the state before.)
        for (auto& v : core->getJobViews())
            if (! v.inProcess && ! showsOneWhole (v))
                mixed.add (v.jobName + " state " + juce::String (v.jobState) + " field " + v.getResultField (ResultField::jobState).toString());
    }

    bool turnUntil (const std::function<bool()>& done, int timeoutMs = 60000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            turn();
        }
        return true;
    }

    int timesProcessed (const juce::String& name)
    {
        const std::lock_guard<std::mutex> g (processedLock);
        return processed[name];
    }

    juce::StringArray mixed;
    std::mutex processedLock;
    std::map<juce::String, int> processed;
};
} // namespace

// A reset over many turns; meanwhile jobs leave, one is listed and a second reset comes, one
// more is listed, and a run starts. The run hands out no job before every job is reset, then
// measures each reset job once; the job listed after the second reset keeps its fields.
TEST_F (ResetSlices, AResetOverManyTurnsEndsAsIfAppliedInItsTurn)
{
    const auto measured = profileCopy ("EBU R128 (2011)");
    std::vector<Job*> jobs;
    for (int i = 0; i < numJobs; ++i)
        jobs.push_back (listScanned (i, measured));
    ASSERT_TRUE (flushMessages());

    ASSERT_TRUE (core->resetJobs());
    EXPECT_TRUE (core->getJobList().isResetPending()) << "a list of " << numJobs << " jobs was reset in one turn";
    for (int i = 0; i < 5; ++i)
        turn();

    // Leaving: some already reset, some not yet.
    juce::Array<JobIdentifier> leaving { jobs[1]->identifier, jobs[2]->identifier, jobs[numJobs - 1]->identifier, jobs[numJobs - 2]->identifier };
    core->removeJobs (leaving);
    auto* listedBetween = listScanned (1000, measured);
    turn();
    ASSERT_TRUE (core->resetJobs());
    auto* listedAfter = listScanned (1001, measured);
    turn();

    core->setDisableSavingCompliantsOnScan (true);
    core->startProcessing (true);
    EXPECT_TRUE (core->getJobList().isResetPending());
    ASSERT_TRUE (turnUntil ([this] { return (core->getRunFlags() & Core::userRunActive) == 0; }, 120000)) << "the run never ended";
    EXPECT_FALSE (core->getJobList().isResetPending());

    for (auto* job : core->getJobList().getJobsSnapshot())
    {
        SCOPED_TRACE (job->jobName);
        EXPECT_EQ (job->jobState.load(), JobState::scanned);
        // Each reset job was measured again, once; the one listed after both resets was not.
        EXPECT_EQ (timesProcessed (job->jobName), job == listedAfter ? 0 : 1);
    }
    EXPECT_EQ (timesProcessed (listedBetween->jobName), 1);
    EXPECT_EQ (core->getNumJobs(), numJobs - 4 + 2);
    EXPECT_EQ ((double) ResultField::get (*listedAfter, ResultField::inputIntegrated), (double) listedAfter->inputResults.il);
    EXPECT_TRUE (mixed.isEmpty()) << mixed.joinIntoString ("\n");
}

// Profile changes over many turns, with a run started during the first: the jobs measured with
// the values chosen are kept, the others reset and measured again; a second change during the
// first ends as the two would one after the other (each job is reset when either wants it).
TEST_F (ResetSlices, ProfileChangesOverManyTurnsEndAsIfAppliedOneAfterTheOther)
{
    auto& dsp = core->getDSPSettings();
    dsp.setCurrentProfileName ("EBU R128 (2011)");
    ASSERT_TRUE (flushMessages());
    const auto a = profileCopy ("EBU R128 (2011)");
    const auto b = profileCopy ("ATSC 85");
    const auto c = profileCopy ("ARIB TR-B32");
    std::vector<Job*> jobs;
    for (int i = 0; i < numJobs; ++i)
        jobs.push_back (listScanned (i, i % 3 == 0 ? a : (i % 3 == 1 ? b : c)));
    // A job that failed keeps its failure through a profile change (and is not measured again).
    markJobFailed (*jobs[3], "planted");
    ASSERT_TRUE (flushMessages());

    // To B: the jobs of A and C are reset, B's kept. A run started meanwhile waits for it.
    dsp.setCurrentProfileName ("ATSC 85");
    ASSERT_TRUE (turnUntil ([this] { return core->getJobList().isResetPending(); }));
    core->setDisableSavingCompliantsOnScan (true);
    core->startProcessing (true);
    ASSERT_TRUE (turnUntil ([this] { return (core->getRunFlags() & Core::userRunActive) == 0; }, 120000)) << "the run never ended";
    for (int i = 0; i < numJobs; ++i)
    {
        SCOPED_TRACE (jobs[(size_t) i]->jobName);
        EXPECT_EQ (timesProcessed (jobs[(size_t) i]->jobName), i % 3 == 1 || i == 3 ? 0 : 1);
    }
    EXPECT_TRUE (jobs[3]->errorsOccured.load());
    EXPECT_EQ (jobs[3]->jobState.load(), JobState::notProcessed);

    // Every job but the failed one is done now with B's values (the run's, or its own). To C,
    // and during that back to B: one after the other, C resets every done job (none has C's
    // values), then B finds none left to reset.
    {
        const std::lock_guard<std::mutex> g (processedLock);
        processed.clear();
    }
    dsp.setCurrentProfileName ("ARIB TR-B32");
    ASSERT_TRUE (turnUntil ([this] { return core->getJobList().isResetPending(); }));
    for (int i = 0; i < 3; ++i)
        turn();
    dsp.setCurrentProfileName ("ATSC 85");
    ASSERT_TRUE (turnUntil ([this] { return ! core->getJobList().isResetPending(); }));
    int reset = 0;
    for (auto* job : jobs)
        if (job->jobState.load() == JobState::notProcessed)
            ++reset;
    EXPECT_EQ (reset, numJobs) << "a job measured with B's values was kept"; // (the failed one was reset already)
    EXPECT_TRUE (jobs[3]->errorsOccured.load());
    EXPECT_TRUE (mixed.isEmpty()) << mixed.joinIntoString ("\n");
}
