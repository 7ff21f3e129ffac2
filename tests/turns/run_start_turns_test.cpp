// The turns of the message loop in which a run starts and the table gives the core its rows'
// order, over a long list: the click's own turn and every round of the loop after it until the
// order is placed, each round as JUCE runs it (slices that post their next turn as a message
// would run in one round). The longest costs a small part of one look at every job, measured in
// the same test on the same list, so that the bound holds on a busy machine while a walk of the
// whole list (the table's rows, or the core's jobs under the list's lock) fails it.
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
struct RunStartTurnsTest : EngineFixture
{
    void SetUp() override
    {
        EngineFixture::SetUp();
        model = std::make_unique<TableModel> (engine->getCoreView());
        for (int i = 0; i < longList; ++i)
            addJob ("job" + juce::String ((i * 7919) % longList).paddedLeft ('0', 6) + ".wav", 10.0, 3, false);
        model->coreChanged (3);
        ASSERT_TRUE (pumpUntil ([&] { return model->getNumRows() == longList; }, 300000)) << model->getNumRows();
    }
    void TearDown() override
    {
        core->stopProcessing (true);
        model.reset();
        EngineFixture::TearDown();
    }

    /** Whether each row's job has the row's place, looked at the ends and the middle. */
    bool jobsHaveTheirRowsPlaces() const
    {
        for (int i : { 0, 1, longList / 2, longList - 1 })
            if (core->getJobView (model->getRow (i)->key.identifier)->processingOrder != i)
                return false;
        return true;
    }

    /** One look at every job: a copy of each job's view, as the table's rebuild once took. */
    double costOfAWalk() const
    {
        return leastProcessorSecondsOf ([this] { core->getJobViews(); }, 3);
    }

    void expectLongestUnderAShareOfAWalk (const TurnClock& clock, const char* what)
    {
        const auto walk = costOfAWalk();
        RecordProperty ("ms_longest_turn_at_100000", juce::String (clock.longest() * 1000.0, 3).toStdString());
        RecordProperty ("ms_walk_at_100000", juce::String (walk * 1000.0, 3).toStdString());
        EXPECT_LT (clock.longest(), walk / shareOfAWalk)
            << what << " over " << longList << " jobs: the longest of " << clock.turns() << " turns took " << clock.longest() * 1000.0
            << " ms of processor time; one look at every job: " << walk * 1000.0 << " ms";
    }

    std::unique_ptr<TableModel> model;
};
} // namespace

// The click on Start: the run state shows at once; the table's order and the run's look at
// every job come a slice per turn after it, each in a round of the loop of its own.
TEST_F (RunStartTurnsTest, StartingARunCostsAPartOfAWalkInEveryTurn)
{
    TurnClock clock;
    for (int i = 0; i < 2; ++i)
    {
        // Rows sorted by name, the other way each time: every job takes another place.
        model->setSortState (3, i % 2 != 0, true, false);
        ASSERT_TRUE (pumpUntil ([this] { return ! model->isSorting(); }, 300000));
        clock.call ([this] { core->startProcessing (true); });
        EXPECT_NE (core->getRunFlags() & CoreView::userRunActive, 0);
        clock.call ([this] { core->stopProcessing (true); }); // before any worker is woken: no job changes
        ASSERT_TRUE (clock.pumpUntil ([this] { return jobsHaveTheirRowsPlaces(); }, 120000)) << "the run start gave no order";
    }
    expectLongestUnderAShareOfAWalk (clock, "starting a run");
}

// The core given a new order of every job (as the table gives it): the places are taken a
// slice per turn after it, each in a round of the loop of its own.
TEST_F (RunStartTurnsTest, GivingTheOrderCostsAPartOfAWalkInEveryTurn)
{
    juce::Array<JobIdentifier> orders[2];
    for (int i = 0; i < longList; ++i)
        orders[0].add (model->getRow (i)->key.identifier);
    for (int i = longList; --i >= 0;)
        orders[1].add (model->getRow (i)->key.identifier);
    auto placed = [this] (const juce::Array<JobIdentifier>& ids) {
        for (int i : { 0, longList / 3, longList - 1 })
            if (core->getJobView (ids[i])->processingOrder != i)
                return false;
        return true;
    };

    TurnClock clock;
    for (int i = 0; i < 2; ++i)
    {
        const auto& ids = orders[(i + 1) % 2];
        // The table hands its gathered order over, as it does at the end of a run start.
        auto given = ids;
        clock.call ([this, &given] { core->setProcessingOrder (std::move (given)); });
        ASSERT_TRUE (clock.pumpUntil ([&] { return placed (ids); }, 120000)) << "the order was not placed";
    }
    expectLongestUnderAShareOfAWalk (clock, "giving the order");
}
