// The preferences panel in the application's main window (label "window": run under Xvfb):
// Ctrl+P opens it through the administrator lock, it shows the values of a prepared settings
// file, mouse clicks edit them, OK writes exactly the changed settings (the settings file decoded
// before and after), Escape cancels unless a text field keeps it, the complaint dialog
// appears in front of the panel, the lock is switched on and off on the General page, OK
// with jobs listed leaves their new output names to a thread, and a job processed before
// keeps naming its output where it is.
#include "widgets/AccessManager.h"
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "core/settings/KelvaneStateRoot.h"
#include "preferences/AccessPreferencesPanel.h"
#include "preferences/FileReportPage.h"
#include "preferences/GeneralPage.h"
#include "reports/ReportManager.h"
#include "core/jobs/ResultFields.h"
#include "tests/preferences/PreferencesTestSupport.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/ThreadKillRecorder.h"
#include "tests/core/HungFileSystem.h"
#include "core/threads/ThreadReaper.h"
#include "core/watch/WatchFolder.h"
#include "tests/widgets/LockPromptDriving.h"
#include "tests/support/fsguard/FileSystemGuard.h"

#include <map>

using namespace prefstest;
using namespace kelvane::test;

namespace
{
/** Every attribute of the stored state tree as "Module/Child.attribute" = value. */
std::map<std::string, std::string> storedSettings (const juce::File& settingsFile)
{
    std::map<std::string, std::string> flat;
    const auto pairs = kelvane::test::decodeSettingsFile (settingsFile);
    EXPECT_TRUE (pairs.has_value());
    if (! pairs || pairs->count (KelvaneStateRoot::rootName) == 0)
        return flat;

    const auto tree = juce::parseXML (juce::String::fromUTF8 (pairs->at (KelvaneStateRoot::rootName).c_str()));
    EXPECT_NE (tree, nullptr);
    std::function<void (const juce::XmlElement&, const juce::String&)> walk = [&] (const juce::XmlElement& e, const juce::String& path) {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            flat[(path + "." + e.getAttributeName (i)).toStdString()] = e.getAttributeValue (i).toStdString();
        for (auto* child : e.getChildIterator())
            walk (*child, path + "/" + child->getTagName());
    };
    if (tree != nullptr)
        walk (*tree, tree->getTagName());
    return flat;
}

/** What changed between two decoded settings: key = "before -> after". */
std::map<std::string, std::string> changes (const std::map<std::string, std::string>& before,
                                            const std::map<std::string, std::string>& after)
{
    std::map<std::string, std::string> diff;
    for (auto& [k, v] : after)
        if (before.count (k) == 0 || before.at (k) != v)
            diff[k] = (before.count (k) != 0 ? before.at (k) : "(none)") + " -> " + v;
    for (auto& [k, v] : before)
        if (after.count (k) == 0)
            diff[k] = v + " -> (none)";
    return diff;
}

struct PreferencesWindow : PreferencesFixture
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        ASSERT_EQ (AccessManager::findAccessObject (AccessPreferencesPanel::accessId), &AccessPreferencesPanel::getInstance());
        parkPointer();
        PreferencesFixture::SetUp();

        // A first start writes the prepared settings, as a user's earlier session would.
        out = folder ("Out");
        perFile = folder ("Reports/PerFile");
        summary = folder ("Reports/Summary");
        watchIn = folder ("Watch/In");
        watchOut = folder ("Watch/Out");
        core().setNumParallelWorkers (2);
        core().setNumOfWorkersRestricted (true);
        core().setDetectMultiMonoFiles (false);
        core().setDisableSavingCompliantsOnScan (true);
        core().setOpenSummaryWhenProcessingHasFinished (false);
        io().setOutputDir (out);
        io().setCustomFolderWithModifiedFileName (true);
        io().setWatchfolderInputDir (watchIn);
        io().setWatchfolderOutputDir (watchOut);
        reports().setCreateReportPerFile (true);
        reports().setUseReportPerFileCollectionPath (true);
        reports().setReportPerFileCollectionPath (perFile);
        reports().setCreateSummaryReport (false);
        reports().setSummaryReportPath (summary);
        engine->shutdown();
        engine.reset();
        IOProvider::resetToDefaults();

