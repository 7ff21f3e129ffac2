// The page "Files & Reports" over a real core, folder settings and report settings: what it
// shows, what it refuses (incomplete or looping watch folders, files given as folders,
// unwritable folders), what it saves and in which order, and how it follows the core's runs.
#include "core/files/FileModTime.h"
#include "core/watch/WatchFolder.h"
#include "preferences/FileReportPage.h"
#include "reports/ReportManager.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <unistd.h>

using namespace prefstest;

namespace
{
// Reaches the "Files & Reports" page through the panel's tabbed component. The helpers below run
// the message loop while they wait, because the page checks its folders off the message thread,
// and OK, Apply and Browse act only once those checks have answered.
struct FileReportPageTest : PreferencesFixture
{
    FileReportPage& page()
    {
        // The panel is opened on first use, so a test may call page() without openPanel(); after
        // panel.reset() the next call builds a fresh panel that reads the stored settings again.
        if (panel == nullptr)
            openPanel();
        auto* p = dynamic_cast<FileReportPage*> (panel->getTabbedComponent().getPage (CustomPreferencesPanel::fileReportPageTitle));
        EXPECT_NE (p, nullptr);
        return *p;
    }

    /** Apply as the user presses it, once the page's check of its folders (on its thread)
        has enabled it; false when it stays disabled. Returns once Apply has acted. */
    bool apply()
    {
        // refresh() is called on every poll because Apply is enabled only after the page's folder
        // check has answered; if Apply is still disabled after 5000 ms, nothing is clicked and the
        // result is false.
        if (! kelvane::test::runUntil ([&] { panel->refresh(); return panel->getApplyButton().isEnabled(); }, 5000))
            return false;
        click (panel->getApplyButton());
        // The click only starts the save; waiting here for the disk checks means the caller sees
        // the saved settings and the final state of Apply.
        return waitForAnswers();
    }

    /** Until the checks of the disk that OK, Apply or Browse wait for have answered. */
    bool waitForAnswers()
    {
        const auto answered = [&] {
            // A panel that has closed counts as answered: a successful OK resets the panel through
            // host.onClose, so the lambda never reaches a null panel.
            if (panel == nullptr)
                return true;
            auto* p = dynamic_cast<FileReportPage*> (panel->getTabbedComponent().getPage (CustomPreferencesPanel::fileReportPageTitle));
            // Both are needed: the panel waits for validation after OK or Apply, while the page
            // alone may still be checking a folder chosen by Browse, with no validation pending.
            return ! panel->isWaitingForValidation() && (p == nullptr || ! p->isCheckingFolders());
        };
        return kelvane::test::runUntil (answered, 10000);
    }

    /** The page's validate(), once the check of the disk it needs has answered. */
    static juce::Result validated (FileReportPage& page)
    {
        // The flag is shared so that the callback still has it if it fires after this function has
        // returned.
        auto answered = std::make_shared<bool> (false);
        // A true result means validate() can run at once; otherwise the callback fires later and
        // the loop runs until it has.
        if (! page.prepareValidation ([answered] { *answered = true; }))
        {
            EXPECT_TRUE (kelvane::test::runUntil ([answered] { return *answered; }, 10000));
        }
        return page.validate();
    }

    juce::String lastDialogMessage()
    {
        auto dialogs = host.dialogs();
        // The message of the newest dialog, or an empty string when none has been shown.
        return dialogs.empty() ? juce::String() : messageOf (*dialogs.back());
    }
};
} // namespace

