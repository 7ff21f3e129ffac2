// What a job publishes for readers on other threads, through the real engine and its workers:
// a view that shows a job's final state shows the fields made for that state.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

#include "core/jobs/ResultFields.h"

#include <thread>

using namespace coretest;

namespace
{
struct RunCase
{
    const char* label;
    bool normalise;
    float levelDb; // a scan run copies takes at the target; a normalise run writes quiet ones
};

std::ostream& operator<< (std::ostream& os, const RunCase& c) { return os << c.label; }

struct PublishedFields : ::testing::TestWithParam<RunCase>, kelvane::test::EngineFixture
{
    void TearDown() override
    {
        stop = true;
        sawDone.signal();
        if (reader.joinable())
            reader.join();
        stopEngine();
    }

    std::atomic<bool> stop { false };
    juce::WaitableEvent sawDone { true }; // (a worker may wait for it until the engine is gone)
    std::thread reader;
};
} // namespace

// While the worker processes each take, another thread takes the job's lock again and again
// (as a report on demand or the integrity watch takes it for a moment) and, holding it, reads
// the job's view as the window reads it, without the lock. The worker needs that lock to
// collect the job's fields, so whatever it stores before them shows while the lock is held. A
// view that shows the job done must carry the fields of the done job: the stored state's own
// field and the measured loudness, never the fields of the job still at work.
TEST_P (PublishedFields, AViewThatShowsTheJobDoneShowsItsNewFields)
{
    const auto& c = GetParam();
    // Each job stays at its output's check (after its state is final) until a view showed it done.
    ASSERT_TRUE (startEngine (EngineSetup { "published-fields" }.withWorkers ([this] {
        auto worker = std::make_unique<Worker>();
        worker->stepHook = [this] (JobStep step, Job&) {
            if (step == JobStep::check)
            {
                EXPECT_TRUE (sawDone.wait (60000)) << "no view showed the job done";
            }
        };
        return worker;
    })));
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (1);
    core->setProcessingWithNormalizing (c.normalise);
    core->setDisableSavingCompliantsOnScan (false);
    for (auto name : { "a.wav", "b.wav", "c.wav" })
    {
        const auto take = writeWav (dir.getChildFile ("in").getChildFile (name), 1.0, 2, 48000.0, c.levelDb, 24);
        ASSERT_EQ (core->importFiles (take, false, false).getErrorCode(), 0);
    }
    const auto jobs = core->getJobList().getJobsSnapshot();

    struct Mixed
    {
        juce::String job;
        int state = 0;
        juce::String stateField;
    };
    std::vector<Mixed> mixed;
    std::atomic<int> doneViewsSeen { 0 };
    reader = std::thread ([&] {
        while (! stop.load())
        {
            for (auto* job : jobs)
            {
                if (! job->inProcess.load())
                    continue;
                {
                    const juce::ScopedLock sl (job->lock);
                    const auto until = juce::Time::getMillisecondCounterHiRes() + 2.0;
                    while (juce::Time::getMillisecondCounterHiRes() < until)
                    {
                        const auto view = makeJobView (*job);
                        if (! view.isDone())
                            continue;
                        ++doneViewsSeen;
                        sawDone.signal();
                        const auto field = view.getResultField (ResultField::jobState);
                        if ((int) field != view.jobState || view.getResultField (ResultField::inputIntegrated).isVoid())
                            mixed.push_back ({ view.jobName, view.jobState, field.toString() });
                    }
                }
                // The worker takes the lock between two holds.
                std::this_thread::yield();
            }
            std::this_thread::yield();
        }
    });

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 120000)) << "the run never ended";
    stop = true;
    reader.join();

    for (auto* job : jobs)
        EXPECT_TRUE (isJobDone (*job)) << job->jobName << ": " << getJobFailureReason (*job);
    EXPECT_GT (doneViewsSeen.load(), 0) << "no view showed a job done while its lock was held";
    for (auto& m : mixed)
        ADD_FAILURE() << m.job << " showed state " << m.state << " with the fields of state " << m.stateField;
}

INSTANTIATE_TEST_SUITE_P (EachRun, PublishedFields,
                          ::testing::Values (RunCase { "Scan", false, -26.0f }, RunCase { "Normalise", true, -32.0f }),
                          [] (const ::testing::TestParamInfo<RunCase>& param) { return std::string (param.param.label); });

