#pragma once
// The processor time a call takes on its own thread, for the tests that hold a message-loop
// turn at 100,000 jobs to what it costs at 1,000. Thread time, not wall time: another
// process's load makes the call wait, not work, so a bound between two such times holds with
// every core busy.
#include <juce_events/juce_events.h>

#include <time.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace juce
{
// One round of JUCE's own message loop (juce_linux_Messaging.cpp): a poll, then every ready
// source's callback, the message queue drained whole. Defined, not declared, by JUCE.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kelvane::test
{
/** The jobs of the long list each turn is measured at. */
constexpr int longList = 100000;
/** A turn that must not walk the list, but may move its pointers, costs less than this part of
    one look at every job (a copy of each job's view, as the table once took at every rebuild)
    in the same list, measured in the same test: 60 to 140 ms in a Release build at 100,000
    jobs, while a slice of long work costs a millisecond or less. The margin is for the machine:
    on a virtual machine whose host is busy, the time the host takes the processor away from
    this thread counts as its own (no stolen time is reported), up to 13 ms in one turn with
    every core busy. */
constexpr double shareOfAWalk = 4.0;

/** The calling thread's processor time so far, in seconds. */
inline double threadProcessorSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** The processor time of one call of `f` on this thread. */
template <typename Function>
double processorSecondsOf (Function&& f)
{
    const auto start = threadProcessorSeconds();
    f();
    return threadProcessorSeconds() - start;
}

/** The least processor time of `times` calls of `f`: the call's own cost, without the
    occasional page fault or cache refill that another process's work causes. */
template <typename Function>
double leastProcessorSecondsOf (Function&& f, int times)
{
    double least = std::numeric_limits<double>::max();
    for (int i = 0; i < times; ++i)
        least = std::min (least, processorSecondsOf (f));
    return least;
}

/** Runs the message loop as JUCE's own loop runs it, a round at a time, and keeps the longest
    round's processor time on this thread: what the window's input waits for at most. Slices
    that post their next turn as a message run in one round (the queue is drained whole), so
    they count as one turn here, as they do for a user. */
class TurnClock
{
public:
    /** Rounds of the loop until `done`; false when timeoutMs passed first. */
    bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            bool handled = false;
            note (processorSecondsOf ([&handled] { handled = juce::dispatchNextMessageOnSystemQueue (true); }));
            if (! handled)
                juce::Thread::sleep (1); // nothing ready: as JUCE's own loop does
        }
        return true;
    }

    /** A call the test makes as a handler of one event (a click, a key) would: one turn. */
    template <typename Function>
    void call (Function&& f)
    {
        note (processorSecondsOf (std::forward<Function> (f)));
    }

    /** The longest turn since the last reset, in seconds of this thread's processor time. */
    double longest() const noexcept { return longestSeconds; }
    int turns() const noexcept { return numTurns; }
    void reset() noexcept
    {
        longestSeconds = 0.0;
        numTurns = 0;
    }

private:
    void note (double seconds) noexcept
    {
        longestSeconds = std::max (longestSeconds, seconds);
        ++numTurns;
    }

    double longestSeconds = 0.0;
    int numTurns = 0;
};
} // namespace kelvane::test