        // The second start as the application makes it: the main window with its Peer, then
        // the stored settings.
        engine = std::make_unique<KelvaneEngine> (KelvaneEngine::Options { dir.getChildFile ("config"), {} });
        engine->initialise();
        window = std::make_unique<KelvaneWindow> (nullptr);
        auto ownedPeer = std::make_unique<Peer> (*window, &engine->getCoreView());
        ownedPeer->createTable();
        engine->addInterfaceModule (*ownedPeer);
        peer = ownedPeer.get();
        window->setContentOwned (ownedPeer.release(), false);
        window->applyMinimumSize();
        window->setBounds (100, 80, 800, 600);
        window->setVisible (true);
        engine->restore();
        settingsFile = engine->getSettings().getSettingsFile();
        ASSERT_TRUE (runUntil ([&] { return peer->isShowing(); }));
        runMessages (50);
    }

    void TearDown() override
    {
        if (engine != nullptr)
            engine->shutdown ([&] { window.reset(); });
        window.reset();
        engine.reset();
        PreferencesFixture::TearDown();
    }

    /** Ctrl+P to the window, as the user types it; the panel it opened. */
    CustomPreferencesPanel* pressCtrlP()
    {
        pressKey (*peer, juce::KeyPress ('p', juce::ModifierKeys::commandModifier, 0));
        runMessages (30);
        return dynamic_cast<CustomPreferencesPanel*> (peer->preferencesPanel.get());
    }

    /** With the watch folder's check hanging on `share`: Ctrl+P, "Detect multi-mono file
        extensions" switched on in "Files & Reports", and OK; the panel, once the check hangs
        (null, the failure added, otherwise). */
    CustomPreferencesPanel* pressOkWhileTheCheckHangs (kelvane::test::HungFileSystem& share)
    {
        auto* opened = pressCtrlP();
        if (opened == nullptr)
        {
            ADD_FAILURE() << "Ctrl+P opened no panel";
            return nullptr;
        }
        clickOn (*opened->getTabbedComponent().getTabButton (2));
        clickOn (files().detectMultiMonoCheckBox);
        EXPECT_TRUE (files().detectMultiMonoFiles.getValue());
        EXPECT_FALSE (opened->getCheckingLabel().isVisible());

        clickOn (opened->getOkButton());
        if (! share.waitUntilEntered())
        {
            ADD_FAILURE() << "the check did not ask the share";
            return nullptr;
        }
        return opened;
    }

    /** Clicks the middle of a control of the panel through the window. */
    void clickOn (juce::Component& c)
    {
        clickAt (*peer, peer->getLocalPoint (&c, c.getLocalBounds().getCentre()));
        runMessages (30);
    }

    template <typename T = kelvane::Dialog>
    T* shownOverlay() const
    {
        auto* current = peer->overlay.getCurrent();
        return current != nullptr && peer->overlay.isShowingOverlay() ? dynamic_cast<T*> (current->getContent()) : nullptr;
    }

    CustomPreferencesPanel& panel()
    {
        auto* p = dynamic_cast<CustomPreferencesPanel*> (peer->preferencesPanel.get());
        if (p == nullptr)
            p = pressCtrlP();
        EXPECT_NE (p, nullptr);
        return *p;
    }
    GeneralPage& general() { return *dynamic_cast<GeneralPage*> (panel().getTabbedComponent().getPage (0)); }
    FileReportPage& files() { return *dynamic_cast<FileReportPage*> (panel().getTabbedComponent().getPage (2)); }

    juce::File out, perFile, summary, watchIn, watchOut, settingsFile;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
};
} // namespace

TEST_F (PreferencesWindow, ShowsThePreparedSettingsAndOkWritesExactlyTheChangedOnes)
{
    ASSERT_EQ (peer->preferencesPanel, nullptr);
    auto* opened = pressCtrlP();
    ASSERT_NE (opened, nullptr) << "Ctrl+P opened no panel";
    auto& p = *opened;
    ASSERT_TRUE (p.isShowing());
    EXPECT_EQ (p.getBounds(), juce::Rectangle<int> (peer->getWidth() / 2 - 300, peer->getHeight() / 2 - 225, 600, 450));
    for (auto* c : peer->getChildren()) // in front of the Peer's own children (the tooltip window aside)
    {
        if (c != &p && ! c->isAlwaysOnTop())
        {
            EXPECT_GT (peer->getIndexOfChildComponent (&p), peer->getIndexOfChildComponent (c)) << c->getName();
        }
    }
    auto& tabs = p.getTabbedComponent();
    ASSERT_EQ (tabs.getNumPages(), 3);
    EXPECT_EQ (tabs.getTabButton (0)->getButtonText(), "General");
    EXPECT_EQ (tabs.getTabButton (1)->getButtonText(), "Scan & Normalize");
    EXPECT_EQ (tabs.getTabButton (2)->getButtonText(), "Files & Reports");

    // General: what the file holds.
    auto& g = general();
    EXPECT_TRUE (g.isShowing());
    EXPECT_EQ (g.numCpuCoresComboBox.getText(), "2");
    EXPECT_TRUE (g.cpuLimitCheckBox.getToggleState());
    EXPECT_FALSE (g.adminModeCheckBox.getToggleState());

    // Files & Reports, after clicking its tab.
    clickOn (*tabs.getTabButton (2));
    auto& f = files();
    ASSERT_TRUE (f.isShowing());
    struct Box
    {
        LabeledImageCheckBoxButton& box;
        bool on;
    };
    for (auto b : { Box { f.detectMultiMonoCheckBox, false }, Box { f.saveCompliantFilesCheckBox, true },
                    Box { f.disableForScanModeCheckBox, true }, Box { f.createReportPerFileCheckBox, true },
                    Box { f.saveReportFilesCheckBox, true }, Box { f.createSummaryReportCheckBox, false },
                    Box { f.openReportCheckBox, false }, Box { f.enableWatchFolderCheckBox, false } })
        EXPECT_EQ (b.box.getToggleState(), b.on) << b.box.getPreferredWidth().x;
    EXPECT_EQ (f.audioOutputPathEditor.getText(), out.getFullPathName());
    EXPECT_EQ (f.reportPerFilePathEditor.getText(), perFile.getFullPathName());
    EXPECT_EQ (f.summaryReportPathEditor.getText(), summary.getFullPathName());
    EXPECT_EQ (f.watchfolderInputEditor.getText(), watchIn.getFullPathName());
    EXPECT_EQ (f.watchfolderOutputEditor.getText(), watchOut.getFullPathName());

    // Three edits by mouse, then OK.
    engine->store();
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000));
    const auto before = storedSettings (settingsFile);
    ASSERT_FALSE (before.empty());
    clickOn (f.detectMultiMonoCheckBox);
    clickOn (f.createSummaryReportCheckBox);
    clickOn (*tabs.getTabButton (0));
    clickOn (general().cpuLimitCheckBox);
    ASSERT_TRUE (runUntil ([&] { return p.getApplyButton().isEnabled(); }, 1000));
    clickOn (p.getOkButton());
    EXPECT_EQ (peer->preferencesPanel, nullptr);

    engine->store(); // as the 10 s autosave does: the core's and the reports' setters only store their values
    ASSERT_TRUE (engine->getSettings().waitUntilWritten (30000));
    const std::map<std::string, std::string> expected {
        { "kelvane/Core.detectMultiMonoFiles", "0 -> 1" },
        { "kelvane/Core.numOfWorkersAreRestricted", "1 -> 0" },
        { "kelvane/Core/ReportManager.createSummaryReport", "0 -> 1" },
    };
    EXPECT_EQ (changes (before, storedSettings (settingsFile)), expected);
}

