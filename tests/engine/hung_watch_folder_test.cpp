// The watch folder on a share that stopped answering (planted in the file access): the folder
// check, the listing's handling and the import pass run on the watch folder's thread, so a
// start with the watch folder on, a listing, and a change of the folder settings leave the
// message thread answering; the watch folder can be switched off and the engine quit while
// the check still hangs, and the stuck thread ends by itself once the share answers.
#include "core/threads/ThreadReaper.h"
#include "core/watch/WatchFolder.h"
#include "engine/KelvaneEngine.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/ThreadKillRecorder.h"

using namespace coretest;

namespace
{
// How long the message thread may take to deliver a message posted while the share hangs;
// a message thread that waits for the share takes until the watchdog lets go (30 s).
constexpr double answerBoundMs = 1000.0;
constexpr int rescanMs = 50;

/** The time until a message posted now is delivered. */
double answerTimeMs()
{
    const auto before = juce::Time::getMillisecondCounterHiRes();
    auto answered = std::make_shared<double> (0.0);
    juce::MessageManager::callAsync ([answered] { *answered = juce::Time::getMillisecondCounterHiRes(); });
    EXPECT_TRUE (pumpUntil ([answered] { return *answered > 0.0; }, 60000));
    return *answered - before;
}

struct HungWatchFolder : ::testing::Test
{
    void SetUp() override
    {
        IOProvider::resetToDefaults();
        root = juce::File (kelvane::test::makeFreshTempDir ("hung-watch"));
        watchIn = root.getChildFile ("share/in");
        watchOut = root.getChildFile ("out");
        ASSERT_TRUE (watchIn.createDirectory());
        ASSERT_TRUE (watchOut.createDirectory());
    }

    void TearDown() override
    {
        if (engine != nullptr)
        {
            engine->getCore().setWatchfolderEnabled (false);
            pumpUntil ([this] { return (engine->getCore().getRunFlags() & 6) == 0; }, 20000);
            engine->shutdown();
        }
        engine.reset();
        EXPECT_TRUE (ThreadReaper::waitUntilIdle (60000));
        IOProvider::resetToDefaults();
    }

    void startEngine()
    {
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { root.getChildFile ("config"), {} });
        engine->startUp();
        engine->getCore().getWatchFolder()->setRescanIntervalMs (rescanMs);
    }

    /** A first start that stores the watch folder switched on, as an earlier session would. */
    void storeTheWatchFolderOn()
    {
        startEngine();
        auto& io = engine->getIOProvider();
        io.setOutputDir (root.getChildFile ("mine"));
        io.setWatchfolderInputDir (watchIn);
        io.setWatchfolderOutputDir (watchOut);
        engine->getCore().setWatchfolderEnabled (true);
        ASSERT_TRUE (pumpUntil ([this] { return engine->getCore().getWatchFolder()->getNumScans() > 0; }));
        ASSERT_TRUE (engine->shutdown());
        engine.reset();
        IOProvider::resetToDefaults();
    }

    juce::File root, watchIn, watchOut;
    std::unique_ptr<KelvaneEngine> engine;
};
} // namespace

