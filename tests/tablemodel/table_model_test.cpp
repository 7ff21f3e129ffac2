// The table's view model over a headless core: properties and their saved form, the rebuild
// and its flags, sorting, filtering, identifiers that come back, the change types, texts.
#include "table/model/TableModel.h"
#include "core/TimeFormat.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/tablemodel/TableTestSupport.h"

#include <thread>

using namespace tabletest;

namespace
{
struct TableModelTest : EngineFixture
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

    juce::StringArray rowNames() const
    {
        juce::StringArray names;
        for (int i = 0; i < model->getNumRows(); ++i)
            names.add (model->getRow (i)->job.jobName);
        return names;
    }

    void clearFlags()
    {
        model->writePropertyQuietly (TableModel::numRowsHasChanged, false);
        model->writePropertyQuietly (TableModel::tableShouldUpdateOnce, false);
    }

    std::unique_ptr<TableModel> model;
};
} // namespace

TEST_F (TableModelTest, InitialStateIsSavedWithoutTheTransientFlags)
{
    EXPECT_EQ (model->getSortState(), 1);
    EXPECT_TRUE (model->getBoolProperty (TableModel::tableSortOrder));
    EXPECT_TRUE (model->getBoolProperty (TableModel::showFullScaleValues));
    EXPECT_FALSE (model->getBoolProperty (TableModel::showInputValues));
    EXPECT_TRUE (model->getBoolProperty (TableModel::tableShouldUpdateOnce));
    EXPECT_EQ (model->getStringProperty (TableModel::absoluteScaleUnit), "");

    juce::XmlElement xml ("TableModel");
    model->saveState (xml);
    EXPECT_EQ (xml.getStringAttribute ("numSelectedRows"), "2147483647");
    EXPECT_TRUE (xml.hasAttribute ("columnsVisibility"));
    EXPECT_EQ (xml.getStringAttribute ("columnsVisibility"), "");
    EXPECT_EQ (xml.getStringAttribute ("tableSortState"), "1");
    EXPECT_EQ (xml.getStringAttribute ("tableSortOrder"), "1");
    EXPECT_EQ (xml.getStringAttribute ("showFullScaleValues"), "1");
    for (auto* transient : { "numRowsHasChanged", "tableSortHasChanged", "tableShouldUpdateOnce" })
        EXPECT_FALSE (xml.hasAttribute (transient)) << transient;

    // A restore replaces every property; texts read back as numbers and booleans.
    juce::XmlElement stored ("TableModel");
    stored.setAttribute ("numSelectedRows", "8");
    stored.setAttribute ("tableSortState", "3");
    stored.setAttribute ("showInputValues", "1");
    ChangeCounter changes (*model);
    model->restoreState (stored);
    EXPECT_EQ (changes.take(), 1);
    EXPECT_EQ (model->getIntProperty (TableModel::columnMask), 8);
    EXPECT_EQ (model->getSortState(), 3);
    EXPECT_TRUE (model->getBoolProperty (TableModel::showInputValues));
    EXPECT_FALSE (model->getBoolProperty (TableModel::showFullScaleValues));
    EXPECT_FALSE (model->isPropertySet (TableModel::tableShouldUpdateOnce));
}

TEST_F (TableModelTest, ViewSwitchesRaiseTheRepaintFlagAndNotifyOnlyWhenAsked)
{
    ChangeCounter changes (*model);
    changes.take();
    for (int index : { 0, 1 })
    {
        clearFlags();
        model->setBoolProperty (index, true, false);
        EXPECT_TRUE (model->getBoolProperty (TableModel::tableShouldUpdateOnce));
        EXPECT_EQ (changes.take(), 0);
        model->setBoolProperty (index, false, true);
        EXPECT_EQ (changes.take(), 1);
    }
}

