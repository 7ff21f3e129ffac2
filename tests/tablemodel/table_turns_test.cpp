// The job table's turns of the message loop over a long list: each costs about what it costs
// over a short one, or a small part of one look at every job. A turn's processor time on the
// message thread at 100,000 jobs is held against the same turn at 1,000 jobs, or against a walk
// of the same list, measured in the same test, so that the bound holds on a busy machine while a
// walk of the whole list fails it.
#include "table/model/TableModel.h"
#include "tests/support/TurnCost.h"
#include "tests/tablemodel/TableTestSupport.h"

using namespace tabletest;
using kelvane::test::leastProcessorSecondsOf;
using kelvane::test::longList;
using kelvane::test::shareOfAWalk;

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

    /** Lists jobs (without files) up to n and waits until each has its row. */
    void growTo (int n)
    {
        for (int i = core->getNumJobs(); i < n; ++i)
            addJob ("job" + juce::String (i).paddedLeft ('0', 6) + ".wav", 10.0, 3, false);
        model->coreChanged (3);
        ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == n; }, 300000)) << model->getNumRows();
    }

    int countSelectedRows() const
    {
        int n = 0;
        for (int i = 0; i < model->getNumRows(); ++i)
            n += model->getRow (i)->isSelected ? 1 : 0;
        return n;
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

// The count follows the selection through everything that makes, drops or keeps rows.
TEST_F (TableTurnsTest, TheSelectedRowCountFollowsTheRows)
{
    std::vector<Job*> jobs;
    for (int i = 0; i < 10; ++i)
        jobs.push_back (addJob ((i % 2 == 0 ? "even" : "odd") + juce::String (i) + ".wav", 10.0, 3, false));
    model->coreChanged (3);
    ASSERT_EQ (model->getNumRows(), 10);

    const struct
    {
        const char* what;
        std::function<void()> step;
    } steps[] = {
        { "select four", [this] { for (int i : { 0, 1, 2, 3 }) model->getRow (i)->isSelected = true; } },
        { "select one twice", [this] { model->getRow (0)->isSelected = true; } },
        { "deselect one", [this] { model->getRow (1)->isSelected = false; } },
        { "sort", [this] { model->setSortState (2, false, true, true); } },
        { "move rows", [this] { model->moveRowsBefore ({ 0, 1 }, model->getNumRows()); } },
        { "filter", [this] { model->setStringProperty (TableModel::filterText, "even"); } },
        { "filter off", [this] { model->setStringProperty (TableModel::filterText, {}); } },
        { "select all", [this] { for (int i = 0; i < model->getNumRows(); ++i) model->getRow (i)->isSelected = true; } },
        { "remove two jobs", [&] { core->removeJobs ({ jobs[3]->identifier, jobs[4]->identifier }); model->coreChanged (3); } },
        { "remove through the table",
          [this] { model->removeJobs ({ model->getRow (0)->key }); model->coreChanged (3); } },
        { "a job more", [&] { addJob ("new.wav", 10.0, 3, false); model->coreChanged (3); } },
        { "a copy of a row counts in no model", [this] { auto copy = *model->getRow (0); copy.isSelected = ! copy.isSelected; } },
        { "deselect all", [this] { for (int i = 0; i < model->getNumRows(); ++i) model->getRow (i)->isSelected = false; } },
    };
    for (auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.step();
        EXPECT_EQ (model->getNumSelectedRows(), countSelectedRows());
    }
    EXPECT_EQ (model->getNumSelectedRows(), 0);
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
    // What the click may cost is measured against one look at every job's stamp, as the click
    // once did, in the same list: the rows it removes cost a few steps each, and closing their
    // gaps moves the list's pointers in a few blocks, which grows with the list but costs a
    // small part of a look at each job.
    const auto walk = leastProcessorSecondsOf ([this] { core->getJobStamps(); }, 5);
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
        double least = std::numeric_limits<double>::max();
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

            least = std::min (least, kelvane::test::processorSecondsOf ([this] { model->coreChanged (3); }));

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
        // What the rebuild may cost is measured against one look at every job's stamp, as the
        // rebuild once took, in the same list.
        const auto walk = leastProcessorSecondsOf ([this] { core->getJobStamps(); }, 5);
        RecordProperty (std::string ("ms_rebuild_at_100000_sort_") + std::to_string (c.sortKey), juce::String (least * 1000.0, 3).toStdString());
        RecordProperty (std::string ("ms_walk_at_100000_sort_") + std::to_string (c.sortKey), juce::String (walk * 1000.0, 3).toStdString());
        EXPECT_LT (least, walk / shareOfAWalk) << "the rebuild after 10 jobs changed, 1 added and 1 removed of " << longList
                                               << ": " << least * 1000.0 << " ms of processor time; one look at every job: "
                                               << walk * 1000.0 << " ms";
    }
}

// Whichever jobs leave, the others keep their order in the list: a few from the ends or the
// middle, many, named twice or unknown, in a list in row order and in one whose rows were
// given new places not yet sorted in.
TEST_F (TableTurnsTest, RemovingJobsKeepsTheOthersInOrder)
{
    const struct
    {
        const char* what;
        std::vector<int> removed; // places in the list
        bool reordered;
    } cases[] = {
        { "the first", { 0 }, false },
        { "the last", { 63 }, false },
        { "a few in the middle, out of order", { 40, 7, 8, 30 }, false },
        { "one named twice", { 5, 5 }, false },
        { "many", { 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21 }, false },
        { "a few after a reorder", { 2, 60, 33 }, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<Job*> jobs;
        for (int i = 0; i < 64; ++i)
            jobs.push_back (addJob ("order" + juce::String (i).paddedLeft ('0', 2) + ".wav", 10.0, 3, false));
        if (c.reordered)
        {
            // Every row given the reverse place: the list keeps its order until it is sorted.
            juce::Array<JobIdentifier> reversed;
            for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
                reversed.add ((*it)->identifier);
            core->setProcessingOrder (reversed);
        }
        std::vector<JobIdentifier> expected;
        for (auto& s : core->getJobStamps())
            expected.push_back (s.identifier);
        juce::Array<JobIdentifier> ids { JobIdentifier (999) };
        for (int place : c.removed)
        {
            ids.add (expected[(size_t) place]);
        }
        std::vector<JobIdentifier> kept;
        for (size_t i = 0; i < expected.size(); ++i)
            if (std::find (c.removed.begin(), c.removed.end(), (int) i) == c.removed.end())
                kept.push_back (expected[i]);

        core->removeJobs (ids);
        std::vector<JobIdentifier> after;
        for (auto& s : core->getJobStamps())
            after.push_back (s.identifier);
        EXPECT_EQ (after, kept);
        for (auto id : kept)
            EXPECT_NE (core->getJobList().listedJob (id), nullptr);

        juce::Array<JobIdentifier> all;
        for (auto id : kept)
            all.add (id);
        core->removeJobs (all);
        ASSERT_TRUE (pumpUntil ([this] { return core->getJobList().getNumRemovedJobs() == 0; }));
    }
}