TEST_F (PreferencesWindow, EscapeCancelsUnlessATextFieldKeepsIt)
{
    auto& p = panel();
    clickOn (*p.getTabbedComponent().getTabButton (2));
    auto& f = files();
    clickOn (f.detectMultiMonoCheckBox);
    EXPECT_TRUE (f.detectMultiMonoFiles.getValue());

    // In a folder field Escape puts the pending folder back and the panel stays.
    clickOn (f.reportPerFilePathEditor);
    if (! f.reportPerFilePathEditor.hasKeyboardFocus (false)) // a click that came before the page's fade-in ended
        f.reportPerFilePathEditor.grabKeyboardFocus();
    ASSERT_TRUE (runUntil ([&] { return f.reportPerFilePathEditor.hasKeyboardFocus (false); }, 2000));
    f.reportPerFilePathEditor.setText ("/typed/but/not/confirmed", true);
    pressKey (f.reportPerFilePathEditor, juce::KeyPress (juce::KeyPress::escapeKey));
    runMessages (50);
    ASSERT_NE (peer->preferencesPanel, nullptr);
    EXPECT_EQ (f.reportPerFilePathEditor.getText(), perFile.getFullPathName());

    // Elsewhere in the panel Escape is Cancel: nothing is saved.
    f.detectMultiMonoCheckBox.grabKeyboardFocus();
    pressKey (f.detectMultiMonoCheckBox, juce::KeyPress (juce::KeyPress::escapeKey));
    runMessages (30);
    EXPECT_EQ (peer->preferencesPanel, nullptr);
    EXPECT_FALSE (core().getDetectMultiMonoFiles());
}