// A start with the watch folder on checks its folders on the watch folder's thread: the start
// returns and the message thread answers while that check hangs; switching the watch folder
// off answers at once, and the quit returns (reporting the thread it could not wait for).
TEST_F (HungWatchFolder, TheEngineStartsAndQuitsWhileTheWatchFolderCheckHangs)
{
    storeTheWatchFolderOn();
    kelvane::test::ThreadKillRecorder log;
    {
        kelvane::test::HungFileSystem share ([this] (const juce::String& path) { return path.startsWith (watchIn.getFullPathName()); });

        startEngine();
        auto& core = engine->getCore();
        EXPECT_TRUE (share.stillHeld()) << "the start returned only once the share was let go";
        ASSERT_TRUE (core.isWatchfolderEnabled());
        ASSERT_TRUE (share.waitUntilEntered());
        EXPECT_EQ (share.getHungThreadName(), WatchFolder::threadName);

        EXPECT_LT (answerTimeMs(), answerBoundMs);
        EXPECT_TRUE (share.stillHeld());
        EXPECT_TRUE (core.getWatchfolderResult().wasOk()); // no answer yet: nothing refused

        // Switched off while its check hangs.
        core.setWatchfolderEnabled (false);
        EXPECT_FALSE (core.getWatchFolder()->isWatching());
        EXPECT_LT (answerTimeMs(), answerBoundMs);

        // On again, and the quit: it waits a bounded time for the stuck thread and says so.
        core.setWatchfolderEnabled (true);
        EXPECT_FALSE (engine->shutdown (nullptr, 200)) << "the quit saw every thread end although one hangs";
        EXPECT_TRUE (share.stillHeld()) << "the quit returned only once the share was let go";

        share.release();
        EXPECT_FALSE (share.wasReleasedByWatchdog());
        EXPECT_TRUE (ThreadReaper::waitUntilIdle (-1));
    }
    engine.reset(); // every thread has ended
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// The message thread never touches the watch folder: neither for a listing's handling (the
// folder check, the import pass that opens and measures the new file), nor for a change of
// the folder settings, accepted or refused. Every access of the message thread to it would
// hang here.
TEST_F (HungWatchFolder, ListingsAndSettingChangesLeaveTheMessageThreadAlone)
{
    startEngine();
    auto& core = engine->getCore();
    auto& io = engine->getIOProvider();
    io.setOutputDir (root.getChildFile ("mine"));
    io.setWatchfolderInputDir (watchIn);
    io.setWatchfolderOutputDir (watchOut);
    const auto take = writeWav (root.getChildFile ("staging/take.wav"), 0.2);
    auto* watch = core.getWatchFolder();

    {
        kelvane::test::HungFileSystem share ([this] (const juce::String& path) {
            return juce::MessageManager::existsAndIsCurrentThread() && path.startsWith (watchIn.getFullPathName());
        });

        core.setWatchfolderEnabled (true);
        EXPECT_TRUE (watch->isWatching());

        // A listing of a new file: checked, settled, imported and measured off the message thread.
        ASSERT_TRUE (take.copyFileTo (watchIn.getChildFile ("take.wav")));
        // Made a job (then processed into the watch output folder, and the job removed).
        bool sawJob = false;
        const auto madeAJob = [&] {
            sawJob = sawJob || core.getNumJobs() > 0 || ! watchOut.findChildFiles (juce::File::findFiles, true, "*.wav").isEmpty();
            return sawJob || share.hasEntered();
        };
        ASSERT_TRUE (pumpUntil (madeAJob, 30000));
        EXPECT_EQ (watch->getNumImportPasses(), 1);
        EXPECT_LT (answerTimeMs(), answerBoundMs);

        // Changes of the folder settings: a refused one switches the watch off once the check
        // has answered, an accepted one on again.
        io.setWatchfolderOutputDir (watchIn.getChildFile ("results"));
        EXPECT_LT (answerTimeMs(), answerBoundMs);
        ASSERT_TRUE (pumpUntil ([&] { return ! watch->isWatching() || share.hasEntered(); }, 30000));
        EXPECT_EQ (core.getWatchfolderResult().getErrorMessage(), juce::String (WatchFolder::outputInsideInputMessage));

        io.setWatchfolderOutputDir (watchOut);
        EXPECT_TRUE (watch->isWatching());
        ASSERT_TRUE (pumpUntil ([&] { return core.getWatchfolderResult().wasOk() || share.hasEntered(); }, 30000));
        EXPECT_LT (answerTimeMs(), answerBoundMs);

        EXPECT_FALSE (share.hasEntered()) << "the message thread touched the watch folder";
        share.release();
    }
}