TEST_F (FileReportPageTest, ShowsTheStoredSettingsAndEnablesRowsWithTheirSwitches)
{
    // The settings are stored through the engine before the panel opens, so the page must read
    // them when it is built.
    const auto out = folder ("Out"), summaries = folder ("Summaries");
    io().setOutputDir (out);
    io().setCustomFolderWithModifiedFileName (false);
    core().setDetectMultiMonoFiles (false);
    reports().setCreateReportPerFile (false);
    reports().setCreateSummaryReport (true);
    reports().setSummaryReportPath (summaries);
    core().setOpenSummaryWhenProcessingHasFinished (true);

    auto& p = page();
    EXPECT_FALSE (p.detectMultiMonoCheckBox.getToggleState());
    EXPECT_FALSE (p.saveCompliantFilesCheckBox.getToggleState());
    EXPECT_EQ (p.audioOutputPathEditor.getText(), out.getFullPathName());
    EXPECT_EQ (p.summaryReportPathEditor.getText(), summaries.getFullPathName());
    EXPECT_TRUE (p.createSummaryReportCheckBox.getToggleState());
    EXPECT_TRUE (p.openReportCheckBox.getToggleState());
    EXPECT_FALSE (p.enableWatchFolderCheckBox.getToggleState());

    // Rows follow their switch's pending value at once, before anything is saved.
    EXPECT_FALSE (p.audioOutputPathEditor.isEnabled());
    EXPECT_FALSE (p.audioOutputBrowseButton.isEnabled());
    EXPECT_FALSE (p.disableForScanModeCheckBox.isEnabled());
    // Ticking changes only the page's pending outputGenerationType; the IOProvider keeps 0 until a
    // save.
    click (p.saveCompliantFilesCheckBox);
    EXPECT_TRUE (p.outputGenerationType.getValue());
    EXPECT_TRUE (p.audioOutputPathEditor.isEnabled());
    EXPECT_TRUE (p.audioOutputBrowseButton.isEnabled());
    EXPECT_TRUE (p.disableForScanModeCheckBox.isEnabled());
    EXPECT_EQ (io().getOutputPathGenerationType(), 0); // nothing saved yet

    // The per-file report folder follows "Create report per file", not "Save report files to".
    EXPECT_FALSE (p.reportPerFilePathEditor.isEnabled());
    // Ticking "Create report per file" enables its folder editor while saveReportFilesCheckBox
    // stays unticked, so that row depends only on the first switch.
    click (p.createReportPerFileCheckBox);
    EXPECT_TRUE (p.reportPerFilePathEditor.isEnabled());
    EXPECT_FALSE (p.saveReportFilesCheckBox.getToggleState());

    // The watch folder rows stay disabled because the watch folder switch is still off.
    for (auto* c : std::initializer_list<juce::Component*> { &p.inputLabel, &p.watchfolderInputEditor, &p.watchfolderInputBrowseButton,
                                                             &p.outputLabel, &p.watchfolderOutputEditor, &p.watchfolderOutputBrowseButton })
        EXPECT_FALSE (c->isEnabled());
}

TEST_F (FileReportPageTest, LaysOutTenRowsWithBrowseButtonsAtTheRightEdge)
{
    auto& p = page();
    panel->getTabbedComponent().showPage (CustomPreferencesPanel::fileReportPageTitle);
    ASSERT_EQ (p.getBounds(), juce::Rectangle<int> (0, 60, 600, 310));
    EXPECT_EQ (p.detectMultiMonoCheckBox.getX(), 50);
    for (auto* b : { &p.audioOutputBrowseButton, &p.reportPerFileBrowseButton, &p.summaryReportBrowseButton,
                     &p.watchfolderInputBrowseButton, &p.watchfolderOutputBrowseButton })
    {
        // The right edge of 550 leaves the same 50 pixel margin on a 600 wide page as the left x
        // of 50 used by the check boxes.
        EXPECT_EQ (b->getRight(), 550);
        EXPECT_EQ (b->getWidth(), 60);
    }
    // Rows of 27.8 pixels from y = 16: the watch output row is the tenth.
    EXPECT_NEAR (p.watchfolderOutputBrowseButton.getBounds().getCentreY(), 16 + 27.8 * 9.5, 1.0);
    // The scan-mode box starts where the multi-mono box ends: x 50 plus the y of that box's
    // getPreferredWidth().
    EXPECT_EQ (p.disableForScanModeCheckBox.getX(), 50 + (int) p.detectMultiMonoCheckBox.getPreferredWidth().y);
    EXPECT_EQ (p.inputLabel.getWidth(), 60);
    // Gaps of 10 between the items of a folder row.
    EXPECT_EQ (p.summaryReportBrowseButton.getX() - p.summaryReportPathEditor.getRight(), 10);
}

