// A removal of more jobs than are deleted in one turn of the message loop, followed at once
// (before the loop turns) by what the user may do next, through the real engine: some of the
// removed jobs still wait to be deleted then, and each of these must find them gone: an
// import of their files, a run, the quit's stored job list and the integrity watch.
#include "engine/KelvaneEngine.h"
#include "core/watch/IntegrityCheck.h"
#include "core/settings/KelvaneStateRoot.h"
#include "reports/ReportManager.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/ImportFixtures.h"
#include "tests/support/HostRequirement.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/EngineFixture.h"

#include <set>

using namespace coretest;

namespace
{
constexpr int numFiles = Core::removedJobsDeletedPerTurn * 2 + 100;

struct RemovalFollowUps : ::testing::Test, kelvane::test::EngineFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (startEngine (EngineSetup { "removal-followups" }.withoutOutputFolder()));
        core->setDetectMultiMonoFiles (true);
    }

    void TearDown() override { stopEngine(); }

    /** numFiles copies of one short stereo WAV. */
    std::vector<juce::File> makeInputs (const juce::String& folder)
    {
        const auto first = writeWav (dir.getChildFile (folder).getChildFile ("take0.wav"), 0.05);
        std::vector<juce::File> files { first };
        for (int i = 1; i < numFiles; ++i)
        {
            files.push_back (first.getSiblingFile ("take" + juce::String (i) + ".wav"));
            EXPECT_TRUE (first.copyFileTo (files.back()));
        }
        return files;
    }

    void importAll (const std::vector<juce::File>& files)
    {
        for (auto& f : files)
            ASSERT_EQ (core->importFiles (f, false, false).getErrorCode(), 0) << f.getFullPathName();
    }

    /** Removes every step-th job in list order; their input paths. */
    std::set<juce::String> removeEvery (int step)
    {
        juce::Array<JobIdentifier> ids;
        std::set<juce::String> inputs;
        const auto views = core->getJobViews();
        for (size_t i = 0; i < views.size(); i += (size_t) step)
        {
            ids.add (views[i].identifier);
            inputs.insert (views[i].inputFile);
        }
        core->removeJobs (ids);
        return inputs;
    }

    std::set<juce::String> listedInputs() const
    {
        std::set<juce::String> inputs;
        for (auto& v : core->getJobViews())
            inputs.insert (v.inputFile);
        return inputs;
    }

    bool allRemovedJobsDeleted()
    {
        return pumpUntil ([this] { return core->getJobList().getNumRemovedJobs() == 0; }, 60000);
    }
};

TEST_F (RemovalFollowUps, TheirFilesAreImportedAgainAndTheOthersStillRefused)
{
    struct Case
    {
        const char* what;
        int step;
    };
    const Case cases[] = { { "every job removed", 1 }, { "every other job removed", 2 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto files = makeInputs (juce::String ("step") + juce::String (c.step));
        importAll (files);
        const auto removed = removeEvery (c.step);
        ASSERT_GT (core->getJobList().getNumRemovedJobs(), 0) << "some still wait to be deleted";

        int imported = 0, refused = 0;
        for (auto& f : files)
        {
            const auto code = core->importFiles (f, false, false).getErrorCode();
            const bool wasRemoved = removed.count (f.getFullPathName()) != 0;
            EXPECT_EQ (code, wasRemoved ? 0 : 9) << f.getFileName();
            (code == 0 ? imported : refused) += 1;
        }
        EXPECT_EQ (imported, (int) removed.size());
        EXPECT_EQ (refused, numFiles - (int) removed.size());
        EXPECT_EQ (core->getNumJobs(), numFiles);
        EXPECT_EQ (core->getJobStatistics().numJobs, numFiles);

        // The old jobs' deletion leaves the new jobs' claims on their files alone.
        ASSERT_TRUE (allRemovedJobsDeleted());
        for (auto& f : files)
            EXPECT_EQ (core->importFiles (f, false, false).getErrorCode(), 9) << f.getFileName();
        EXPECT_EQ (core->getNumJobs(), numFiles);

        removeEvery (1);
        ASSERT_TRUE (allRemovedJobsDeleted());
    }
}

// A mono file waiting for its other channel is a group of one: once removed, the other
// channel imported at once is a job of its own, not a member of the removed job.
TEST_F (RemovalFollowUps, AMonoFileDoesNotJoinTheGroupOfARemovedJob)
{
    const auto folder = dir.getChildFile ("pairs");
    for (int i = 0; i < numFiles; ++i)
        ASSERT_EQ (core->importFiles (importtest::writeMono (folder.getChildFile ("Mix" + juce::String (i) + "_L.wav")), false, false).getErrorCode(), 0);
    ASSERT_EQ (core->getNumJobs(), numFiles);
    removeEvery (1);

    std::set<juce::String> expected;
    for (int i = 0; i < numFiles; ++i)
    {
        const auto right = importtest::writeMono (folder.getChildFile ("Mix" + juce::String (i) + "_R.wav"));
        ASSERT_EQ (core->importFiles (right, false, false).getErrorCode(), 0);
        expected.insert (right.getFullPathName());
    }
    EXPECT_EQ (listedInputs(), expected);
    for (auto& v : core->getJobViews())
        EXPECT_TRUE (v.discriminators.isEmpty()) << v.inputFile;
}

// The scheduler passes over the removed jobs, also where a new job took a removed job's
// identifier and row; the run ends with every listed job scanned once, and none removed.
TEST_F (RemovalFollowUps, ARunTakesOnlyTheListedJobs)
{
    struct Case
    {
        const char* what;
        int step;
        bool importAgain;
    };
    const Case cases[] = {
        { "every other job removed", 2, false },
        { "every job removed and its file imported again", 1, true },
    };
    engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
    engine->getReportManager().setCreateReportPerFile (true);
    core->setDisableSavingCompliantsOnScan (true);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = juce::String ("run") + juce::String (c.step);
        const auto files = makeInputs (folder);
        importAll (files);
        // One removed job is kept from deletion, to be looked at after the run.
        const auto heldId = core->getJobViews().front().identifier;
        auto* held = core->getJobList().holdJob (heldId);
        ASSERT_NE (held, nullptr);

        const auto removed = removeEvery (c.step);
        ASSERT_EQ (core->getJobView (heldId), std::nullopt);
        if (c.importAgain)
            importAll (files);
        core->startProcessing (true);
        ASSERT_TRUE (pumpUntil ([this] { return (core->getRunFlags() & (Core::userRunActive | Core::watchfolderRunActive)) == 0; }, 300000));

        const auto listed = listedInputs();
        EXPECT_EQ ((int) listed.size(), c.importAgain ? numFiles : numFiles - (int) removed.size());
        for (auto& v : core->getJobViews())
            EXPECT_EQ (v.jobState, JobState::scanned) << v.inputFile << " failed: " << v.failureReason;
        // A report beside each listed job's input, and none beside a removed one's.
        for (auto& f : files)
        {
            const bool isListed = listed.count (f.getFullPathName()) != 0;
            EXPECT_EQ (f.withFileExtension ("txt").existsAsFile(), isListed) << f.getFileName();
        }
        EXPECT_EQ (held->jobState.load(), JobState::notProcessed);
        core->getJobList().releaseJob (held);

        removeEvery (1);
        ASSERT_TRUE (allRemovedJobsDeleted());
    }
}

