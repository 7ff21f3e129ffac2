#include "core/jobs/JobList.h"

#include "core/jobs/OutputNameRegistry.h"
#include "core/jobs/ResultFields.h"
#include "core/threads/Disposal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }
} // namespace

//==============================================================================
JobList::JobList (Events& listEvents)
    : events (listEvents)
{
}

JobList::~JobList()
{
    removedJobDisposer.cancel();
    // Jobs handed over by deleteEveryJob are unlinked from the change log first: it stays
    // until they are gone.
    if (everyJobHanded)
        Disposal::waitUntilIdle (-1);
}

juce::Array<Job*> JobList::getJobsSnapshot() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<Job*> result;
    for (auto* j : jobs)
        result.add (j);
    return result;
}

Job* JobList::findJob (JobIdentifier id) const
{
    const juce::ScopedLock sl (lock);
    return listedJob (id);
}

Job* JobList::listedJob (JobIdentifier id) const
{
    return id.isValid() ? listedJobsById.get (id.get()) : nullptr;
}

void JobList::addJob (Job* job)
{
    if (job == nullptr)
        return;

    const juce::ScopedLock sl (lock);

    size_t n = lowestFreeIdentifier;
    while (n < usedIdentifiers.size() && usedIdentifiers[n])
        ++n;

    if (n == usedIdentifiers.size())
        usedIdentifiers.push_back (true);
    else
        usedIdentifiers[n] = true;
    lowestFreeIdentifier = n + 1;

    job->identifier = JobIdentifier ((juce::int32) n);
    job->rowIndex = (int) n;
    job->addedTime = nowMs();
    job->serial = ++lastSerial;
    // Its fields were set before it was listed, maybe with no stamp after them.
    publishJobFields (*job);
    jobs.add (job);

    [[maybe_unused]] const bool inTable = listedJobsById.set ((juce::int32) n, job);
    jassert (inTable);
    ++numListedJobs;
    const auto logBefore = changeLog.getSequence();
    changeLog.attach (job->lastUpdateTime, job->identifier.get(), job->serial);
    {
        // Counted now while the statistics were up to date and nothing else changed meanwhile:
        // the reader (the footer, on the message thread) then has no import to catch up with.
        const std::lock_guard<std::mutex> sl2 (statisticsLock);
        if (statistics.valid && statistics.logPosition == logBefore && changeLog.getSequence() == logBefore + 1)
        {
            updateStatisticsShare (*job);
            statistics.logPosition = logBefore + 1;
        }
    }
    indexInputPaths (*job, true);
    indexGroupStem (*job, true);
    // A reused identifier puts the new job's row before others.
    markOrderStale();
    events.jobListed (*job);
}

bool JobList::deleteRemovedJobs()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (keepingEveryJob)
        return false;

    std::vector<Job*> unheld;
    {
        const juce::ScopedLock sl (lock);
        unheld.reserve ((size_t) removedJobs.size());

        // Every job no thread holds, wherever it stands: one long hold must not keep the jobs
        // removed after it (and their identifiers) alive. The held ones keep their order.
        int kept = 0;
        for (int i = 0; i < removedJobs.size(); ++i)
        {
            auto* job = removedJobs.getUnchecked (i);
            if (job->inProcess.load() || holds.count (job) != 0) // isJobHeld, the lock held
            {
                removedJobs.getRawDataPointer()[kept++] = job;
                continue;
            }

            const auto id = job->identifier;
            if (id.isValid() && (size_t) id.get() < usedIdentifiers.size())
            {
                usedIdentifiers[(size_t) id.get()] = false;
                lowestFreeIdentifier = std::min (lowestFreeIdentifier, (size_t) id.get());
            }

            unheld.push_back (job);
        }
        removedJobs.removeRange (kept, removedJobs.size() - kept, false);
    }

    // The identifiers are free now, and a job may wait a few turns for its deletion: its
    // claims stop counting now (a new job may take its identifier, or its input again).
    retireOutputFilePaths (unheld);
    {
        const juce::ScopedLock sl (lock);
        jobsToDelete.reserve (jobsToDelete.size() + unheld.size());
        for (auto* job : unheld)
            jobsToDelete.emplace_back (job);
    }
    return deleteSliceOfRemovedJobs();
}