TEST_F (PreferencesWindow, TheComplaintAppearsInFrontOfThePanelWhichStaysOpen)
{
    auto& p = panel();
    clickOn (*p.getTabbedComponent().getTabButton (2));
    auto& f = files();
    clickOn (f.enableWatchFolderCheckBox);
    ASSERT_TRUE (f.watchfolderInputEditor.isEnabled());
    f.watchfolderOutput.setValue ({});

    clickOn (p.getOkButton());
    ASSERT_TRUE (runUntil ([&] { return peer->overlay.isShowingOverlay(); }, 10000)); // once the folders' check answered
    auto* current = peer->overlay.getCurrent();
    ASSERT_NE (current, nullptr);
    ASSERT_TRUE (peer->overlay.isShowingOverlay());
    EXPECT_GT (peer->getIndexOfChildComponent (current), peer->getIndexOfChildComponent (&p)); // in front of the panel
    auto* dialog = dynamic_cast<kelvane::Dialog*> (current->getContent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (titleOf (*dialog), "Edit setting");
    EXPECT_EQ (messageOf (*dialog), FileReportPage::watchFolderIncompleteMessage);

    clickOn (*dialog->getButtons()[0]); // its "OK"
    runMessages (30);
    EXPECT_FALSE (peer->overlay.isShowingOverlay());
    ASSERT_NE (peer->preferencesPanel, nullptr);
    EXPECT_FALSE (core().isWatchfolderEnabled());
}

TEST_F (PreferencesWindow, OpeningAgainKeepsTheOpenPanelAndTheLockGuardsIt)
{
    auto* first = pressCtrlP();
    ASSERT_NE (first, nullptr);
    const juce::Component::SafePointer<juce::Component> safeFirst (first);
    first->getTabbedComponent().showPage (CustomPreferencesPanel::fileReportPageTitle);
    clickOn (files().detectMultiMonoCheckBox);
    EXPECT_TRUE (files().detectMultiMonoFiles.getValue());

    // The open panel holds the window: Ctrl+P again leaves it as it is, with its edits.
    EXPECT_EQ (pressCtrlP(), first);
    EXPECT_TRUE (files().detectMultiMonoFiles.getValue());

    // Cancelled, a new opening starts afresh on "General", without the old edits.
    clickOn (first->getCancelButton());
    ASSERT_EQ (peer->preferencesPanel, nullptr);
    EXPECT_EQ (safeFirst, nullptr);
    auto* second = pressCtrlP();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getTabbedComponent().getCurrentPage(), second->getTabbedComponent().getPage (0));
    EXPECT_FALSE (files().detectMultiMonoFiles.getValue());
    EXPECT_FALSE (core().getDetectMultiMonoFiles());
    clickOn (second->getCancelButton());
    ASSERT_EQ (peer->preferencesPanel, nullptr);

    // With administrator mode on, the password comes first.
    auto* lock = AccessManager::getInstance();
    lock->setFirstRetryDelayMs (1);
    bool stored = false;
    lock->enterPasswordRoutine ([&] (bool ok) { stored = ok; });
    auto answer = [&] (const juce::String& text) {
        ASSERT_TRUE (runUntil ([&] { return shownOverlay<kelvane::AdministratorDialog>() != nullptr; }, 10000));
        auto* d = shownOverlay<kelvane::AdministratorDialog>();
        d->getTextEditor().setText (text, true);
        for (auto* b : d->getButtons())
            if (b->getComponentID() == "1")
                return d->buttonClicked (b);
        FAIL() << "no OK button";
    };
    answer ("Sesame");
    runMessages (20);
    answer ("Sesame");
    ASSERT_TRUE (runUntil ([&] { return stored && ! lock->isBusy(); }, 20000));
    peer->overlay.close();
    lock->setAdminModeEnabled (true);
    ASSERT_TRUE (lock->isAdminModeEnabled());

    EXPECT_EQ (pressCtrlP(), nullptr);
    answer ("wrong");
    ASSERT_TRUE (runUntil ([&] { return ! lock->isBusy(); }, 20000));
    runMessages (50);
    EXPECT_EQ (peer->preferencesPanel, nullptr);

    peer->overlay.close();
    runMessages (20);
    EXPECT_EQ (pressCtrlP(), nullptr);
    answer ("Sesame");
    ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel != nullptr; }, 20000));
    EXPECT_NE (dynamic_cast<CustomPreferencesPanel*> (peer->preferencesPanel.get()), nullptr);
}

TEST_F (PreferencesWindow, ThePasswordBoxSwitchesTheLockOnWithOkAndOffAgainKeepingThePassword)
{
    auto* lock = AccessManager::getInstance();
    ASSERT_NE (lock, nullptr);
    ASSERT_FALSE (lock->hasAdminPassword());
    lock->setFirstRetryDelayMs (1);
    LockPromptDriving prompts (peer->overlay);

    // Ticking the box without a password asks for one at once; the box stays ticked, and the
    // lock is on only once OK saves the page.
    ASSERT_NE (pressCtrlP(), nullptr);
    clickOn (general().adminModeCheckBox);
    EXPECT_EQ (prompts.waitForPrompt(), "Please enter new password!");
    prompts.typeAndClick ("Sesame", 1);
    EXPECT_EQ (prompts.waitForPrompt(), "Please enter password again!");
    prompts.typeAndClick ("Sesame", 1);
    ASSERT_TRUE (runUntil ([&] { return lock->hasAdminPassword() && ! lock->isBusy(); }, 20000));
    runMessages (50);
    EXPECT_TRUE (general().adminModeCheckBox.getToggleState());
    EXPECT_FALSE (lock->isAdminModeEnabled());
    clickOn (panel().getOkButton());
    ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel == nullptr; }));
    EXPECT_TRUE (lock->isAdminModeEnabled());

    // Now the preferences open after the password only.
    EXPECT_EQ (pressCtrlP(), nullptr);
    EXPECT_TRUE (prompts.waitForPrompt().startsWith ("These action needs"));
    prompts.typeAndClick ("Sesame", 1);
    ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel != nullptr; }, 20000));

    // Unticking asks nothing; OK switches the lock off and keeps the password.
    clickOn (general().adminModeCheckBox);
    EXPECT_FALSE (general().adminModeCheckBox.getToggleState());
    EXPECT_EQ (shownOverlay<kelvane::AdministratorDialog>(), nullptr);
    clickOn (panel().getOkButton());
    ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel == nullptr; }));
    EXPECT_FALSE (lock->isAdminModeEnabled());
    EXPECT_TRUE (lock->hasAdminPassword());
    EXPECT_NE (pressCtrlP(), nullptr);
}

