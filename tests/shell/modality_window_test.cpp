// An open dialog or panel owns the main window (label "window": under Xvfb). While a question,
// "Import Error", the preferences, the About panel or the password prompt is open, the
// window's command keys change nothing behind it, and neither does a file dropped from another
// program (the drag source sees the drop refused, also over the import's progress window) nor
// the window manager's close, which does what Ctrl+Q does; clicks beside the preferences reach
// nothing behind them; Escape closes the topmost only, in the password and name prompts too,
// where it does what "Cancel" does. And "Added to list" gives the order of adding for the
// files of one drop, which share their added time.
#include "widgets/AboutPanel.h"
#include "widgets/AccessManager.h"
#include "core/settings/DSPSettings.h"
#include "core/import/FileImport.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "shell/QuitConfirmation.h"
#include "shell/XEventQueueWatch.h"
#include "shell/SortListSection.h"
#include "shell/ToolsSection.h"
#include "shell/ViewSections.h"
#include "preferences/CustomPreferencesPanel.h"
#include "preferences/FileReportPage.h"
#include "preferences/GeneralPage.h"
#include "preferences/ProcessingPage.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/shell/PeerDialogs.h"
#include "tests/shell/ScreenDriving.h"
#include "tests/shell/ShellFixture.h"
#include "tests/support/fsguard/FileSystemGuard.h"
#include "tests/widgets/LockPromptDriving.h"

using namespace kelvane::test;

namespace
{
/** The application object as the framework offers its quit command (Ctrl+Q) and the window its
    close button: a quit request is counted, never carried out (onRequest may answer it as the
    application does). */
struct QuitCounter : juce::JUCEApplication
{
    const juce::String getApplicationName() override { return "kelvane modality test"; }
    const juce::String getApplicationVersion() override { return "0"; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void systemRequestedQuit() override
    {
        ++requests;
        if (onRequest)
            onRequest();
    }

    int requests = 0;
    std::function<void()> onRequest;
};

constexpr int cmd = juce::ModifierKeys::commandModifier;

struct ModalityWindowTest : MainWindowOnScreen
{
    void SetUp() override
    {
        // OK on the preferences saves: every disk call the program makes on this thread is
        // judged, in the event loop or not.
        kelvane::test::fileSystemGuard::judgeOutsideTheLoopInThisTest();
        release = true; // jobs are scanned as soon as a run takes them
        // Before the window: its Peer registers the application's commands (Ctrl+Q) then.
        quitCounter = std::make_unique<QuitCounter>();
        windowApplication = quitCounter.get();
        MainWindowOnScreen::SetUp();
        if (HasFatalFailure())
            return;
        peer->commands.setFileChooserFunction ([this] (const juce::File&, juce::Array<juce::File>&) {
            ++choosersOpened;
            return false;
        });
        lock = std::make_unique<LockPromptDriving> (peer->overlay);
        // A file whose import waits while `holdImport` is set (for a limited time): the import's
        // progress window stays open meanwhile.
        FileImport::setAfterCheckHookForTesting ([this] (const juce::File& f) {
            if (f.getFileName() != heldFileName)
                return;
            importHeld = true;
            for (int i = 0; i < 3000 && holdImport.load(); ++i)
                juce::Thread::sleep (5);
        });
    }

    void TearDown() override
    {
        holdImport = false;
        runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 30000);
        FileImport::setAfterCheckHookForTesting ({});
        lock.reset();
        MainWindowOnScreen::TearDown();
        quitCounter.reset();
    }

    /** Files of these names dropped on the table in this order; waits for their rows. */
    void drop (const juce::StringArray& names)
    {
        const int rows = peer->tableModel.getNumRows();
        juce::StringArray paths;
        for (auto& name : names)
            paths.add (coretest::writeWav (dir.getChildFile ("in").getChildFile (name), 0.1).getFullPathName());
        dragSource.dropOn (peer->tableToolFrame, paths);
        ASSERT_TRUE (runUntil ([&] { return ImportFilesTask::getNumTasks() == 0 && peer->tableModel.getNumRows() == rows + names.size(); }, 30000))
            << "the drop did not arrive";
    }