void JobList::setModeOfUnprocessedJobs (bool normalise)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::ScopedLock sl (lock);
    for (auto* job : jobs)
    {
        if (job->inProcess.load())
            continue;
        const int state = job->jobState.load();
        // A scanned job switched to "Scan & Normalize" is named for the WAV file its
        // normalisation writes, and switched back for the copy a scan makes.
        const bool scannedOnly = (state & (JobState::scanned | JobState::normalised | JobState::scanning | JobState::normalising | JobState::writingReport))
                                     == JobState::scanned
            && ! job->errorsOccured.load() && ! job->isWatchfolderJob.load();
        if (state == JobState::notProcessed || scannedOnly)
            job->normalise = normalise;
    }
}

bool JobList::deleteSliceOfRemovedJobs()
{
    // Deleting a job deletes its temporary files: that happens after the lock is released,
    // so that a slow disk never holds up the threads that wait for the lock. One slice per
    // turn of the message loop: deleting 100,000 jobs at once would freeze it.
    if (keepingEveryJob)
        return false;

    std::vector<std::unique_ptr<Job>> slice;
    juce::Array<juce::File> temporaryOutputs;
    const CoreLock::MessageThreadMayTake mayTake ("deleting removed jobs no thread holds");
    {
        const juce::ScopedLock sl (lock);
        const auto n = std::min ((size_t) removedJobsDeletedPerTurn, jobsToDelete.size());
        slice.reserve (n);
        std::move (jobsToDelete.end() - (std::ptrdiff_t) n, jobsToDelete.end(), std::back_inserter (slice));
        jobsToDelete.resize (jobsToDelete.size() - n);
        for (auto& job : slice)
        {
            // A removed job leaves the indexes that still name it before it is deleted.
            events.jobDeleting (*job);
            indexInputPaths (*job, false);
            indexGroupStem (*job, false);
            // Its temporary outputs are deleted on the report thread: a job's files may lie on
            // a disk that stops answering, and this is the message thread.
            const juce::ScopedLock jl (job->lock);
            temporaryOutputs.addArray (job->fileLocations.temporaryOutputFiles);
            job->fileLocations.temporaryOutputFiles.clear();
        }
    }
    const bool deletedAny = ! slice.empty();
    slice.clear();
    if (! temporaryOutputs.isEmpty())
        events.filesToDelete (std::move (temporaryOutputs));

    bool deletingMore = false, allDeleted = false;
    {
        const juce::ScopedLock sl (lock);
        deletingMore = ! jobsToDelete.empty();
        allDeleted = removedJobs.isEmpty() && ! deletingMore;
    }
    if (deletingMore)
        removedJobDisposer.ask();
    else if (deletedAny && allDeleted)
        // Once per removal, after its last job: a job held meanwhile (the integrity watch
        // looking at it) is deleted later, and only then is what the removal freed given back.
        events.removedJobsDeleted();
    return allDeleted;
}

void JobList::updateStatisticsShare (const Job& job) const
{
    const auto id = (size_t) job.identifier.get();
    if (statistics.shares.size() <= id)
        statistics.shares.resize (id + 1);
    auto& share = statistics.shares[id];
    auto& st = statistics;
    if (share.counted)
    {
        --st.numJobs;
        st.numDone -= share.done ? 1 : 0;
        st.numScanned -= share.scanned ? 1 : 0;
        st.numNormalized -= share.normalised ? 1 : 0;
        st.totalDuration -= share.duration;
    }

    share.serial = job.serial;
    share.counted = true;
    share.done = isJobDone (job);
    const int state = job.jobState.load();
    share.scanned = (state & JobState::scanned) != 0;
    share.normalised = (state & JobState::normalised) != 0;
    // From what the job published: the footer's reader must not wait for a worker's lock.
    share.duration = getPublishedJobFields (job)->getDurationInSeconds();

    ++st.numJobs;
    st.numDone += share.done ? 1 : 0;
    st.numScanned += share.scanned ? 1 : 0;
    st.numNormalized += share.normalised ? 1 : 0;
    st.totalDuration += share.duration;
}

