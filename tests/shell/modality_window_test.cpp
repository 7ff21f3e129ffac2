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

struct ModalityWindowTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display (run under Xvfb)";
        IOProvider::resetToDefaults();
        dir = juce::File (makeFreshTempDir ("modality"));
        previousDefault = &juce::LookAndFeel::getDefaultLookAndFeel();

        // Jobs are scanned as soon as the test lets the workers go.
        engine = makeEngineWithScriptedWorkers (dir, [this] (coretest::ScriptedWorker& w) {
            while (! release.load() && ! w.stopRequested())
                juce::Thread::sleep (2);
            if (w.stopRequested())
                return;
            w.job->inputProgress = 1.0f;
            w.job->jobState = JobState::scanned;
            w.job->lastUpdateTime = juce::Time::currentTimeMillis();
        });
        core = &engine->getCore();

        quitCounter = std::make_unique<QuitCounter>();
        window = std::make_unique<KelvaneWindow> (nullptr);
        peer = &openMainWindow (*window, *engine);
        peer->setFileChooserFunction ([this] (const juce::File&, juce::Array<juce::File>&) {
            ++choosersOpened;
            return false;
        });
        ASSERT_TRUE (flushMessages());
        window->toFront (true);
        ASSERT_TRUE (runUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
    }

    void TearDown() override
    {
        release = true;
        ImportFilesTask::stopAll();
        if (engine != nullptr)
            engine->shutdown ([this] { window.reset(); });
        window.reset();
        engine.reset();
        quitCounter.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefault);
        IOProvider::resetToDefaults();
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

    juce::File dir;
    std::atomic<bool> release { true };
    std::unique_ptr<KelvaneEngine> engine;
    Core* core = nullptr;
    std::unique_ptr<QuitCounter> quitCounter;
    std::unique_ptr<KelvaneWindow> window;
    Peer* peer = nullptr;
    int choosersOpened = 0;
    juce::LookAndFeel* previousDefault = nullptr;
    screen::DragSource dragSource;
};
} // namespace

TEST_F (ModalityWindowTest, AddedToListIsTheOrderOfAddingAlsoWithinOneDrop)
{
    // One drop, its names in no order; the import's clock gives each file the same
    // millisecond, as a fast disk does.
    const juce::StringArray added { "e.wav", "b.wav", "h.wav", "a.wav", "g.wav", "c.wav", "f.wav", "d.wav" };
    drop (added);
    const auto sameTime = juce::Time::currentTimeMillis();
    {
        const juce::ScopedLock sl (core->getLock());
        for (auto* job : core->getJobs())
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
