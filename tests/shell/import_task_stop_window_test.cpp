// Stopping an import (Cancel, or quitting while it runs) asks its thread to stop and never
// waits for it where a user waits, nor kills it: a file on a share that stopped answering
// can hold the thread for as long as the share hangs. Cancel ends the window at once, the
// thread goes to the reaper, and what it finds after the Cancel is dropped; the task is
// deleted once its thread has ended.
#include "core/CoreView.h"
#include "core/import/FileImport.h"
#include "shell/ImportFilesTask.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/ThreadKillRecorder.h"
#include "core/threads/ThreadReaper.h"

#include <gtest/gtest.h>

namespace
{
struct ImportTaskStop : coretest::CoreFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (kelvane::test::hasDisplay()) << "needs an X display (run under Xvfb)";
        coretest::CoreFixture::SetUp();
        for (int i = 0; i < 3; ++i)
            paths.add (coretest::writeWav (dir.getChildFile ("take" + juce::String (i) + ".wav"), 0.05).getFullPathName());
        // The first file's read hangs.
        FileImport::setAfterCheckHookForTesting ([this] (const juce::File& f) { share.access (f.getFullPathName()); });
    }

    void TearDown() override
    {
        share.release();
        kelvane::test::runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 30000);
        FileImport::setAfterCheckHookForTesting ({});
        coretest::CoreFixture::TearDown();
    }

    static juce::Button* cancelButton (ImportFilesTask& task)
    {
        if (auto* window = task.getAlertWindow())
            for (auto* child : window->getChildren())
                if (auto* b = dynamic_cast<juce::Button*> (child))
                    return b;
        return nullptr;
    }

    juce::StringArray paths;
    int hungIndex = 0;
    kelvane::test::HungFileSystem share { [this] (const juce::String& path) { return path == paths[hungIndex]; }, false };
};
} // namespace

TEST_F (ImportTaskStop, CancelEndsTheWindowAtOnceAndDropsWhatTheHungThreadFindsAfter)
{
    kelvane::test::ThreadKillRecorder log;
    CoreView& view = *core;
    // A file made a job, a file refused, then the file whose read hangs, then one more.
    hungIndex = 1;
    const juce::StringArray list { paths[0], dir.getChildFile ("missing.wav").getFullPathName(), paths[1], paths[2] };
    auto* task = new ImportFilesTask (&view, list);
    task->launchThread();
    ASSERT_TRUE (share.waitUntilEntered());

    juce::Component::SafePointer<juce::AlertWindow> window (task->getAlertWindow());
    juce::Component::SafePointer<juce::Button> cancel (cancelButton (*task));
    ASSERT_NE (cancel, nullptr);
    ASSERT_TRUE (kelvane::test::runUntil ([&] { return window->isShowing(); }));
    const int retiredBefore = ThreadReaper::getNumRetired();

    kelvane::test::click (*cancel);

    // The window ends with the file still hanging, and owns the screen no more.
    EXPECT_TRUE (kelvane::test::runUntil ([&] { return window == nullptr || ! window->isVisible() || ! share.stillHeld(); }, 20000));
    ASSERT_TRUE (share.stillHeld()) << "the window ended only once the file was released";
    EXPECT_TRUE (window == nullptr || ! window->isVisible());
    EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
    EXPECT_TRUE (kelvane::test::flushMessages());
    EXPECT_EQ (ThreadReaper::getNumRetired(), retiredBefore + 1) << "the thread did not go to the reaper";
    // What was found before the Cancel stays: the job made, the file refused.
    EXPECT_EQ (core->getJobViews().size(), 1u);
    const auto refused = task->getErrors();
    ASSERT_EQ (refused.size(), 1);
    EXPECT_EQ (refused[0].getErrorCode(), 7);

    // The share answers: the file that was being read is dropped, and the task goes.
    share.release();
    ASSERT_TRUE (kelvane::test::runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 30000));
    EXPECT_FALSE (share.wasReleasedByWatchdog());
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (30000));
    EXPECT_TRUE (kelvane::test::flushMessages());
    const auto views = core->getJobViews();
    ASSERT_EQ (views.size(), 1u) << "a file found after the Cancel was imported";
    EXPECT_EQ (views[0].jobName, "take0.wav");
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// Quitting while a Cancel left the thread to the reaper: the shutdown's bounded wait returns
// with the file still hanging, and the task is deleted once its thread has ended.
TEST_F (ImportTaskStop, StoppingEveryTaskAfterACancelReturnsWhileTheFileHangs)
{
    kelvane::test::ThreadKillRecorder log;
    CoreView& view = *core;
    auto* task = new ImportFilesTask (&view, paths);
    task->launchThread();
    ASSERT_TRUE (share.waitUntilEntered());
    juce::Component::SafePointer<juce::Button> cancel (cancelButton (*task));
    ASSERT_NE (cancel, nullptr);
    ASSERT_TRUE (kelvane::test::runUntil ([&] { return cancel->isShowing(); }));
    kelvane::test::click (*cancel);
    ASSERT_TRUE (kelvane::test::runUntil ([&] { return cancel == nullptr || ! cancel->isShowing() || ! share.stillHeld(); }, 20000));
    ASSERT_TRUE (share.stillHeld()) << "the window ended only once the file was released";

    EXPECT_FALSE (ImportFilesTask::stopAll (50)); // as the application's shutdown does
    EXPECT_TRUE (share.stillHeld());
    EXPECT_EQ (ImportFilesTask::getNumTasks(), 1);

    share.release();
    ASSERT_TRUE (kelvane::test::runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 30000));
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (30000));
    EXPECT_EQ (core->getJobViews().size(), 0u);
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// The application's shutdown: every task asked, its window closed, a bounded wait; a task
// whose thread still hangs is left to end by itself and then deletes itself.
TEST_F (ImportTaskStop, StoppingEveryTaskReturnsWhileTheFileBeingReadHangs)
{
    kelvane::test::ThreadKillRecorder log;
    CoreView& view = *core;
    auto* task = new ImportFilesTask (&view, paths);
    task->launchThread();
    ASSERT_TRUE (share.waitUntilEntered());
    auto* window = task->getAlertWindow();

    ImportFilesTask::stopAll(); // as the application's shutdown does
    EXPECT_TRUE (share.stillHeld()) << "the stop returned only once the file was released";
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (ImportFilesTask::getNumTasks(), 1);

    share.release();
    ASSERT_TRUE (kelvane::test::runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 30000));
    EXPECT_FALSE (share.wasReleasedByWatchdog());
    EXPECT_EQ (core->getJobViews().size(), 1u);
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}