void JobList::rebuildStatistics() const
{
    // The position first: a change after it is applied again next time, none is missed.
    statistics = StatisticsCache();
    statistics.logPosition = changeLog.getSequence();
    statistics.shares.resize (listedJobsById.capacity());
    for (auto* j : jobs)
        updateStatisticsShare (*j);
    statistics.valid = true;
}

bool JobList::updateStatisticsFromLog() const
{
    if (! statistics.valid)
        return false;

    std::vector<JobChangeLog::Entry> changed, departed;
    bool departuresLost = false;
    const auto position = changeLog.collectChangesSince (statistics.logPosition, changed, departed, departuresLost);
    if (departuresLost)
    {
        statistics.valid = false;
        return false;
    }
    statistics.logPosition = position;
    // Departures first: a job that left may have given its identifier to a newer one.
    for (auto& e : departed)
        if (const auto id = (size_t) e.identifier; e.identifier >= 0 && id < statistics.shares.size())
            if (auto& share = statistics.shares[id]; share.counted && share.serial == e.serial)
            {
                --statistics.numJobs;
                statistics.numDone -= share.done ? 1 : 0;
                statistics.numScanned -= share.scanned ? 1 : 0;
                statistics.numNormalized -= share.normalised ? 1 : 0;
                statistics.totalDuration -= share.duration;
                share = StatisticsShare();
            }
    for (auto& e : changed)
        if (auto* job = listedJob (JobIdentifier (e.identifier)); job != nullptr && job->serial == e.serial)
            updateStatisticsShare (*job);
    if (numListedJobs.load() == 0)
        statistics.totalDuration = 0.0; // no sum left over from rounding
    return true;
}

int JobList::getNumJobs() const
{
    return numListedJobs.load();
}

bool JobList::isJobListed (JobIdentifier id, juce::uint64 serial) const
{
    // The serial never changes while a job lives; the message thread's job cannot be deleted
    // under it, and another thread only compares the pointer it loads.
    auto* job = listedJob (id);
    if (job == nullptr)
        return false;
    if (readsListWithoutLock())
        return job->serial == serial;
    const juce::ScopedLock sl (lock);
    return listedJob (id) == job && job->serial == serial;
}

JobList::JobStatistics JobList::getJobStatistics() const
{
    std::unique_lock<std::mutex> sl2 (statisticsLock);
    if (! readsListWithoutLock() || ! updateStatisticsFromLog())
    {
        // Another thread keeps the jobs alive with the core lock, taken before this one. On
        // the message thread only after the change log lost departures: once, then from the log.
        const CoreLock::MessageThreadMayTake mayTake ("the statistics rebuilt once after lost departures");
        sl2.unlock();
        const juce::ScopedLock sl (lock);
        sl2.lock();
        if (! updateStatisticsFromLog())
            rebuildStatistics();
    }
    JobStatistics s;
    s.numJobs = statistics.numJobs;
    s.numDone = statistics.numDone;
    s.numScanned = statistics.numScanned;
    s.numNormalized = statistics.numNormalized;
    s.totalDurationInSec = (float) statistics.totalDuration;
    return s;
}