// A worker's publication of a job's fields once took one of the standard library's 16 mutexes
// for shared pointers (std::atomic_exchange), and the window's read of them the same one
// (std::atomic_load): a worker pre-empted there made the window sleep. Another thread holds
// that mutex for the job's published fields (as such a worker would) while the message thread
// reads the job's view as the table does; a watcher lets go after a while either way, so a read
// that waits fails the test instead of hanging it.
#if defined(__GLIBCXX__)
TEST (PublishedFieldsLocks, AJobsViewIsReadWhileTheSharedPointerLockOfItsFieldsIsHeld)
{
    kelvane::test::EngineFixture fixture;
    ASSERT_TRUE (fixture.startEngine ("published-fields-lock"));
    auto* core = fixture.core;
    const auto take = writeWav (fixture.dir.getChildFile ("in").getChildFile ("take.wav"), 0.2);
    ASSERT_EQ (core->importFiles (take, false, false).getErrorCode(), 0);
    auto* job = core->getJobList().getJobsSnapshot().getFirst();
    ASSERT_NE (job, nullptr);
    const auto id = job->identifier;

    juce::WaitableEvent holding, readDone, letGo;
    std::atomic<bool> readWhileHeld { false };
    std::thread holder ([&] {
        const std::_Sp_locker poolLock (&job->publishedFields);
        holding.signal();
        readWhileHeld = readDone.wait (5000);
        letGo.wait (60000);
    });
    ASSERT_TRUE (holding.wait (60000));
    const auto view = core->getJobView (id);
    const auto views = core->getJobViews();
    readDone.signal();
    letGo.signal();
    holder.join();

    EXPECT_TRUE (readWhileHeld.load()) << "the view's read waited for the shared pointers' lock";
    ASSERT_TRUE (view.has_value());
    EXPECT_EQ (view->jobName, "take.wav");
    ASSERT_EQ (views.size(), 1u);
    EXPECT_EQ (views[0].inputFile, take.getFullPathName());
    fixture.stopEngine();
}
#endif

// Workers publish their jobs' fields on every refresh while other threads read them without a
// lock, over and over: a reader never sees a set that was let go of (the address sanitizer) nor
// one being written (the thread sanitizer), and what it reads is a whole set of the job's own.
TEST (PublishedFieldsStress, ReadersNeverSeeASetLetGoOf)
{
    kelvane::test::EngineFixture fixture;
    ASSERT_TRUE (fixture.startEngine ("published-fields-stress"));
    auto* core = fixture.core;
    core->setNumOfWorkersRestricted (true);
    core->setNumParallelWorkers (3);
    for (int i = 0; i < 12; ++i)
    {
        const auto take = writeWav (fixture.dir.getChildFile ("in").getChildFile ("take" + juce::String (i) + ".wav"), 0.3, 2, 48000.0, -20.0f - (float) i);
        ASSERT_EQ (core->importFiles (take, false, false).getErrorCode(), 0);
    }
    const auto jobs = core->getJobList().getJobsSnapshot();

    std::atomic<bool> stop { false };
    std::atomic<int> wrongSets { 0 }, reads { 0 };
    std::vector<std::thread> threads;
    struct JoinAtTheEnd
    {
        std::atomic<bool>& stopping;
        std::vector<std::thread>& all;
        ~JoinAtTheEnd()
        {
            stopping = true;
            for (auto& t : all)
                if (t.joinable())
                    t.join();
        }
    } joinAtTheEnd { stop, threads };
    for (int r = 0; r < 2; ++r)
        threads.emplace_back ([&] {
            while (! stop.load())
                for (auto* job : jobs)
                {
                    const auto published = getPublishedJobFields (*job);
                    const auto view = makeJobView (*job);
                    if (! published || ! published->inputFile.endsWith (job->jobName) || view.jobName != job->jobName)
                        ++wrongSets;
                    ++reads;
                }
        });
    // A writer of its own, as a report or the integrity watch renews a job's fields.
    threads.emplace_back ([&] {
        while (! stop.load())
            for (auto* job : jobs)
                publishJobFields (*job);
    });

    for (int round = 0; round < 3; ++round)
    {
        if (round > 0)
        {
            ASSERT_TRUE (core->resetJobs());
            ASSERT_TRUE (pumpUntil ([&] { return core->getJobStatistics().numDone == 0; }, 60000));
        }
        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] {
            for (auto& v : core->getJobViews())
                if (v.jobName.isEmpty() || v.getResultField (ResultField::inputFile).toString() != v.inputFile)
                    ++wrongSets;
            return (core->getRunFlags() & 6) == 0;
        }, 120000)) << "the run never ended";
        EXPECT_EQ (core->getJobStatistics().numDone, (int) jobs.size());
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (wrongSets.load(), 0);
    fixture.stopEngine();
}