TEST_F (TableModelTest, RebuildFollowsTheCoreAndRaisesOnlyTheFlagsItMust)
{
    addJob ("b.wav");
    addJob ("a.wav");
    auto* c = addJob ("c.wav");
    model->setSortState (3, true, true, false); // by name
    model->coreChanged (3);
    EXPECT_EQ (rowNames(), juce::StringArray ({ "a.wav", "b.wav", "c.wav" }));
    EXPECT_TRUE (model->getBoolProperty (TableModel::numRowsHasChanged));

    // Nothing changed: only the repaint flag; the rows are in the core's order.
    clearFlags();
    model->coreChanged (3);
    EXPECT_FALSE (model->getBoolProperty (TableModel::numRowsHasChanged));
    EXPECT_TRUE (model->getBoolProperty (TableModel::tableShouldUpdateOnce));
    EXPECT_EQ (rowNames(), juce::StringArray ({ "b.wav", "a.wav", "c.wav" }));

    // Only a stamp moved: a rebuild in the core's order without a re-sort.
    model->setSortState (3, true, true, false);
    clearFlags();
    touch (*c, [] (Job& j) { j.jobState = JobState::scanned; });
    model->coreChanged (3);
    EXPECT_TRUE (model->getBoolProperty (TableModel::numRowsHasChanged));
    EXPECT_EQ (rowNames(), juce::StringArray ({ "b.wav", "a.wav", "c.wav" }));
    EXPECT_EQ (model->getRow (2)->job.jobState, JobState::scanned);

    // A job added: the whole list is sorted again.
    addJob ("0.wav");
    model->coreChanged (3);
    EXPECT_EQ (rowNames(), juce::StringArray ({ "0.wav", "a.wav", "b.wav", "c.wav" }));

    // Manual order (key 0) is kept by setSortState.
    model->moveRow (0, 3);
    model->setSortState (0, true, true, true);
    EXPECT_EQ (rowNames(), juce::StringArray ({ "a.wav", "b.wav", "c.wav", "0.wav" }));
}

TEST_F (TableModelTest, SortKeysAndDirections)
{
    auto* a = addJob ("long.wav", 30.0);
    juce::Thread::sleep (2);
    auto* b = addJob ("short.wav", 5.0);
    touch (*a, [] (Job& j) { j.jobState = JobState::scanned; });
    model->coreChanged (3);

    struct Case
    {
        int key;
        bool ascending;
        const char* first;
    };
    for (auto c : { Case { 1, true, "long.wav" }, Case { 1, false, "short.wav" }, Case { 2, true, "short.wav" },
                    Case { 2, false, "long.wav" }, Case { 3, true, "long.wav" }, Case { 4, true, "short.wav" },
                    Case { 4, false, "long.wav" } })
    {
        model->setSortState (c.key, c.ascending, true, false);
        EXPECT_EQ (model->getRow (0)->job.jobName, c.first) << c.key << " " << c.ascending;
    }

    // Type 4 re-sorts only under "Processing Status".
    model->setSortState (4, true, true, false);
    touch (*b, [] (Job& j) { j.jobState = JobState::scanned | JobState::normalised; });
    model->coreChanged (4);
    EXPECT_EQ (model->getRow (0)->job.jobName, "long.wav");
    model->setSortState (2, true, true, false);
    touch (*a, [] (Job& j) { j.streamInfo.lengthInSamples = 1; });
    model->coreChanged (4);
    EXPECT_EQ (model->getRow (0)->job.jobName, "short.wav"); // copies renewed, but no re-sort by duration
}

TEST_F (TableModelTest, FilterTakesEffectAtOnceAndIsCaseSensitive)
{
    addJob ("abc.wav");
    addJob ("Abc.wav");
    addJob ("xab.wav");
    model->coreChanged (3);
    ASSERT_EQ (model->getNumRows(), 3);

    clearFlags();
    model->setStringProperty (TableModel::filterText, "ab");
    EXPECT_EQ (rowNames(), juce::StringArray ({ "abc.wav" }));
    EXPECT_TRUE (model->getBoolProperty (TableModel::numRowsHasChanged));

    // Later rebuilds keep filtering; a cleared filter shows every job at once.
    addJob ("abd.wav");
    model->coreChanged (3);
    EXPECT_EQ (rowNames(), juce::StringArray ({ "abc.wav", "abd.wav" }));
    model->setStringProperty (TableModel::filterText, "");
    EXPECT_EQ (model->getNumRows(), 4);
}

