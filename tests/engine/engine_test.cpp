// The composition root without a window: the start-up registers and restores the modules in
// the application's order, a scan runs through the real workers and reports, and the shutdown
// stops, stores once (with the job list), detaches and deletes in order; a second start
// finds the settings again.
#include "engine/KelvaneEngine.h"
#include "KelvaneVersion.h"
#include "core/jobs/Session.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/SettingsFileDecoding.h"

#include <unistd.h>

using namespace coretest;

namespace
{
/** The window's state module as the shell would register it. */
struct InterfaceModule final : InternalStateModul
{
    InterfaceModule()
        : InternalStateModul ("Peer")
    {}
    void restoreState (const juce::XmlElement& e) override
    {
        restored = e.getStringAttribute ("look");
        ++restores;
    }
    void saveState (juce::XmlElement& e) override { e.setAttribute ("look", look); }

    juce::String look { "light" }, restored;
    int restores = 0;
};

juce::StringArray childNames (const InternalStateModul& m)
{
    juce::StringArray names;
    for (auto* c : m.getChildren())
        names.add (c->getName());
    return names;
}

// The state tree as the settings file on disk holds it: the job list is written into the file
// only, never kept as text in memory.
std::unique_ptr<juce::XmlElement> storedTree (const juce::File& configBase)
{
    const auto pairs = kelvane::test::decodeSettingsFile (configBase.getChildFile ("quorix/kelvane/kelvane.settings"));
    if (! pairs.has_value() || pairs->count (KelvaneStateRoot::rootName) == 0)
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
}

struct EngineTest : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        dir = juce::File (kelvane::test::makeFreshTempDir ("engine"));
        config = dir.getChildFile ("config");
    }
    void TearDown() override { IOProvider::resetToDefaults(); }

    juce::File dir, config;
};
} // namespace