//==============================================================================
std::vector<JobView> JobList::getJobViews() const
{
    std::vector<JobView> views;
    if (! readsListWithoutLock())
    {
        // The core lock keeps the jobs alive while they are viewed.
        const juce::ScopedLock sl (lock);
        views.reserve ((size_t) jobs.size());
        for (auto* j : jobs)
            views.push_back (makeJobView (*j));
    }
    else
    {
        // Only the pointers under the lock: the message thread alone deletes jobs, so they
        // live while it makes their views, and a worker waiting for its next job does not
        // queue behind a whole list of views.
        const CoreLock::MessageThreadMayTake mayTake ("the pointers only, no view made under it");
        const auto listed = getJobsSnapshot();
        views.reserve ((size_t) listed.size());
        for (auto* j : listed)
            views.push_back (makeJobView (*j));
    }
    jobViewsTaken += views.size();
    return views;
}

/** The core lock while a thread other than the message thread reads listed jobs; nothing on
    the message thread, which alone deletes jobs (see ListedJobTable). */
class JobList::ListReadLock
{
public:
    explicit ListReadLock (const JobList& list)
        : lock (readsListWithoutLock() ? nullptr : &list.lock)
    {
        if (lock != nullptr)
            lock->enter();
    }
    ~ListReadLock()
    {
        if (lock != nullptr)
            lock->exit();
    }

private:
    const CoreLock* lock;
    JUCE_DECLARE_NON_COPYABLE (ListReadLock)
};

std::optional<JobView> JobList::getJobView (JobIdentifier id) const
{
    const ListReadLock sl (*this);
    if (auto* job = listedJob (id))
    {
        ++jobViewsTaken;
        return makeJobView (*job);
    }
    return std::nullopt;
}

std::vector<JobView> JobList::getJobViews (const std::vector<JobIdentifier>& ids) const
{
    const ListReadLock sl (*this);
    std::vector<JobView> views;
    views.reserve (ids.size());
    for (auto id : ids)
        if (auto* job = listedJob (id))
            views.push_back (makeJobView (*job));
    jobViewsTaken += views.size();
    return views;
}

std::optional<JobSnapshot> JobList::getJobSnapshot (JobIdentifier id) const
{
    const juce::ScopedLock sl (lock);
    if (auto* job = findJob (id))
        return makeJobSnapshot (*job);
    return std::nullopt;
}

std::vector<JobStamp> JobList::getJobStamps() const
{
    auto stampOf = [] (const Job& j) { return JobStamp { j.identifier, j.lastUpdateTime.load(), j.serial, j.lastUpdateTime.getChangeCount() }; };
    std::vector<JobStamp> stamps;
    if (! readsListWithoutLock())
    {
        const juce::ScopedLock sl (lock);
        stamps.reserve ((size_t) jobs.size());
        for (auto* j : jobs)
            stamps.push_back (stampOf (*j));
        return stamps;
    }
    // As for the views: the pointers under the lock, the stamps (atomic) after it.
    const CoreLock::MessageThreadMayTake mayTake ("the pointers only, the stamps read after it");
    const auto listed = getJobsSnapshot();
    stamps.reserve ((size_t) listed.size());
    for (auto* j : listed)
        stamps.push_back (stampOf (*j));
    return stamps;
}

juce::uint64 JobList::getJobChangeSequence() const
{
    return changeLog.getSequence();
}

JobList::JobChanges JobList::getJobsChangedSince (juce::uint64& since) const
{
    std::vector<JobChangeLog::Entry> changed, departed;
    JobChanges result;
    const ListReadLock sl (*this);
    since = changeLog.collectChangesSince (since, changed, departed, result.departuresLost);
    result.changed.reserve (changed.size());
    for (auto& e : changed)
        if (auto* j = listedJob (JobIdentifier (e.identifier)); j != nullptr && j->serial == e.serial)
            result.changed.push_back ({ j->identifier, j->lastUpdateTime.load(), j->serial, j->lastUpdateTime.getChangeCount() });
    result.departed.reserve (departed.size());
    for (auto& e : departed)
        result.departed.push_back ({ JobIdentifier (e.identifier), 0, e.serial, 0 });
    return result;
}

