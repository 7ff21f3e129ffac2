#pragma once
// The processor time a call takes on its own thread, for the tests that hold a message-loop
// turn at 100,000 jobs to what it costs at 1,000. Thread time, not wall time: another
// process's load makes the call wait, not work, so a bound between two such times holds with
// every core busy.
#include <time.h>

#include <algorithm>
#include <limits>

namespace kelvane::test
{
/** The jobs of the long list each turn is measured at. */
constexpr int longList = 100000;
/** A turn that must not walk the list, but may move its pointers, costs less than this part of
    one look at every job's stamp in the same list, measured in the same test (20 to 120 times
    less under the sanitizers, with every core busy or not). */
constexpr double shareOfAWalk = 10.0;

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
} // namespace kelvane::test