    /** The first row alone selected: a plain click on its file name, unless it is so already
        (a click on a selected row takes it out of the selection). */
    void selectFirstRowOnly()
    {
        auto& model = peer->tableModel;
        if (model.getNumSelectedRows() == 1 && model.getRow (0)->isSelected)
            return;
        auto* row = peer->tableToolFrame.getTable()->getBody().getRowComponent (0);
        ASSERT_NE (row, nullptr);
        auto* name = row->getCells()[TableModel::fileColumn];
        ASSERT_NE (name, nullptr);
        clickAt (*row, row->getLocalPoint (name, name->getLocalBounds().getCentre()));
        ASSERT_TRUE (flushMessages());
        ASSERT_EQ (model.getNumSelectedRows(), 1);
        ASSERT_TRUE (model.getRow (0)->isSelected);
    }

    /** What a key or click could change behind an open dialog or panel. */
    juce::String behind() const
    {
        auto id = [] (const void* p) { return juce::String::toHexString ((juce::pointer_sized_int) p); };
        return "topmost " + id (topmost()) + ", panel " + id (peer->preferencesPanel.get()) + ", user run " + juce::String ((core->getRunFlags() & CoreView::userRunActive) != 0 ? 1 : 0)
             + ", rows " + juce::String (peer->tableModel.getNumRows()) + ", selected " + juce::String (peer->tableModel.getNumSelectedRows())
             + ", columns " + juce::String::toHexString (peer->tableModel.getIntProperty (TableModel::columnMask))
             + ", quit requests " + juce::String (quitCounter->requests) + ", file choosers " + juce::String (choosersOpened);
    }

    /** What the user sees in front: the overlay's content, else the preferences; null when neither. */
    const void* topmost() const
    {
        if (peer->overlay.isShowingOverlay())
            return peer->overlay.getCurrent()->getContent();
        return peer->preferencesPanel.get();
    }

    kelvane::Dialog* currentDialog() const { return kelvane::test::currentDialog (*peer); }

    template <typename T>
    T* shown() const
    {
        auto* current = peer->overlay.getCurrent();
        return current != nullptr && peer->overlay.isShowingOverlay() ? dynamic_cast<T*> (current->getContent()) : nullptr;
    }

    CustomPreferencesPanel* preferences() const { return dynamic_cast<CustomPreferencesPanel*> (peer->preferencesPanel.get()); }

    /** Clicks the dialog's harmless button ("Cancel", or the "OK" of a message). */
    void clickHarmlessButton()
    {
        auto* d = currentDialog();
        ASSERT_NE (d, nullptr);
        juce::TextButton* harmless = nullptr;
        for (auto* b : d->getButtons())
            if (harmless == nullptr || b->getComponentID().getIntValue() < harmless->getComponentID().getIntValue())
                harmless = b;
        ASSERT_NE (harmless, nullptr);
        click (*harmless);
    }

    /** A dialog or panel: how the user opens it and closes it again. */
    struct Kind
    {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
    };