JobList::JobChanges JobList::getJobsChangedSince (juce::uint64& since, size_t atMost) const
{
    if (changeLog.hasMoreChangesSince (since, atMost))
    {
        JobChanges result;
        result.tooMany = true;
        return result;
    }
    return getJobsChangedSince (since);
}

std::vector<JobStamp> JobList::getJobStamps (int first, int end, int& identifierEnd) const
{
    const ListReadLock sl (*this);
    identifierEnd = (int) listedJobsById.capacity();
    std::vector<JobStamp> stamps;
    for (int id = juce::jmax (0, first); id < juce::jmin (end, identifierEnd); ++id)
        if (auto* j = listedJob (JobIdentifier (id)))
            stamps.push_back ({ j->identifier, j->lastUpdateTime.load(), j->serial, j->lastUpdateTime.getChangeCount() });
    return stamps;
}

void JobList::clearForNextRun (Job& job)
{
    job.jobState = JobState::notProcessed;
    resetJobResults (job, false);
    const juce::ScopedLock jl (job.lock);
    job.analyzeBill.reset();
    // A failed job is processed again after a reset, like every other job.
    job.failureReason.clear();
    job.errorsOccured = false;
    job.lastUpdateTime = nowMs(); // after the last change: a view between them is renewed
}

void JobList::applyQueuedReset (Job& job)
{
    if (resetsQueued.erase (&job) == 0)
        return;

    clearForNextRun (job);
    events.queuedResetApplied (job, listedJob (job.identifier) == &job);
}

JobList::Removal JobList::removeJobs (const juce::Array<JobIdentifier>& ids)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The removal of every row of a long list is one click: what it costs here is a few steps
    // per job. The jobs leave the list, its views, counts and change log now; the indexes that
    // name them by input path, group stem and run order let go of each when it is deleted, a
    // slice per turn of the message loop, and pass over them until then (isListed). The list
    // is compacted in one pass: removing jobs one by one would shift it once per job.
    Removal removal;
    auto& anyProcessed = removal.anyProcessed;
    auto& anyWatchfolderJob = removal.anyWatchfolderJob;
    auto& removedIds = removal.ids;
    {
        const juce::ScopedLock sl (lock);
        std::vector<Job*> leaving;
        leaving.reserve ((size_t) ids.size());
        for (auto id : ids)
        {
            auto* job = listedJob (id);
            if (job == nullptr)
                continue; // unknown, or named twice

            anyProcessed = anyProcessed || job->jobState.load() != JobState::notProcessed;
            anyWatchfolderJob = anyWatchfolderJob || job->isWatchfolderJob.load();
            listedJobsById.set (job->identifier.get(), nullptr);
            --numListedJobs;
            leaving.push_back (job);
        }

        if (leaving.empty())
            return removal;

        events.jobsLeaving (leaving);
        // Empty unless a reset waits for a hold.
        if (! resetsQueued.empty())
            for (auto* job : leaving)
                resetsQueued.erase (job);

        std::vector<JobUpdateStamp*> stamps;
        stamps.reserve (leaving.size());
        for (auto* job : leaving)
            stamps.push_back (&job->lastUpdateTime);
        changeLog.detach (stamps);

        removedJobs.ensureStorageAllocated (removedJobs.size() + (int) leaving.size());
        removedIds.ensureStorageAllocated ((int) leaving.size());
        for (auto* job : leaving)
        {
            removedJobs.add (job);
            removedIds.add (job->identifier);
        }

        // The jobs left are those still found under their identifier.
        ++orderChanges;
        if ((int) leaving.size() == jobs.size())
            jobs.clear (false);
        else if (! closeGapsOfLeavingJobs (leaving))
        {
            int kept = 0;
            for (int i = 0; i < jobs.size(); ++i)
                if (auto* job = jobs.getUnchecked (i); isListed (*job))
                    jobs.getRawDataPointer()[kept++] = job;
            jobs.removeRange (kept, jobs.size() - kept, false);
        }
    }
    return removal;
}

