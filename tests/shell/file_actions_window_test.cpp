// A row's folder revealed from its context menu while the desktop's opener hangs (a share
// that stopped answering, a viewer that never ends): the window keeps answering, the opener
// gets the folder once it answers again. Run under Xvfb (label "window").
#include "widgets/SystemOpener.h"
#include "shell/ImportFilesTask.h"
#include "shell/Peer.h"
#include "uikit/DiskCall.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/shell/ShellFixture.h"

#include <mutex>

using namespace kelvane::test;

namespace
{
struct FileActionsWindowTest : MainWindowOnScreen
{
    void TearDown() override
    {
        // Whatever the test left hanging answers again, and its thread ends before the test's
        // things go.
        if (hung != nullptr)
            hung->release();
        EXPECT_TRUE (quorix::DiskCall::waitUntilIdle (30000));
        juce::PopupMenu::dismissAllActiveMenus();
        MainWindowOnScreen::TearDown();
        hung.reset();
    }

    /** One row, its input in "in/". */
    void addRow()
    {
        const auto input = coretest::writeWav (dir.getChildFile ("in/a.wav"), 0.1);
        peer->filesDropped ({ input.getFullPathName() }, 0, 0);
        ASSERT_TRUE (runUntil ([&] { return ImportFilesTask::getNumTasks() == 0 && peer->tableModel.getNumRows() == 1; }, 30000));
    }

    juce::Component* rowCell (int column)
    {
        auto* row = peer->tableToolFrame.getTable()->getBody().getRowComponent (0);
        return row != nullptr ? row->getCells()[column] : nullptr;
    }

    /** The context menu's window, once it shows. */
    static juce::Component* menuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
                return c;
        return nullptr;
    }

    std::unique_ptr<HungFileSystem> hung;
    std::mutex openedLock;
    juce::StringArray opened; // what reached the opener, on the thread that opens
};
} // namespace

TEST_F (FileActionsWindowTest, RevealingARowsFolderWhileTheOpenerHangsLeavesTheWindowAnswering)
{
    addRow();
    hung = std::make_unique<HungFileSystem> ([] (const juce::String&) { return true; }, false);
    kelvane::SystemOpener::ScopedReplacement opener ([this] (const juce::String& target) {
        hung->access (target); // the opener does not come back until released
        const std::lock_guard<std::mutex> l (openedLock);
        opened.add (target);
        return true;
    });

    // "Reveal input path" from the row's context menu, by mouse and keys.
    auto* name = rowCell (TableModel::fileColumn);
    ASSERT_NE (name, nullptr);
    rightClickAt (*name, name->getLocalBounds().getCentre());
    ASSERT_TRUE (runUntil ([] { return menuWindow() != nullptr; })) << "no context menu";
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::downKey));
    pressKey (*menuWindow(), juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runUntil ([&] { return hung->hasEntered(); }, 30000)) << "the opener was never called";

    // The window answers while the opener hangs: messages are delivered and a click on the
    // row changes its selection.
    ASSERT_TRUE (flushMessages());
    const bool selected = peer->tableModel.getRow (0)->isSelected;
    clickAt (*name, name->getLocalBounds().getCentre());
    ASSERT_TRUE (flushMessages());
    EXPECT_NE (peer->tableModel.getRow (0)->isSelected, selected);
    EXPECT_TRUE (hung->stillHeld()) << "the window waited for the opener";

    hung->release();
    ASSERT_TRUE (settleDiskCalls());
    const std::lock_guard<std::mutex> l (openedLock);
    EXPECT_EQ (opened, juce::StringArray (dir.getChildFile ("in").getFullPathName()));
}