    /** The dialogs and panels that hold the window: a question, "Import Error", the
        preferences, the About panel and the password prompt, each opened and closed as the
        user does (with a selected row, the question is "Remove entry"). withProgress: also the
        import's progress window, a window of its own, open while a dropped file's import waits. */
    std::vector<Kind> dialogsAndPanels (bool withProgress)
    {
        std::vector<Kind> kinds {
            { "a question",
              [this] {
                  pressKey (*window, juce::KeyPress (juce::KeyPress::deleteKey));
                  ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr; }));
                  EXPECT_EQ (currentDialog()->getTitle().getText(), "Remove entry");
              },
              [this] { clickHarmlessButton(); } },
            { "Import Error",
              [this] {
                  const auto bad = dir.getChildFile ("not audio.wav");
                  bad.replaceWithText ("not audio");
                  dragSource.dropOn (peer->tableToolFrame, { bad.getFullPathName() });
                  ASSERT_TRUE (runUntil ([&] { return ImportFilesTask::getNumTasks() == 0 && currentDialog() != nullptr; }, 30000));
                  EXPECT_EQ (currentDialog()->getTitle().getText(), "Import Error");
              },
              [this] { clickHarmlessButton(); } },
            { "the preferences",
              [this] {
                  pressKey (*window, juce::KeyPress ('p', cmd, 0));
                  ASSERT_TRUE (runUntil ([&] { return preferences() != nullptr && preferences()->isShowing(); }));
              },
              [this] { click (preferences()->getCancelButton()); } },
            { "the About panel",
              [this] {
                  auto* tools = dynamic_cast<ToolsSection*> (peer->menuBar.findSection (ToolsSection::name));
                  ASSERT_NE (tools, nullptr);
                  click (tools->getInfoButton());
                  ASSERT_TRUE (runUntil ([&] { return shown<kelvane::AboutPanel>() != nullptr; }));
              },
              [this] { click (shown<kelvane::AboutPanel>()->closeButton); } },
            { "the password prompt",
              [this] {
                  auto* access = AccessManager::getInstance();
                  ASSERT_NE (access, nullptr);
                  if (! access->hasAdminPassword())
                      lock->setPassword (*access, "s3cret");
                  access->setAdminModeEnabled (true);
                  pressKey (*window, juce::KeyPress ('p', cmd, 0));
                  lock->waitForPrompt();
                  ASSERT_NE (shown<kelvane::AdministratorDialog>(), nullptr);
              },
              [this] {
                  clickHarmlessButton();
                  AccessManager::getInstance()->setAdminModeEnabled (false);
              } },
        };
        if (withProgress)
            kinds.push_back ({ "the import's progress window",
                               [this] {
                                   holdImport = true;
                                   importHeld = false;
                                   const auto held = coretest::writeWav (dir.getChildFile ("in").getChildFile (heldFileName), 0.1);
                                   dragSource.dropOn (peer->tableToolFrame, { held.getFullPathName() });
                                   ASSERT_TRUE (runUntil ([&] { return importHeld.load() && progressWindowShowing(); }, 20000))
                                       << "the import's progress window did not show";
                               },
                               [this] {
                                   holdImport = false;
                                   ASSERT_TRUE (runUntil ([] { return ImportFilesTask::getNumTasks() == 0; }, 20000));
                               } });
        return kinds;
    }

    /** The import's progress window is on screen. */
    static bool progressWindowShowing()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isShowing())
                return alert->getName() == ImportFilesTask::windowTitle;
        return false;
    }

    std::unique_ptr<QuitCounter> quitCounter;
    int choosersOpened = 0;
    screen::DragSource dragSource;
    std::unique_ptr<LockPromptDriving> lock;
    static constexpr const char* heldFileName = "held.wav";
    std::atomic<bool> holdImport { false }, importHeld { false };
};
} // namespace

TEST_F (ModalityWindowTest, TheWindowsCommandKeysChangeNothingBehindAnOpenDialogOrPanel)
{
    // Three scanned jobs (the summary report has something to report) and a fourth waiting (a
    // run has something to do); its worker holds it until the end.
    drop ({ "a.wav", "b.wav", "c.wav" });
    core->startProcessing (true);
    ASSERT_TRUE (runUntil ([this] { return core->getJobStatistics().numScanned == 3 && (core->getRunFlags() & CoreView::userRunActive) == 0; }, 30000));
    release = false;
    drop ({ "d.wav" });
    const std::pair<const char*, juce::KeyPress> keys[] = {
        { "Ctrl+S", juce::KeyPress ('s', cmd, 0) }, { "Ctrl+R", juce::KeyPress ('r', cmd, 0) },
        { "Ctrl+O", juce::KeyPress ('o', cmd, 0) }, { "Ctrl+P", juce::KeyPress ('p', cmd, 0) },
        { "Ctrl+A", juce::KeyPress ('a', cmd, 0) }, { "Delete", juce::KeyPress (juce::KeyPress::deleteKey) },
        { "Ctrl+Q", juce::KeyPress ('q', cmd, 0) },
    };

    for (auto& kind : dialogsAndPanels (false))
    {
        SCOPED_TRACE (kind.name);
        selectFirstRowOnly();
        kind.open();
        ASSERT_NE (topmost(), nullptr) << "nothing open";
        ASSERT_TRUE (flushMessages());
        const auto before = behind();

        for (auto& [name, key] : keys)
        {
            pressKey (*window, key);
            ASSERT_TRUE (flushMessages());
            ASSERT_TRUE (settleDiskCalls()); // an open command would look for its start folder on a thread
            EXPECT_EQ (behind(), before) << name << " with " << kind.name << " open";
        }

        kind.close();
        ASSERT_TRUE (runUntil ([&] { return topmost() == nullptr; })) << kind.name << " did not close";
    }

    // Without anything open the same keys reach the window's commands.
    ASSERT_TRUE (flushMessages());
    pressKey (*window, juce::KeyPress ('q', cmd, 0));
    pressKey (*window, juce::KeyPress ('o', cmd, 0));
    ASSERT_TRUE (settleDiskCalls()); // the chooser opens once its start folder is found
    EXPECT_EQ (quitCounter->requests, 1);
    EXPECT_EQ (choosersOpened, 1);
}