// A job removed and another added at once get the same identifier and, within one millisecond
// or after the clock stepped back, the same added time: the row of the old job must not pass
// to the new one, whether the table rebuilds at once or first refreshes from the change log.
TEST_F (TableModelTest, AReusedIdentifierIsANewRow)
{
    for (const bool refreshFirst : { false, true })
    {
        SCOPED_TRACE (refreshFirst ? "refreshed before the rebuild" : "rebuilt at once");
        auto* first = addJob ("first.wav");
        addJob ("second.wav");
        model->coreChanged (3);
        ASSERT_EQ (model->getRow (0)->job.jobName, "first.wav");
        model->getRow (0)->isSelected = true;
        model->getRow (0)->showDetails = true;
        model->getRow (0)->nameWidth = 77;
        const auto oldKey = model->getRow (0)->key;
        const auto oldId = first->identifier;
        const auto oldAdded = first->addedTime;

        // Removed and replaced between two notifications: same count, same identifier.
        core->removeJobs ({ oldId });
        // The identifier is free once the job is deleted: the integrity watch may still hold it
        // for a moment (its file is not there).
        ASSERT_TRUE (coretest::pumpUntil ([this] { return (core->getRunFlags() & Core::removedJobsWaiting) == 0; }));
        auto* third = addJob ("third.wav");
        ASSERT_EQ (third->identifier, oldId);
        {
            // The same millisecond as the old job's, as the clock may give.
            const juce::ScopedLock sl (core->getJobList().getLock());
            third->addedTime = oldAdded;
        }
        if (refreshFirst)
            model->refreshRowsFromCore();
        model->coreChanged (3);

        ASSERT_EQ (model->getNumRows(), 2);
        const TableModel::Row* row = nullptr;
        for (int i = 0; i < 2; ++i)
            if (model->getRow (i)->job.identifier == oldId)
                row = model->getRow (i);
        ASSERT_NE (row, nullptr);
        EXPECT_EQ (row->job.jobName, "third.wav");
        EXPECT_FALSE (row->isSelected);
        EXPECT_FALSE (row->showDetails);
        EXPECT_EQ (row->nameWidth, 0);
        EXPECT_EQ (model->getNumSelectedRows(), 0);
        EXPECT_NE (row->key, oldKey);

        // A removal asked for the old job does not remove the new one.
        model->removeJobs ({ oldKey });
        EXPECT_EQ ((int) core->getJobStamps().size(), 2);
        EXPECT_FALSE (model->isCurrentJob (oldKey));
        EXPECT_TRUE (model->isCurrentJob (row->key));

        // The next round starts from an empty list.
        juce::Array<JobIdentifier> all;
        for (auto& stamp : core->getJobStamps())
            all.add (stamp.identifier);
        core->removeJobs (all);
        ASSERT_TRUE (coretest::pumpUntil ([this] { return (core->getRunFlags() & Core::removedJobsWaiting) == 0; }));
        model->coreChanged (3);
        ASSERT_EQ (model->getNumRows(), 0);
    }
}

