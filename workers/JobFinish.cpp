#include "workers/JobFinish.h"

#include <memory>

#include "core/files/AudioFileLocationSet.h"
#include "core/files/FileModTime.h"
#include "core/jobs/OutputPlacement.h"
#include "core/jobs/Job.h"
#include "core/jobs/ResultFields.h"
#include "workers/JobCompletion.h"
#include "workers/JobRun.h"
#include "workers/OutputPlacement.h"
#include "workers/TemporaryOutputs.h"

namespace
{
juce::int64 now() { return juce::Time::currentTimeMillis(); }
} // namespace

JobFinish::JobFinish (JobRun& r, OutputPlacement* p, WorkerListener* l)
    : run (r)
    , placement (p)
    , listener (l)
{
}

void JobFinish::finish()
{
    auto& job = run.job();
    if (run.stopRequested())
    {
        job.jobState = job.jobState.load() | JobState::aborted;
        run.refreshResultFields (true);
        return;
    }

    job.processingDurationInSec = (float) ((double) (now() - (run.startTime != 0 ? run.startTime : now())) * 0.001);
    run.refreshResultFields (true);

    // Each way the passes end short of an output says why itself; should one not, the job
    // still fails rather than end in a normalise run without its output and without a word.
    if (job.normalise.load() && ! run.hasFailed() && getResultFieldAsInt1012 (job) == 0 && ! job.hasSuccessfullyBeenNormalized.load())
        run.fail ("The job ended without a normalised output");

    recordInputs();

    if (! run.hasFailed() && job.isWatchfolderJob.load())
        generateOutputFilePath (job);

    // The run belongs to the worker, which outlives a completion placed here.
    auto& r = run;
    auto completion = std::make_unique<JobCompletion> (
        job, r.getInputs(), [&r] (const juce::String& why) { r.fail (why); }, [&r] { return r.stopRequested(); });
    completion->setStepHook (r.getStepHook());

    // Normalised outputs wait for their syncs on the placement thread, and this worker takes
    // its next job meanwhile. The job is finished there; the owner gets none back from here.
    // The jobs waiting to be placed are bounded: while the bound is reached the worker waits
    // for room (its temporary outputs would otherwise pile up behind a slow disk).
    if (placement != nullptr && listener != nullptr && completion->movesTemporaryOutputs())
    {
        auto* finishedJob = &job;
        completion->setStopCheck ({});
        completion->setFailureHandler ([finishedJob] (const juce::String& why) { markJobFailed (*finishedJob, why); });
        for (bool waited = false;;)
        {
            const auto handed = placement->tryAdd (completion, *listener, [&r] { return r.stopRequested(); });
            if (handed == OutputPlacement::Handed::queued)
            {
                run.handOver();
                return;
            }
            if (handed != OutputPlacement::Handed::full || run.stopRequested())
                break;
            if (! waited)
                run.reach (JobStep::wait);
            waited = true;
            placement->waitForRoom (20);
        }
        // Placed here after all: given up as stopped when a stop came while it waited.
        completion->setFailureHandler ([&r] (const juce::String& why) { r.fail (why); });
        if (run.stopRequested())
            completion->abandon();
    }

    completion->runHere();
}

void JobFinish::recordInputs()
{
    auto& job = run.job();
    auto bill = std::make_unique<AnalyzeBill>();
    bill->creationDate = now();
    juce::Array<juce::File> inputs;
    {
        const juce::ScopedLock sl (job.lock);
        inputs = getInputFilePaths (job.fileLocations);
    }
    // Looked at with the job unlocked: a hung mount must not hold up its readers. The job
    // is in process, so its inputs cannot change meanwhile.
    for (auto& f : inputs)
    {
        const auto path = f.getFullPathName();
        const auto info = FileModTime::getInfo (path);
        AnalyzeBill::FileInfo entry { path, info.modTimeMs };
        if (info.exists)
        {
            entry.size = info.size;
            entry.device = info.device;
            entry.inode = info.inode;
            entry.changeTimeNs = info.changeTimeNs;
        }
        bill->files.add (entry);
    }
    bill->files.minimiseStorageOverheads(); // kept while the job is listed: no spare room
    const juce::ScopedLock sl (job.lock);
    job.analyzeBill = std::move (bill);
}

void JobFinish::settleAfterException() noexcept
{
    if (! run.hasJob())
        return; // handed over: the placement finishes it

    auto& job = run.job();
    job.hasSuccessfullyBeenNormalized = false;
    job.jobState = (job.jobState.load() & ~(JobState::scanning | JobState::normalised | JobState::normalising)) | JobState::aborted;
    try
    {
        deleteTemporaryOutputs (job);
        run.refreshResultFields (true);
    }
    catch (...)
    {
    }
}
