// The rows' order under a sort key: equal rows keep one order whichever path put them there,
// and a long list is sorted over turns of the message loop while jobs come, go and change, a run
// starts and the user changes the choice; many changes at once are taken over turns. The long list's paths run here on a short list with
// small slices, so that the sanitizers see them (tests/turns/ times them at 100,000 jobs).
#include "table/model/TableModel.h"
#include "tests/tablemodel/TableTestSupport.h"

#include <atomic>
#include <thread>

using namespace tabletest;

namespace
{
struct TableSortTest : EngineFixture
{
    void SetUp() override
    {
        EngineFixture::SetUp();
        model = std::make_unique<TableModel> (engine->getCoreView());
    }
    void TearDown() override
    {
        core->stopProcessing (true);
        model.reset();
        EngineFixture::TearDown();
    }

    /** Small slices: a few thousand rows take the turns 100,000 take. */
    void useSmallSlices()
    {
        TableModel::Slices s;
        s.sortAtOnceUpTo = 16;
        s.sortKeysPerTurn = 97;
        s.sortStepsPerTurn = 501;
        s.viewsPerTurn = 37;
        s.logChangesPerTurn = 50;
        s.sweepIdsPerTurn = 97;
        model->setSlicesForTesting (s);
    }

    std::vector<TableModel::JobKey> rowKeys() const
    {
        std::vector<TableModel::JobKey> keys;
        for (int i = 0; i < model->getNumRows(); ++i)
            keys.push_back (model->getRow (i)->key);
        return keys;
    }

    /** The order every path must give: the key, then the order of adding, both in the
        direction of the sort. */
    std::vector<TableModel::JobKey> expectedOrder (const JobSortOrder& order) const
    {
        auto views = core->getJobViews();
        std::sort (views.begin(), views.end(), [&order] (const JobView& a, const JobView& b) {
            if (const int c = compareJobViews (order, a, b); c != 0)
                return c < 0;
            return order.ascending ? a.serial < b.serial : b.serial < a.serial;
        });
        std::vector<TableModel::JobKey> keys;
        for (auto& v : views)
            keys.push_back ({ v.identifier, v.serial });
        return keys;
    }

    /** A new filter typed and cleared, as the user does: the rows are built anew and sorted whole. */
    void filterAndClear()
    {
        model->setStringProperty (TableModel::filterText, "zzz");
        model->setStringProperty (TableModel::filterText, {});
        ASSERT_TRUE (pumpUntil ([this] { return ! model->isSorting() && model->getNumRows() == core->getNumJobs(); }, 60000));
    }

    std::unique_ptr<TableModel> model;
};

std::string describe (const std::vector<TableModel::JobKey>& keys)
{
    std::string s;
    for (auto& k : keys)
        s += std::to_string (k.serial) + " ";
    return s;
}
} // namespace

// Rows with equal keys (one duration, one state, one name for many files): the order a full sort
// gives, the order a followed change gives (a job added, placed by halving) and the order a full
// rebuild gives are one order, so no row and no place in the run moves between them.
TEST_F (TableSortTest, RowsWithEqualKeysKeepOnePlaceWhicheverPathOrdersThem)
{
    const struct
    {
        const char* what;
        int key;
    } cases[] = { { "duration", 2 }, { "name", 3 }, { "state", 4 } };
    int added = 0;
    for (auto& c : cases)
        for (const bool ascending : { true, false })
        {
            SCOPED_TRACE (juce::String (c.what) + (ascending ? " ascending" : " descending"));
            // Four values, many rows each.
            for (int i = 0; i < 64; ++i)
                addJob (c.key == 3 ? juce::String ("take") + juce::String (i % 4) + ".wav" : "job" + juce::String (added++) + ".wav",
                        10.0 + (double) (i % 4), 3, false);
            model->coreChanged (3);
            model->setSortState (c.key, ascending, true, false);
            const JobSortOrder order { c.key, ascending };
            EXPECT_EQ (describe (rowKeys()), describe (expectedOrder (order))) << "a full sort";

            // A job with one of the values comes: the model follows the change log.
            addJob (c.key == 3 ? juce::String ("take2.wav") : "extra" + juce::String (added++) + ".wav", 12.0, 3, false);
            model->coreChanged (3);
            const auto followed = rowKeys();
            EXPECT_EQ (describe (followed), describe (expectedOrder (order))) << "a followed change";

            filterAndClear();
            EXPECT_EQ (describe (rowKeys()), describe (followed)) << "a full rebuild against a followed change";

            juce::Array<JobIdentifier> all;
            for (auto& s : core->getJobStamps())
                all.add (s.identifier);
            core->removeJobs (all);
            model->coreChanged (3);
            ASSERT_TRUE (pumpUntil ([this] { return core->getJobList().getNumRemovedJobs() == 0; }));
        }
}

