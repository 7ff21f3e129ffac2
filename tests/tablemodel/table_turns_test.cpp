// What the job table's turns over a long list rely on, on short lists: the selected rows'
// count kept as rows come and go, and the core's list kept in order through removals. The turns
// themselves are timed at 100,000 jobs in tests/turns/.
#include "table/model/TableModel.h"
#include "tests/tablemodel/TableTestSupport.h"

using namespace tabletest;

namespace
{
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

    int countSelectedRows() const
    {
        int n = 0;
        for (int i = 0; i < model->getNumRows(); ++i)
            n += model->getRow (i)->isSelected ? 1 : 0;
        return n;
    }

    std::unique_ptr<TableModel> model;
};
} // namespace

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