// Switching the watch folder off in the panel while its listing hangs on a share that stopped
// answering: OK closes the panel and the watch folder is off at once, with the listing still
// hanging (the stuck thread is left to end by itself, never waited for and never killed).
TEST_F (PreferencesWindow, SwitchingTheWatchFolderOffAnswersWhileItsListingHangs)
{
    kelvane::test::ThreadKillRecorder log;
    {
        kelvane::test::HungFileSystem share ([this] (const juce::String& path) {
            auto* thread = juce::Thread::getCurrentThread();
            return thread != nullptr && thread->getThreadName() == WatchFolder::threadName
                && path.startsWith (watchIn.getFullPathName());
        });
        core().setWatchfolderEnabled (true);
        ASSERT_TRUE (core().isWatchfolderEnabled());
        ASSERT_TRUE (share.waitUntilEntered());

        auto& p = panel();
        clickOn (*p.getTabbedComponent().getTabButton (2));
        auto& f = files();
        ASSERT_TRUE (f.enableWatchFolderCheckBox.getToggleState());
        clickOn (f.enableWatchFolderCheckBox);
        clickOn (p.getOkButton());

        EXPECT_TRUE (share.stillHeld()) << "the panel answered only once the listing was released";
        EXPECT_EQ (peer->preferencesPanel, nullptr);
        EXPECT_FALSE (core().isWatchfolderEnabled());
        EXPECT_TRUE (flushMessages());
        EXPECT_TRUE (share.stillHeld());
        share.release();
        EXPECT_FALSE (share.wasReleasedByWatchdog());
    }
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (-1));
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

namespace
{
/** The time until a message posted now is delivered. */
double answerTimeMs()
{
    const auto before = juce::Time::getMillisecondCounterHiRes();
    auto answered = std::make_shared<double> (0.0);
    juce::MessageManager::callAsync ([answered] { *answered = juce::Time::getMillisecondCounterHiRes(); });
    EXPECT_TRUE (runUntil ([answered] { return *answered > 0.0; }, 60000));
    return *answered - before;
}

// A message thread that waits for the share takes until the watchdog lets go (30 s).
constexpr double answerBoundMs = 1000.0;
} // namespace

// The watch folder's own check hangs on a share that stopped answering, and so does every
// other look at the watch folder: Ctrl+P opens the panel at once, showing its folders, and
// the panel answers the mouse; the watch folder is switched off and OK closes the panel,
// all while the share still hangs.
TEST_F (PreferencesWindow, ThePanelAnswersAndSwitchesTheWatchFolderOffWhileItsFolderHangs)
{
    kelvane::test::ThreadKillRecorder log;
    core().getWatchFolder()->setRescanIntervalMs (50);
    core().setWatchfolderEnabled (true);
    ASSERT_TRUE (runUntil ([&] { return core().getWatchFolder()->getNumScans() > 0; }, 10000));
    {
        kelvane::test::HungFileSystem share ([this] (const juce::String& path) { return path.startsWith (watchIn.getFullPathName()); });
        ASSERT_TRUE (runUntil ([&] { return share.hasEntered(); }, 30000)); // the watch folder's next check, asked by its timer

        auto* opened = pressCtrlP();
        ASSERT_NE (opened, nullptr) << "Ctrl+P opened no panel";
        auto& p = *opened;
        EXPECT_LT (answerTimeMs(), answerBoundMs);
        clickOn (*p.getTabbedComponent().getTabButton (2));
        auto& f = files();
        ASSERT_TRUE (f.isShowing());
        EXPECT_EQ (f.watchfolderInputEditor.getText(), watchIn.getFullPathName());
        EXPECT_EQ (f.watchfolderOutputEditor.getText(), watchOut.getFullPathName());
        ASSERT_TRUE (f.enableWatchFolderCheckBox.getToggleState());

        clickOn (f.enableWatchFolderCheckBox);
        EXPECT_FALSE (f.watchfolderEnabled.getValue());
        clickOn (p.getOkButton());
        EXPECT_EQ (peer->preferencesPanel, nullptr);
        EXPECT_FALSE (core().isWatchfolderEnabled());
        EXPECT_FALSE (core().getWatchFolder()->isWatching());
        EXPECT_LT (answerTimeMs(), answerBoundMs);

        EXPECT_TRUE (share.stillHeld()) << "the panel answered only once the share was let go";
        share.release();
        EXPECT_FALSE (share.wasReleasedByWatchdog());
    }
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (-1));
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// OK with the watch folder on needs the check of its folders: while that hangs, OK waits for
// the answer without holding the window, and Escape still cancels the panel, saving nothing.
TEST_F (PreferencesWindow, OkWaitsForAHungCheckAndEscapeStillCancels)
{
    kelvane::test::ThreadKillRecorder log;
    core().setWatchfolderEnabled (true);
    {
        kelvane::test::HungFileSystem share ([this] (const juce::String& path) { return path.startsWith (watchIn.getFullPathName()); });

        auto* opened = pressOkWhileTheCheckHangs (share);
        ASSERT_NE (opened, nullptr);
        auto& p = *opened;
        auto& f = files();
        EXPECT_LT (answerTimeMs(), answerBoundMs);
        ASSERT_NE (peer->preferencesPanel, nullptr);
        EXPECT_TRUE (p.isWaitingForValidation());

        f.detectMultiMonoCheckBox.grabKeyboardFocus();
        pressKey (f.detectMultiMonoCheckBox, juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel == nullptr; }, 2000));
        EXPECT_FALSE (core().getDetectMultiMonoFiles()); // nothing saved
        EXPECT_TRUE (core().isWatchfolderEnabled());

        EXPECT_TRUE (share.stillHeld()) << "the panel answered only once the share was let go";
        share.release();
        EXPECT_FALSE (share.wasReleasedByWatchdog());
        EXPECT_TRUE (flushMessages());
        EXPECT_FALSE (core().getDetectMultiMonoFiles()); // the late answer reaches no panel
    }
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (-1));
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// OK on a check that hangs shows that the press was taken: the panel says it is checking
// until the answer has come, and then acts. (Apply is enabled only once the check of the
// pending folders has answered.)
TEST_F (PreferencesWindow, OkShowsThatItIsCheckingWhileTheCheckHangs)
{
    core().setWatchfolderEnabled (true);
    kelvane::test::HungFileSystem share ([this] (const juce::String& path) { return path.startsWith (watchIn.getFullPathName()); });

    auto* opened = pressOkWhileTheCheckHangs (share);
    ASSERT_NE (opened, nullptr);
    auto& p = *opened;
    ASSERT_TRUE (flushMessages());
    ASSERT_TRUE (p.isWaitingForValidation());
    EXPECT_TRUE (p.getCheckingLabel().isShowing()) << "the panel does not show that it is checking";
    EXPECT_EQ (p.getCheckingLabel().getText(), CustomPreferencesPanel::checkingText);
    EXPECT_TRUE (p.getLocalBounds().contains (p.getCheckingLabel().getBounds()));
    saveImageForInspection (p.createComponentSnapshot (p.getLocalBounds()), "preferences-checking");

    share.release();
    ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel == nullptr; }, 20000)) << "OK did not close the panel";
    EXPECT_TRUE (core().getDetectMultiMonoFiles());
    EXPECT_FALSE (share.wasReleasedByWatchdog());
}