TEST_F (ModalityWindowTest, ThePreferencesHoldTheWindowAndEscapeClosesTheTopmostOnly)
{
    drop ({ "a.wav", "b.wav", "c.wav" });
    selectFirstRowOnly();
    auto* tools = dynamic_cast<ToolsSection*> (peer->menuBar.findSection (ToolsSection::name));
    ASSERT_NE (tools, nullptr);
    click (tools->getSettingsButton());
    ASSERT_TRUE (runUntil ([&] { return preferences() != nullptr && preferences()->isShowing(); }));
    auto& panel = *preferences();
    ASSERT_TRUE (flushMessages());
    const auto before = behind();

    // Clicks beside the panel, where the user sees a control, reach nothing.
    auto* columns = dynamic_cast<MeasurandSection*> (peer->menuBar.findSection (MeasurandSection::name));
    ASSERT_NE (columns, nullptr);
    const std::pair<const char*, juce::Component*> besideThePanel[] = {
        { "the I column button", &columns->getColumnButton (0) },
        { "the trash button", &peer->tableToolFrame.getRemoveButton() },
    };
    for (auto& [name, target] : besideThePanel)
    {
        const auto at = window->getLocalPoint (target, target->getLocalBounds().getCentre());
        ASSERT_FALSE (window->getLocalArea (&panel, panel.getLocalBounds()).contains (at)) << name << " lies under the panel";
        clickAt (*window, at);
        ASSERT_TRUE (flushMessages());
        EXPECT_EQ (behind(), before) << "a click on " << name;
    }

    // A dialog the panel shows ("Edit setting": the watch folder switched on without its
    // folders) lies over it. Escape, typed on the X server, closes the dialog only; the next
    // one closes the panel.
    click (*panel.getTabbedComponent().getTabButton (2));
    auto& files = *dynamic_cast<FileReportPage*> (panel.getTabbedComponent().getPage (2));
    ASSERT_TRUE (runUntil ([&] { return files.isShowing() && files.getAlpha() >= 1.0f; }));
    click (files.enableWatchFolderCheckBox);
    files.watchfolderOutput.setValue ({});
    click (panel.getOkButton());
    ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr; }));
    EXPECT_EQ (currentDialog()->getTitle().getText(), CustomPreferencesPanel::validationDialogTitle);
    ASSERT_TRUE (runUntil ([&] {
        auto* p = window->getPeer();
        return p != nullptr && p->isFocused() && currentDialog() != nullptr && currentDialog()->hasKeyboardFocus (true);
    }));

    ASSERT_TRUE (screen::type ("Escape"));
    EXPECT_TRUE (runUntil ([&] { return currentDialog() == nullptr; }, 3000)) << "Escape left the dialog open";
    EXPECT_EQ (preferences(), &panel) << "Escape closed the panel behind the dialog";
    ASSERT_TRUE (flushMessages());
    ASSERT_EQ (preferences(), &panel);

    ASSERT_TRUE (screen::type ("Escape"));
    EXPECT_TRUE (runUntil ([&] { return preferences() == nullptr; }, 3000)) << "the second Escape left the panel open";
    EXPECT_FALSE (core->isWatchfolderEnabled()) << "Escape saved the panel's values";
}

