// Stopping an import (Cancel, or quitting while it runs) asks its thread to stop and then
// waits for it however long it takes: a thread killed while it imports could hold the core's
// lock or leave a job half added.
#include "core/CoreView.h"
#include "core/FileImport.h"
#include "shell/ImportFilesTask.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/support/ThreadKillRecorder.h"

#include <gtest/gtest.h>

namespace
{
struct ImportTaskStop : coretest::CoreFixture
{
    void TearDown() override
    {
        FileImport::setAfterCheckHookForTesting ({});
        coretest::CoreFixture::TearDown();
    }
};
} // namespace

TEST_F (ImportTaskStop, StoppingATaskWaitsForAnImportThatOverrunsTheStop)
{
    kelvane::test::ThreadKillRecorder log;
    juce::StringArray paths;
    for (int i = 0; i < 3; ++i)
        paths.add (coretest::writeWav (dir.getChildFile ("take" + juce::String (i) + ".wav"), 0.05).getFullPathName());

    std::atomic<bool> importing { false }, importEnded { false };
    FileImport::setAfterCheckHookForTesting ([&] (const juce::File&) {
        if (importing.exchange (true))
            return;
        // A file on a stalled network share: its import notices the stop only long after it
        // came, later than the ten seconds a stop was once given.
        while (! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
        juce::Thread::sleep (10500);
        importEnded = true;
    });

    CoreView view { *core };
    auto* task = new ImportFilesTask (&view, paths);
    ASSERT_TRUE (task->startThread());
    ASSERT_TRUE (coretest::pumpUntil ([&] { return importing.load(); }));

    ImportFilesTask::stopAll(); // as the application's shutdown does
    EXPECT_TRUE (importEnded.load()) << "the task was deleted before its thread had ended";
    EXPECT_EQ (ImportFilesTask::getNumTasks(), 0);
    EXPECT_EQ (core->getJobViews().size(), 1u); // the file being imported became a job, whole
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}