// "Files & Reports" as the user sees it: the five folder fields start at one left edge, and
// the notice that OK is checking the folders stands clear of the buttons below it.
TEST_F (PreferencesWindow, TheFolderFieldsLineUpAndTheCheckingNoticeStandsClearOfTheButtons)
{
    core().setWatchfolderEnabled (true);
    kelvane::test::HungFileSystem share ([this] (const juce::String& path) { return path.startsWith (watchIn.getFullPathName()); });

    auto* opened = pressOkWhileTheCheckHangs (share);
    ASSERT_NE (opened, nullptr);
    auto& p = *opened;
    ASSERT_TRUE (flushMessages());
    auto& f = files();
    ASSERT_TRUE (f.isShowing());

    struct Field
    {
        const char* name;
        juce::TextEditor& editor;
    };
    const Field fields[] = { { "output folder", f.audioOutputPathEditor },
                             { "per-file report folder", f.reportPerFilePathEditor },
                             { "summary report folder", f.summaryReportPathEditor },
                             { "watch folder input", f.watchfolderInputEditor },
                             { "watch folder output", f.watchfolderOutputEditor } };
    // The output and report folders after their check boxes; the watch folders, indented
    // under their own check box after "Input" and "Output", at their own edge.
    auto leftOf = [&p] (juce::Component& c) { return p.getLocalArea (&c, c.getLocalBounds()).getX(); };
    for (size_t i = 0; i < std::size (fields); ++i)
    {
        auto& field = fields[i];
        ASSERT_TRUE (field.editor.isShowing()) << field.name;
        const auto& first = i < 3 ? fields[0] : fields[3];
        EXPECT_EQ (leftOf (field.editor), leftOf (first.editor)) << field.name << " starts at " << leftOf (field.editor) << ", the " << first.name << " at " << leftOf (first.editor);
        EXPECT_GT (field.editor.getWidth(), 100) << field.name;
    }
    // Each field's button follows it at the same distance, and every row's right end lines up.
    const juce::Button* buttons[] = { &f.audioOutputBrowseButton, &f.reportPerFileBrowseButton, &f.summaryReportBrowseButton,
                                      &f.watchfolderInputBrowseButton, &f.watchfolderOutputBrowseButton };
    for (size_t i = 0; i < std::size (fields); ++i)
    {
        const auto field = p.getLocalArea (&fields[i].editor, fields[i].editor.getLocalBounds());
        const auto button = p.getLocalArea (buttons[i], buttons[i]->getLocalBounds());
        EXPECT_EQ (button.getX() - field.getRight(), 10) << fields[i].name;
        EXPECT_EQ (field.getRight(), p.getLocalArea (&fields[0].editor, fields[0].editor.getLocalBounds()).getRight()) << fields[i].name;
    }

    // The notice, shown while the check hangs: above the buttons with a clear gap, and below
    // the page's last row of controls.
    ASSERT_TRUE (p.getCheckingLabel().isShowing());
    const auto notice = p.getCheckingLabel().getBounds();
    for (auto* b : { &p.getCancelButton(), &p.getApplyButton(), &p.getOkButton() })
    {
        const auto button = b->getBounds();
        EXPECT_GE (button.getY() - notice.getBottom(), 6) << b->getButtonText() << " at " << button.toString() << ", the notice at " << notice.toString();
    }
    const auto lastRow = p.getLocalArea (&f.watchfolderOutputEditor, f.watchfolderOutputEditor.getLocalBounds());
    EXPECT_GE (notice.getY(), lastRow.getBottom()) << "the notice covers the last folder field (" << lastRow.toString() << ")";
    saveImageForInspection (p.createComponentSnapshot (p.getLocalBounds()), "preferences-files-and-reports-checking");

    share.release();
    ASSERT_TRUE (runUntil ([&] { return peer->preferencesPanel == nullptr; }, 20000)) << "OK did not close the panel";
    EXPECT_FALSE (share.wasReleasedByWatchdog());
}