// A long sort comes over turns: until it is in place the rows keep the order the user sees, the
// choice shows at once, and jobs that come, go and change meanwhile (a worker's thread changing
// some) end in their places; a second choice during the first ends with the later one; the
// other direction of a sorted list is a reversal in the turn of the click.
TEST_F (TableSortTest, ALongSortComesOverTurnsWhileJobsComeGoAndChange)
{
    useSmallSlices();
    std::vector<Job*> jobs;
    for (int i = 0; i < 3000; ++i)
        jobs.push_back (addJob ("job" + juce::String ((i * 7919) % 3001).paddedLeft ('0', 5) + ".wav", 1.0 + (double) (i % 13), 3, false));
    model->coreChanged (3);
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == 3000; }, 60000));

    // A worker's thread changes the durations of the first 500 jobs until the later choice (none
    // of them leaves).
    std::atomic<bool> stop { false };
    std::thread worker ([&] {
        for (int round = 0; ! stop.load(); ++round)
            for (int i = 0; i < 500 && ! stop.load(); i += 7)
                touch (*jobs[(size_t) i], [round] (Job& j) { j.streamInfo.lengthInSamples = (juce::int64) (48000 * (1 + (round % 5))); });
    });

    ChangeCounter changes (*model);
    changes.take();
    const auto before = rowKeys();
    model->setSortState (3, true, true, true);
    ASSERT_TRUE (model->isSorting());
    EXPECT_EQ (model->getSortState(), 3);
    EXPECT_GE (changes.take(), 1) << "the choice is told of at once";
    EXPECT_EQ (describe (rowKeys()), describe (before)) << "the rows moved before the sort was in place";

    int turns = 0, removed = 0;
    const bool sorted = pumpUntil ([&] {
        ++turns;
        if (turns % 3 == 0)
        {
            // A job comes, one leaves (a row from the end of the table: often one whose key is
            // read already), and the rows are refreshed as the run's timer does.
            addJob ("new" + juce::String (turns).paddedLeft ('0', 5) + ".wav", 5.0, 3, false);
            if (model->getNumRows() > 600)
            {
                const auto key = model->getRow (model->getNumRows() - 1 - (turns % 50))->key;
                if (std::find_if (jobs.begin(), jobs.begin() + 500, [&key] (Job* j) { return j->identifier == key.identifier; }) == jobs.begin() + 500)
                {
                    core->removeJobs ({ key.identifier });
                    ++removed;
                }
            }
            model->coreChanged (3);
            model->coreChanged (4);
        }
        if (turns == 40)
        {
            // The worker's last changes are renewed, then the later choice, by the duration
            // they changed.
            stop = true;
            worker.join();
            model->coreChanged (4);
            model->setSortState (2, false, true, true);
        }
        return turns > 40 && ! model->isSorting();
    }, 120000);
    stop = true;
    if (worker.joinable())
        worker.join();
    ASSERT_TRUE (sorted) << "the sort was not in place after " << turns << " turns";
    EXPECT_GT (removed, 0);
    EXPECT_EQ (model->getSortState(), 2);
    EXPECT_FALSE (model->getBoolProperty (TableModel::tableSortOrder));

    // The last changes renewed, and in the later choice's order. (A rebuild in which no job
    // came or went gives the rows the core's order: only the refresh of a run's timer here.)
    ASSERT_TRUE (pumpUntil ([this] {
        model->coreChanged (4);
        return ! model->isSorting() && findStaleRows (*model, *core).isEmpty();
    }, 60000)) << findStaleRows (*model, *core).joinIntoString ("\n");
    const JobSortOrder order { 2, false };
    for (int i = 1; i < model->getNumRows(); ++i)
        ASSERT_LE (compareJobViews (order, model->getRow (i - 1)->job, model->getRow (i)->job), 0) << "row " << i;

    // The other direction: the same rows reversed, in the turn of the click.
    model->setSortState (1, true, true, false);
    ASSERT_TRUE (pumpUntil ([this] { return ! model->isSorting(); }, 60000));
    const auto ascending = rowKeys();
    model->setSortState (1, false, true, false);
    EXPECT_FALSE (model->isSorting());
    auto reversed = ascending;
    std::reverse (reversed.begin(), reversed.end());
    EXPECT_EQ (describe (rowKeys()), describe (reversed));
    EXPECT_EQ (describe (rowKeys()), describe (expectedOrder ({ 1, false })));
}