// The quit right after a removal stores the jobs left, and only those.
TEST_F (RemovalFollowUps, TheQuitStoresOnlyTheJobsLeft)
{
    importAll (makeInputs ("quit"));
    const auto settingsFile = engine->getSettings().getSettingsFile();
    removeEvery (2);
    const auto left = listedInputs();
    ASSERT_EQ ((int) left.size(), numFiles / 2);

    engine->shutdown();

    const auto pairs = kelvane::test::decodeSettingsFile (settingsFile);
    ASSERT_TRUE (pairs.has_value());
    ASSERT_EQ (pairs->count (KelvaneStateRoot::rootName), 1u);
    const auto tree = juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
    ASSERT_NE (tree, nullptr);
    const auto* session = tree->getChildByName ("Session");
    ASSERT_NE (session, nullptr);
    std::set<juce::String> stored;
    int storedJobs = 0;
    for (auto* job : session->getChildIterator())
    {
        ++storedJobs;
        if (const auto* locations = job->getChildByName ("AudioFileLocationSet"))
            stored.insert (locations->getStringAttribute ("inputFile"));
    }
    EXPECT_EQ (storedJobs, (int) left.size());
    EXPECT_EQ (stored, left);
}

// The integrity watch follows the new jobs that took the removed jobs' identifiers at once,
// and lets the removed ones go: a file that vanishes then marks the new job only.
TEST_F (RemovalFollowUps, TheWatchFollowsTheNewJobsAndLetsTheRemovedGo)
{
    auto* check = core->getIntegrityCheck();
    ASSERT_NE (check, nullptr);
    check->setCheckIntervalMs (3600 * 1000); // only notification can tell

    const auto files = makeInputs ("watched");
    importAll (files);
    ASSERT_TRUE (pumpUntil ([&] { return check->getNumWatchedFolders() > 0; }));
    KELVANE_REQUIRE_NOTIFICATION (check->usesNotification());
    const auto heldId = core->getJobViews().front().identifier;
    auto* held = core->getJobList().holdJob (heldId);
    ASSERT_NE (held, nullptr);

    removeEvery (1);
    importAll (files);
    ASSERT_TRUE (files.front().deleteFile());
    const auto vanished = files.front().getFullPathName();

    ASSERT_TRUE (pumpUntil ([&] {
        for (auto& v : core->getJobViews())
            if (v.inputFile == vanished)
                return ! v.inputAvailable;
        return false;
    }));
    EXPECT_TRUE (held->inputAvailable.load()) << "a removed job was marked";
    core->getJobList().releaseJob (held);
}
} // namespace
