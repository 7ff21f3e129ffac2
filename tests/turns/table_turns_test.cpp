// The job table's turns of the message loop over a long list: the turn of a command (a click, a
// notification) and every round of the loop after it until its work is done, each round as JUCE
// runs it, cost a small part of one look at every job measured in the same test on the same
// list, or about what the same turn costs over a short one. Processor time of the message
// thread, so that the bound holds on a busy machine while a walk of the whole list fails it.
#include "table/model/TableModel.h"
#include "tests/support/TurnCost.h"
#include "tests/tablemodel/TableTestSupport.h"

using namespace tabletest;
using kelvane::test::leastProcessorSecondsOf;
using kelvane::test::longList;
using kelvane::test::shareOfAWalk;
using kelvane::test::TurnClock;

namespace
{
constexpr int shortList = 1000;
// What a turn at 100,000 jobs may cost against the same turn at 1,000: generous, as a walk of
// the list costs a hundred times as much.
constexpr double allowedGrowth = 5.0;

struct TableTurnsTest : EngineFixture
{
    void SetUp() override
    {
        EngineFixture::SetUp();
        model = std::make_unique<TableModel> (engine->getCoreView());
    }
    void TearDown() override
    {
        model.reset();
        EngineFixture::TearDown();
    }

    /** Lists jobs (without files) up to n, named out of the order of adding and with a few
        durations, and waits until each has its row. */
    void growTo (int n)
    {
        for (int i = core->getNumJobs(); i < n; ++i)
            addJob ("job" + juce::String ((i * 7919) % 100003).paddedLeft ('0', 6) + ".wav", 5.0 + (double) (i % 17), 3, false);
        model->coreChanged (3);
        ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == n; }, 300000)) << model->getNumRows();
    }

    /** One look at every job: a copy of each job's view, as the table's rebuild once took. */
    double costOfAWalk() const
    {
        return leastProcessorSecondsOf ([this] { core->getJobViews(); }, 3);
    }

    void expectLongestUnderAShareOfAWalk (const TurnClock& clock, const std::string& what)
    {
        const auto walk = costOfAWalk();
        RecordProperty ("ms_longest_turn_" + what, juce::String (clock.longest() * 1000.0, 3).toStdString());
        RecordProperty ("ms_walk_" + what, juce::String (walk * 1000.0, 3).toStdString());
        EXPECT_LT (clock.longest(), walk / shareOfAWalk)
            << what << " over " << longList << " rows: the longest of " << clock.turns() << " turns took " << clock.longest() * 1000.0
            << " ms of processor time; one look at every job: " << walk * 1000.0 << " ms";
    }

    /** Every row in order under the model's sort (a look at every row, outside the turns). */
    void expectRowsInOrder()
    {
        const JobSortOrder order { model->getSortState(), model->getBoolProperty (TableModel::tableSortOrder) };
        for (int i = 1; i < model->getNumRows(); ++i)
        {
            const auto& a = model->getRow (i - 1)->job;
            const auto& b = model->getRow (i)->job;
            const int c = compareJobViews (order, a, b);
            ASSERT_TRUE (c < 0 || (c == 0 && (order.ascending ? a.serial < b.serial : b.serial < a.serial))) << "row " << i;
        }
    }

    /** Keeps both costs in the test's results (its XML output), for the margin's record. */
    static void recordCosts (double few, double many)
    {
        RecordProperty ("ms_at_1000", juce::String (few * 1000.0, 3).toStdString());
        RecordProperty ("ms_at_100000", juce::String (many * 1000.0, 3).toStdString());
    }

    std::unique_ptr<TableModel> model;
};
} // namespace

// The footer shows the number of selected rows at every paint: it is kept as the selection
// changes, not counted over the rows.
TEST_F (TableTurnsTest, TheFooterCountsTheSelectedRowsWithoutAWalk)
{
    auto footerCost = [this] (int n) {
        growTo (n);
        for (int i = 0; i < n; i += 2)
            model->getRow (i)->isSelected = true;
        EXPECT_TRUE (model->getFooterTexts().status.contains (juce::String (n / 2) + " Rows(s) selected"));
        return leastProcessorSecondsOf ([this] { model->getFooterTexts(); }, 20);
    };
    const auto few = footerCost (shortList);
    const auto many = footerCost (longList);
    recordCosts (few, many);
    EXPECT_LT (many, few * allowedGrowth) << "the footer at " << longList << " rows: " << many * 1000.0 << " ms of processor time, at "
                                          << shortList << " rows: " << few * 1000.0 << " ms";
}