TEST_F (EngineTest, StartsRunsAScanStoresAndShutsDownInOrder)
{
    InterfaceModule peer;
    juce::String windowState = "window-1";
    juce::StringArray applied;
    {
        KelvaneEngine engine ({ config, {} });
        engine.setMainWindowStateAccess ([&] { return windowState; }, [&] (const juce::String& s) { applied.add (s); });
        EXPECT_FALSE (engine.isInitialised());

        engine.initialise();
        auto& core = engine.getCore();
        EXPECT_EQ (childNames (engine.getStateRoot()), juce::StringArray ({ "Core", "IOProvider" }));
        EXPECT_EQ (childNames (core), juce::StringArray ({ "MeasureSettings", "ReportManager" }));
        EXPECT_EQ (core.getReportManager(), &engine.getReportManager());
        ASSERT_NE (core.getWatchFolder(), nullptr);

        engine.addInterfaceModule (peer);
        EXPECT_TRUE (engine.restore()); // a first start: the defaults are written, then read back
        EXPECT_EQ (childNames (engine.getStateRoot()), juce::StringArray ({ "Core", "IOProvider", "Peer", "Session" }));
        ASSERT_NE (engine.getSession(), nullptr);
        EXPECT_FALSE (engine.getSession()->isEnabled());
        EXPECT_EQ (peer.restores, 1);
        EXPECT_EQ (peer.restored, "light");
        {
            ASSERT_TRUE (engine.getSettings().waitUntilWritten (30000));
            auto tree = storedTree (config);
            ASSERT_NE (tree, nullptr);
            EXPECT_EQ (tree->getStringAttribute (KelvaneStateRoot::versionAttribute), KelvaneStateRoot::getApplicationVersion());
            EXPECT_EQ (tree->getStringAttribute (KelvaneStateRoot::mainWindowStateAttribute), "window-1");
            ASSERT_NE (tree->getChildByName ("Core"), nullptr);
            EXPECT_NE (tree->getChildByName ("Core")->getChildByName ("ReportManager"), nullptr);
        }
        EXPECT_EQ (applied, juce::StringArray ({ "window-1" }));

        // A scan of one file, with its per-file report.
        engine.getIOProvider().setOutputDir (dir.getChildFile ("out"));
        engine.getReportManager().setCreateReportPerFile (true);
        core.setDisableSavingCompliantsOnScan (true);
        core.setNumParallelWorkers (1);
        peer.look = "dark";
        windowState = "window-2";
        const auto input = writeWav (dir.getChildFile ("music/Take.wav"), 2.0);
        ASSERT_EQ (core.importFiles (input, true, false).getErrorCode(), 0);
        core.startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return (core.getRunFlags() & 6) == 0; }, 60000));
        EXPECT_EQ (core.getJobList().getJobsSnapshot()[0]->jobState.load(), JobState::scanned);
        EXPECT_TRUE (dir.getChildFile ("music/Take.txt").existsAsFile());

        // While running, a store writes no job list.
        engine.store();
        ASSERT_TRUE (engine.getSettings().waitUntilWritten (30000));
        EXPECT_EQ (storedTree (config)->getChildByName ("Session")->getNumChildElements(), 0);

        bool interfaceDeleted = false;
        engine.shutdown ([&] {
            // Everything is stored and detached before the interface goes.
            EXPECT_TRUE (engine.getStateRoot().getChildren().isEmpty());
            EXPECT_EQ (peer.getParent(), nullptr);
            EXPECT_EQ (core.getParent(), nullptr);
            ASSERT_NE (engine.getSession(), nullptr);
            EXPECT_EQ (engine.getSession()->getParent(), nullptr);
            interfaceDeleted = true;
        });
        EXPECT_TRUE (interfaceDeleted);
        EXPECT_TRUE (engine.isShutDown());
        EXPECT_EQ (engine.getSession(), nullptr);
        EXPECT_EQ (childNames (core), juce::StringArray ({ "ReportManager" }));

        auto tree = storedTree (config);
        ASSERT_NE (tree, nullptr);
        EXPECT_EQ (tree->getStringAttribute (KelvaneStateRoot::mainWindowStateAttribute), "window-2");
        EXPECT_EQ (tree->getChildByName ("Peer")->getStringAttribute ("look"), "dark");
        EXPECT_EQ (tree->getChildByName ("Core")->getStringAttribute ("numParallelWorkers"), "1");
        auto* session = tree->getChildByName ("Session");
        ASSERT_NE (session, nullptr);
        ASSERT_EQ (session->getNumChildElements(), 1);
        EXPECT_EQ (session->getChildElement (0)->getStringAttribute ("jobState"), "8");

        engine.shutdown(); // a second time: nothing
    }

    // The next start finds the settings again; the job list is not read back.
    InterfaceModule nextPeer;
    KelvaneEngine next ({ config, {} });
    next.initialise();
    next.addInterfaceModule (nextPeer);
    EXPECT_TRUE (next.restore());
    EXPECT_EQ (next.getCore().getNumParallelWorkers(), 1);
    EXPECT_TRUE (next.getReportManager().getCreateReportPerFile());
    EXPECT_EQ (nextPeer.restored, "dark");
    EXPECT_TRUE (next.getCore().getJobList().getJobsSnapshot().isEmpty());
    next.shutdown();
}

// Quitting during a user run stops it first: the stored job list holds the stopped states.
TEST_F (EngineTest, ShutdownDuringARunStoresTheStoppedJobs)
{
    KelvaneEngine::Options options { config, {} };
    options.workerFactory = [] {
        return std::make_unique<ScriptedWorker> ([] (ScriptedWorker& w) {
            w.job->jobState = JobState::scanning;
            while (! w.stopRequested())
                juce::Thread::sleep (1);
            w.job->jobState = w.job->jobState.load() | JobState::aborted;
        },
                                                 nullptr);
    };
    KelvaneEngine engine (std::move (options));
    ASSERT_TRUE (engine.startUp());
    auto& core = engine.getCore();
    core.getJobList().addJob (makeJob (writeWav (dir.getChildFile ("a.wav"), 0.5)));
    core.startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { return core.getScheduler().getNumRunningWorkers() == 1 && core.getJobList().getJobsSnapshot()[0]->inProcess.load(); }));

    engine.shutdown();
    EXPECT_EQ (core.getRunFlags() & Core::userRunActive, 0);
    auto tree = storedTree (config);
    ASSERT_NE (tree, nullptr);
    auto* session = tree->getChildByName ("Session");
    ASSERT_NE (session, nullptr);
    ASSERT_EQ (session->getNumChildElements(), 1);
    EXPECT_EQ (session->getChildElement (0)->getStringAttribute ("jobState"), "0");
}