TEST_F (TableModelTest, RowsOfGoneJobsAreSkippedUntilTheRebuild)
{
    auto* job = addJob ("gone.wav");
    model->coreChanged (3);
    core->removeJobs ({ job->identifier });
    EXPECT_TRUE (model->refreshRowsFromCore());
    ASSERT_EQ (model->getNumRows(), 1);
    EXPECT_FALSE (model->getRow (0)->jobExists);
    EXPECT_EQ (model->getCellTooltip (0), "");
    EXPECT_EQ (model->createRevealCallback (0), nullptr);
    EXPECT_EQ (model->getRow (5), nullptr);
    EXPECT_EQ (model->getRow (-1), nullptr);
    EXPECT_EQ (model->getCellTooltip (7), "");
    juce::Image image (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (image);
    model->paintCell (g, 0, 3, 10, 10); // no painter, gone job, no crash
    model->paintCell (g, 99, 3, 10, 10);
    model->coreChanged (3);
    EXPECT_EQ (model->getNumRows(), 0);
}

// A refresh asks the core only for the jobs changed since the last one and renews only their
// rows, however long the list: a few changes, many, one job changed many times, a job whose
// row the filter hides, none.
TEST_F (TableModelTest, ARefreshCostsWhatChangedNotWhatIsListed)
{
    constexpr int numJobs = 3000;
    std::vector<Job*> jobs;
    for (int i = 0; i < numJobs; ++i)
        jobs.push_back (addJob ((i == 7 ? "hidden" : "job") + juce::String (i) + ".wav", 10.0, 3, false));
    model->setStringProperty (TableModel::filterText, "job");
    model->coreChanged (3);
    ASSERT_EQ (model->getNumRows(), numJobs - 1);

    struct Case
    {
        const char* what;
        std::vector<int> touched; // indices into jobs, in order
        int renewed;
    };
    std::vector<int> many;
    for (int i = 100; i < 400; ++i)
        many.push_back (i);
    const Case cases[] = {
        { "none", {}, 0 },
        { "one", { 5 }, 1 },
        { "a few", { 1, 2000, 17 }, 3 },
        { "many", many, 300 },
        { "one job many times", { 9, 9, 9, 9, 9, 9 }, 1 },
        { "a hidden job", { 7 }, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (auto i : c.touched)
            setResult (*jobs[(size_t) i], ResultField::inputIntegrated, -20.0 - i);
        const auto viewsBefore = core->getNumJobViewsTaken();
        model->refreshRowsFromCore();
        // Many are renewed a slice per turn, the first in the refresh's own.
        EXPECT_EQ (model->getNumRowsRenewedByLastRefresh(), std::min (c.renewed, model->getSlices().viewsPerTurn));
        ASSERT_TRUE (pumpUntil ([this] { return ! model->isRenewing(); }));
        EXPECT_EQ ((int) (core->getNumJobViewsTaken() - viewsBefore), c.renewed);
        for (auto i : c.touched)
        {
            auto v = core->getJobView (jobs[(size_t) i]->identifier);
            for (int r = 0; r < model->getNumRows(); ++r)
                if (auto* row = model->getRow (r); row->key.identifier == v->identifier)
                {
                    EXPECT_EQ (describeDifferences (*row, *v), "");
                }
        }
    }
}

// Sorted by state, the rows renewed by a refresh move to their places and the others keep
// theirs: after every round of changes the list is in order.
TEST_F (TableModelTest, SortedByStateRenewedRowsMoveToTheirPlaces)
{
    std::vector<Job*> jobs;
    for (int i = 0; i < 400; ++i)
        jobs.push_back (addJob ("job" + juce::String (i) + ".wav", 10.0, 3, false));
    for (const bool ascending : { true, false })
    {
        SCOPED_TRACE (ascending ? "ascending" : "descending");
        model->setSortState (4, ascending, true, false);
        model->coreChanged (3);
        juce::Random random (ascending ? 3 : 4);
        const int states[] = { JobState::notProcessed, JobState::scanning, JobState::scanned, JobState::aborted };
        for (int round = 0; round < 30; ++round)
        {
            const int n = round % 3 == 0 ? 60 : 1 + random.nextInt (8);
            for (int k = 0; k < n; ++k)
                touch (*jobs[(size_t) random.nextInt ((int) jobs.size())], [&] (Job& j) { j.jobState = states[random.nextInt (4)]; });
            if (round % 2 == 0)
                model->refreshRowsFromCore(); // the table's own tick, then the notification
            model->coreChanged (4);

            ASSERT_EQ (model->getNumRows(), (int) jobs.size());
            for (int r = 1; r < model->getNumRows(); ++r)
                ASSERT_LE (compareJobViews ({ 4, ascending }, model->getRow (r - 1)->job, model->getRow (r)->job), 0)
                    << "round " << round << ", rows " << r - 1 << " and " << r;
            ASSERT_EQ (findStaleRows (*model, *core).joinIntoString ("\n"), "") << "round " << round;
        }
    }
}

// More jobs leave at once than the core remembers departures for: the refresh compares the
// whole list once and still marks exactly the rows whose job has gone.
TEST_F (TableModelTest, ManyDeparturesAtOnceStillMarkTheirRowsGone)
{
    std::vector<Job*> jobs;
    for (int i = 0; i < 2200; ++i)
        jobs.push_back (addJob ("job" + juce::String (i) + ".wav", 10.0, 3, false));
    model->coreChanged (3);
    // The rows of a large import come a slice per turn of the message loop.
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == 2200; }));
    juce::Array<JobIdentifier> leaving;
    for (int i = 0; i < 2100; ++i)
        leaving.add (jobs[(size_t) i]->identifier);
    core->removeJobs (leaving);

    // More departures than the log keeps: every job is looked at, a slice per turn. The rows of
    // the jobs that left are marked gone (or dropped, when the removal's own notification came
    // meanwhile); the others show their jobs.
    model->refreshRowsFromCore();
    ASSERT_TRUE (pumpUntil ([this] { return ! model->isRenewing(); }));
    int shown = 0;
    for (int r = 0; r < model->getNumRows(); ++r)
    {
        auto* row = model->getRow (r);
        const bool left = row->key.identifier.value < 2100;
        EXPECT_EQ (row->jobExists, ! left) << row->job.jobName;
        shown += row->jobExists ? 1 : 0;
    }
    EXPECT_EQ (shown, 100);
}

