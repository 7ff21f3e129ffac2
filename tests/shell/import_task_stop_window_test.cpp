// Stopping an import (Cancel, or quitting while it runs) asks its thread to stop and never
// waits for it where a user waits, nor kills it: a file on a share that stopped answering
// can hold the thread for as long as the share hangs. The window says "Cancelling..." at
// once and the message thread goes on; the task deletes itself once its thread has ended.
#include "core/CoreView.h"
#include "core/FileImport.h"
#include "shell/ImportFilesTask.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/ThreadKillRecorder.h"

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
    kelvane::test::HungFileSystem share { [this] (const juce::String& path) { return path == paths[0]; }, false };
};
} // namespace

TEST_F (ImportTaskStop, CancelAnswersAtOnceWhileTheFileBeingReadHangs)
{
    kelvane::test::ThreadKillRecorder log;
    CoreView& view = *core;
    auto* task = new ImportFilesTask (&view, paths);
    task->launchThread();
    ASSERT_TRUE (share.waitUntilEntered());

    // (Watched: a task that waits for its thread is deleted once the share answers.)
    juce::Component::SafePointer<juce::AlertWindow> window (task->getAlertWindow());
    juce::Component::SafePointer<juce::Button> cancel (cancelButton (*task));
    ASSERT_NE (cancel, nullptr);
    ASSERT_TRUE (kelvane::test::runUntil ([&] { return window->isShowing(); }));

    kelvane::test::click (*cancel);

    // The window answers with the file still hanging; and the message thread goes on.
    EXPECT_TRUE (kelvane::test::runUntil ([&] { return window == nullptr || window->getDescription().contains ("Cancelling...") || ! share.stillHeld(); }, 20000));
    EXPECT_TRUE (kelvane::test::flushMessages());
    ASSERT_TRUE (share.stillHeld()) << "the window answered only once the file was released";
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->getDescription().contains ("Cancelling..."));
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (cancel->isEnabled());
    EXPECT_EQ (ImportFilesTask::getNumTasks(), 1);

    // The share answers: the thread sees the cancel after that file, and the task goes.
    share.release();
    ASSERT_TRUE (kelvane::test::runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 30000));
    EXPECT_FALSE (share.wasReleasedByWatchdog());
    EXPECT_EQ (core->getJobViews().size(), 1u); // the file being read became a job, whole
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