// The click that removes a few rows costs those rows, not a look at every job.
TEST_F (TableTurnsTest, RemovingAFewRowsCostsThemNotTheList)
{
    auto clickCost = [this] (int n) {
        growTo (n);
        int click = 0;
        const auto cost = leastProcessorSecondsOf (
            [this, &click] {
                // The rows stay until the rebuild that follows (a later turn): each click
                // takes rows no earlier click took.
                std::vector<TableModel::JobKey> keys;
                for (int i = 0; i < 10; ++i)
                    keys.push_back (model->getRow (click * 50 + i * 5)->key);
                ++click;
                model->removeJobs (keys);
            },
            5);
        EXPECT_EQ (core->getNumJobs(), n - 50);
        return cost;
    };
    const auto many = clickCost (longList);
    // What the click may cost is measured against one look at every job's view, as the click
    // once did, in the same list: the rows it removes cost a few steps each, and closing their
    // gaps moves the list's pointers in a few blocks, which grows with the list but costs a
    // small part of a look at each job.
    const auto walk = leastProcessorSecondsOf ([this] { core->getJobViews(); }, 3);
    RecordProperty ("ms_click_at_100000", juce::String (many * 1000.0, 3).toStdString());
    RecordProperty ("ms_walk_at_100000", juce::String (walk * 1000.0, 3).toStdString());
    EXPECT_LT (many, walk / shareOfAWalk) << "removing 10 of " << longList << " rows: " << many * 1000.0
                                          << " ms of processor time; one look at every job: " << walk * 1000.0 << " ms";
}

// The rebuild that follows a few changes (a few jobs changed by their workers, one added, one
// removed) costs those jobs, not a look at every job: the change log names them. With the
// rows' refresh between the changes and the rebuild (as in a run) and without it, in the
// order of adding and in a manual order.
TEST_F (TableTurnsTest, ARebuildAfterAFewChangesCostsThemNotTheList)
{
    growTo (longList);
    const struct
    {
        const char* what;
        int sortKey;
    } cases[] = { { "sorted by the time added", 1 }, { "in a manual order", 0 } };
    int added = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        model->setSortState (c.sortKey, true, true, false);
        TurnClock clock;
        for (int round = 0; round < 6; ++round)
        {
            std::vector<TableModel::JobKey> changed;
            for (int i = 0; i < 10; ++i)
            {
                const auto key = model->getRow (1000 + round * 7000 + i * 331)->key;
                changed.push_back (key);
                touch (*core->getJobList().listedJob (key.identifier), [] (Job& j) { j.jobState = JobState::scanned; });
            }
            const auto leaving = model->getRow (500 + round * 9000)->key;
            core->removeJobs ({ leaving.identifier });
            auto* newJob = addJob ("new" + juce::String (added++).paddedLeft ('0', 3) + ".wav", 10.0, 3, false);
            if (round % 2 == 1)
                model->coreChanged (4); // the refresh of a run's timer first

            // The notification's turn, and every round of the loop after it until nothing waits.
            clock.call ([this] { model->coreChanged (3); });
            ASSERT_TRUE (clock.pumpUntil ([this] { return ! model->hasTurnsLeft(); }, 60000));

            // The picture is the core's: the row gone, the new one there, the changed copies renewed.
            ASSERT_EQ (model->getNumRows(), core->getNumJobs());
            int newRows = 0, leavingRows = 0, changedRows = 0;
            for (int i = 0; i < model->getNumRows(); ++i)
            {
                const auto& row = *model->getRow (i);
                newRows += row.key.identifier == newJob->identifier && row.key.serial == newJob->serial ? 1 : 0;
                leavingRows += row.key == leaving ? 1 : 0;
                if (std::find (changed.begin(), changed.end(), row.key) != changed.end())
                {
                    ++changedRows;
                    EXPECT_EQ (row.changeCount, core->getJobList().listedJob (row.key.identifier)->lastUpdateTime.getChangeCount());
                    EXPECT_EQ (row.job.jobState, JobState::scanned);
                }
                if (c.sortKey == 1 && i > 0)
                {
                    ASSERT_LE (model->getRow (i - 1)->job.addedTime, row.job.addedTime) << i;
                }
            }
            EXPECT_EQ (newRows, 1);
            EXPECT_EQ (leavingRows, 0);
            EXPECT_EQ (changedRows, (int) changed.size());
            if (c.sortKey == 0)
            {
                EXPECT_EQ (model->getRow (model->getNumRows() - 1)->key.serial, newJob->serial);
            }
        }
        // What the rebuild may cost is measured against one look at every job's view, as the
        // rebuild once took, in the same list.
        const auto walk = leastProcessorSecondsOf ([this] { core->getJobViews(); }, 3);
        RecordProperty (std::string ("ms_rebuild_at_100000_sort_") + std::to_string (c.sortKey), juce::String (clock.longest() * 1000.0, 3).toStdString());
        RecordProperty (std::string ("ms_walk_at_100000_sort_") + std::to_string (c.sortKey), juce::String (walk * 1000.0, 3).toStdString());
        EXPECT_LT (clock.longest(), walk / shareOfAWalk) << "the rebuild after 10 jobs changed, 1 added and 1 removed of " << longList
                                                         << ": the longest turn took " << clock.longest() * 1000.0
                                                         << " ms of processor time; one look at every job: " << walk * 1000.0 << " ms";
    }
}