// The rows of a large import come a slice per turn of the message loop, the loop free in
// between: sorted, and in manual order (the new ones at the end, in list order). The rows
// already there keep their selection and details; a job that leaves or changes while its row
// waits is shown as it is by then; once caught up, every row shows its job as the core has it.
TEST_F (TableModelTest, ALargeImportReachesTheRowsOverSeveralTurnsOfTheMessageLoop)
{
    const int n = TableModel::newRowsPerTurn * 2 + 100;
    for (const int sortKey : { 1, 0 })
    {
        SCOPED_TRACE (sortKey == 0 ? "manual order" : "sorted by the time added");
        auto* first = addJob ("a-first.wav");
        model->coreChanged (3);
        model->setSortState (sortKey, true, true, true);
        ASSERT_EQ (model->getNumRows(), 1);
        model->getRow (0)->isSelected = true;
        model->getRow (0)->showDetails = true;

        std::vector<Job*> jobs;
        for (int i = 0; i < n; ++i)
            jobs.push_back (addJob ("job" + juce::String (i).paddedLeft ('0', 5) + ".wav", 10.0, 3, false));
        model->coreChanged (3); // the import's notification
        EXPECT_LE (model->getNumRows(), 1 + TableModel::newRowsPerTurn) << "every new row made in one go";
        auto rowsAtNextTurn = std::make_shared<std::atomic<int>> (-1);
        juce::MessageManager::callAsync ([rowsAtNextTurn, m = model.get()] { *rowsAtNextTurn = m->getNumRows(); });

        // Meanwhile one job whose row waits leaves, another changes.
        core->removeJobs ({ jobs.back()->identifier });
        setResult (*jobs[(size_t) n - 2], ResultField::inputIntegrated, -18.0);

        ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == n; })) << model->getNumRows();
        const auto stale = findStaleRows (*model, *core);
        EXPECT_TRUE (stale.isEmpty()) << stale.joinIntoString ("\n");
        EXPECT_GT (rowsAtNextTurn->load(), 0);
        EXPECT_LT (rowsAtNextTurn->load(), n) << "the message loop did not turn before the last rows came";

        EXPECT_EQ (model->getNumSelectedRows(), 1);
        for (int i = 0; i < model->getNumRows(); ++i)
            if (model->getRow (i)->key.identifier == first->identifier)
            {
                EXPECT_TRUE (model->getRow (i)->isSelected);
                EXPECT_TRUE (model->getRow (i)->showDetails);
            }
            else
            {
                EXPECT_FALSE (model->getRow (i)->showDetails) << i;
            }
        if (sortKey == 0)
        {
            juce::StringArray expected { "a-first.wav" };
            for (int i = 0; i < n - 1; ++i)
                expected.add (jobs[(size_t) i]->jobName);
            EXPECT_EQ (rowNames(), expected);
        }
        else
        {
            for (int i = 1; i < model->getNumRows(); ++i)
                ASSERT_LE (model->getRow (i - 1)->job.addedTime, model->getRow (i)->job.addedTime) << i;
        }

        juce::Array<JobIdentifier> all;
        for (auto& stamp : core->getJobStamps())
            all.add (stamp.identifier);
        core->removeJobs (all);
        ASSERT_TRUE (pumpUntil ([this] { return model->getNumRows() == 0 && core->getJobList().getNumRemovedJobs() == 0; }));
    }
}

// Over a long list the rebuild's own turn walks the list and makes no row: the new rows all
// come at the following turns, in list order.
TEST_F (TableModelTest, ARebuildOverALongListLeavesItsNewRowsToTheFollowingTurns)
{
    auto* first = addJob ("a-first.wav", 10.0, 3, false);
    model->coreChanged (3);
    model->setSortState (0, true, true, true);
    const int n = TableModel::rebuildMakesRowsUpTo + 1;
    juce::StringArray expected { first->jobName };
    for (int i = 0; i < n; ++i)
        expected.add (addJob ("job" + juce::String (i).paddedLeft ('0', 5) + ".wav", 10.0, 3, false)->jobName);

    model->coreChanged (3);
    EXPECT_EQ (model->getNumRows(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == n + 1; })) << model->getNumRows();
    EXPECT_EQ (rowNames(), expected);
    const auto stale = findStaleRows (*model, *core);
    EXPECT_TRUE (stale.isEmpty()) << stale.joinIntoString ("\n");
}

// Every row of a large list removed through the table: the rows go, the identifiers are free
// at once (a new job takes the lowest, with a row of its own: not the removed row's
// selection or details), and the jobs are deleted over the next turns of the loop.
TEST_F (TableModelTest, RemovingALargeListThroughTheTable)
{
    const int n = Core::removedJobsDeletedPerTurn * 2 + 100;
    for (int i = 0; i < n; ++i)
        addJob ("job" + juce::String (i).paddedLeft ('0', 5) + ".wav", 10.0, 3, false);
    model->coreChanged (3);
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == n; }));
    for (int i = 0; i < n; ++i)
        model->getRow (i)->isSelected = true;
    model->getRow (0)->showDetails = true;
    const auto removedKey = model->getRow (0)->key;

    model->removeJobs (model->getSelectedJobKeys());
    EXPECT_EQ (core->getNumJobs(), 0);
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == 0; }));
    ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & Core::removedJobsWaiting) == 0; }));
    EXPECT_EQ (core->getJobList().getNumRemovedJobs(), 0);

    auto* fresh = addJob ("fresh.wav");
    EXPECT_EQ (fresh->identifier.get(), 0);
    model->coreChanged (3);
    ASSERT_EQ (model->getNumRows(), 1);
    EXPECT_NE (model->getRow (0)->key, removedKey);
    EXPECT_FALSE (model->getRow (0)->isSelected);
    EXPECT_FALSE (model->getRow (0)->showDetails);
    EXPECT_TRUE (findStaleRows (*model, *core).isEmpty());
}

