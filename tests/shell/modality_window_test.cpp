// An open dialog or panel owns the main window (label "window": under Xvfb). While a question,
// "Import Error", the preferences, the About panel or the password prompt is open, the
// window's command keys change nothing behind it; clicks beside the preferences reach nothing
// behind them; Escape closes the topmost only. And "Added to list" gives the order of adding
// for the files of one drop, which share their added time.
#include "widgets/AboutPanel.h"
#include "widgets/AccessManager.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/Peer.h"
#include "shell/SortListSection.h"
#include "shell/ToolsSection.h"
#include "shell/ViewSections.h"
#include "preferences/CustomPreferencesPanel.h"
#include "preferences/FileReportPage.h"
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
/** The application object as the framework offers its quit command (Ctrl+Q) to the window:
    a quit request is counted, never carried out. */
struct QuitCounter : juce::JUCEApplication
{
    const juce::String getApplicationName() override { return "kelvane modality test"; }
    const juce::String getApplicationVersion() override { return "0"; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void systemRequestedQuit() override { ++requests; }

    int requests = 0;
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
        MainWindowOnScreen::SetUp();
        if (HasFatalFailure())
            return;
        peer->commands.setFileChooserFunction ([this] (const juce::File&, juce::Array<juce::File>&) {
            ++choosersOpened;
            return false;
        });
    }

    void TearDown() override
    {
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

    std::unique_ptr<QuitCounter> quitCounter;
    int choosersOpened = 0;
    screen::DragSource dragSource;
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
    const auto bad = dir.getChildFile ("not audio.wav");
    bad.replaceWithText ("not audio");
    auto* access = AccessManager::getInstance();
    ASSERT_NE (access, nullptr);
    LockPromptDriving lock (peer->overlay);

    struct Kind
    {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
    };
    const Kind kinds[] = {
        { "a question",
          [&] {
              pressKey (*window, juce::KeyPress (juce::KeyPress::deleteKey));
              ASSERT_TRUE (runUntil ([&] { return currentDialog() != nullptr; }));
              EXPECT_EQ (currentDialog()->getTitle().getText(), "Remove entry");
          },
          [&] { clickHarmlessButton(); } },
        { "Import Error",
          [&] {
              dragSource.dropOn (peer->tableToolFrame, { bad.getFullPathName() });
              ASSERT_TRUE (runUntil ([&] { return ImportFilesTask::getNumTasks() == 0 && currentDialog() != nullptr; }, 30000));
              EXPECT_EQ (currentDialog()->getTitle().getText(), "Import Error");
          },
          [&] { clickHarmlessButton(); } },
        { "the preferences",
          [&] {
              pressKey (*window, juce::KeyPress ('p', cmd, 0));
              ASSERT_TRUE (runUntil ([&] { return preferences() != nullptr && preferences()->isShowing(); }));
          },
          [&] { click (preferences()->getCancelButton()); } },
        { "the About panel",
          [&] {
              auto* tools = dynamic_cast<ToolsSection*> (peer->menuBar.findSection (ToolsSection::name));
              ASSERT_NE (tools, nullptr);
              click (tools->getInfoButton());
              ASSERT_TRUE (runUntil ([&] { return shown<kelvane::AboutPanel>() != nullptr; }));
          },
          [&] { click (shown<kelvane::AboutPanel>()->closeButton); } },
        { "the password prompt",
          [&] {
              if (! access->hasAdminPassword())
                  lock.setPassword (*access, "s3cret");
              access->setAdminModeEnabled (true);
              pressKey (*window, juce::KeyPress ('p', cmd, 0));
              lock.waitForPrompt();
              ASSERT_NE (shown<kelvane::AdministratorDialog>(), nullptr);
          },
          [&] {
              clickHarmlessButton();
              access->setAdminModeEnabled (false);
          } },
    };
    const std::pair<const char*, juce::KeyPress> keys[] = {
        { "Ctrl+S", juce::KeyPress ('s', cmd, 0) }, { "Ctrl+R", juce::KeyPress ('r', cmd, 0) },
        { "Ctrl+O", juce::KeyPress ('o', cmd, 0) }, { "Ctrl+P", juce::KeyPress ('p', cmd, 0) },
        { "Ctrl+A", juce::KeyPress ('a', cmd, 0) }, { "Delete", juce::KeyPress (juce::KeyPress::deleteKey) },
        { "Ctrl+Q", juce::KeyPress ('q', cmd, 0) },
    };

    for (auto& kind : kinds)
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
