// The first worker of a run puts the list in row order. The commands of the message thread
// (stop, removal, start) take the core lock, waiting: they must not wait for that sort.
#include "tests/core/CoreTestSupport.h"
#include "tests/support/EngineFixture.h"

using namespace coretest;

namespace
{
struct RunOrderSort : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override { ASSERT_TRUE (startEngine ("run-order-sort")); }
    void TearDown() override
    {
        commandDone.signal();
        if (core != nullptr)
            core->getJobList().setSortHookForTesting ({});
        stopEngine();
    }

    juce::WaitableEvent inSort, commandDone { true };
};
} // namespace

// The real first worker of a run is held in the middle of its sort (a seam in the sort); a
// watcher lets it go after a while either way, so a command that waits fails the test instead
// of hanging it. Meanwhile the message thread removes jobs, stops the run and starts another:
// each command returns while the sort is still held.
TEST_F (RunOrderSort, CommandsDoNotWaitForTheFirstWorkersSort)
{
    // Inputs that need not exist: no job is taken while the sort is held, and the run is
    // stopped before any.
    juce::Array<JobIdentifier> ids;
    for (int i = 0; i < 3000; ++i)
    {
        auto* job = makeJob (dir.getChildFile ("in").getChildFile ("take" + juce::String (i) + ".wav"));
        core->getJobList().addJob (job);
        ids.add (job->identifier);
    }
    std::atomic<bool> commandsReturnedWhileHeld { false };
    std::atomic<int> sorts { 0 };
    core->getJobList().setSortHookForTesting ([&] {
        if (sorts++ > 0)
            return; // sorted again after the removal: not held
        inSort.signal();
        commandsReturnedWhileHeld = commandDone.wait (5000);
    });
    commandDone.reset();

    core->startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return inSort.wait (0); }, 60000)) << "no worker sorted the list";

    core->removeJobs ({ ids[10], ids[20] });
    core->stopProcessing (true);
    core->startProcessing (true);
    core->stopProcessing (true);
    commandDone.signal();

    ASSERT_TRUE (pumpUntil ([&] { return core->getScheduler().getNumRunningWorkers() == 0; }, 60000));
    EXPECT_TRUE (commandsReturnedWhileHeld.load()) << "a command waited for the sort of the list";
    EXPECT_EQ (core->getNumJobs(), 2998);
}
