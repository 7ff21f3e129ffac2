// The job list's resets and profile changes: a slice of jobs per turn of the message loop.
// Rebuilding and publishing every job's fields at once held the window (and the list's lock)
// for 856 ms at 100,000 jobs.
#include "core/jobs/JobList.h"

#include "core/jobs/ResultFields.h"

#include <algorithm>
#include <chrono>

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

/** Moves a result record's content out (to be freed after the locks), leaving it cleared. */
void takeResults (ResultHolder& from, ResultHolder& into)
{
    into.maxTruePeakPerChannel.swapWith (from.maxTruePeakPerChannel);
    into.overShotsPerChannel.swapWith (from.overShotsPerChannel);
    into.overShotCountPerChannel.swapWith (from.overShotCountPerChannel);
    from.clear();
}

/** The lock of a job, taken only when no thread holds it: the message thread never waits. */
class TriedJobLock
{
public:
    explicit TriedJobLock (const Job& j)
        : job (j)
        , locked (job.lock.tryEnter())
    {}
    ~TriedJobLock()
    {
        if (locked)
            job.lock.exit();
    }
    bool isLocked() const noexcept { return locked; }

private:
    const Job& job;
    const bool locked;
    JUCE_DECLARE_NON_COPYABLE (TriedJobLock)
};
} // namespace

void JobList::resetJobs()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ResetRequest request;
    request.all = true;
    askForReset (std::move (request));
}

void JobList::resetJobsMeasuredOtherwise (std::shared_ptr<const ProcessingProfile> current)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ResetRequest request;
    request.all = false;
    request.profile = std::move (current);
    askForReset (std::move (request));
}

void JobList::askForReset (ResetRequest request)
{
    bool shortList = false;
    {
        const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
        const juce::ScopedLock sl (lock);
        if (resetRequests.empty())
        {
            resetNext = 0;
            anyJobReset = false;
        }
        // The jobs listed now are its; the walk covers every identifier once from here on.
        request.lastSerial = lastSerial;
        request.begin = resetNext;
        resetRequests.push_back (std::move (request));
        shortList = (int) usedIdentifiers.size() <= resetJobsPerTurn;
    }
    // A short list is reset in this turn, as it always was; a long one a slice per turn.
    if (shortList)
        resetSlice (true);
    else
        resetTurn.ask();
}

void JobList::resetSlice (bool whole)
{
    JUCE_ASSERT_MESSAGE_THREAD
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::microseconds (resetTurnMicroseconds);
    std::vector<Job*> resetNow;
    auto step = ResetStep::done;
    for (int looked = 0; whole || looked < resetJobsPerTurn; ++looked)
    {
        if (! whole && resetTimed && looked > 0 && Clock::now() >= end)
            break;
        step = resetNextJob (resetNow);
        if (step != ResetStep::done)
            break;
    }
    if (! resetNow.empty())
    {
        const CoreLock::MessageThreadMayTake mayTake ("a slice of a reset: workers hold the core lock only to take or hand back a job");
        const juce::ScopedLock sl (lock);
        events.jobsReset (resetNow);
    }

    if (step == ResetStep::finished)
    {
        resetTurn.cancel();
        events.resetsDone (anyJobReset);
        return;
    }
    resetTurn.ask();
}