// A worker may change a job twice within one millisecond (its last progress, then its end):
// the copy taken between the two changes is renewed all the same, by the refresh during a run
// and by the rebuild of the list alike.
TEST_F (TableModelTest, TwoChangesWithinOneMillisecondBothReachTheRow)
{
    for (const bool rebuild : { false, true })
    {
        SCOPED_TRACE (rebuild ? "rebuild" : "refresh");
        auto* job = addJob (rebuild ? "rebuilt.wav" : "refreshed.wav");
        model->coreChanged (3);
        auto follow = [&] { rebuild ? model->rebuildRows() : (void) model->refreshRowsFromCore(); };

        const auto now = juce::Time::currentTimeMillis();
        job->inProcess = true;
        job->inputProgress = 0.09f;
        job->jobState = JobState::scanning;
        job->lastUpdateTime = now;
        follow();
        EXPECT_EQ (findStaleRows (*model, *core).joinIntoString ("\n"), "");

        job->inputProgress = 1.0f;
        job->jobState = JobState::scanned;
        job->inProcess = false;
        job->lastUpdateTime = now; // the same millisecond
        follow();
        EXPECT_EQ (findStaleRows (*model, *core).joinIntoString ("\n"), "");
    }
}

TEST_F (TableModelTest, StartOfARunSetsTheProcessingOrderFromTheRows)
{
    auto* a = addJob ("a.wav");
    juce::Thread::sleep (2);
    auto* b = addJob ("b.wav");
    juce::Thread::sleep (2);
    auto* c = addJob ("c.wav");
    model->setSortState (1, false, true, false); // newest first
    model->coreChanged (3);
    model->coreChanged (0);
    EXPECT_EQ (core->getJobView (c->identifier)->processingOrder, 0);
    EXPECT_EQ (core->getJobView (b->identifier)->processingOrder, 1);
    EXPECT_EQ (core->getJobView (a->identifier)->processingOrder, 2);
}

// A run start gives many jobs new places in the processing order (rows sorted otherwise than
// the jobs were added) and changes nothing else of them: no row is copied from its job
// again, and every row still shows its job as the core has it, its new place included.
TEST_F (TableModelTest, ARunStartThatChangesNoJobsContentCopiesNoView)
{
    constexpr int count = 40;
    for (int i = 0; i < count; ++i)
        addJob ("take" + juce::String (i).paddedLeft ('0', 2) + ".wav");
    model->setSortState (3, false, true, false); // by name, descending: the reverse of the ids
    model->coreChanged (3);
    ASSERT_EQ (model->getNumRows(), count);
    ASSERT_EQ (findStaleRows (*model, *core).joinIntoString ("\n"), "");

    const auto viewsBefore = core->getNumJobViewsTaken();
    core->startProcessing (true); // the table gives its order at once (change type 0)
    model->coreChanged (4);       // as the notification of the jobs' changes would
    const auto viewsTaken = core->getNumJobViewsTaken() - viewsBefore;

    EXPECT_EQ (viewsTaken, 0u);
    EXPECT_EQ (findStaleRows (*model, *core).joinIntoString ("\n"), "");
    for (int i = 0; i < model->getNumRows(); ++i)
    {
        EXPECT_EQ (model->getRow (i)->job.processingOrder, i);
        EXPECT_EQ (core->getJobView (model->getRow (i)->jobIdentifier())->processingOrder, i);
    }
    core->stopProcessing (true);
}

