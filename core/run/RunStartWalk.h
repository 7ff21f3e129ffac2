#pragma once
// The walks of the whole list that a run start and a new processing order need, a slice of
// jobs per turn of the message loop, each slice under the list's lock: 100,000 jobs in one
// turn held the window (and every worker handing a job back) for 30 ms and more. Each slice
// has a round of the loop of its own (NextTurn), so input is handled between any two.
//
// While a walk is left, or the interface has said that its rows' order is coming, the run
// hands no job out and does not end (isBusy): a job is taken only once the run knows every
// job's place and share. The order is placed before the run's look at its jobs, so that the
// look finds each job in its new place.
//
// Threads: the message thread drives it; isBusy is read by workers with the lock held, and
// written only with it held.
#include <juce_events/juce_events.h>

#include "core/jobs/Job.h"
#include "core/threads/CoreLock.h"
#include "core/threads/NextTurn.h"

class RunStartWalk
{
public:
    /** Jobs (or identifiers) looked at per turn: a tenth of a millisecond or so (each look queues
        the job and renews its place among the run candidates, several times a stamp's read). */
    static constexpr int jobsPerTurn = 100;

    /** What each slice does, called with the list's lock held (but walksDone). */
    class Steps
    {
    public:
        virtual ~Steps() = default;
        /** Gives the listed jobs of ids [first, end) the places first to end - 1. */
        virtual void placeJobs (const juce::Array<JobIdentifier>& ids, int first, int end) = 0;
        /** The run looks at the listed jobs whose identifiers lie in [first, end). */
        virtual void lookAtJobs (int first, int end) = 0;
        /** One more than the highest identifier in use. */
        virtual int getIdentifierEnd() const = 0;
        /** Nothing is left to walk: message thread, without the lock. */
        virtual void walksDone() = 0;
    };

    RunStartWalk (Steps& steps, const CoreLock& listLock);
    ~RunStartWalk();

    // Message thread ==================================================================
    /** The interface gathers its rows' order and gives it with giveOrder: no job is handed
        out until it does. */
    void awaitOrder();
    /** The jobs take these places (an empty list changes none), from this turn on. */
    void giveOrder (juce::Array<JobIdentifier> idsInOrder);
    /** The run looks at every job again, from the first (this turn's slice at once). */
    void lookAtAll();
    /** The same, from a later turn (the lock held). */
    void restartLookIfLooking();
    /** No run is left: the look ends (the order is still placed). */
    void stopLooking();

    /** An order is awaited or left to place, or the run's look is not done (lock held, or
        the message thread). */
    bool isBusy() const noexcept { return busy; }

private:
    /** One slice, then the next turn is asked for while any is left. */
    void walkSlice();

    Steps& steps;
    const CoreLock& lock;

    // Under the lock.
    bool busy = false;
    bool orderAwaited = false;
    juce::Array<JobIdentifier> order;
    int orderNext = 0;
    bool looking = false;
    int lookNext = 0;

    // Message thread.
    NextTurn nextTurn { [this] { walkSlice(); } };

    JUCE_DECLARE_NON_COPYABLE (RunStartWalk)
};
