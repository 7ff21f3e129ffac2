// Ctrl+Q in the application's main window while a thread hangs on a share that stopped
// answering (planted in the file access): the window goes at once, before the quit waits for
// any thread, and the process then leaves although the thread still hangs; no thread is
// killed; the job list is stored whole. The application runs in a child process (this
// executable again), as the quit leaves the process; the child writes what it saw into a
// file the parent reads.
#include "core/watch/IntegrityCheck.h"
#include "core/settings/KelvaneStateRoot.h"
#include "shell/KelvaneApp.h"
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/ThreadKillRecorder.h"

#include <gtest/gtest.h>

namespace
{
/** Records, when the window is hidden, whether the planted step still held and how long
    after the key press that was. */
struct HideRecorder : juce::ComponentListener
{
    HideRecorder (kelvane::test::HungFileSystem& s, juce::File f)
        : share (s)
        , file (std::move (f))
    {}

    void componentVisibilityChanged (juce::Component& c) override
    {
        if (c.isVisible() || recorded)
            return;
        recorded = true;
        const auto ms = juce::Time::getMillisecondCounterHiRes() - keyPressedMs;
        file.appendText ("hidden " + juce::String (share.stillHeld() ? "held " : "released ")
                         + juce::String (ms, 0) + "\n");
    }

    kelvane::test::HungFileSystem& share;
    juce::File file;
    double keyPressedMs = 0;
    bool recorded = false;
};

/** The child's part: the application with one job whose integrity check hangs, then Ctrl+Q. */
void quitWhileAThreadHangs (const juce::File& dir)
{
    kelvane::test::ThreadKillRecorder log;
    IOProvider::resetToDefaults();
    const auto input = coretest::writeWav (dir.getChildFile ("in").getChildFile ("take.wav"), 0.2);
    kelvane::test::HungFileSystem share ([&] (const juce::String& path) {
        auto* thread = juce::Thread::getCurrentThread();
        return thread != nullptr && thread->getThreadName() == IntegrityCheck::threadName
            && path == input.getFullPathName();
    });

    // Never deleted: the quit leaves the process while a thread still uses what it owns.
    auto* app = new KelvaneApp();
    // As the framework's main starts the application (through its base, where that is public).
    ASSERT_TRUE (static_cast<juce::JUCEApplicationBase*> (app)->initialiseApp());
    auto* window = app->getMainWindow();
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (kelvane::test::runUntil ([&] { return window->isShowing(); }, 20000));
    auto& core = app->getEngine()->getCore();
    ASSERT_EQ (core.importFiles (input, false, false).getErrorCode(), 0);
    core.getIntegrityCheck()->checkAllJobs();
    ASSERT_TRUE (coretest::pumpUntil ([&] { return share.hasEntered(); }, 60000)) << "no thread reached the planted step";

    const auto seenFile = dir.getChildFile ("seen.txt");
    seenFile.replaceWithText ("home " + juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + "\n");
    HideRecorder hidden (share, seenFile);
    window->addComponentListener (&hidden);
    hidden.keyPressedMs = juce::Time::getMillisecondCounterHiRes();
    kelvane::test::pressKey (*app->getPeer(), juce::KeyPress ('q', juce::ModifierKeys::commandModifier, 0));

    // As the framework's main goes on: the loop until the quit, then the shutdown.
    juce::MessageManager::getInstance()->runDispatchLoop();
    app->shutdownApp();
    ADD_FAILURE() << "the quit returned as if every thread had ended, with the step "
                  << (share.stillHeld() ? "still holding" : "released");
}
} // namespace

TEST (QuitHungShareWindowChild, Quit)
{
    const auto arguments = juce::String (childtest::currentCase());
    if (! arguments.startsWith ("quit|"))
        GTEST_SKIP() << "runs only as a child of the quit test";
    ASSERT_TRUE (kelvane::test::hasDisplay()) << "needs an X display (run under Xvfb)";
    quitWhileAThreadHangs (juce::File (arguments.fromFirstOccurrenceOf ("|", false, false)));
}

TEST (QuitHungShareWindow, CtrlQHidesTheWindowAtOnceAndTheProcessLeavesWhileTheThreadHangs)
{
    ASSERT_TRUE (kelvane::test::hasDisplay()) << "needs an X display (run under Xvfb)";
    const juce::File dir (kelvane::test::makeFreshTempDir ("quit-window"));

    // The deadline only guards the test run against a hang.
    const auto outcome = childtest::runChild ("QuitHungShareWindowChild.Quit", ("quit|" + dir.getFullPathName()).toStdString(), 180.0);
    ASSERT_TRUE (outcome.finishedInTime) << "the quit did not end while the thread hung";
    EXPECT_TRUE (outcome.exitedNormally);
    EXPECT_EQ (outcome.exitCode, 0);

    juce::StringArray seen;
    seen.addLines (dir.getChildFile ("seen.txt").loadFileAsString());
    seen.removeEmptyStrings();
    ASSERT_EQ (seen.size(), 2) << "the window was never hidden";
    EXPECT_TRUE (seen[1].startsWith ("hidden held ")) << "the window went only once the step was released: " << seen[1];
    RecordProperty ("hidden_after_ms", seen[1].fromLastOccurrenceOf (" ", false, false).trim().toStdString());
    RecordProperty ("quit_seconds", juce::String (outcome.seconds, 2).toStdString());

    // The job list was stored whole, the job whose check hung as not processed.
    const auto home = juce::File (seen[0].fromFirstOccurrenceOf ("home ", false, false));
    const auto pairs = kelvane::test::decodeSettingsFile (home.getChildFile (".config/quorix/kelvane/kelvane.settings"));
    ASSERT_TRUE (pairs.has_value() && pairs->count (KelvaneStateRoot::rootName) == 1) << "nothing was stored";
    const auto tree = juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
    ASSERT_NE (tree, nullptr);
    const auto* session = tree->getChildByName ("Session");
    ASSERT_NE (session, nullptr);
    ASSERT_EQ (session->getNumChildElements(), 1);
    EXPECT_EQ (session->getChildElement (0)->getStringAttribute ("jobName"), "take.wav");
    EXPECT_EQ (session->getChildElement (0)->getIntAttribute ("jobState", -1), JobState::notProcessed);
}