// Rows the user arranged by hand stay so when jobs come or go (each change rebuilds the
// list), and a run then takes the jobs in that order.
TEST_F (TableModelTest, ManualOrderOutlivesImportsAndRemovalsAndIsTheRunOrder)
{
    const auto in = dir.getChildFile ("clips");
    auto import = [&] (const char* name) {
        return core->importFiles (coretest::writeWav (in.getChildFile (name), 0.05), true, false).getErrorCode();
    };
    auto order = [&] { return rowNames().joinIntoString (" ").toStdString(); };
    for (auto* name : { "a.wav", "b.wav", "c.wav", "d.wav" })
        ASSERT_EQ (import (name), 0) << name;
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == 4; }));
    ASSERT_EQ (order(), "a.wav b.wav c.wav d.wav");

    // The user drags d to the top, then a below b.
    model->moveRowsBefore ({ 3 }, 0);
    model->moveRowsBefore ({ 1 }, 3);
    model->setSortState (0, true, true, true);
    ASSERT_EQ (order(), "d.wav b.wav a.wav c.wav");

    // An import: the new job joins at the end, the arrangement holds.
    ASSERT_EQ (import ("e.wav"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == 5; }));
    EXPECT_EQ (order(), "d.wav b.wav a.wav c.wav e.wav");

    // A removal through the table: the others keep their places.
    model->removeJobs ({ model->getRow (2)->key });
    ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == 4; }));
    EXPECT_EQ (order(), "d.wav b.wav c.wav e.wav");

    // A rebuild in which nothing changed keeps it too.
    model->coreChanged (3);
    EXPECT_EQ (order(), "d.wav b.wav c.wav e.wav");

    // The run takes the jobs as arranged.
    model->coreChanged (0);
    for (int i = 0; i < model->getNumRows(); ++i)
        EXPECT_EQ (core->getJobView (model->getRow (i)->jobIdentifier())->processingOrder, i) << model->getRow (i)->job.jobName;
    EXPECT_EQ (model->getSortState(), 0);
}

TEST_F (TableModelTest, RunStateChangeTakesUnitsAndShowsTheNormalisationColumnInNormaliseMode)
{
    ChangeCounter changes (*model);
    core->setProcessingWithNormalizing (false);
    model->coreChanged (2);
    EXPECT_EQ (model->getStringProperty (TableModel::absoluteScaleUnit), "LUFS");
    EXPECT_EQ (model->getStringProperty (TableModel::relativeScaleUnit), "LU");
    EXPECT_EQ (model->getIntProperty (TableModel::columnMask) & 4, 0);
    EXPECT_GE (changes.take(), 1);

    core->setProcessingWithNormalizing (true);
    model->coreChanged (2);
    EXPECT_EQ (model->getIntProperty (TableModel::columnMask) & 4, 4);
}

TEST_F (TableModelTest, ColumnHeaderTexts)
{
    EXPECT_EQ (model->getColumnHeaderText (3, true), "Integrated;"); // before any unit is known
    model->coreChanged (2);
    EXPECT_EQ (model->getColumnHeaderText (4, true), "Max. Momentary;LUFS");
    model->setBoolProperty (TableModel::showFullScaleValues, false, false);
    EXPECT_EQ (model->getColumnHeaderText (4, true), "Max. Momentary;LU");
    EXPECT_EQ (model->getColumnHeaderText (6, true), "Loudness Range;LU");
    EXPECT_EQ (model->getColumnHeaderText (7, true), "Max. True Peak;dBTP");
    EXPECT_EQ (model->getColumnHeaderText (9, true), "Max. True Peak;");
    EXPECT_EQ (model->getColumnHeaderText (8, true), ";");
    EXPECT_EQ (model->getColumnHeaderText (42, false), "");
    EXPECT_EQ (model->getColumnHeaderText (1, false).length(), 23);
    EXPECT_EQ (model->getColumnHeaderText (2, false).length(), 27);
    EXPECT_EQ (model->getColumnHeaderText (1, false)[0], (juce::juce_wchar) 8);
}

TEST_F (TableModelTest, TooltipsNameTheFileFactsAndAMissingInput)
{
    addJob ("here.wav", 3600.0, 0x3f);
    addJob ("lost.wav", 1.0, 3, false);
    model->coreChanged (3);
    EXPECT_EQ (model->getCellTooltip (0), "here.wav\nChannel configuration: 5.1\nSample rate [Hz]: 48000.0"
                                          "\nDuration: 01:00:00\nAudio format: WAV");
    EXPECT_TRUE (model->getCellTooltip (1).startsWith ("!! INPUT FILE DOESN'T EXIST !!\n\nlost.wav\n"));
}

TEST_F (TableModelTest, TheTooltipOfAFailedJobSaysWhy)
{
    auto* job = addJob ("failed.wav", 60.0, 0x3);
    markJobFailed (*job, "The input cannot be normalised: it is too quiet");
    model->coreChanged (3);
    EXPECT_EQ (model->getCellTooltip (0), "failed.wav\nChannel configuration: 2.0\nSample rate [Hz]: 48000.0\nDuration: 00:01:00"
                                          "\nAudio format: WAV\n\nProcessing failed: The input cannot be normalised: it is too quiet");
}