namespace
{
/** Every listed job's output name. */
juce::StringArray outputNames (Core& core)
{
    juce::StringArray names;
    for (auto* job : core.getJobList().getJobsSnapshot())
    {
        const juce::ScopedLock jl (job->lock);
        names.add (job->fileLocations.outputFile);
    }
    return names;
}
} // namespace

// OK on "Files & Reports" with jobs listed works their output names out anew, each asking the
// disk whether it is free: never on the message thread. With the new names' folder on a share
// that stopped answering, OK closes the panel at once and the window answers; a second OK
// meanwhile wins, and once the share answers every job has the name of the newest settings.
TEST_F (PreferencesWindow, OkWithJobsListedLeavesTheirNamesToAThreadWhileTheShareHangs)
{
    kelvane::test::ThreadKillRecorder log;
    constexpr int numJobs = 20;
    const auto inputs = folder ("In");
    {
        const fileSystemGuard::SetUp setUp ("the jobs listed before the panel opens, as a drop's import would list them");
        for (int i = 0; i < numJobs; ++i)
        {
            const auto file = coretest::writeWav (inputs.getChildFile ("take" + juce::String (i) + ".wav"), 0.05);
            ASSERT_EQ (core().importFiles (file, true, false).getErrorCode(), 0);
        }
    }
    ASSERT_TRUE (flushMessages());
    const auto namesBefore = outputNames (core());
    ASSERT_EQ (namesBefore.size(), numJobs);
    for (auto& name : namesBefore)
        ASSERT_TRUE (name.startsWith (out.getFullPathName())) << name;

    {
        // Without "Save compliant files to", the outputs go next to their inputs.
        const auto nextToInputs = inputs.getChildFile ("Compliant").getFullPathName();
        kelvane::test::HungFileSystem share ([nextToInputs] (const juce::String& path) { return path.startsWith (nextToInputs); });

        auto* opened = pressCtrlP();
        ASSERT_NE (opened, nullptr) << "Ctrl+P opened no panel";
        clickOn (*opened->getTabbedComponent().getTabButton (2));
        ASSERT_TRUE (files().saveCompliantFilesCheckBox.getToggleState());
        clickOn (files().saveCompliantFilesCheckBox);
        clickOn (opened->getOkButton());
        EXPECT_EQ (peer->preferencesPanel, nullptr);
        EXPECT_LT (answerTimeMs(), answerBoundMs);
        ASSERT_TRUE (share.waitUntilEntered()) << "no name was asked for in the new folder";
        EXPECT_TRUE (share.stillHeld()) << "OK answered only once the share was let go";
        EXPECT_EQ (share.getHungThreadName(), "OutputNameThread");
        EXPECT_EQ (outputNames (core()), namesBefore) << "a name was set before its answer came";

        // OK again, back to the output folder: the newest settings win.
        auto* again = pressCtrlP();
        ASSERT_NE (again, nullptr) << "Ctrl+P opened no panel";
        clickOn (*again->getTabbedComponent().getTabButton (2));
        ASSERT_FALSE (files().saveCompliantFilesCheckBox.getToggleState());
        clickOn (files().saveCompliantFilesCheckBox);
        clickOn (again->getOkButton());
        EXPECT_EQ (peer->preferencesPanel, nullptr);
        EXPECT_LT (answerTimeMs(), answerBoundMs);
        EXPECT_TRUE (share.stillHeld());

        share.release();
        EXPECT_FALSE (share.wasReleasedByWatchdog());
        ASSERT_TRUE (runUntil ([&] { return core().getNumOutputNameUpdatesPending() == 0; }, 30000));
    }
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (outputNames (core()), namesBefore);
    EXPECT_TRUE (ThreadReaper::waitUntilIdle (-1));
    EXPECT_TRUE (log.kills().isEmpty()) << log.kills().joinIntoString ("\n");
}