TEST_F (FileReportPageTest, RegistersItsValuesInTheOrderOfSaving)
{
    auto& p = page();
    // The pointers are compared index by index, so any change of order fails; in this order the
    // watch input and output come before watchfolderEnabled, and the report folders come before
    // their switches.
    const std::vector<quorix::SaveAndCancelable*> expected {
        &p.outputGenerationType,
        &p.audioOutputPath,
        &p.watchfolderInput,
        &p.watchfolderOutput,
        &p.detectMultiMonoFiles,
        &p.copyCompliantOnScanOnly,
        &p.createReportPerFile,
        &p.watchfolderEnabled,
        &p.useReportPerFileCollectionPath,
        &p.reportPerFilePath,
        &p.summaryReportPath,
        &p.openSummary,
        &p.createSummaryReport,
    };
    const auto& entries = p.getEntries();
    ASSERT_EQ (entries.size(), (int) expected.size());
    for (int i = 0; i < entries.size(); ++i)
        EXPECT_EQ (entries[i], expected[(size_t) i]) << i;
}

TEST_F (FileReportPageTest, SavingNewWatchFoldersWithTheSwitchStartsTheWatchOnTheNewInput)
{
    const auto in = folder ("Watch/In"), out = folder ("Watch/Out");
    auto& p = openPanel();
    auto& page = this->page();

    // The switch must be ticked first: while it is off the watch rows are disabled, and a click on
    // a disabled button is ignored.
    click (page.enableWatchFolderCheckBox);
    // chooseFolder pops from the front, so the first Browse gets in and the second gets out.
    host.choices = { in, out };
    click (page.watchfolderInputBrowseButton);
    // Each Browse waits for the page's check of the chosen folder before the next one starts.
    ASSERT_TRUE (waitForAnswers());
    click (page.watchfolderOutputBrowseButton);
    ASSERT_TRUE (waitForAnswers());
    EXPECT_EQ (page.watchfolderInputEditor.getText(), in.getFullPathName());
    EXPECT_EQ (page.watchfolderOutputEditor.getText(), out.getFullPathName());
    // Each chooser was asked once, and both with the title "Browse".
    EXPECT_EQ (host.chooserTitles, juce::StringArray ({ "Browse", "Browse" }));

    ASSERT_TRUE (apply());
    EXPECT_TRUE (host.dialogs().empty());
    EXPECT_TRUE (core().isWatchfolderEnabled());
    EXPECT_EQ (io().getWatchfolderInputDir(), in);
    ASSERT_NE (core().getWatchFolder(), nullptr);
    EXPECT_TRUE (core().getWatchFolder()->isWatching());
    EXPECT_EQ (core().getWatchFolder()->getDirectory(), in);
    EXPECT_TRUE (core().getWatchfolderResult().wasOk());
    // After the save, nothing is pending, so Apply is disabled again.
    EXPECT_FALSE (p.getApplyButton().isEnabled()); // nothing pending any more
}

TEST_F (FileReportPageTest, WatchFolderOnWithoutBothFoldersKeepsApplyOffAndRefusesOk)
{
    auto& p = openPanel();
    auto& page = this->page();
    click (page.enableWatchFolderCheckBox);
    host.choices = { folder ("In") };
    click (page.watchfolderInputBrowseButton);
    ASSERT_TRUE (waitForAnswers());
    // This gives Apply something pending, so its staying disabled is caused by the incomplete
    // watch folder alone.
    click (page.detectMultiMonoCheckBox); // another change on the page

    p.refresh();
    EXPECT_FALSE (p.getApplyButton().isEnabled());

    // Unlike Apply, OK can be clicked; it validates the page, shows the complaint and leaves the
    // panel open.
    click (p.getOkButton());
    ASSERT_TRUE (waitForAnswers());
    ASSERT_NE (panel, nullptr); // stays open
    ASSERT_EQ (host.dialogs().size(), 1u);
    const auto* dialog = host.dialogs().front();
    EXPECT_EQ (dialog->getKind(), 1);
    EXPECT_EQ (titleOf (*dialog), "Edit setting");
    EXPECT_EQ (messageOf (*dialog), "You need to select an input and output if watch folder is enabled.");
    EXPECT_FALSE (core().isWatchfolderEnabled());
    // The multi-mono setting keeps its stored true although the click made it pending false, which
    // shows that none of the page's values were saved.
    EXPECT_TRUE (core().getDetectMultiMonoFiles()); // nothing of the page saved

    // Switching the watch folder off again clears the complaint.
    click (page.enableWatchFolderCheckBox);
    // With the switch off again, validation passes although only one watch folder is set.
    EXPECT_TRUE (validated (page).wasOk());
}