JobList::ResetStep JobList::resetNextJob (std::vector<Job*>& resetNow)
{
    // What the job gets, decided under the list's lock, where every hold is taken and dropped
    // and where workers take their jobs.
    const CoreLock::MessageThreadMayTake mayTake ("a reset takes only the locks of jobs no thread holds, tried, never waited for");
    Job* job = nullptr;
    bool all = false;
    std::vector<std::shared_ptr<const ProcessingProfile>> profiles;
    {
        const juce::ScopedLock sl (lock);
        const int end = (int) usedIdentifiers.size();
        if (resetNext >= end)
        {
            resetNext = 0;
            for (auto& r : resetRequests)
                r.wrapped = true;
        }
        // A request is done once the walk has gone round to where it came.
        resetRequests.erase (std::remove_if (resetRequests.begin(), resetRequests.end(),
                                             [this] (const ResetRequest& r) { return r.wrapped && resetNext >= r.begin; }),
                             resetRequests.end());
        if (resetRequests.empty())
            return ResetStep::finished;

        job = listedJob (JobIdentifier (resetNext));
        if (job != nullptr)
            for (auto& r : resetRequests)
                if (job->serial <= r.lastSerial)
                {
                    all = all || r.all;
                    if (! r.all)
                        profiles.push_back (r.profile);
                }
        bool passOver = job == nullptr || (! all && profiles.empty());
        if (! passOver)
        {
            const bool busy = inProcessIdentifiers.contains (job->identifier) || job->inProcess.load();
            if (all)
            {
                // A watch-folder job being processed leaves the list once it is done. A held
                // job (its failure report, a report on demand, an integrity pass, a worker
                // still ending) is reset when its last hold ends: the holder may still write
                // the state it found back (a report does), which would undo a reset made now.
                if (busy && job->isWatchfolderJob.load())
                    passOver = true;
                else if (busy || holds.count (job) != 0)
                {
                    resetsQueued.insert (job);
                    anyJobReset = true;
                    passOver = true;
                }
            }
            else if (busy || job->jobState.load() == JobState::notProcessed)
            {
                passOver = true; // a profile change leaves what a worker has, and what is new
            }
        }
        if (passOver)
        {
            ++resetNext;
            return ResetStep::done;
        }
    }

    // The job's new fields, from a copy taken under its lock, built with no lock held.
    JobView published;
    ResetFieldSources sources;
    juce::uint64 changeCount = 0;
    bool measuredOtherwise = all;
    {
        const TriedJobLock jl (*job);
        if (! jl.isLocked())
            return ResetStep::tryAgain;
        if (! all)
        {
            // Measured with these values (under every profile changed to since): kept.
            const auto& measured = job->profile;
            measuredOtherwise = std::any_of (profiles.begin(), profiles.end(), [&measured] (const auto& p) {
                return measured == nullptr || p == nullptr || ! measured->hasSameValues (*p);
            });
        }
        if (measuredOtherwise)
        {
            changeCount = job->lastUpdateTime.getChangeCount();
            fillLockedJobFields (*job, published);
            sources = copyResetFieldSources (*job);
        }
    }
    if (! measuredOtherwise)
    {
        const juce::ScopedLock sl (lock);
        ++resetNext;
        return ResetStep::done;
    }
    published.resultFields = buildResetFields (sources);
    published.inputResultChannels = published.outputResultChannels = -1;
    published.inputTruePeaks.clear();
    published.outputTruePeaks.clear();
    if (all)
        published.failureReason.clear();

    // Put in place whole, under the list's lock (no hold may come between) and the job's.
    ResultHolder inputResults, outputResults; // freed after the locks
    std::unique_ptr<AnalyzeBill> analyzeBill;
    PublishedJobFields previous;
    ResultFieldSet previousFields;
    {
        const juce::ScopedLock sl (lock);
        const bool busy = inProcessIdentifiers.contains (job->identifier) || job->inProcess.load();
        if (busy || (all && holds.count (job) != 0))
        {
            // Taken or held meanwhile: looked at again next turn, as it is then.
            return ResetStep::tryAgain;
        }
        const TriedJobLock jl (*job);
        if (! jl.isLocked() || job->lastUpdateTime.getChangeCount() != changeCount)
            return ResetStep::tryAgain;

        job->inputProgress = 0.0f;
        job->outputProgress = 0.0f;
        job->processingDurationInSec = 0.0f;
        takeResults (job->inputResults, inputResults);
        takeResults (job->outputResults, outputResults);
        previousFields = std::move (job->resultFields);
        job->resultFields = published.resultFields;
        job->resultFieldsCollected = ++job->resultFieldCollections;
        job->hasSuccessfullyBeenNormalized = false;
        job->limiterHasBeenUsed = false;
        analyzeBill = std::move (job->analyzeBill);
        if (all)
        {
            // A failed job is processed again after a reset, like every other job.
            job->failureReason.clear();
            job->errorsOccured = false;
        }
        // The fields first, then the state: a reader on another thread that sees the state
        // sees the fields made for it.
        previous = job->publishedFields.publish (std::move (published));
        job->jobState = JobState::notProcessed;
        // Published just above: the stamp moves the count and tells the change log.
        job->lastUpdateTime.stampProgress (nowMs());

        anyJobReset = true;
        resetNow.push_back (job);
        ++resetNext;
    }
    return ResetStep::done;
}
