// Quitting with a thread stuck in the file system (a share that stopped answering, planted in
// the file access): the quit asks every thread to stop, waits a bounded time, stores the whole
// job list and the settings, and leaves the process although the thread still hangs; no thread
// is killed. Each case runs the quit in a child process, which leaves through the engine's
// exit with the planted step still holding: the child's end is the assertion that the quit
// returned while the share hung. The parent then reads what the child stored.
#include "core/watch/IntegrityCheck.h"
#include "core/jobs/Session.h"
#include "core/watch/WatchFolder.h"
#include "engine/KelvaneEngine.h"
#include "workers/TemporaryFiles.h"
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/ThreadKillRecorder.h"

using namespace coretest;

namespace
{
constexpr int numTakes = 3;

bool onThread (const char* name)
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == name;
}

juce::File takeFile (const juce::File& dir, int i)
{
    return dir.getChildFile ("in").getChildFile ("take" + juce::String (i) + ".wav");
}

/** Where the thread hangs. */
struct HungCase
{
    const char* name;
};

const HungCase hungCases[] = {
    { "WatchFolderListing" },  // the watch folder's scan, in its listing
    { "IntegrityCheck" },      // the integrity watch, looking at an input
    { "OutputPlacement" },     // the placement of a normalised output, flushing it
};

std::unique_ptr<juce::XmlElement> storedTree (const juce::File& configBase)
{
    const auto pairs = kelvane::test::decodeSettingsFile (configBase.getChildFile ("quorix/kelvane/kelvane.settings"));
    if (! pairs.has_value() || pairs->count (KelvaneStateRoot::rootName) == 0)
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
}

/** The child's part: an engine with three jobs, a thread stuck, the quit. */
void quitWithAStuckThread (const juce::String& caseName, const juce::File& dir)
{
    kelvane::test::ThreadKillRecorder log;
    IOProvider::resetToDefaults();

    const auto watchFolder = dir.getChildFile ("watch");
    const auto tookInput = takeFile (dir, 1).getFullPathName();
    kelvane::test::HungFileSystem share ([&] (const juce::String& path) {
        if (caseName == "WatchFolderListing")
            return onThread (WatchFolder::threadName) && path.startsWith (watchFolder.getFullPathName());
        if (caseName == "IntegrityCheck")
            return onThread (IntegrityCheck::threadName) && path == tookInput;
        return onThread ("placement") && path.endsWith (TemporaryFiles::normaliseSuffix);
    });

    // Never destroyed when the quit leaves the process: a thread still uses it.
    auto* engine = new KelvaneEngine (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
    engine->startUp();
    auto& core = engine->getCore();
    engine->getIOProvider().setOutputDir (dir.getChildFile ("out"));
    for (int i = 0; i < numTakes; ++i)
        ASSERT_EQ (core.importFiles (writeWav (takeFile (dir, i), 1.0, 2, 48000.0, -30.0f, 24), false, false).getErrorCode(), 0);

    if (caseName == "WatchFolderListing")
    {
        watchFolder.createDirectory();
        engine->getIOProvider().setWatchfolderInputDir (watchFolder);
        engine->getIOProvider().setWatchfolderOutputDir (dir.getChildFile ("watch-out"));
        core.setWatchfolderEnabled (true);
    }
    else if (caseName == "IntegrityCheck")
    {
        core.getIntegrityCheck()->checkAllJobs();
    }
    else
    {
        core.setNumOfWorkersRestricted (true);
        core.setNumParallelWorkers (1);
        core.setProcessingWithNormalizing (true);
        core.startProcessing (true);
    }
    ASSERT_TRUE (pumpUntil ([&] { return share.hasEntered(); }, 60000)) << "no thread reached the planted step";

    const auto quitStart = juce::Time::getMillisecondCounterHiRes();
    const bool everyThreadEnded = engine->shutdown();
    std::printf ("the quit stored and returned after %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - quitStart);
    EXPECT_TRUE (share.stillHeld());
    EXPECT_FALSE (everyThreadEnded) << "the stuck thread counted as ended";
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
    if (! everyThreadEnded)
        engine->leaveProcess (::testing::Test::HasFailure() ? 1 : 0);
}

struct QuitWithHungShare : ::testing::TestWithParam<HungCase>
{
};
} // namespace

TEST (QuitWithHungShareChild, Quit)
{
    const auto arguments = juce::String (childtest::currentCase());
    if (! arguments.startsWith ("quit|"))
        GTEST_SKIP() << "runs only as a child of the quit tests";
    const auto parts = juce::StringArray::fromTokens (arguments, "|", "");
    quitWithAStuckThread (parts[1], juce::File (parts[2]));
}

TEST_P (QuitWithHungShare, TheQuitLeavesWithTheThreadStillStuckAndStoresEveryJob)
{
    const auto& c = GetParam();
    const juce::File dir (kelvane::test::makeFreshTempDir ("quit-hung"));

    // The deadline only guards the test run against a hang: the quit ending at all, with the
    // step still holding, is what is checked.
    const auto outcome = childtest::runChild ("QuitWithHungShareChild.Quit", ("quit|" + juce::String (c.name) + "|" + dir.getFullPathName()).toStdString(), 120.0);
    ASSERT_TRUE (outcome.finishedInTime) << "the quit did not end while the thread hung";
    EXPECT_TRUE (outcome.exitedNormally);
    EXPECT_EQ (outcome.exitCode, 0);
    RecordProperty ("quit_seconds", juce::String (outcome.seconds, 2).toStdString());

    // Every job stored: the one whose thread did not end (the first of the normalise run) as
    // not processed, the others as their stop left them (a run stopped: nothing half done).
    auto tree = storedTree (dir.getChildFile ("config"));
    ASSERT_NE (tree, nullptr) << "nothing was stored";
    auto* session = tree->getChildByName ("Session");
    ASSERT_NE (session, nullptr);
    ASSERT_EQ (session->getNumChildElements(), numTakes);
    for (int i = 0; i < numTakes; ++i)
    {
        const auto* job = session->getChildElement (i);
        EXPECT_EQ (job->getStringAttribute ("jobName"), takeFile (dir, i).getFileName());
        const int state = job->getIntAttribute ("jobState", -1);
        if (i == 0 || juce::String (c.name) != "OutputPlacement")
            EXPECT_EQ (state, JobState::notProcessed) << job->getStringAttribute ("jobName");
        else
            EXPECT_EQ (state & ~JobState::scanned, 0) << job->getStringAttribute ("jobName");
        EXPECT_EQ (job->getIntAttribute ("errorsOccured", -1), 0);
    }

    // Outputs stay whole or absent: the one whose flush hung never reached its final name.
    juce::Array<juce::File> outputs;
    dir.getChildFile ("out").findChildFiles (outputs, juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    EXPECT_TRUE (outputs.isEmpty()) << outputs[0].getFullPathName();
}

INSTANTIATE_TEST_SUITE_P (Threads, QuitWithHungShare, ::testing::ValuesIn (hungCases),
                          [] (const ::testing::TestParamInfo<HungCase>& p) { return std::string (p.param.name); });