// A run started during a sort takes the order the user saw at the click; the sort then puts the
// rows in its order without changing the run's.
TEST_F (TableSortTest, ARunStartedDuringASortTakesTheOrderShown)
{
    useSmallSlices();
    for (int i = 0; i < 2500; ++i)
        addJob ("job" + juce::String ((i * 389) % 2503).paddedLeft ('0', 5) + ".wav", 1.0 + (double) (i % 7), 3, false);
    model->coreChanged (3);
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == 2500; }, 60000));

    for (const int key : { 3, 5 })
    {
        SCOPED_TRACE (key);
        model->setSortState (key, key == 5, true, true);
        ASSERT_TRUE (model->isSorting());
        const auto shown = rowKeys();
        core->startProcessing (true);
        core->stopProcessing (true); // before any worker is woken
        ASSERT_TRUE (pumpUntil ([this] { return ! model->isSorting(); }, 60000));
        for (int i = 0; i < (int) shown.size(); i += 97)
            EXPECT_EQ (core->getJobView (shown[(size_t) i].identifier)->processingOrder, i) << "row " << i;
        const auto expected = expectedOrder ({ key, key == 5 });
        EXPECT_EQ (describe (rowKeys()), describe (expected));
    }
}

// More changes than a turn may take from the change log (a reset, a window held up): every job
// is looked at a slice per turn and the copies renewed a slice per turn, while jobs come, go and
// change (a worker's thread among them); in the end every row shows its job as the core has it.
TEST_F (TableSortTest, ManyChangesAtOnceAreTakenOverTurns)
{
    useSmallSlices();
    std::vector<Job*> jobs;
    for (int i = 0; i < 3000; ++i)
        jobs.push_back (addJob ("job" + juce::String (i).paddedLeft ('0', 5) + ".wav", 10.0, 3, false));
    model->coreChanged (3);
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == 3000 && ! model->hasTurnsLeft(); }, 60000));

    std::atomic<bool> stop { false };
    std::thread worker ([&] {
        for (int round = 0; ! stop.load(); ++round)
            for (int i = 0; i < 300 && ! stop.load(); i += 3)
                touch (*jobs[(size_t) i], [round] (Job& j) { j.inputProgress = (float) (round % 100) / 100.0f; });
    });
    for (int i = 300; i < 3000; i += 2)
        touch (*jobs[(size_t) i], [] (Job& j) { j.jobState = JobState::scanned; });

    model->coreChanged (4);
    ASSERT_TRUE (model->isRenewing());
    int turns = 0;
    const bool renewed = pumpUntil ([&] {
        if (++turns == 3)
        {
            // A job leaves and one comes during the look.
            core->removeJobs ({ jobs[2999]->identifier });
            addJob ("late.wav", 10.0, 3, false);
            model->coreChanged (3);
        }
        if (turns % 4 == 0)
            model->coreChanged (4);
        return turns > 3 && ! model->hasTurnsLeft();
    }, 60000);
    stop = true;
    worker.join();
    ASSERT_TRUE (renewed);
    ASSERT_TRUE (pumpUntil ([this] {
        model->coreChanged (3);
        model->coreChanged (4);
        return ! model->hasTurnsLeft() && findStaleRows (*model, *core).isEmpty();
    }, 60000)) << findStaleRows (*model, *core).joinIntoString ("\n");
}