bool JobList::closeGapsOfLeavingJobs (const std::vector<Job*>& leaving)
{
    // A few jobs out of a long list: each found by its row (the list is in row order but for
    // a reorder not yet sorted in, which the check of each find catches), and the list closed
    // over their places in a few block moves, not a look at every job. Many leaving: the pass
    // over the list costs no more than what they cost.
    const auto n = (size_t) jobs.size();
    if (leaving.size() > n / 16)
        return false;
    auto** first = jobs.getRawDataPointer();
    std::vector<size_t> places;
    places.reserve (leaving.size());
    for (auto* job : leaving)
    {
        // The first place whose row is not before the job's, by halving (by hand: on a list
        // out of order it gives some place, which the check below refuses).
        const int row = job->rowIndex.load();
        size_t lo = 0, hi = n;
        while (lo < hi)
            if (const size_t mid = lo + (hi - lo) / 2; first[mid]->rowIndex.load() < row)
                lo = mid + 1;
            else
                hi = mid;
        auto* at = first + lo;
        while (at != first + n && *at != job && (*at)->rowIndex.load() == row)
            ++at; // rows given the same place (a reorder not yet sorted in)
        if (at == first + n || *at != job)
            return false;
        places.push_back ((size_t) (at - first));
    }
    std::sort (places.begin(), places.end());
    size_t to = places.front();
    for (size_t i = 0; i < places.size(); ++i)
    {
        const size_t from = places[i] + 1, end = i + 1 < places.size() ? places[i + 1] : n;
        if (end > from)
            std::memmove (first + to, first + from, (end - from) * sizeof (Job*));
        to += end - from;
    }
    jobs.removeRange ((int) to, (int) (n - to), false);
    return true;
}

Job* JobList::holdJob (JobIdentifier id)
{
    const juce::ScopedLock sl (lock);
    auto* job = findJob (id);
    if (job != nullptr)
        ++holds[job];
    return job;
}