TEST_F (ModalityWindowTest, AddedToListIsTheOrderOfAddingAlsoWithinOneDrop)
{
    // One drop, its names in no order; the import's clock gives each file the same
    // millisecond, as a fast disk does.
    const juce::StringArray added { "e.wav", "b.wav", "h.wav", "a.wav", "g.wav", "c.wav", "f.wav", "d.wav" };
    drop (added);
    const auto sameTime = juce::Time::currentTimeMillis();
    {
        const juce::ScopedLock sl (core->getJobList().getLock());
        for (auto* job : core->getJobList().getJobs())
        {
            job->addedTime = sameTime;
            job->lastUpdateTime = sameTime; // the table reads the job again
        }
    }
    core->triggerChange (4);
    auto& model = peer->tableModel;
    ASSERT_TRUE (runUntil ([&] {
        for (int i = 0; i < model.getNumRows(); ++i)
            if (model.getRow (i)->job.addedTime != sameTime)
                return false;
        return true;
    }));

    auto& section = *dynamic_cast<SortListSection*> (peer->menuBar.findSection (SortListSection::name));
    auto choose = [&] (const juce::String& item) {
        auto& box = section.getSortKeyBox();
        ModalDriver driver ({ [&] (juce::Component&) {
            auto* list = box.getOpenList();
            ASSERT_NE (list, nullptr) << "the sort list did not open";
            for (auto* r : list->getRows())
                if (auto* label = dynamic_cast<juce::Label*> (r); label != nullptr && label->getText() == item)
                    return clickAt (*label, label->getLocalBounds().getCentre());
            ADD_FAILURE() << "no item " << item;
        } });
        click (box);
        ASSERT_TRUE (runUntil ([&] { return driver.getStepsRun() == 1 && ! box.isShowingList(); }));
        ASSERT_TRUE (flushMessages());
        ASSERT_EQ (box.getText(), item);
    };
    auto names = [&] {
        juce::StringArray shown;
        for (int i = 0; i < model.getNumRows(); ++i)
            shown.add (model.getRow (i)->job.jobName);
        return shown.joinIntoString (" ");
    };

    choose ("Name");
    ASSERT_EQ (names(), "a.wav b.wav c.wav d.wav e.wav f.wav g.wav h.wav");
    choose ("Added to list");

    juce::StringArray reversed (added);
    std::reverse (reversed.begin(), reversed.end());
    const std::pair<bool, juce::StringArray> directions[] = { { true, added }, { false, reversed } };
    for (auto& [ascending, order] : directions)
    {
        SCOPED_TRACE (ascending ? "ascending" : "descending");
        if (model.getBoolProperty (TableModel::tableSortOrder) != ascending)
        {
            click (section.getOrderButton());
            ASSERT_TRUE (runUntil ([&] { return model.getBoolProperty (TableModel::tableSortOrder) == ascending; }));
            ASSERT_TRUE (flushMessages());
        }
        EXPECT_EQ (names(), order.joinIntoString (" "));
    }
}

TEST_F (ModalityWindowTest, ADropChangesNothingBehindAnOpenDialogAndItsSourceSeesItRefused)
{
    drop ({ "a.wav", "b.wav" });
    int dropped = 0;
    auto dropAFile = [&] {
        const auto file = coretest::writeWav (dir.getChildFile ("dropped").getChildFile (juce::String (++dropped) + ".wav"), 0.1);
        return dragSource.dropOnAndSee (peer->tableToolFrame, { file.getFullPathName() });
    };

    for (auto& kind : dialogsAndPanels (true))
    {
        SCOPED_TRACE (kind.name);
        selectFirstRowOnly();
        kind.open();
        ASSERT_TRUE (topmost() != nullptr || progressWindowShowing()) << "nothing open";
        ASSERT_TRUE (flushMessages());
        const auto before = behind();
        const int tasks = ImportFilesTask::getNumTasks();

        // Dropped on the table, where the user sees it behind the dim (or beside the panel).
        const auto outcome = dropAFile();
        // (what the window took is handed on from the message loop)
        ASSERT_TRUE (flushMessages());
        EXPECT_EQ (screen::outcomeText (outcome), "refused") << "the drag source saw the drop with " << kind.name << " open";
        EXPECT_EQ (ImportFilesTask::getNumTasks(), tasks) << "an import started behind " << kind.name;
        EXPECT_EQ (behind(), before) << "a drop with " << kind.name << " open";

        kind.close();
        ASSERT_TRUE (runUntil ([&] { return topmost() == nullptr && ! progressWindowShowing(); })) << kind.name << " did not close";
        ASSERT_TRUE (flushMessages());
    }

    // With nothing open the window takes the drop again, and the file becomes a row.
    const int rows = peer->tableModel.getNumRows();
    EXPECT_EQ (screen::outcomeText (dropAFile()), "accepted");
    EXPECT_TRUE (runUntil ([&] { return ImportFilesTask::getNumTasks() == 0 && peer->tableModel.getNumRows() == rows + 1; }, 30000));
}