// A shutdown before the start-up has finished stores nothing and stops nothing.
TEST_F (EngineTest, ShutdownBeforeTheRestoreStoresNothing)
{
    {
        KelvaneEngine engine ({ config, {} });
        engine.shutdown(); // never initialised: nothing at all
        EXPECT_FALSE (engine.isShutDown());
        engine.initialise();
        engine.shutdown();
        EXPECT_TRUE (engine.isShutDown());
        EXPECT_TRUE (engine.getSettings().getUserSettings()->getValue (KelvaneStateRoot::rootName).isEmpty());
    }
}

// A write killed between its temporary file and the rename leaves the temporary file; the
// next start removes it, and only what a write of ours leaves: other names, the name in
// another folder, a folder or a link of that name, and a file of another user stay, as does
// what a link points to. The settings file is not touched.
TEST_F (EngineTest, AStartRemovesWhatAKilledSettingsWriteLeftAndNothingElse)
{
    const auto settingsFile = config.getChildFile ("quorix/kelvane/kelvane.settings");
    {
        KelvaneEngine first ({ config, {} });
        first.startUp();
        first.shutdown();
    }
    const auto folder = settingsFile.getParentDirectory();
    const auto bytesOf = [] (const juce::File& f) { juce::MemoryBlock b; f.loadFileAsData (b); return b; };
    const auto before = bytesOf (settingsFile);
    ASSERT_GT (before.getSize(), 0u);
    const auto plant = [] (const juce::File& f) { ASSERT_TRUE (ApplicationSettings::writeNewPrivateFile (f, "CPRP", 4)); };

    const char* stale[] = { "kelvane_temp1a2b3c4d.settings", "kelvane_temp7.settings", "kelvane_tempffffffff2.settings" };
    for (auto* name : stale)
        plant (folder.getChildFile (name));

    const char* otherNames[] = { "kelvane_tempnotes.settings", "kelvane_temp.settings", "kelvane_temp1a2b.settings.txt",
                                 "kelvane_temp1A2B.settings", "other_temp1a2b.settings", "kelvane-1.0.settings" };
    for (auto* name : otherNames)
        plant (folder.getChildFile (name));
    const auto elsewhere = config.getChildFile ("quorix/kelvane_temp1a2b.settings");
    plant (elsewhere);
    ASSERT_TRUE (folder.getChildFile ("kelvane_temp99.settings").createDirectory().wasOk());
    const auto pointedAt = dir.getChildFile ("pointed-at");
    plant (pointedAt);
    ASSERT_EQ (::symlink (pointedAt.getFullPathName().toRawUTF8(), folder.getChildFile ("kelvane_temp55.settings").getFullPathName().toRawUTF8()), 0);
    const auto othersFile = folder.getChildFile ("kelvane_temp66.settings");
    plant (othersFile);
    const bool canGiveAway = geteuid() == 0 && ::chown (othersFile.getFullPathName().toRawUTF8(), 65534, 65534) == 0;
    if (! canGiveAway)
        othersFile.deleteFile(); // only root can make a file of another user

    // The start: the application builds its engine, which opens the settings.
    {
        KelvaneEngine engine ({ config, {} });
        for (auto* name : stale)
            EXPECT_FALSE (folder.getChildFile (name).exists()) << name;
        EXPECT_EQ (bytesOf (settingsFile), before);
    }

    for (auto* name : otherNames)
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
    EXPECT_TRUE (elsewhere.existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("kelvane_temp99.settings").isDirectory());
    EXPECT_TRUE (folder.getChildFile ("kelvane_temp55.settings").isSymbolicLink());
    EXPECT_EQ (bytesOf (pointedAt).toString(), "CPRP");
    if (canGiveAway)
    {
        EXPECT_TRUE (othersFile.existsAsFile());
    }
    EXPECT_EQ (bytesOf (settingsFile), before);
}