// The same with nothing hanging: once the names are set, each follows the settings saved.
TEST_F (PreferencesWindow, OkWithJobsListedGivesEveryJobTheNameOfTheSavedSettings)
{
    constexpr int numJobs = 20;
    const auto inputs = folder ("In");
    {
        const fileSystemGuard::SetUp setUp ("the jobs listed before the panel opens, as a drop's import would list them");
        for (int i = 0; i < numJobs; ++i)
            ASSERT_EQ (core().importFiles (coretest::writeWav (inputs.getChildFile ("take" + juce::String (i) + ".wav"), 0.05), true, false).getErrorCode(), 0);
    }
    ASSERT_TRUE (flushMessages());

    auto* opened = pressCtrlP();
    ASSERT_NE (opened, nullptr) << "Ctrl+P opened no panel";
    clickOn (*opened->getTabbedComponent().getTabButton (2));
    clickOn (files().saveCompliantFilesCheckBox);
    clickOn (opened->getOkButton());
    EXPECT_EQ (peer->preferencesPanel, nullptr);
    ASSERT_TRUE (runUntil ([&] { return core().getNumOutputNameUpdatesPending() == 0; }, 30000));
    ASSERT_TRUE (flushMessages());

    auto names = outputNames (core());
    names.sort (true);
    juce::StringArray expected;
    for (int i = 0; i < numJobs; ++i)
        expected.add (inputs.getChildFile ("Compliant").getChildFile ("take" + juce::String (i) + ".wav").getFullPathName());
    expected.sort (true);
    EXPECT_EQ (names, expected);
}

// The output folder changed after a run: a job that was normalised names its output where the
// run put it (its details, its "Reveal output path"), in the old folder, while Out still shows
// that output's values; a job not processed yet is named in the new folder.
TEST_F (PreferencesWindow, AProcessedJobNamesItsOutputWhereItIsAfterTheOutputFolderChanges)
{
    const auto inputs = folder ("In");
    const auto listed = [this] (const juce::File& input) {
        const fileSystemGuard::SetUp setUp ("a job listed as a drop's import would list it");
        return core().importFiles (input, true, false).getErrorCode();
    };
    ASSERT_EQ (listed (coretest::writeWav (inputs.getChildFile ("done.wav"), 0.5)), 0);
    core().setProcessingWithNormalizing (true);
    pressKey (*peer, juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0));
    ASSERT_TRUE (runUntil ([this] { return (core().getRunFlags() & 6) == 0 && core().getJobViews()[0].jobState != 0; }, 120000));
    const auto done = core().getJobViews()[0];
    ASSERT_NE (done.jobState & JobState::normalised, 0) << done.failureReason;
    ASSERT_EQ (done.outputFiles.size(), 1);
    const auto placed = done.outputFiles[0];
    ASSERT_TRUE (placed.isAChildOf (out)) << placed.getFullPathName();
    ASSERT_EQ (listed (coretest::writeWav (inputs.getChildFile ("waiting.wav"), 0.5)), 0);
    ASSERT_TRUE (flushMessages());

    // Outputs next to their inputs from now on.
    auto* opened = pressCtrlP();
    ASSERT_NE (opened, nullptr) << "Ctrl+P opened no panel";
    clickOn (*opened->getTabbedComponent().getTabButton (2));
    ASSERT_TRUE (files().saveCompliantFilesCheckBox.getToggleState());
    clickOn (files().saveCompliantFilesCheckBox);
    clickOn (opened->getOkButton());
    ASSERT_EQ (peer->preferencesPanel, nullptr);
    ASSERT_TRUE (runUntil ([&] { return core().getNumOutputNameUpdatesPending() == 0; }, 30000));
    ASSERT_TRUE (flushMessages());

    // What the rows show: Out (where the run left the table), with the details open.
    if (peer->tableModel.getBoolProperty (TableModel::showInputValues))
        pressKey (*peer, juce::KeyPress ('d', juce::ModifierKeys::commandModifier, 0));
    pressKey (*peer, juce::KeyPress ('+', juce::ModifierKeys::commandModifier, 0));
    ASSERT_TRUE (flushMessages());
    ASSERT_FALSE (peer->tableModel.getBoolProperty (TableModel::showInputValues));
    ASSERT_EQ (peer->tableModel.getNumRows(), 2);
    for (int i = 0; i < 2; ++i)
    {
        const auto& job = peer->tableModel.getRow (i)->job;
        SCOPED_TRACE (job.jobName);
        ASSERT_EQ (job.outputFiles.size(), 1);
        if (job.jobName == "done.wav")
        {
            EXPECT_EQ (job.outputFiles[0], placed) << "the details name a file that is not there";
            EXPECT_TRUE (job.outputFiles[0].existsAsFile());
            EXPECT_FALSE (job.getResultField (ResultField::outputIntegrated).isVoid()) << "Out shows no values";
        }
        else
        {
            EXPECT_EQ (job.outputFiles[0].getParentDirectory(), inputs.getChildFile ("Compliant"));
        }
    }
    saveImageForInspection (window->createComponentSnapshot (window->getLocalBounds()), "output-folder-changed-after-a-run");
}