TEST_F (ModalityWindowTest, TheWindowManagersCloseDoesWhatCtrlQDoes)
{
    // Quit requests are answered as the application answers them; "Yes" or a quit at once is
    // counted.
    int quits = 0;
    quitCounter->onRequest = [&] { QuitConfirmation::request (engine->getCoreView(), nullptr, peer, [&] { ++quits; }); };
    auto closeOrQuit = [&] (bool withTheWindowManager) {
        if (withTheWindowManager)
        {
            ASSERT_TRUE (screen::closeFromTheWindowManager (*window));
            // The message was with the X server before its sender ended: a round trip brings
            // it in, and it is handed to the window now.
            juce::Desktop::getMousePosition();
            XEventQueueWatch::deliverWaitingEvents();
        }
        else
        {
            pressKey (*window, juce::KeyPress ('q', cmd, 0));
        }
        ASSERT_TRUE (flushMessages());
    };
    const std::pair<const char*, bool> ways[] = { { "Ctrl+Q", false }, { "the window manager's close", true } };

    // No run: with a dialog or panel open neither quits nor asks; with none, both quit.
    drop ({ "a.wav", "b.wav" });
    for (auto& kind : dialogsAndPanels (true))
    {
        SCOPED_TRACE (kind.name);
        selectFirstRowOnly();
        kind.open();
        ASSERT_TRUE (flushMessages());
        const auto before = behind();
        for (auto& [way, fromTheWindowManager] : ways)
        {
            closeOrQuit (fromTheWindowManager);
            EXPECT_EQ (behind(), before) << way << " with " << kind.name << " open";
            EXPECT_EQ (quits, 0) << way << " with " << kind.name << " open";
        }
        kind.close();
        ASSERT_TRUE (runUntil ([&] { return topmost() == nullptr && ! progressWindowShowing(); })) << kind.name << " did not close";
        ASSERT_TRUE (flushMessages());
    }
    for (auto& [way, fromTheWindowManager] : ways)
    {
        const int quitsBefore = quits;
        closeOrQuit (fromTheWindowManager);
        EXPECT_TRUE (runUntil ([&] { return quits == quitsBefore + 1; }, 3000)) << way << " with nothing open did not quit";
    }

    // During a run with the preferences open: no question over the panel, which stays.
    release = false;
    drop ({ "c.wav" });
    core->startProcessing (true);
    ASSERT_TRUE (runUntil ([this] { return (core->getRunFlags() & CoreView::userRunActive) != 0; }));
    pressKey (*window, juce::KeyPress ('p', cmd, 0));
    ASSERT_TRUE (runUntil ([&] { return preferences() != nullptr && preferences()->isShowing(); }));
    ASSERT_TRUE (flushMessages());
    const auto withPanel = behind();
    for (auto& [way, fromTheWindowManager] : ways)
    {
        closeOrQuit (fromTheWindowManager);
        EXPECT_EQ (behind(), withPanel) << way << " during a run with the preferences open";
        EXPECT_EQ (currentDialog(), nullptr) << way << " asked over the preferences";
    }
    click (preferences()->getCancelButton());
    ASSERT_TRUE (runUntil ([&] { return topmost() == nullptr; }));

    // Then both ask the same question; while it is open, neither asks again nor quits.
    for (auto& [way, fromTheWindowManager] : ways)
    {
        SCOPED_TRACE (way);
        closeOrQuit (fromTheWindowManager);
        ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr; }, 3000)) << way << " during a run asked nothing";
        auto* question = currentDialog();
        EXPECT_EQ (question->getTitle().getText(), QuitConfirmation::dialogTitle);
        EXPECT_EQ (question->getMessage().getText(), QuitConfirmation::processingMessage);
        const auto asked = behind();
        for (auto& [again, againFromTheWindowManager] : ways)
        {
            closeOrQuit (againFromTheWindowManager);
            EXPECT_EQ (behind(), asked) << again << " with the question open";
            EXPECT_EQ (currentDialog(), question) << again << " with the question open";
        }
        clickHarmlessButton();
        ASSERT_TRUE (runUntil ([&] { return topmost() == nullptr; }));
    }
    EXPECT_EQ (quits, 2);
    release = true;
}

