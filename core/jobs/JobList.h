#pragma once
// The job list: every listed job and the records kept beside it (identifiers and serials, row
// order, the indexes of input paths and group stems, the holds, the jobs taken for processing,
// the removed jobs until their deletion, the change log, the statistics) and the views made
// from it for the interface and the reports.
//
// Threads: any thread unless said. The list's lock (getLock, "the core lock") guards every
// record here; the functions that take it say nothing, those that need it held say so. The
// message thread reads listed jobs without it (ListedJobTable): it alone deletes jobs (the
// quit's end hands them to a thread of their own once it has emptied the list). Lock
// order: this lock before a job's own lock. It is never held while waiting for a thread,
// calling a listener or asking the disk.
//
// Calls: none of the core's other parts. What they must hear of (a job listed, leaving,
// deleted, reset) goes out through Events, with the lock held; the owner passes it on.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "core/files/FileGroupingRule.h"
#include "core/jobs/Job.h"
#include "core/jobs/JobChangeLog.h"
#include "core/jobs/JobView.h"
#include "core/jobs/ListedJobTable.h"
#include "core/threads/NextTurn.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class JobList
{
public:
    /** What the list tells its owner. Called with the lock held, unless said. */
    class Events
    {
    public:
        virtual ~Events() = default;
        /** The job has just been listed (addJob). */
        virtual void jobListed (Job& job) = 0;
        /** These jobs leave the list now (removeJobs); they are still in it. */
        virtual void jobsLeaving (const std::vector<Job*>& jobs) = 0;
        /** A removed job is about to leave the indexes and be deleted. */
        virtual void jobDeleting (const Job& job) = 0;
        /** These jobs were just reset for the next run (resetJobs, resetJobsMeasuredOtherwise). */
        virtual void jobsReset (const std::vector<Job*>& jobs) = 0;
        /** Every reset and profile change asked for is applied (a job held meanwhile waits for
            its hold to end); `anyReset` when one reset any job. Message thread, without the
            lock. */
        virtual void resetsDone (bool anyReset) = 0;
        /** A reset that waited for the job's holds was just applied; `listed` when the job
            is still listed. */
        virtual void queuedResetApplied (Job& job, bool listed) = 0;
        /** A listed job's multi-mono group took another member (indexed anew already). */
        virtual void groupChanged (Job& job) = 0;
        /** Temporary outputs of deleted jobs, to be deleted off the message thread. Called on
            the message thread, without the lock. */
        virtual void filesToDelete (juce::Array<juce::File> files) = 0;
        /** The last removed job was just deleted (none is held or waiting for its turn): what
            the removed jobs used may be given back to the system. Message thread, without the
            lock. */
        virtual void removedJobsDeleted() = 0;
    };

    using JobStatistics = ::JobStatistics;
    using JobChanges = ::JobChanges;
    static constexpr int removedJobsDeletedPerTurn = 500;

    explicit JobList (Events& events);
    ~JobList();

    /** The recursive lock of the list: the core lock. */
    const CoreLock& getLock() const noexcept { return lock; }
    /** The list; read it only while holding getLock(). */
    const juce::OwnedArray<Job>& getJobs() const noexcept { return jobs; }
    /** A copy of the list's pointers, taken under the lock. The jobs stay valid only while
        the caller is on the message thread or holds a job (holdJob). */
    juce::Array<Job*> getJobsSnapshot() const;
    /** The job with this identifier in the list, or null. Under the lock. */
    Job* findJob (JobIdentifier id) const;
    /** One more than the highest identifier given so far (lock held). */
    int getIdentifierEnd() const noexcept { return (int) usedIdentifiers.size(); }
    /** The listed job with this identifier, or null (lock held, or the message thread). */
    Job* listedJob (JobIdentifier id) const;
    /** Whether the job is still listed: a removed job stays in the indexes until it is
        deleted, and is passed over meanwhile (lock held). */
    bool isListed (const Job& job) const { return listedJob (job.identifier) == &job; }

    /** Registers a finished job: lowest free identifier, rowIndex = identifier, addedTime =
        now, the next serial, appended to the list. Takes ownership. Its input paths must be
        set: they are indexed for the import's duplicate check. */
    void addJob (Job* job);

    /** What removeJobs took out of the list. */
    struct Removal
    {
        juce::Array<JobIdentifier> ids;
        bool anyProcessed = false, anyWatchfolderJob = false;
    };
    /** Takes the jobs with these identifiers out of the list, its views, counts and change
        log in one pass (unknown identifiers ignored); each is deleted once no thread holds it
        (deleteRemovedJobs). Message thread. */
    Removal removeJobs (const juce::Array<JobIdentifier>& ids);
    /** Deletes every removed job that no thread holds (its identifier free at once, the job
        itself deleted at most removedJobsDeletedPerTurn per turn of the message loop); true
        when none is left. Message thread. */
    bool deleteRemovedJobs();
    /** Listed jobs that a run in this mode would process and that no worker has taken are to
        be processed in this mode (their `normalise`, which their output names follow): those
        not processed yet, and those of the user's list scanned and not normalised (a
        normalise run normalises them; a scan run leaves them as scanned). Message thread. */
    void setModeOfUnprocessedJobs (bool normalise);
    /** Removed jobs not yet deleted: those held, and those waiting for their turn. */
    int getNumRemovedJobs() const;

    // The quit =========================================================================
    /** From now on no job is deleted but by deleteEveryJob: a removed job stays (its
        identifier too) while the stored list is made from the jobs on another thread.
        Message thread. */
    void keepEveryJob();
    /** Every job (listed, removed, waiting for its deletion) and the records that name them
        (indexes, holds, links in the change log) leave the list at once, in a few steps
        whatever its length, and are deleted on a thread of their own (core/threads/
        Disposal.h): a long list would hold the message thread for a second. The list is empty
        from then on, and the readers of the change log learn that they must compare their
        whole list. Only once no other thread works on or reads any job (every thread that
        could has ended; a hold such a thread left is dropped with the rest). Message thread. */
    void deleteEveryJob();

    /** Clears the state, results, failure and record of analysed files of every job listed
        now; a job held meanwhile is cleared when its last hold ends; a watch-folder job being
        processed is left alone. Applied a slice of jobs per turn of the message loop (in this
        turn when the list is short), each job's new fields built with no lock held: a job
        shows its old fields or its new ones, never a mix; a job listed later is not reset, a
        job removed is passed over, and no job is handed out to a worker until every job is
        (isResetPending). Message thread. */
    void resetJobs();
    /** The same for a profile change: the jobs listed now that were processed (done, failed or
        stopped), that no worker has taken, and whose profile's values are not `current`'s, keep
        their failure and are reset. Several resets and profile changes asked for at once end as
        if each had been applied in its turn. Message thread. */
    void resetJobsMeasuredOtherwise (std::shared_ptr<const ProcessingProfile> current);
    /** A reset or profile change is not yet applied to every job (lock held, or the message
        thread). */
    bool isResetPending() const noexcept { return ! resetRequests.empty(); }
    /** At most this many jobs are looked at per turn, and as many as take about
        resetTurnMicroseconds of it. */
    static constexpr int jobsResetPerTurn = 256;
    static constexpr int resetTurnMicroseconds = 150;
    /** Fewer jobs per turn, and no time limit (tests of the slices at a small size). */
    void setJobsResetPerTurnForTesting (int perTurn) { resetJobsPerTurn = juce::jmax (1, perTurn); resetTimed = false; }

    // Holds and taken jobs ==========================================================
    /** Keeps a job from being deleted while another thread works on it. Returns the job of
        that identifier, held, or null. */
    Job* holdJob (JobIdentifier id);
    void releaseJob (Job* job);
    bool isJobHeld (const Job& job) const;
    /** One more hold of the job (lock held). */
    void addHold (const Job& job);
    /** Gives up one hold of the job; the last applies a reset that waited for it (lock held). */
    void dropHold (Job& job);
    /** Gives up one hold of a job when it goes out of scope. */
    struct ScopedHoldRelease
    {
        JobList& list;
        Job* job;
        ~ScopedHoldRelease() { list.releaseJob (job); }
    };

    /** The identifiers of the jobs taken for processing, until their reports are written. */
    juce::Array<JobIdentifier> getInProcessIdentifiers() const;
    /** The same, lock held. */
    const juce::Array<JobIdentifier>& inProcess() const noexcept { return inProcessIdentifiers; }
    /** Whether the job's identifier is among the taken ones (lock held). */
    bool isTaken (const Job& job) const { return inProcessIdentifiers.contains (job.identifier); }
    void markTaken (const Job& job) { inProcessIdentifiers.add (job.identifier); }
    void markReturned (JobIdentifier id) { inProcessIdentifiers.removeFirstMatchingValue (id); }
    /** A reset waits for the job's holds to end (lock held). */
    bool isResetQueued (const Job& job) const { return resetsQueued.count (&job) != 0; }

    // Order =========================================================================
    /** The list may be out of row order (lock held). */
    bool isOrderStale() const noexcept { return orderStale; }
    /** Rows were given new places (lock held). */
    void markOrderStale() noexcept
    {
        orderStale = true;
        ++orderChanges;
    }
    /** Puts the list in row order when it may be out of it: the rows are copied under the lock,
        sorted with it let go of, and the order placed under it again, unless the list or a row
        changed meanwhile (then again). Call without the lock: a command of the message thread
        never waits for the sort of a long list. */
    void sortIfOrderStale();
    /** Called while the copy of a stale order is sorted, the lock let go of (tests). */
    void setSortHookForTesting (std::function<void()> hook) { sortHook = std::move (hook); }

    // Indexes (lock held) =============================================================
    /** Whether a listed job has this file among its inputs. */
    bool isListedInput (const juce::String& fullPath) const;
    struct CountedRule
    {
        FileGroupingRule rule;
        int jobs = 0;
    };
    /** The distinct grouping rules of the jobs in the group-stem index (few). */
    const std::vector<CountedRule>& getGroupStemRules() const noexcept { return groupStemRules; }
    /** The jobs indexed under this group stem (the group's base path in capitals), or null. */
    const std::vector<Job*>* findGroupStem (const juce::String& key) const;
    /** The job's group is about to change: it leaves the indexes (lock held). */
    void unindexForGroupChange (Job& job);
    /** Its group changed: back in the indexes, and Events::groupChanged (lock held). */
    void reindexAfterGroupChange (Job& job);

    // Views =========================================================================
    JobStatistics getJobStatistics() const;
    int getNumJobs() const;
    bool isJobListed (JobIdentifier id, juce::uint64 serial) const;
    std::vector<JobView> getJobViews() const;
    std::optional<JobView> getJobView (JobIdentifier id) const;
    std::optional<JobSnapshot> getJobSnapshot (JobIdentifier id) const;
    std::vector<JobStamp> getJobStamps() const;
    juce::uint64 getJobChangeSequence() const;
    JobChanges getJobsChangedSince (juce::uint64& since) const;
    /** The same unless more than `atMost` jobs changed (JobChanges::tooMany): a cost of at most
        that many, whatever changed. */
    JobChanges getJobsChangedSince (juce::uint64& since, size_t atMost) const;
    /** The stamps of the listed jobs whose identifiers lie in [first, end); `identifierEnd` is
        set past the highest identifier the list may hold. */
    std::vector<JobStamp> getJobStamps (int first, int end, int& identifierEnd) const;
    std::vector<JobView> getJobViews (const std::vector<JobIdentifier>& ids) const;
    juce::uint64 getNumJobViewsTaken() const noexcept { return jobViewsTaken.load(); }

private:
    bool deleteSliceOfRemovedJobs();
    /** Takes these listed jobs (a few, no two the same) out of `jobs` without a look at the
        others; false, and nothing changed, when they are many or not all found by their rows
        (lock held). */
    bool closeGapsOfLeavingJobs (const std::vector<Job*>& leaving);
    void clearForNextRun (Job& job);
    void applyQueuedReset (Job& job);

    // The resets and profile changes asked for (under the lock). One walk of the identifiers
    // serves them all: each one came at some identifier and is done once the walk has gone
    // round to it again; a job is reset when any of those that cover it (by serial) wants it.
    struct ResetRequest
    {
        bool all = true;                                 // a reset; else a profile change to:
        std::shared_ptr<const ProcessingProfile> profile;
        juce::uint64 lastSerial = 0;                     // jobs listed later are not its
        int begin = 0;                                   // where the walk was when it came
        bool wrapped = false;
    };
    void askForReset (ResetRequest request);
    /** Resets the jobs of the next identifiers; the whole of a short list when `whole`.
        Message thread. */
    void resetSlice (bool whole);
    enum class ResetStep
    {
        done,      // looked at (reset, queued or passed over): the walk goes on
        tryAgain,  // the job's lock was busy or the job changed meanwhile: next turn
        finished   // no request left
    };
    ResetStep resetNextJob (std::vector<Job*>& resetNow);
    std::vector<ResetRequest> resetRequests;
    int resetNext = 0;
    bool anyJobReset = false;
    int resetJobsPerTurn = jobsResetPerTurn;
    bool resetTimed = true;

    // The index of the jobs' input files (every member of a group), for the import's
    // duplicate check. A removed job leaves it when it is deleted, a slice per turn: until
    // then its entries are there but do not count.
    struct PathHash
    {
        // Not noexcept on purpose: the standard library then keeps each entry's hash, and a
        // regrowth of the index (at about 53,000 paths, under the lock) relinks the entries
        // instead of hashing every path again, which held the lock for 23-59 ms.
        size_t operator() (const juce::String& s) const
        {
            return std::hash<std::string_view>() (std::string_view (s.toRawUTF8(), s.getNumBytesAsUTF8()));
        }
    };
    struct InputPathJobs
    {
        const Job* first = nullptr;
        std::vector<const Job*> others; // rare: the same file in more than one job
    };
    void indexInputPaths (const Job& job, bool add);

    // The index of the listed jobs that carry a grouping rule, by the stem their rule gives
    // them (the group's base path in capitals: bases match ignoring case), so that a new mono
    // file looks only at the jobs of its own stem. A job keeps the key it was indexed under
    // until it leaves the index; a removed job leaves it when it is deleted.
    struct GroupStemEntry
    {
        juce::String key;
        size_t rule = 0; // its slot in groupStemRules
    };
    void indexGroupStem (Job& job, bool add);

    // The statistics kept up to date from the change log (under the lock): each listed job's
    // share by identifier, and their sums; a job's departure takes its share out.
    struct StatisticsShare
    {
        juce::uint64 serial = 0;
        bool counted = false, done = false, scanned = false, normalised = false;
        double duration = 0.0;
    };
    struct StatisticsCache
    {
        bool valid = false;
        juce::uint64 logPosition = 0;
        std::vector<StatisticsShare> shares;
        int numJobs = 0, numDone = 0, numScanned = 0, numNormalized = 0;
        double totalDuration = 0.0;
    };
    void updateStatisticsShare (const Job& job) const;
    /** Brings the statistics up to date with the change log (statisticsLock held, and the
        lock unless on the message thread); false when they must be rebuilt from the list. */
    bool updateStatisticsFromLog() const;
    void rebuildStatistics() const;
    /** Whether the calling thread may read listed jobs without the lock: the message thread,
        the only one that deletes jobs. */
    static bool readsListWithoutLock() noexcept { return juce::MessageManager::existsAndIsCurrentThread(); }
    class ListReadLock;

    Events& events;
    // Declared first so that it outlives every member that uses it.
    CoreLock lock;
    // Before the jobs, so that it outlives every stamp linked to it.
    JobChangeLog changeLog;
    mutable std::atomic<juce::uint64> jobViewsTaken { 0 };
    mutable StatisticsCache statistics; // under statisticsLock (taken after the lock)
    mutable std::mutex statisticsLock;

    std::vector<bool> usedIdentifiers;
    juce::uint64 lastSerial = 0;     // the serial given to the latest job listed
    size_t lowestFreeIdentifier = 0; // no identifier below it is free
    juce::OwnedArray<Job> jobs;
    // The listed job of each identifier (or null), written under the lock; the message thread
    // reads it without the lock, so the window's views and counts never queue behind a worker.
    ListedJobTable listedJobsById;
    std::atomic<int> numListedJobs { 0 };
    juce::Array<JobIdentifier> inProcessIdentifiers;
    juce::OwnedArray<Job> removedJobs;
    // Removed jobs no thread holds, their identifiers already free, deleted a slice per turn
    // of the message loop: deleting many at once would hold the loop up.
    std::vector<std::unique_ptr<Job>> jobsToDelete;
    std::map<const Job*, int> holds;             // jobs held by workers, reports, integrity passes and imports
    std::unordered_set<const Job*> resetsQueued; // held jobs a reset waits for
    bool orderStale = false;
    juce::uint64 orderChanges = 0; // moves with every change of the list's order or of a row
    std::function<void()> sortHook;
    std::unordered_map<juce::String, InputPathJobs, PathHash> inputPathIndex;
    std::unordered_map<juce::String, std::vector<Job*>, PathHash> groupStemIndex;
    std::unordered_map<const Job*, GroupStemEntry> groupStemOfJob;
    std::vector<CountedRule> groupStemRules;
    bool keepingEveryJob = false; // the quit: jobs are deleted only by deleteEveryJob
    bool everyJobHanded = false;  // deleteEveryJob handed them to the disposal

    /** Deletes the next slice of jobsToDelete on the message thread, in a round of the loop
        of its own, and asks again while any are left. */
    NextTurn removedJobDisposer { [this] { deleteSliceOfRemovedJobs(); } };
    // The next slice of the resets asked for, in a round of the message loop of its own.
    NextTurn resetTurn { [this] { resetSlice (false); } };

    JUCE_DECLARE_NON_COPYABLE (JobList)
};
