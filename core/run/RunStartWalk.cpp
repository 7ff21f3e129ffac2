#include "core/run/RunStartWalk.h"

RunStartWalk::RunStartWalk (Steps& s, const CoreLock& listLock)
    : steps (s)
    , lock (listLock)
{
}

RunStartWalk::~RunStartWalk() = default;

void RunStartWalk::awaitOrder()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
    const juce::ScopedLock sl (lock);
    orderAwaited = true;
    busy = true;
}

void RunStartWalk::giveOrder (juce::Array<JobIdentifier> idsInOrder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
        const juce::ScopedLock sl (lock);
        order.swapWith (idsInOrder); // the old order, if any, is freed after the lock
        orderNext = 0;
        orderAwaited = false;
        busy = busy || ! order.isEmpty();
    }
    // A short order is placed at once; a long one from the next turn on.
    if (order.size() <= jobsPerTurn)
        walkSlice();
    else
        nextTurn.ask();
}

void RunStartWalk::lookAtAll()
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool shortList = false;
    {
        const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
        const juce::ScopedLock sl (lock);
        looking = true;
        lookNext = 0;
        busy = true;
        shortList = steps.getIdentifierEnd() <= jobsPerTurn;
    }
    // A short list is looked at at once; a long one from the next turn on, so that this turn
    // shows the run's state.
    if (shortList)
        walkSlice();
    else
        nextTurn.ask();
}

void RunStartWalk::restartLookIfLooking()
{
    if (looking)
    {
        lookNext = 0;
        nextTurn.ask();
    }
}

void RunStartWalk::stopLooking()
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const CoreLock::MessageThreadMayTake mayTake ("a command: workers hold the core lock only to take or hand back a job");
        const juce::ScopedLock sl (lock);
        looking = false;
    }
    walkSlice();
}

void RunStartWalk::walkSlice()
{
    bool done = false;
    juce::Array<JobIdentifier> placed; // freed after the lock
    {
        const CoreLock::MessageThreadMayTake mayTake ("a slice of a run start's walk: workers hold the core lock only to take or hand back a job");
        const juce::ScopedLock sl (lock);
        int budget = jobsPerTurn;
        if (! orderAwaited && orderNext < order.size())
        {
            const int end = juce::jmin (order.size(), orderNext + budget);
            steps.placeJobs (order, orderNext, end);
            budget -= end - orderNext;
            orderNext = end;
            if (orderNext >= order.size())
            {
                placed.swapWith (order);
                orderNext = 0;
            }
        }
        const bool orderLeft = orderAwaited || orderNext < order.size();
        // The look waits for the order: it finds each job in its new place.
        if (looking && ! orderLeft && budget > 0)
        {
            const int identifiers = steps.getIdentifierEnd();
            const int end = juce::jmin (identifiers, lookNext + budget);
            if (end > lookNext)
                steps.lookAtJobs (lookNext, end);
            lookNext = juce::jmax (lookNext, end);
            looking = lookNext < identifiers;
        }

        const bool wasBusy = busy;
        busy = orderLeft || looking;
        done = wasBusy && ! busy;
        // An awaited order comes with giveOrder, which walks on from there.
        if (busy && ! orderAwaited)
            nextTurn.ask();
        else
            nextTurn.cancel();
    }
    if (done)
        steps.walksDone();
}