TEST_F (ModalityWindowTest, EscapeInTheTextPromptsDoesWhatCancelDoes)
{
    auto& access = *AccessManager::getInstance();
    auto generalPage = [&]() -> GeneralPage* {
        auto* panel = preferences();
        return panel != nullptr ? dynamic_cast<GeneralPage*> (panel->getTabbedComponent().getPage (0)) : nullptr;
    };
    // What the answer to a prompt can change.
    auto state = [&] {
        auto* page = generalPage();
        return "topmost " + juce::String (topmost() == nullptr ? "none" : (topmost() == preferences() ? "the preferences" : "a dialog"))
             + ", box " + (page != nullptr ? juce::String ((int) page->adminModeCheckBox.getToggleState()) : juce::String ("-"))
             + ", pending " + (page != nullptr ? juce::String ((int) page->adminModeValue.getValue()) : juce::String ("-"))
             + ", password " + juce::String ((int) access.hasAdminPassword()) + ", lock " + juce::String ((int) access.isAdminModeEnabled())
             + ", profiles " + juce::String (core->getDSPSettings().getNumProfiles());
    };

    struct Prompt
    {
        const char* name;
        std::function<void()> open;
        std::function<void()> tidy;
    };
    const Prompt prompts[] = {
        { "the new password of \"Enable password protection\"",
          [&] {
              pressKey (*window, juce::KeyPress ('p', cmd, 0));
              ASSERT_TRUE (runUntil ([&] { return generalPage() != nullptr && generalPage()->isShowing(); }));
              click (generalPage()->adminModeCheckBox);
              EXPECT_EQ (lock->waitForPrompt(), "Please enter new password!");
          },
          [&] {
              if (preferences() != nullptr)
                  click (preferences()->getCancelButton());
          } },
        { "\"These action needs privileges!\"",
          [&] {
              if (! access.hasAdminPassword())
                  lock->setPassword (access, "s3cret");
              access.setAdminModeEnabled (true);
              pressKey (*window, juce::KeyPress ('p', cmd, 0));
              EXPECT_EQ (lock->waitForPrompt(), "These action needs privileges!\nPlease enter password.\n\n");
          },
          [&] {
              if (preferences() != nullptr)
                  click (preferences()->getCancelButton());
              access.setAdminModeEnabled (false);
          } },
        { "the name of a new profile",
          [&] {
              pressKey (*window, juce::KeyPress ('p', cmd, 0));
              ASSERT_TRUE (runUntil ([&] { return preferences() != nullptr && preferences()->isShowing(); }));
              auto& tabs = preferences()->getTabbedComponent();
              click (*tabs.getTabButton (1));
              auto* page = dynamic_cast<ProcessingPage*> (tabs.getPage (1));
              ASSERT_NE (page, nullptr);
              ASSERT_TRUE (runUntil ([&] { return page->isShowing() && page->getAlpha() >= 1.0f; }));
              click (page->getNewProfileButton());
              ASSERT_TRUE (runUntil ([&] { return lock->shown<kelvane::TextInputDialog>() != nullptr; }));
              EXPECT_EQ (lock->shown<kelvane::TextInputDialog>()->getPrompt().getText(), ProcessingPage::newProfilePrompt);
          },
          [&] {
              if (preferences() != nullptr)
                  click (preferences()->getCancelButton());
          } },
    };

    for (auto& prompt : prompts)
    {
        SCOPED_TRACE (prompt.name);
        juce::String afterCancel;
        for (const bool escape : { false, true })
        {
            lock->lastAnswered = nullptr;
            prompt.open();
            auto* dialog = lock->shown<kelvane::TextInputDialog>();
            ASSERT_NE (dialog, nullptr);
            // The user sees the prompt, with the keyboard in its field, and types a letter.
            ASSERT_TRUE (runUntil ([&] {
                auto* p = window->getPeer();
                return p != nullptr && p->isFocused() && dialog->getTextEditor().hasKeyboardFocus (false);
            }));
            ASSERT_TRUE (screen::type ("x"));
            ASSERT_TRUE (runUntil ([&] { return dialog->getTextEditor().getText() == "x"; }));

            if (escape)
            {
                ASSERT_TRUE (screen::type ("Escape"));
                EXPECT_TRUE (runUntil ([&] { return lock->shown<kelvane::TextInputDialog>() != dialog; }, 3000))
                    << "Escape left the prompt open";
            }
            else
            {
                click (*dialog->getButtons()[0]);
            }
            lock->settle (access);
            if (escape)
                EXPECT_EQ (state(), afterCancel) << "Escape did not do what Cancel does";
            else
                afterCancel = state();
            prompt.tidy();
            ASSERT_TRUE (runUntil ([&] { return topmost() == nullptr; }));
        }
    }
}
