#pragma once
// The unit of work: one input file or one multi-mono group, with its files, stream
// description, profile copy, results, state bits and outcome.
//
// Threads: the fields in groups (file locations, profile copy, analyzeBill, stream
// description, results and result fields) are written and read under `lock`; the state
// bits, flags, progress values, times and gain are atomics read without it. Lock order:
// the core's lock before a job's lock; the output-name registry's lock (core/jobs/OutputNameRegistry.h) after it.
#include <juce_core/juce_core.h>

#include "core/files/AudioFileLocationSet.h"
#include "core/files/FileGroupingRule.h"
#include "core/files/FileModTime.h"
#include "core/jobs/JobChangeLog.h"
#include "core/threads/CoreLock.h"
#include "core/threads/PublishedValue.h"
#include "core/jobs/JobView.h"
#include "core/settings/ProcessingProfile.h"
#include "chain/ChainDevice.h"
#include "chain/ResultHolder.h"
#include "chain/StreamInfo.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <numeric>
#include <vector>

/** The input files a finished job was computed from, with their modification times and
    which files they were. */
struct AnalyzeBill
{
    struct FileInfo
    {
        juce::String file;       // full path
        juce::int64 modTime = 0; // ms since 1970
        // What tells another file put in its place with the same time (a copy keeping the
        // times, a rename over it) or one edited with its time set back. Unknown (-1 and 0)
        // in records made without them: then the time alone is compared.
        juce::int64 size = -1;              // bytes
        juce::uint64 device = 0, inode = 0; // inode 0: unknown
        juce::int64 changeTimeNs = 0;       // the status change time, ns since 1970
    };

    juce::int64 creationDate = 0; // ms since 1970
    juce::Array<FileInfo> files;
};
using FileInfo = AnalyzeBill::FileInfo;

struct Job;
/** Publishes the job's fields that live under its lock as one immutable view (defined in
    JobView.cpp); called by its stamp before the count moves. */
void publishJobFields (Job& job);

/** When a job last changed (ms since 1970), and a count of its changes. Writers change the
    job's fields first and stamp it last. Two changes in the same millisecond leave the time
    as it was, but the count moves with every stamp: a reader that takes the count before it
    reads the fields holds a current copy for as long as the count stays where it was.
    A listed job's stamp also reports each change to the core's change log, after the count
    has moved: a reader that learns of the change from the log reads the new count.
    A stamp first publishes the job's locked fields (publishJobFields), so a reader that sees
    the new count sees them as they were at the stamp, without taking the job's lock. */
class JobUpdateStamp
{
public:
    JobUpdateStamp() = default;
    ~JobUpdateStamp()
    {
        // A job deleted while still linked (the core's own end) leaves as a departure too.
        if (auto* l = log.load())
            l->detach (*this);
    }
    JobUpdateStamp (const JobUpdateStamp&) = delete;
    JobUpdateStamp& operator= (const JobUpdateStamp&) = delete;

    /** Stamps a change made at this time, and publishes the job's locked fields. */
    JobUpdateStamp& operator= (juce::int64 timeMs)
    {
        time.store (timeMs);
        if (owner != nullptr)
            publishJobFields (*owner);
        count.fetch_add (1);
        if (auto* l = log.load())
            l->noteChange (*this);
        return *this;
    }

    /** Stamps a change of the atomics only (progress, on every block): nothing is published,
        so the locked fields a view shows may lag until the next full stamp. The worker's next
        field refresh is a full stamp, at most 40 ms later. */
    void stampProgress (juce::int64 timeMs) noexcept
    {
        time.store (timeMs);
        count.fetch_add (1);
        if (auto* l = log.load())
            l->noteChange (*this);
    }

    /** The job whose fields each stamp publishes (set once, by the job). */
    void publishesFor (Job& job) noexcept { owner = &job; }

    juce::int64 load() const noexcept { return time.load(); }
    operator juce::int64() const noexcept { return load(); }
    /** How many times the job was stamped. */
    juce::uint64 getChangeCount() const noexcept { return count.load(); }

private:
    friend class JobChangeLog;

