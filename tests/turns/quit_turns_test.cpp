// The quit at 100,000 jobs, as the application runs it: the window's rows over the core, the
// engine's shutdown in turns of the message loop (KelvaneEngine::beginShutdown, as
// KelvaneApp begins it, the rows deleted with the interface), then what follows the loop (its
// shutdown and the engine's end). Storing the list, deleting the jobs and the rows happen
// where no turn waits for them: every turn, and each of those calls, costs less than two looks
// at every job, measured in the same test on the same list (the quit that stored the list and
// deleted the jobs in one turn took hundreds of such looks). The stored list holds every job.
#include "core/Core.h"
#include "core/threads/Disposal.h"
#include "engine/KelvaneEngine.h"
#include "table/model/TableModel.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/StoredJobList.h"
#include "tests/support/TurnCost.h"

using namespace kelvane::test;

namespace
{
/** A turn of the quit costs less than two looks at every job (the quit that stored the list
    and deleted the jobs in one turn took hundreds). Not less: beside the threads that make the
    list's text and delete the jobs, which free and map hundreds of megabytes, a round of the
    loop on a virtual machine costs up to a few milliseconds of processor time whatever it
    does (1-4 ms seen with a thread freeing memory beside, against a look of 2-4 ms). */
constexpr double walksPerTurn = 2.0;

/** How many jobs the stored list holds as job0, job1, ... in order, each under its own name,
    and nothing after them; -1 when the list is not there (the text is walked job by job: a
    tree of the whole list would take long). */
int jobsStoredInOrder (const std::string& stored, const std::function<juce::String (int)>& nameOf)
{
    const auto begin = stored.find ("<Session>");
    if (begin == std::string::npos)
        return -1;
    size_t at = begin + 9;
    int n = 0;
    for (;; ++n)
    {
        const auto tag = "job" + std::to_string (n);
        const auto head = "<" + tag + " jobState=\"8\" jobName=\"" + nameOf (n).toStdString() + "\"";
        if (stored.compare (at, head.size(), head) != 0)
            break;
        const auto close = stored.find ("</" + tag + ">", at);
        if (close == std::string::npos)
            break;
        at = close + tag.size() + 3;
    }
    return stored.compare (at, 10, "</Session>") == 0 ? n : -1;
}
} // namespace

TEST (QuitTurns, NoTurnOfTheQuitLooksAtEveryJobAndTheWholeListIsStored)
{
    IOProvider::resetToDefaults();
    const auto dir = juce::File (makeFreshTempDir ("quit-turns"));
    auto peer = std::make_unique<PeerModule>();
    auto engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
    engine->initialise();
    engine->addInterfaceModule (*peer);
    ASSERT_TRUE (engine->restore());
    const auto settingsFile = engine->getSettings().getSettingsFile();

    // The list as a scan leaves it, and the window's rows over it.
    auto& core = engine->getCore();
    std::shared_ptr<ProcessingProfile> profile = ProcessingProfile::createCopy (*core.getDSPSettings().getCurrentProfile(), {});
    for (int i = 0; i < longList; ++i)
        core.getJobList().addJob (makeScannedJob (i, profile));
    auto rows = std::make_unique<TableModel> (engine->getCoreView());
    rows->coreChanged (3);
    ASSERT_TRUE (coretest::pumpUntil ([&rows] { return rows->getNumRows() == longList; }, 600000)) << rows->getNumRows();
    const auto walk = leastProcessorSecondsOf ([&core] { core.getJobViews(); }, 3);
    // What making the list left to the loop is not the quit's.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    // The quit: its first turn is the key's, the rest are the loop's, as JUCE runs them.
    TurnClock clock;
    bool finished = false, everyThreadEnded = false;
    clock.call ([&] {
        engine->beginShutdown (
            [&] {
                rows.reset();
                peer.reset();
            },
            KelvaneEngine::quitWaitMs, nullptr, [&] (bool ended) {
                finished = true;
                everyThreadEnded = ended;
            });
    });
    ASSERT_TRUE (clock.pumpUntil ([&finished] { return finished; }, 600000)) << "the quit did not end";
    EXPECT_TRUE (everyThreadEnded);
    EXPECT_EQ (rows, nullptr) << "the interface was not deleted";
    EXPECT_EQ (Disposal::getNumPending(), 0) << "the quit ended before the jobs and rows were deleted";
    EXPECT_EQ (core.getNumJobs(), 0);
    const auto turns = clock.turns();
    const auto longestTurn = clock.longest();

    // What the application does once its loop has ended: its shutdown, then the engine goes.
    clock.call ([&engine] { EXPECT_TRUE (engine->shutdown()); });
    clock.call ([&engine] { engine.reset(); });

    RecordProperty ("ms_longest_turn_of_the_quit", juce::String (longestTurn * 1000.0, 3).toStdString());
    RecordProperty ("ms_longest_after_the_loop", juce::String (clock.longest() * 1000.0, 3).toStdString());
    RecordProperty ("ms_walk_at_100000", juce::String (walk * 1000.0, 3).toStdString());
    RecordProperty ("rounds_of_the_quit", turns);
    EXPECT_LT (clock.longest(), walk * walksPerTurn)
        << "the quit of " << longList << " jobs: a turn took " << clock.longest() * 1000.0 << " ms of processor time ("
        << longestTurn * 1000.0 << " ms in the " << turns << " rounds of the loop); one look at every job: " << walk * 1000.0 << " ms";

    // The stored list: every job, in order.
    const auto pairs = decodeSettingsFile (settingsFile);
    ASSERT_TRUE (pairs.has_value());
    ASSERT_EQ (pairs->count (KelvaneStateRoot::rootName), 1u);
    EXPECT_EQ (jobsStoredInOrder (pairs->at (KelvaneStateRoot::rootName), [] (int i) { return "take" + juce::String (i) + ".wav"; }),
               longList);
    IOProvider::resetToDefaults();
}