void JobList::releaseJob (Job* job)
{
    if (job == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    dropHold (*job);
}

void JobList::addHold (const Job& job)
{
    ++holds[&job];
}

void JobList::dropHold (Job& job)
{
    auto it = holds.find (&job);
    if (it != holds.end() && --(it->second) <= 0)
    {
        holds.erase (it);
        applyQueuedReset (job);
    }
}

bool JobList::isJobHeld (const Job& job) const
{
    const juce::ScopedLock sl (lock);
    return job.inProcess.load() || holds.count (&job) != 0;
}

juce::Array<JobIdentifier> JobList::getInProcessIdentifiers() const
{
    const juce::ScopedLock sl (lock);
    return inProcessIdentifiers;
}

int JobList::getNumRemovedJobs() const
{
    const juce::ScopedLock sl (lock);
    return removedJobs.size() + (int) jobsToDelete.size();
}

//==============================================================================
void JobList::keepEveryJob()
{
    JUCE_ASSERT_MESSAGE_THREAD

    keepingEveryJob = true;
    removedJobDisposer.cancel();
}

namespace
{
/** What deleteEveryJob takes from the list: deleted on the disposal's thread, the stamps
    unlinked from the change log before any job goes. */
template <typename PathIndex, typename StemIndex, typename StemOfJob, typename Statistics>
struct EveryJob
{
    JobChangeLog* changeLog = nullptr;
    juce::OwnedArray<Job> jobs, removedJobs;
    std::vector<std::unique_ptr<Job>> jobsToDelete;
    PathIndex inputPathIndex;
    StemIndex groupStemIndex;
    StemOfJob groupStemOfJob;
    std::map<const Job*, int> holds;
    std::unordered_set<const Job*> resetsQueued;
    Statistics shares;

    void deleteAll()
    {
        // The stamps leave the log before any job goes; index entries and holds only name
        // jobs.
        changeLog->detachEverything();
        inputPathIndex.clear();
        groupStemIndex.clear();
        groupStemOfJob.clear();
        holds.clear();
        resetsQueued.clear();
        jobsToDelete.clear();
        removedJobs.clear (true);
        jobs.clear (true);
        shares.clear();
        shares.shrink_to_fit();
    }
};
} // namespace

void JobList::deleteEveryJob()
{
    JUCE_ASSERT_MESSAGE_THREAD

    keepEveryJob();
    using Leftovers = EveryJob<decltype (inputPathIndex), decltype (groupStemIndex), decltype (groupStemOfJob), decltype (statistics.shares)>;
    auto leftovers = std::make_shared<Leftovers>();
    {
        // Every step here moves a container or a block of the table, whatever the list's
        // length: no job is looked at.
        const CoreLock::MessageThreadMayTake mayTake ("the quit, once every thread that works on jobs has ended");
        const juce::ScopedLock sl (lock);
        leftovers->changeLog = &changeLog;
        leftovers->jobs.swapWith (jobs);
        leftovers->removedJobs.swapWith (removedJobs);
        leftovers->jobsToDelete.swap (jobsToDelete);
        leftovers->inputPathIndex.swap (inputPathIndex);
        leftovers->groupStemIndex.swap (groupStemIndex);
        leftovers->groupStemOfJob.swap (groupStemOfJob);
        leftovers->holds.swap (holds);
        leftovers->resetsQueued.swap (resetsQueued);
        resetRequests.clear(); // a reset still walking has no job left to walk
        groupStemRules.clear();
        inProcessIdentifiers.clearQuick();
        usedIdentifiers.clear();
        lowestFreeIdentifier = 0;
        listedJobsById.clear();
        numListedJobs = 0;
        orderStale = false;
        {
            const std::lock_guard<std::mutex> sl2 (statisticsLock);
            leftovers->shares.swap (statistics.shares);
            statistics = StatisticsCache();
        }
        // The log still links the listed jobs' stamps (read under its own mutex) until the
        // disposal unlinks them, before it deletes any job.
    }
    resetTurn.cancel();
    everyJobHanded = true;
    Disposal::hand ([everyJob = std::move (leftovers)] { everyJob->deleteAll(); });
}

//==============================================================================
void JobList::sortIfOrderStale()
{
    // By row, as sortJobs orders by JobSortOrder { 5, true }, each row read once: the same
    // comparisons, so the same order, without a key object per job. Usually still in order
    // (nothing moved since): then the copy is found sorted and nothing is placed.
    struct Place
    {
        int row;
        Job* job;
    };
    std::vector<Place> places;
    for (;;)
    {
        juce::uint64 changes = 0;
        size_t n = 0;
        {
            const juce::ScopedLock sl (lock);
            if (! orderStale)
                return;
            n = (size_t) jobs.size();
            // The room is made with the lock let go of; a list grown meanwhile is looked at again.
            if (n <= places.capacity())
            {
                places.clear();
                for (auto* job : jobs)
                    places.push_back ({ job->rowIndex.load(), job });
                changes = orderChanges;
            }
        }
        if (places.size() != n || n == 0)
        {
            if (n == 0)
            {
                const juce::ScopedLock sl (lock);
                if (jobs.isEmpty())
                    orderStale = false;
                return;
            }
            places.reserve (n + n / 8);
            places.clear();
            continue;
        }

        const auto byRow = [] (const Place& a, const Place& b) { return a.row < b.row; };
        const bool inOrder = std::is_sorted (places.begin(), places.end(), byRow);
        if (! inOrder)
            std::stable_sort (places.begin(), places.end(), byRow);
        if (sortHook)
            sortHook();

        const juce::ScopedLock sl (lock);
        if (orderChanges != changes)
            continue; // a job came or went, or a row moved: sorted again
        orderStale = false;
        if (! inOrder)
            for (size_t i = 0; i < n; ++i)
                jobs.getRawDataPointer()[i] = places[i].job;
        return;
    }
}

void JobList::indexGroupStem (Job& job, bool add)
{
    if (! add)
    {
        const auto it = groupStemOfJob.find (&job);
        if (it == groupStemOfJob.end())
            return;
        if (auto bucket = groupStemIndex.find (it->second.key); bucket != groupStemIndex.end())
        {
            auto& members = bucket->second;
            members.erase (std::remove (members.begin(), members.end(), &job), members.end());
            if (members.empty())
                groupStemIndex.erase (bucket);
        }
        --groupStemRules[it->second.rule].jobs;
        groupStemOfJob.erase (it);
        return;
    }

    // The rule is fixed when the job is created; a job without one never takes a file.
    if (job.groupingRule.discriminators.empty() || groupStemOfJob.count (&job) != 0)
        return;

    GroupStemEntry entry;
    {
        const juce::ScopedLock jl (job.lock);
        const auto& locations = job.fileLocations;
        const auto base = locations.discriminators.isEmpty()
            ? removeGroupingEnding (job.groupingRule, getGroupBaseFile (locations.inputFile, false))
            : getGroupBaseFile (locations.inputFile, false);
        entry.key = base.getFullPathName().toUpperCase();
    }

    entry.rule = groupStemRules.size();
    for (size_t i = 0; i < groupStemRules.size(); ++i)
        if (isSameGroupingRule (groupStemRules[i].rule, job.groupingRule))
            entry.rule = i;
    if (entry.rule == groupStemRules.size())
        groupStemRules.push_back ({ job.groupingRule, 0 });
    ++groupStemRules[entry.rule].jobs;

    groupStemIndex[entry.key].push_back (&job);
    groupStemOfJob.emplace (&job, std::move (entry));
}

void JobList::indexInputPaths (const Job& job, bool add)
{
    const juce::ScopedLock jl (job.lock);
    const auto& locations = job.fileLocations;
    const auto change = [this, add, &job] (const juce::String& path) {
        if (path.isEmpty())
            return;
        // One look-up per path (hashing a path walks it).
        if (add)
        {
            auto& entry = inputPathIndex[path];
            if (entry.first == nullptr)
                entry.first = &job;
            else
                entry.others.push_back (&job);
            return;
        }
        auto it = inputPathIndex.find (path);
        if (it == inputPathIndex.end())
            return;
        auto& entry = it->second;
        if (entry.first == &job)
        {
            entry.first = entry.others.empty() ? nullptr : entry.others.back();
            if (! entry.others.empty())
                entry.others.pop_back();
        }
        else if (auto other = std::find (entry.others.begin(), entry.others.end(), &job); other != entry.others.end())
            entry.others.erase (other);
        if (entry.first == nullptr)
            inputPathIndex.erase (it);
    };

    if (locations.discriminators.isEmpty())
        change (locations.inputFile);
    else
        for (auto& member : getInputFilePaths (locations))
            change (member.getFullPathName());
}

bool JobList::isListedInput (const juce::String& fullPath) const
{
    const auto it = inputPathIndex.find (fullPath);
    if (it == inputPathIndex.end())
        return false;
    const auto& entry = it->second;
    return isListed (*entry.first)
        || std::any_of (entry.others.begin(), entry.others.end(), [this] (const Job* job) { return isListed (*job); });
}

const std::vector<Job*>* JobList::findGroupStem (const juce::String& key) const
{
    const auto bucket = groupStemIndex.find (key);
    return bucket != groupStemIndex.end() ? &bucket->second : nullptr;
}

void JobList::unindexForGroupChange (Job& job)
{
    indexInputPaths (job, false);
    indexGroupStem (job, false);
}

void JobList::reindexAfterGroupChange (Job& job)
{
    indexInputPaths (job, true);
    indexGroupStem (job, true);
    events.groupChanged (job);
}
