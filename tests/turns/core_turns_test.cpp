// The core's long actions at 100,000 jobs, each timed turn by turn as JUCE's loop runs them,
// from the command's own turn until every job shows its new fields: a reset of every scanned
// job, and a profile change that resets every job measured with other values. No turn may cost
// more than a small part of one look at every job, measured in the same test on the same list.
#include "engine/KelvaneEngine.h"
#include "core/Core.h"
#include "core/jobs/ResultFields.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/StoredJobList.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TurnCost.h"
#include "tests/tablemodel/TableTestSupport.h"

#include <gtest/gtest.h>

using namespace kelvane::test;

namespace
{
/** Lists `count` jobs as a scan leaves them (makeScannedJob), measured with a copy of the named
    profile (the current one when empty), straight into the core without audio files. */
void listScannedJobs (Core& core, int count, const juce::String& profileName = {})
{
    auto& dsp = core.getDSPSettings();
    const auto* measured = profileName.isEmpty() ? dsp.getCurrentProfile() : dsp.getProfile (profileName);
    std::shared_ptr<ProcessingProfile> profile = ProcessingProfile::createCopy (*measured, {});
    for (int i = 0; i < count; ++i)
        core.getJobList().addJob (makeScannedJob (i, profile));
}

// The table tests' headless engine, without a table.
struct CoreTurns : tabletest::EngineFixture
{
    /** One look at every job: a copy of each job's view, as the table's rebuild once took. */
    double costOfAWalk() const
    {
        return leastProcessorSecondsOf ([this] { core->getJobViews(); }, 3);
    }

    /** Whether the job shows its old fields (scanned, measured) or its new ones (reset, none
        measured) whole, never some of each; `reset` tells which. */
    static bool showsOneWhole (const JobView& v, bool& reset)
    {
        const auto stateField = v.getResultField (ResultField::jobState);
        const auto integrated = (double) v.getResultField (ResultField::inputIntegrated);
        reset = v.jobState == JobState::notProcessed;
        if (reset)
            return (int) stateField == 0 && integrated == (double) ResultHolder::clearedLoudness && v.inputResultChannels == -1;
        return v.jobState == JobState::scanned && (int) stateField == JobState::scanned && integrated < -22.0 && v.inputResultChannels == 2;
    }

    /** A few jobs across the list, looked at between two turns as the window would. */
    void lookAtSomeJobs()
    {
        for (int id : { 0, 1, longList / 3, longList / 2, longList - 2, longList - 1 })
            if (auto v = core->getJobView (JobIdentifier (id)))
            {
                bool reset = false;
                if (! showsOneWhole (*v, reset))
                    ++mixed;
            }
    }

    /** Every job shows its new fields: reset, nothing measured. */
    ::testing::AssertionResult everyJobIsReset() const
    {
        int notReset = 0;
        for (auto& v : core->getJobViews())
        {
            bool reset = false;
            if (! showsOneWhole (v, reset) || ! reset)
                ++notReset;
        }
        if (notReset == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << notReset << " jobs do not show their new fields";
    }

    int mixed = 0;
};
} // namespace

// The click on Reset over 100,000 scanned jobs: its own turn and every turn until each job
// shows its new fields.
TEST_F (CoreTurns, AResetOf100000ScannedJobsCostsAPartOfAWalkPerTurn)
{
    listScannedJobs (*core, longList);
    ASSERT_TRUE (coretest::flushMessages());
    const auto walk = costOfAWalk();

    TurnClock clock;
    bool accepted = false;
    clock.call ([&] { accepted = core->resetJobs(); });
    ASSERT_TRUE (accepted);
    ASSERT_TRUE (clock.pumpUntil ([&] {
        lookAtSomeJobs();
        return core->getJobStatistics().numDone == 0;
    }, 600000)) << "the reset never ended";
    EXPECT_TRUE (everyJobIsReset());
    EXPECT_EQ (mixed, 0) << "a job showed some of its old fields and some of its new ones";

    RecordProperty ("ms_longest_turn", juce::String (clock.longest() * 1000.0, 3).toStdString());
    RecordProperty ("ms_walk", juce::String (walk * 1000.0, 3).toStdString());
    EXPECT_LT (clock.longest(), walk / shareOfAWalk) << "resetting " << longList << " jobs: the longest of " << clock.turns() << " turns took "
                                                     << clock.longest() * 1000.0 << " ms of processor time; one look at every job: " << walk * 1000.0 << " ms";
}

// Another profile chosen while 100,000 jobs are done with the one before: its own turn (the
// settings' change message) and every turn until each job measured with other values shows
// its new fields.
TEST_F (CoreTurns, AProfileChangeOver100000DoneJobsCostsAPartOfAWalkPerTurn)
{
    auto& dsp = core->getDSPSettings();
    dsp.setCurrentProfileName ("ATSC 85");
    ASSERT_TRUE (coretest::flushMessages());
    listScannedJobs (*core, longList, "ATSC 85");
    ASSERT_TRUE (coretest::flushMessages());
    const auto walk = costOfAWalk();

    TurnClock clock;
    clock.call ([&] { dsp.setCurrentProfileName ("EBU R128 (2014)"); });
    ASSERT_TRUE (clock.pumpUntil ([&] {
        lookAtSomeJobs();
        return core->getJobStatistics().numDone == 0;
    }, 600000)) << "the jobs were not reset";
    EXPECT_TRUE (everyJobIsReset());
    EXPECT_EQ (mixed, 0) << "a job showed some of its old fields and some of its new ones";

    RecordProperty ("ms_longest_turn", juce::String (clock.longest() * 1000.0, 3).toStdString());
    RecordProperty ("ms_walk", juce::String (walk * 1000.0, 3).toStdString());
    EXPECT_LT (clock.longest(), walk / shareOfAWalk) << "a profile change over " << longList << " jobs: the longest of " << clock.turns()
                                                     << " turns took " << clock.longest() * 1000.0 << " ms of processor time; one look at every job: "
                                                     << walk * 1000.0 << " ms";
}
