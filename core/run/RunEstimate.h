#pragma once
// The scheduler's processing queue and the estimate made from it: the jobs the active runs
// are to process, each with its share of the work, and the time spans of processing.
//
// Threads: the queue is guarded by the job list's lock, which the caller holds (the
// estimate's renewal takes it itself); the time spans belong to the message thread; the
// estimate is an atomic, read anywhere.
//
// Calls: nothing but the jobs' own fields. Owned by the Scheduler, the only part that
// includes it.
#include <juce_core/juce_core.h>

#include "core/jobs/Job.h"

#include <atomic>
#include <vector>

class RunEstimate
{
public:
    struct TimeSpan
    {
        juce::int64 start = 0;
        juce::int64 stop = 0; // 0 while open
    };

    // The queue (the list's lock held). A queued job keeps its share and its slot in
    // Job::scheduling: the jobs not being processed keep their share until they are started
    // or handed back; only running jobs are read each time.
    /** Queues the job (`running`: taken by a worker already) unless it is queued. */
    void addToProcessingQueue (const Job& job, bool running);
    void removeFromProcessingQueue (const Job& job);
    /** The user jobs (true) or the watch-folder jobs (false) leave the queue. */
    void removeJobsOfKind (bool userJobs);
    bool isQueueEmpty() const noexcept { return processingQueue.empty(); }
    void reserve (size_t n) { processingQueue.reserve (n); }
    /** The queued job was given to a worker (true) or handed back (false). */
    void setQueuedJobRunning (const Job& job, bool running);
    /** Recomputes every queued job's share on the next estimate. */
    void markRemainingTimeStale() noexcept { remainingTimeStale = true; }
    /** Measures every queued job's share again when they are stale or were measured for the
        other mode. */
    void refreshQueuedWorkIfStale (bool normalising);

    /** Renews the estimate; the queue is read under the list's lock, tried and never waited
        for: a busy lock leaves the last estimate until the next tick. Message thread. */
    void updateRemainingTimeEstimate (const CoreLock& listLock, bool normalising);
    /** The estimated duration of the whole run in seconds, -1 while there is none. */
    float getRemainingTimeEstimate() const noexcept { return remainingTimeEstimate.load(); }

    // Time spans (message thread) =====================================================
    /** A run starts: an open span is closed, a new one opened. */
    void openTimeSpan();
    void closeTimeSpan();
    void clearTimeSpans() { processingTimeSpans.clear(); }
    double sumTimeSpansInSeconds (size_t first, size_t last) const;
    const std::vector<TimeSpan>& getProcessingTimeSpans() const noexcept { return processingTimeSpans; }

private:
    struct QueuedWork
    {
        double total = 0.0, done = 0.0;
    };
    QueuedWork measureQueuedWork (const Job& job, bool normalising) const;

    std::vector<const Job*> processingQueue; // in no order; each job knows its slot
    std::vector<const Job*> runningQueuedJobs;
    double settledTotal = 0.0, settledDone = 0.0; // the shares of queued jobs not running
    bool remainingTimeStale = true;
    bool remainingTimeNormalising = false; // the mode the settled shares were computed for
    std::atomic<float> remainingTimeEstimate { -1.0f };
    std::vector<TimeSpan> processingTimeSpans;
};
