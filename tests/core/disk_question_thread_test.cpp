// The thread of the message thread's questions to the disk: questions run in turn, off the
// calling thread; deleting it while a question hangs returns at once, drops the questions not
// yet begun, and leaves the thread to end by itself once the question returns (no kill).
#include "core/files/DiskQuestionThread.h"
#include "core/threads/ThreadReaper.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/ThreadKillRecorder.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace coretest;

TEST (DiskQuestionThread, QuestionsRunInTurnOffTheCallingThread)
{
    DiskQuestionThread questions ("Questions");
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> onCaller { 0 };
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (questions.ask ([&, i] {
            if (std::this_thread::get_id() == caller)
                ++onCaller;
            const std::lock_guard<std::mutex> l (m);
            order.push_back (i);
        }));
    ASSERT_TRUE (pumpUntil ([&] { return questions.getNumPending() == 0; }));
    const std::lock_guard<std::mutex> l (m);
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4 }));
    EXPECT_EQ (onCaller.load(), 0);
}

TEST (DiskQuestionThread, DeletingItWhileAQuestionHangsReturnsAtOnce)
{
    kelvane::test::ThreadKillRecorder log;
    std::mutex m;
    std::condition_variable changed;
    bool entered = false, held = true;
    std::atomic<bool> laterOneRan { false };

    auto questions = std::make_unique<DiskQuestionThread> ("Questions");
    ASSERT_TRUE (questions->ask ([&] {
        std::unique_lock<std::mutex> l (m);
        entered = true;
        changed.notify_all();
        changed.wait (l, [&] { return ! held; });
    }));
    ASSERT_TRUE (questions->ask ([&] { laterOneRan = true; }));
    {
        std::unique_lock<std::mutex> l (m);
        ASSERT_TRUE (changed.wait_for (l, std::chrono::seconds (30), [&] { return entered; }));
    }

    questions.reset(); // returns while the question hangs
    {
        const std::lock_guard<std::mutex> l (m);
        EXPECT_TRUE (held);
    }
    EXPECT_GE (ThreadReaper::getNumRetired(), 1);

    {
        const std::lock_guard<std::mutex> l (m);
        held = false;
    }
    changed.notify_all();
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (-1));
    EXPECT_FALSE (laterOneRan.load()) << "a question not yet begun ran after the deletion";
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}