// The sort list's choice of a key and the arrow beside it: the click's turn and every turn
// after it until the rows are in the new order. A key is sorted over turns; the other direction
// of a sorted list is the same rows reversed, in the click's turn.
TEST_F (TableTurnsTest, SortingTheRowsCostsAPartOfAWalkInEveryTurn)
{
    growTo (longList);
    const struct
    {
        const char* what;
        int key;
        bool ascending;
    } cases[] = {
        { "by_name", 3, true },
        { "reversed", 3, false },
        { "by_duration", 2, true },
        { "by_the_time_added", 1, false },
        { "reversed_again", 1, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TurnClock clock;
        clock.call ([&] { model->setSortState (c.key, c.ascending, true, true); });
        ASSERT_TRUE (clock.pumpUntil ([this] { return ! model->isSorting(); }, 300000)) << "the sort was not in place";
        EXPECT_EQ (model->getNumRows(), longList);
        expectRowsInOrder();
        expectLongestUnderAShareOfAWalk (clock, c.what);
    }
}

// The rows' refresh after 10,000 of 100,000 jobs changed (a run's timer after the window was
// held up, a reset of part of the list): the copies come a slice per turn.
TEST_F (TableTurnsTest, ARefreshAfterManyChangesCostsAPartOfAWalkInEveryTurn)
{
    growTo (longList);
    std::vector<TableModel::JobKey> changed;
    for (int i = 0; i < longList; i += 10)
    {
        const auto key = model->getRow (i)->key;
        changed.push_back (key);
        touch (*core->getJobList().listedJob (key.identifier), [] (Job& j) { j.jobState = JobState::scanned; });
    }
    ASSERT_EQ ((int) changed.size(), 10000);

    TurnClock clock;
    clock.call ([this] { model->coreChanged (4); });
    ASSERT_TRUE (clock.pumpUntil ([this] { return ! model->isRenewing(); }, 300000)) << "the copies were not renewed";
    for (int i = 0; i < longList; i += 10)
        ASSERT_EQ (model->getRow (i)->job.jobState, JobState::scanned) << "row " << i;
    EXPECT_TRUE (findStaleRows (*model, *core).isEmpty());
    expectLongestUnderAShareOfAWalk (clock, "refresh_after_10000_changes");
}

// The import's last notification, once the rows of every file are there (the import task's end):
// no job came or went, and the rows of the sorted table are given the core's order again, over
// turns. Under the order of adding and under a name sort.
TEST_F (TableTurnsTest, TheImportsLastRebuildCostsAPartOfAWalkInEveryTurn)
{
    growTo (longList);
    ASSERT_TRUE (pumpUntil ([this] { return ! model->hasTurnsLeft(); }, 300000));
    const struct
    {
        const char* what;
        int key;
    } cases[] = { { "last_rebuild_sorted_by_the_time_added", 1 }, { "last_rebuild_sorted_by_name", 3 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        model->setSortState (c.key, true, true, false);
        ASSERT_TRUE (pumpUntil ([this] { return ! model->hasTurnsLeft(); }, 300000));
        TurnClock clock;
        clock.call ([this] { model->coreChanged (3); });
        ASSERT_TRUE (clock.pumpUntil ([this] { return ! model->hasTurnsLeft(); }, 300000)) << "the rebuild was not done";
        ASSERT_EQ (model->getNumRows(), longList);
        // The core's order: the jobs' places (here the order of adding).
        for (int i = 1; i < longList; ++i)
            ASSERT_LT (model->getRow (i - 1)->job.serial, model->getRow (i)->job.serial) << "row " << i;
        expectLongestUnderAShareOfAWalk (clock, c.what);
    }
}