TEST (TableTimeTexts, ClockTextsDoNotWrapAtSixtyHours)
{
    struct Case
    {
        float seconds;
        const char* text;
    };
    for (auto c : { Case { 0.0f, "00:00:00" }, Case { 59.9f, "00:00:59" }, Case { 3600.0f, "01:00:00" },
                    Case { 36000.0f, "10:00:00" }, Case { 216000.0f, "60:00:00" }, Case { 219599.0f, "60:59:59" } })
        EXPECT_EQ (formatTimeSpan (c.seconds), c.text) << c.seconds;
}

TEST_F (TableModelTest, FooterTexts)
{
    std::vector<Job*> jobs;
    for (int i = 0; i < 12; ++i)
        jobs.push_back (addJob ((i < 6 ? "ab" : "cd") + juce::String (i) + ".wav", 600.0));
    for (int i = 0; i < 3; ++i)
        touch (*jobs[(size_t) i], [] (Job& j) { j.jobState = JobState::scanned; });
    core->setProcessingWithNormalizing (false);
    model->coreChanged (3);

    const juce::String sep ("      ");
    auto texts = model->getFooterTexts();
    EXPECT_EQ (texts.profile, "Profile: EBU R128 (2011) [Ref: -23LUFS]");
    EXPECT_EQ (texts.status, "3 of 12 Item(s) processed" + sep + "Total Audio Time: 02:00:00" + sep + "Elapsed Time: 00:00:00" + sep + "Done in: ");
    EXPECT_EQ (texts.time, "-");

    model->setStringProperty (TableModel::filterText, "ab");
    model->getRow (0)->isSelected = true;
    model->getRow (1)->isSelected = true;
    texts = model->getFooterTexts();
    EXPECT_TRUE (texts.status.startsWith ("List is filtered with 'ab'" + sep + "2 Rows(s) selected" + sep
                                          + "3 of 12 Item(s) processed" + sep))
        << texts.status;

    // During a watch-folder run there is no remaining time to show.
    core->startProcessing (false);
    ASSERT_NE (core->getRunFlags() & Core::watchfolderRunActive, 0);
    EXPECT_EQ (model->getFooterTexts().time, "-");
    core->stopProcessing (false);
}

TEST (ChangeAwareValue, RereadsOnlyWhenTheProbeMovesAWholeQuantum)
{
    float value = 10.0f, probe = 0.2f;
    ChangeAwareVar<float, float> v ([&] { return value; }, [&] { return probe; }, 1.0f, 1.0f);
    EXPECT_EQ (v.get(), 10.0f);
    value = 20.0f;
    probe = 0.4f; // same whole second
    EXPECT_EQ (v.get(), 10.0f);
    probe = 1.3f;
    EXPECT_EQ (v.get(), 20.0f);
    value = 30.0f;
    probe = 1.45f;
    EXPECT_EQ (v.get(), 20.0f);
}

TEST_F (TableModelTest, ContextMenuRevealsTheChosenFolder)
{
    addJob ("menu.wav");
    model->coreChanged (3);
    juce::Array<juce::File> revealed;
    model->setFolderOpener ([&] (const juce::File& f) { revealed.add (f); });
    for (int result : { 1, 2, 0 })
        model->createRevealCallback (0)->modalStateFinished (result);
    ASSERT_EQ (revealed.size(), 2);
    EXPECT_EQ (revealed[0], dir.getChildFile ("in"));
    EXPECT_EQ (revealed[1], dir.getChildFile ("out"));
}

TEST_F (TableModelTest, ItsCommandsFailAnAssertionOffTheMessageThread)
{
    if (! kelvane::test::assertionsAreChecked())
        GTEST_SKIP() << "this build checks no assertions";

    const struct
    {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        { "a rebuild", [this] { model->rebuildRows(); } },
        { "a view property", [this] { model->setBoolProperty (TableModel::showInputValues, false, true); } },
        { "removing jobs", [this] { model->removeJobs ({}); } },
        { "a change of the core", [this] { model->coreChanged (4); } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto offThread = kelvane::test::assertionFailuresIn ([&] { std::thread (c.call).join(); });
        ASSERT_FALSE (offThread.empty());
        EXPECT_NE (offThread.front().find ("in TableModel.cpp:"), std::string::npos) << offThread.front();
        EXPECT_TRUE (kelvane::test::assertionFailuresIn (c.call).empty());
    }
}
