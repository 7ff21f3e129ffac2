// The core's task thread (reports on demand): tasks handed in from several threads at once
// all run, and stopping it never waits for the task that is running.
#include "core/threads/TaskThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Two threads handing in the first tasks together: one of them starts the thread. A start
// that lost the race once dropped the other caller's task (and with it the job its task
// held) although that caller had been told it was queued.
TEST (TaskThreadAdd, TasksAddedFromTwoThreadsAtOnceAllRun)
{
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        std::atomic<int> ran { 0 }, ready { 0 };
        std::atomic<bool> go { false };
        bool accepted[2] = { false, false };
        {
            TaskThread thread ("Reports");
            auto adder = [&] (int i) {
                ++ready;
                while (! go.load())
                    std::this_thread::yield();
                accepted[i] = thread.add ([&ran] { ++ran; });
            };
            std::thread a (adder, 0), b (adder, 1);
            while (ready.load() < 2)
                std::this_thread::yield();
            go = true;
            a.join();
            b.join();

            EXPECT_TRUE (accepted[0]);
            EXPECT_TRUE (accepted[1]);
            // Every accepted task runs before the thread is asked to stop.
            for (int spins = 0; ran.load() < (int) accepted[0] + (int) accepted[1] && spins < 100000; ++spins)
                juce::Thread::sleep (1);
        }
        ASSERT_EQ (ran.load(), (int) accepted[0] + (int) accepted[1]) << "a task that was accepted never ran";
        if (! accepted[0] || ! accepted[1])
            break;
    }
}

// stop() asks and returns while the running task still holds on; the task sees the request,
// and its owner can wait for the end with a limit.
TEST (TaskThreadStop, StopReturnsWhileATaskStillRunsAndTheTaskSeesTheRequest)
{
    std::atomic<bool> entered { false }, release { false }, sawStop { false };
    TaskThread thread ("Reports");
    ASSERT_TRUE (thread.add ([&] {
        entered = true;
        while (! release.load())
            juce::Thread::sleep (1);
        sawStop = juce::Thread::currentThreadShouldExit();
    }));
    while (! entered.load())
        juce::Thread::sleep (1);

    thread.stop(); // returns with the task still held
    EXPECT_FALSE (thread.waitForThreadToEnd (0));
    EXPECT_FALSE (thread.add ([] {})) << "a task accepted after the stop";
    release = true;
    EXPECT_TRUE (thread.waitForThreadToEnd (-1));
    EXPECT_TRUE (sawStop.load());
}