    std::atomic<juce::int64> time { 0 };
    std::atomic<juce::uint64> count { 0 };
    // The log's links, under the log's mutex; log is set and cleared under it too.
    std::atomic<JobChangeLog*> log { nullptr };
    Job* owner = nullptr;
    JobUpdateStamp* previous = nullptr;
    JobUpdateStamp* next = nullptr;
    juce::uint64 logSequence = 0;
    juce::int32 logIdentifier = -1;
    juce::uint64 logSerial = 0;
    bool logCursor = false; // a reader's place in the log, not a job's stamp
};

struct Job
{
    /** The values the import starts from: no files, state 0, results cleared, only
        inputAvailable set, lastUpdateTime now. */
    Job();
    /** Releases its output-path reservations, then the members in reverse order; the
        location sets go last, which deletes the temporary output files. */
    ~Job();

    Job (const Job&) = delete;
    Job& operator= (const Job&) = delete;

    // Members are declared in the reverse of their release order.
    AudioFileLocationSet fileLocations;
    AudioFileLocationSet reportFiles; // inputFile / outputFile: last written reports
    std::unique_ptr<AbstractBlockProducer> source;
    std::unique_ptr<AbstractBlockConsumer> sink;
    // The profile the job was started with. Jobs started with the same settings share one
    // copy, so it is never changed once set; a different profile replaces the pointer.
    std::shared_ptr<ProcessingProfile> profile;
    std::unique_ptr<AnalyzeBill> analyzeBill;
    // Set with `source` (under lock): which file each input was when the source opened it
    // (its descriptor's identity). A watch-folder input is removed only while its name
    // still leads to that file.
    struct OpenedInput
    {
        juce::String path;
        FileModTime::Info file; // exists false: not known
    };
    juce::Array<OpenedInput> openedInputs;
    FileGroupingRule groupingRule;
    std::atomic<int> jobState { JobState::notProcessed };
    juce::String jobName;
    StreamInfo streamInfo;
    ResultFieldSet resultFields; // keys "1000" to "1042" (core/jobs/ResultFields.h)
    // Under lock: collectResultFields' collections begun, and the latest one put in place.
    juce::uint64 resultFieldCollections = 0, resultFieldsCollected = 0;
    ResultHolder inputResults;
    ResultHolder outputResults;

    std::atomic<bool> normalise { false };
    std::atomic<bool> suppressCopyOnScan { false };
    std::atomic<bool> inProcess { false };
    std::atomic<bool> inputAvailable { true };
    std::atomic<bool> errorsOccured { false };
    juce::String failureReason; // why errorsOccured was set, and the reports not written (under lock); see markJobFailed
    std::atomic<bool> isWatchfolderJob { false };
    juce::String watchfolderInputDir; // under lock: the watch folder (resolved) the input was listed in
    juce::StringArray inputsKeptForTheirWriters; // under lock: inputs not removed since still being written
    juce::String inputNote;       // under lock: where a watch-folder input waits for a writer nothing can see
    juce::StringArray inputHoldRecords; // under lock: its inputs' holds' records (core/files/InputHold.h), completed after the reports
    juce::int64 addedTime = 0; // ms since 1970
    // Given when the job is listed, from a count that only grows: unlike identifier and added
    // time (an identifier is given again, the clock may step back), it names one job for good.
    juce::uint64 serial = 0;
    std::atomic<float> processingDurationInSec { 0.0f };
    JobIdentifier identifier;
    std::atomic<int> rowIndex { 0 };
    std::atomic<int> passIndex { 0 };
    JobUpdateStamp lastUpdateTime; // ms since 1970, and the change count
    std::atomic<float> inputProgress { 0.0f };
    std::atomic<float> outputProgress { 0.0f };
    std::atomic<float> normalizeGain { 0.0f };
    std::atomic<bool> hasSuccessfullyBeenNormalized { false };
    std::atomic<bool> limiterHasBeenUsed { false };
    // Left the list, waiting to be deleted: its output claims hold no other job off (under the
    // output-path registry's lock, see retireOutputFilePaths).
    bool outputClaimsRetired = false;