TEST_F (FileReportPageTest, AStoredWatchInputDeletedSinceIsReportedAlthoughNothingWasEdited)
{
    // The settings are valid when stored. The input folder is deleted before the panel opens, so
    // OK's check of the disk must find the loss without any edit.
    const auto in = folder ("Gone"), out = folder ("Out");
    io().setWatchfolderInputDir (in);
    io().setWatchfolderOutputDir (out);
    core().setWatchfolderEnabled (true);
    ASSERT_TRUE (in.deleteRecursively());

    auto& p = openPanel();
    click (p.getOkButton());
    ASSERT_TRUE (waitForAnswers());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (lastDialogMessage(), FileReportPage::watchFolderIncompleteMessage);
}

TEST_F (FileReportPageTest, BrowseRefusesTheOtherWatchFolderAndFoldersThatOnlyLookDifferent)
{
    const auto in = folder ("In"), out = folder ("Out");
    io().setWatchfolderInputDir (in);
    io().setWatchfolderOutputDir (out);
    const auto link = dir.getChildFile ("LinkToIn");
    // A POSIX symbolic link to the input folder; 0 means it was made.
    ASSERT_EQ (symlink (in.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    auto& page = this->page();
    click (page.enableWatchFolderCheckBox);
    struct Case
    {
        juce::Button* button;
        juce::File chosen;
    };
    // Each case chooses a folder that is the other watch folder in some form. Every case gets the
    // same dialog, titled "Edit output directory", even when it came from the input's Browse
    // button.
    for (auto c : { Case { &page.watchfolderOutputBrowseButton, in },                                              // the other folder
                    Case { &page.watchfolderOutputBrowseButton, link },                                            // through a link
                    Case { &page.watchfolderInputBrowseButton, juce::File (out.getFullPathName().toUpperCase()) }, // letter case
                    Case { &page.watchfolderInputBrowseButton, in } })                                             // the folder it holds
    {
        // Shown content is cleared so that dialogs() holds only this case's dialog.
        host.shown.clear();
        host.choices = { c.chosen };
        click (*c.button);
        ASSERT_TRUE (waitForAnswers());
        ASSERT_EQ (host.dialogs().size(), 1u) << c.chosen.getFullPathName();
        EXPECT_EQ (host.dialogs().front()->getKind(), 1);
        EXPECT_EQ (titleOf (*host.dialogs().front()), "Edit output directory");
        EXPECT_EQ (messageOf (*host.dialogs().front()), "Input and output must be different.");
        // The refused choice leaves both pending values as they were stored.
        EXPECT_EQ (page.watchfolderInput.getValue(), in);
        EXPECT_EQ (page.watchfolderOutput.getValue(), out);
    }

    // A chooser closed without a choice changes nothing; a new folder is taken.
    host.shown.clear();
    // No choice is queued, so chooseFolder returns an empty File and the output keeps its value.
    click (page.watchfolderOutputBrowseButton);
    EXPECT_EQ (page.watchfolderOutput.getValue(), out);
    const auto other = folder ("Other");
    host.choices = { other };
    click (page.watchfolderOutputBrowseButton);
    ASSERT_TRUE (waitForAnswers());
    EXPECT_EQ (page.watchfolderOutput.getValue(), other);
    EXPECT_EQ (page.watchfolderOutputEditor.getText(), other.getFullPathName());
    EXPECT_TRUE (host.dialogs().empty());
}

TEST_F (FileReportPageTest, RefusesWatchFoldersThatWouldFeedThemselvesAndFoldersThatAreNoFolders)
{
    const auto a = folder ("A"), inner = folder ("A/Inner"), b = folder ("B");
    const auto file = dir.getChildFile ("plain.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const auto link = dir.getChildFile ("LinkToA");
    ASSERT_EQ (symlink (a.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    // Any folder under "Locked" is now reported unwritable by the host's writability probe.
    host.readOnly = folder ("Locked");

    struct Case
    {
        const char* what;
        juce::File in, out, output;
        juce::String expected; // empty: valid
    };
    const Case cases[] = {
        { "separate folders", a, b, {}, {} },
        { "the same folder", a, juce::File (a.getFullPathName() + "/"), {}, WatchFolder::outputInsideInputMessage },
        { "the same folder through a link", a, link, {}, WatchFolder::outputInsideInputMessage },
        { "output inside input", a, inner, {}, WatchFolder::outputInsideInputMessage },
        { "input inside output", inner, a, {}, FileReportPage::inputInsideOutputMessage },
        { "input is a file", file, b, {}, FileReportPage::folderIsFileMessage (file) },
        { "own outputs inside the input", a, b, inner, WatchFolder::userOutputInsideInputMessage },
        { "an output folder that is a file", a, b, file, FileReportPage::folderIsFileMessage (file) },
        { "an unwritable output folder", a, b, host.readOnly.getChildFile ("Out"),
          FileReportPage::folderNotWritableMessage (host.readOnly.getChildFile ("Out")) },
        { "an output folder with illegal characters", a, b, dir.getChildFile ("Out|put"),
          FileReportPage::illegalFolderPathMessage (dir.getChildFile ("Out|put")) },
    };

    for (const auto& c : cases)
    {
        // Each case gets a new panel: a successful case has closed it through OK, and a refused
        // case leaves its edits pending.
        panel.reset();
        host.shown.clear();
        auto& p = openPanel();
        auto& page = this->page();
        click (page.enableWatchFolderCheckBox);
        // The values are set directly, without Browse, so only OK's validation judges them.
        page.watchfolderInput.setValue (c.in);
        page.watchfolderOutput.setValue (c.out);
        // An empty output in a case means the stored audio output folder is left alone.
        if (c.output != juce::File())
            page.audioOutputPath.setValue (c.output);

        click (p.getOkButton());
        ASSERT_TRUE (waitForAnswers()) << c.what;
        if (c.expected.isEmpty())
        {
            // Success closes the panel: the host's onClose reset it.
            EXPECT_EQ (panel, nullptr) << c.what;
            EXPECT_TRUE (host.dialogs().empty()) << c.what;
            EXPECT_EQ (io().getWatchfolderInputDir(), c.in) << c.what;
            // The saved watch settings are cleared so that the next case starts with the watch off
            // and no folders, as the checks for refused cases expect.
            core().setWatchfolderEnabled (false);
            io().setWatchfolderInputDir ({});
            io().setWatchfolderOutputDir ({});
            continue;
        }
        ASSERT_NE (panel, nullptr) << c.what;
        EXPECT_EQ (lastDialogMessage(), c.expected) << c.what;
        EXPECT_FALSE (core().isWatchfolderEnabled()) << c.what;
        EXPECT_EQ (io().getWatchfolderInputDir(), juce::File()) << c.what; // nothing saved
        EXPECT_NE (io().getOutputDir(), c.output) << c.what;
    }
}

TEST_F (FileReportPageTest, AStoredMirroringRuleIsShownOffAndKept)
{
    struct Case
    {
        bool tickAndSave, untickAgain;
        int expected;
    };
    // Each case is { tickAndSave, untickAgain, expected }. A stored 2 is shown unticked. Saving
    // without touching the box keeps 2, ticking and saving stores 1, and unticking afterwards
    // stores 0.
    for (auto c : { Case { false, false, 2 }, Case { true, false, 1 }, Case { true, true, 0 } })
    {
        IOProvider::resetToDefaults();
        // Restoring an element that holds only the generation type puts the stored value of 2 in
        // place, which no click on the page can set.
        juce::XmlElement e (IOProvider::modulName);
        e.setAttribute (IOProviderKeys::outputPathGenerationType, 2);
        io().restoreState (e);
        // Multi-mono is stored on so that the later click makes a pending change. Without it Apply
        // would stay disabled when the generation box is untouched, and apply() would return
        // false.
        core().setDetectMultiMonoFiles (true);
        // The panel is dropped so that page() builds a new one, which reads the restored value.
        panel.reset();

        auto& page = this->page();
        EXPECT_FALSE (page.saveCompliantFilesCheckBox.getToggleState());
        click (page.detectMultiMonoCheckBox); // something else to save
        if (c.tickAndSave)
            click (page.saveCompliantFilesCheckBox);
        ASSERT_TRUE (apply());
        if (c.untickAgain)
        {
            click (page.saveCompliantFilesCheckBox);
            ASSERT_TRUE (apply());
        }
        EXPECT_EQ (io().getOutputPathGenerationType(), c.expected);
    }
}

TEST_F (FileReportPageTest, AnyChangeRecomputesOutputPathsAndNothingPendingSavesNothing)
{
    coretest::ChangeRecorder recorder;
    core().addChangeListener (&recorder);
    auto& p = openPanel();
    auto& page = this->page();

    // The later check for exactly one recorded change shows that this save, with nothing pending,
    // sent none.
    page.save(); // nothing pending: no recomputation
    click (page.createSummaryReportCheckBox);
    ASSERT_TRUE (apply());
    EXPECT_TRUE (reports().getCreateSummaryReport());
    EXPECT_TRUE (coretest::pumpUntil ([&] { return recorder.count (4) == 1; }, 2000));
    EXPECT_FALSE (p.getApplyButton().isEnabled());
    core().removeChangeListener (&recorder);
}

TEST_F (FileReportPageTest, ATypedFolderBecomesPendingOnReturn)
{
    // The folder is not created, so this path names a folder that does not exist yet.
    const auto typed = folder ("Typed", false);
    auto& page = this->page();
    // Ticking the switch enables the summary folder editor.
    click (page.createSummaryReportCheckBox);
    page.summaryReportPathEditor.setText (typed.getFullPathName() + "/", true);
    page.summaryReportPathEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // Return commits the typed text. The pending value equals the typed folder although the text
    // ended with a slash, because juce::File drops a trailing separator; the wait covers a commit
    // that is delivered later.
    ASSERT_TRUE (kelvane::test::runUntil ([&] { return page.summaryReportPath.getValue() == typed; }, 2000));
    ASSERT_TRUE (apply());
    // The folder is saved although it did not exist when it was typed.
    EXPECT_EQ (reports().getSummaryReportPath(), typed);
}

//==============================================================================
namespace
{
/** A core whose workers wait until released, so that a run started by the user stays on. */
struct RunningFileReportPage : WithHeldWorkers<FileReportPageTest>
{
    void startUserRun()
    {
        const auto input = coretest::writeWav (dir.getChildFile ("in.wav"), 0.2);
        // The import runs inside asSetUp, so the guard counts its disk calls as set-up of the test
        // and does not judge them as the program's; it must report error code 0.
        ASSERT_EQ (kelvane::test::fileSystemGuard::asSetUp ("the job listed before the run, as a drop's import would list it", [&] { return core().importFiles (input, true, false); }).getErrorCode(), 0);
        // The held workers keep this run going until release is set.
        core().startProcessing (true);
    }
};
} // namespace

TEST_F (RunningFileReportPage, IsLockedDuringAUserRunAndItsEditsAreNeitherCountedNorSaved)
{
    auto& p = openPanel();
    auto& page = this->page();
    // The pending change is made before the run starts, so the test can show it survives the lock.
    click (page.detectMultiMonoCheckBox); // pending: off

    startUserRun();
    // The page locks itself when the core's run begins, which arrives through the message loop, so
    // it is polled.
    ASSERT_TRUE (kelvane::test::runUntil ([&] { return ! page.isEnabled(); }, 3000));
    EXPECT_FALSE (page.detectMultiMonoCheckBox.isEnabled());
    EXPECT_FALSE (page.detectMultiMonoFiles.getValue()); // the edit is kept

    p.refresh();
    EXPECT_FALSE (p.getApplyButton().isEnabled()); // the locked page counts no change
    // OK closes the panel at once because the locked page has no change to validate.
    click (p.getOkButton());
    EXPECT_EQ (panel, nullptr);
    EXPECT_TRUE (core().getDetectMultiMonoFiles()); // and saves nothing

    // A panel opened during the run starts locked; the end of the run unlocks it.
    auto& again = openPanel();
    auto& lockedPage = this->page();
    EXPECT_FALSE (lockedPage.isEnabled());
    // Releasing lets the held worker mark its job scanned and finish, which ends the run.
    release = true;
    ASSERT_TRUE (kelvane::test::runUntil ([&] { return lockedPage.isEnabled(); }, 10000));
    click (lockedPage.detectMultiMonoCheckBox);
    again.refresh();
    // Once unlocked, the page's edits count again and enable Apply.
    EXPECT_TRUE (again.getApplyButton().isEnabled());
}