    /** The scheduler's bookkeeping for the job, read and written under the core's lock only
        (core/Core.h). Kept in the job so that starting a run over many jobs allocates
        nothing per job. */
    struct SchedulerPlace
    {
        // Among the run candidates: these fields hold while `generation` is the candidates'
        // own; a rebuild starts a new generation, which clears them for every job at once.
        juce::uint64 generation = 0;
        int row = 0;                 // the order the job was placed in: its row then,
        juce::int32 identifier = 0;  // and its identifier
        int set = 0;                 // 0 user jobs, 1 watch-folder jobs
        juce::int64 slot = -1;       // its entry in the set's row order; -1: placed out of order
        bool candidate = false;      // false once taken or dropped (its entry kept for its return)

        // In the processing queue while queueSlot >= 0: its share of the remaining work.
        int queueSlot = -1;
        bool running = false;
        double total = 0.0, done = 0.0;
    };
    mutable SchedulerPlace scheduling;

    /** Guards the groups of fields listed at the top of this file. Recursive. */
    CoreLock lock;

    // The locked fields as a view shows them, published whole by each stamp and read without
    // any lock (core/threads/PublishedValue.h): the window never waits for a worker here.
    // Replaced under `lock`, so publications keep the order of the changes.
    PublishedValue<JobView> publishedFields;
};

/** A job's published fields, counted while held. */
using PublishedJobFields = PublishedValue<JobView>::Ref;

/** Scanned in a scan run, or normalised in a normalise run. */
bool isJobDone (const Job& job) noexcept;

/** Marks the job failed (errorsOccured) and keeps why; the first reason given is kept
    (ahead of any note of unwritten reports). */
void markJobFailed (Job& job, const juce::String& reason);

/** Why the job failed (empty when it did not, or gave no reason), and which of its reports
    could not be written; under the job's lock. */
juce::String getJobFailureReason (const Job& job);

/** 0 when equal under the key, else negative when a sorts before b. */
int compareJobs (const JobSortOrder& order, const Job& a, const Job& b);

/** One job's sort key (JobView.h), read once: the job's fields may change while a list is sorted. */
JobSortKey makeJobSortKey (const JobSortOrder& order, const Job& job);

/** Sorts a random-access range of job pointers (raw or owning) by compareJobs; not stable.
    Keys are read once before sorting, so a job whose state changes meanwhile cannot break
    the ordering the sort relies on. */
template <typename RandomIt>
void sortJobs (RandomIt first, RandomIt last, const JobSortOrder& order)
{
    const auto n = static_cast<size_t> (std::distance (first, last));
    if (n < 2)
        return;

    std::vector<JobSortKey> keys;
    keys.reserve (n);
    for (auto it = first; it != last; ++it)
        keys.push_back (makeJobSortKey (order, **it));

    std::vector<size_t> byOrder (n);
    std::iota (byOrder.begin(), byOrder.end(), size_t { 0 });
    std::sort (byOrder.begin(), byOrder.end(), [&] (size_t a, size_t b) { return compareJobSortKeys (order, keys[a], keys[b]) < 0; });

    using Element = typename std::iterator_traits<RandomIt>::value_type;
    std::vector<Element> sorted;
    sorted.reserve (n);
    for (auto i : byOrder)
        sorted.push_back (std::move (first[static_cast<std::ptrdiff_t> (i)]));
    std::move (sorted.begin(), sorted.end(), first);
}

/** The view of a job, its locked fields as its last stamp published them: takes no lock. A
    job not listed yet (only its maker sees it) is read as it is, under its lock. */
JobView makeJobView (const Job& job);

/** The fields of a view that live under the job's lock; call with it held. */
void fillLockedJobFields (const Job& job, JobView& view);

/** The job's locked fields as its last stamp published them (never empty once constructed);
    takes no lock. */
PublishedJobFields getPublishedJobFields (const Job& job);

/** The snapshot of a job, taken under its lock. */
JobSnapshot makeJobSnapshot (const Job& job);
