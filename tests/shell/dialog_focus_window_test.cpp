// Dialogs and the keyboard, on a display: the real main window over an engine, files dropped
// on it from another program through the X server's drag and drop, keys typed on the X
// server. Every dialog takes the keyboard when it opens, whatever had it before (the sort
// list, a column button, a preferences field, the import's progress window), so that Return
// answers it, and gives it back to that control when it closes. The button Return presses is
// drawn so that the user sees which it is. Also: a quit question asked during a run follows
// the run's end.
#include "widgets/ApplicationDialogs.h"
#include "shell/ImportFilesTask.h"
#include "shell/KelvaneWindow.h"
#include "shell/OverlayCoreInterface.h"
#include "shell/Peer.h"
#include "shell/QuitConfirmation.h"
#include "shell/SortListSection.h"
#include "shell/ViewSections.h"
#include "shell/ToolsSection.h"
#include "widgets/CustomizedComboBox.h"
#include "tests/shell/PeerDialogs.h"
#include "tests/shell/ScreenDriving.h"
#include "tests/shell/ShellFixture.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;

namespace
{
struct DialogFocusWindowTest : MainWindowOnScreen
{
    kelvane::Dialog* currentDialog() const { return kelvane::test::currentDialog (*peer); }

    static bool run (const juce::StringArray& args) { return screen::run (args); }
    static bool type (const juce::String& keys) { return screen::type (keys); }
    static bool clickOnScreen (juce::Component& c) { return screen::clickOnScreen (c); }
    void dropOnTheTable (const juce::StringArray& paths) { dragSource.dropOn (peer->tableToolFrame, paths); }

    /** `item` chosen in the sort list with the mouse: the list opened by a click on the box,
        the item clicked in its modal loop. */
    void chooseInTheSortList (const juce::String& item)
    {
        auto& box = sortList().getSortKeyBox();
        bool chosen = false;
        ModalDriver driver ({ [&] (juce::Component&) {
            auto* list = box.getOpenList();
            ASSERT_NE (list, nullptr) << "the sort list did not open";
            for (auto* r : list->getRows())
                if (auto* label = dynamic_cast<juce::Label*> (r); label != nullptr && label->getText() == item)
                {
                    clickAt (*label, label->getLocalBounds().getCentre());
                    chosen = true;
                    return;
                }
            ADD_FAILURE() << "no item " << item;
        } });
        ASSERT_TRUE (clickOnScreen (box));
        ASSERT_TRUE (runUntil ([&] { return chosen && ! box.isShowingList(); }));
    }

    /** Drops a file that cannot be imported and waits for "Import Error". */
    void dropAndWaitForImportError()
    {
        const auto bad = dir.getChildFile ("bad " + juce::String (++badFiles) + ".wav");
        bad.replaceWithText ("not audio");
        dropOnTheTable ({ bad.getFullPathName() });
        ASSERT_TRUE (runUntil ([this] { return ImportFilesTask::getNumTasks() == 0 && currentDialog() != nullptr; }, 30000))
            << "no dialog after the drop";
        EXPECT_EQ (currentDialog()->getTitle().getText(), "Import Error");
    }

    /** The user sees the dialog and presses Return: it is answered, and the control that had
        the keyboard before it opened has it again. */
    void returnAnswersTheDialog (juce::Component* focusBefore, const juce::String& what)
    {
        SCOPED_TRACE (what);
        auto* dialog = currentDialog();
        ASSERT_NE (dialog, nullptr);
        const auto title = dialog->getTitle().getText();
        // The X server has given the window the keyboard and the dialog holds it.
        EXPECT_TRUE (runUntil ([&] {
            auto* p = window->getPeer();
            auto* d = currentDialog();
            return p != nullptr && p->isFocused() && d != nullptr && d->hasKeyboardFocus (true);
        },
                               5000))
            << title << ": the dialog never had the keyboard";

        {
            // A Return that reached a control behind the dialog may open a list that waits in
            // a loop of its own: ended after a while, so that the failure shows.
            ModalDriver guard ({}, 5000);
            ASSERT_TRUE (type ("Return"));
            EXPECT_TRUE (runUntil ([this] { return currentDialog() == nullptr; }, 3000)) << title << ": Return did not answer it";
        }
        if (auto* d = currentDialog(); d != nullptr && ! d->getButtons().isEmpty())
            clickDialogButton (*peer, d->getButtons().getFirst()->getComponentID().getIntValue());
        ASSERT_TRUE (flushMessages());
        if (focusBefore != nullptr)
        {
            EXPECT_TRUE (runUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == focusBefore; }, 3000))
                << title << ": the keyboard did not go back to " << what;
        }
    }

    /** Ctrl+A, Delete: "Remove entries"; Return answers "Cancel", and every row stays. */
    void removeQuestionAnswersReturn (juce::Component* focusBefore, const juce::String& what)
    {
        const int rows = peer->tableModel.getNumRows();
        ASSERT_GT (rows, 1);
        ASSERT_TRUE (type ("ctrl+a"));
        ASSERT_TRUE (type ("Delete"));
        ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr; }, 5000)) << what << ": no question after Ctrl+A, Delete";
        EXPECT_EQ (currentDialog()->getTitle().getText(), "Remove entries");
        returnAnswersTheDialog (focusBefore, what);
        EXPECT_EQ (peer->tableModel.getNumRows(), rows);
    }

    SortListSection& sortList() { return *dynamic_cast<SortListSection*> (peer->menuBar.findSection (SortListSection::name)); }

    screen::DragSource dragSource;
    int badFiles = 0;
};
} // namespace

TEST_F (DialogFocusWindowTest, EveryDialogTakesTheKeyboardAndGivesItBack)
{
    // Fresh: a folder of two files and one that cannot be imported, dropped together. The
    // progress window had the keyboard; "Import Error" takes it.
    const auto folder = dir.getChildFile ("in");
    coretest::writeWav (folder.getChildFile ("a.wav"), 0.2);
    coretest::writeWav (folder.getChildFile ("b.wav"), 0.2);
    folder.getChildFile ("notes.wav").replaceWithText ("not audio");
    dropOnTheTable ({ folder.getFullPathName() });
    ASSERT_TRUE (runUntil ([this] { return ImportFilesTask::getNumTasks() == 0 && currentDialog() != nullptr; }, 30000));
    ASSERT_TRUE (runUntil ([this] { return peer->tableModel.getNumRows() == 2; }));
    returnAnswersTheDialog (nullptr, "the progress window");

    // "Name" chosen in the sort list: the list keeps the keyboard.
    {
        auto& box = sortList().getSortKeyBox();
        ASSERT_NO_FATAL_FAILURE (chooseInTheSortList ("Name"));
        ASSERT_TRUE (runUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == &box; }, 3000))
            << "the sort list does not have the keyboard";
        run ({ "xdotool", "mousemove", "24", "24" });

        dropAndWaitForImportError();
        returnAnswersTheDialog (&box, "the sort list");
        removeQuestionAnswersReturn (&box, "the sort list");
    }

    // A column button clicked: it has the keyboard.
    {
        auto* columns = peer->menuBar.findSection (MeasurandSection::name);
        ASSERT_NE (columns, nullptr);
        auto& integrated = *columns->getChildComponent (0);
        ASSERT_TRUE (clickOnScreen (integrated));
        ASSERT_TRUE (runUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == &integrated; }, 3000))
            << "the column button does not have the keyboard";
        run ({ "xdotool", "mousemove", "24", "24" });

        dropAndWaitForImportError();
        returnAnswersTheDialog (&integrated, "a column button");
        removeQuestionAnswersReturn (&integrated, "a column button");
    }

    // A field of the preferences panel clicked into.
    {
        auto* tools = dynamic_cast<ToolsSection*> (peer->menuBar.findSection (ToolsSection::name));
        ASSERT_NE (tools, nullptr);
        ASSERT_TRUE (clickOnScreen (tools->getSettingsButton()));
        ASSERT_TRUE (runUntil ([this] { return peer->preferencesPanel != nullptr && peer->preferencesPanel->isShowing(); }, 10000));
        auto* page = findChild<juce::TextButton> (*peer->preferencesPanel, [] (juce::TextButton& b) { return b.getButtonText() == "Files & Reports"; });
        ASSERT_NE (page, nullptr);
        ASSERT_TRUE (clickOnScreen (*page));
        juce::TextEditor* field = nullptr;
        ASSERT_TRUE (runUntil ([&] {
            field = findChild<juce::TextEditor> (*peer->preferencesPanel, [] (juce::TextEditor& t) {
                return t.isEnabled() && ! t.isReadOnly() && t.getWidth() > 20 && t.getText().isNotEmpty();
            });
            return field != nullptr;
        },
                               5000));
        ASSERT_NE (field, nullptr);
        ASSERT_TRUE (runUntil ([&] { return field->getParentComponent()->getAlpha() >= 1.0f && peer->preferencesPanel->getAlpha() >= 1.0f; }, 5000));
        ASSERT_TRUE (clickOnScreen (*field));
        ASSERT_TRUE (runUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == field; }, 3000))
            << "the field does not have the keyboard";
        const auto text = field->getText();
        run ({ "xdotool", "mousemove", "24", "24" });

        // The panel holds the window (a drop is refused there): what comes over it is a message
        // of the core, here that a report could not be written.
        OverlayCoreInterface (peer).showDialog (2, "Report", "The report could not be written.");
        ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr; }, 5000));
        returnAnswersTheDialog (field, "a preferences field");
        EXPECT_EQ (field->getText(), text);
    }
}

TEST_F (DialogFocusWindowTest, AQuitQuestionFollowsTheEndOfTheRun)
{
    auto& settings = *engine->getSettings().getUserSettings();

    struct Case
    {
        const char* name;
        bool watchfolder;
        const char* dontAskAgain; // null: not set
        const char* questionAfterTheRun; // null: none
    };
    const Case cases[] = {
        { "no watch folder", false, nullptr, nullptr },
        { "watch folder", true, nullptr, QuitConfirmation::watchfolderMessage },
        { "watch folder, never asked", true, "0", nullptr },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        core->setWatchfolderEnabled (c.watchfolder);
        if (c.dontAskAgain == nullptr)
            settings.removeValue (QuitConfirmation::warnOnShutDownKey);
        else
            settings.setValue (QuitConfirmation::warnOnShutDownKey, c.dontAskAgain);

        // A new file; Ctrl+S on the X server starts a run; the quit key's request asks.
        release = false;
        const int rows = peer->tableModel.getNumRows();
        core->importFiles (coretest::writeWav (dir.getChildFile ("in/" + juce::String (rows) + ".wav"), 0.1), true, false);
        ASSERT_TRUE (runUntil ([&] { return peer->tableModel.getNumRows() == rows + 1; }));
        ASSERT_TRUE (type ("ctrl+s"));
        ASSERT_TRUE (runUntil ([this] { return (core->getRunFlags() & CoreView::userRunActive) != 0; }, 10000));
        int quits = 0;
        QuitConfirmation::request (engine->getCoreView(), &settings, peer, [&] { ++quits; });
        ASSERT_NE (currentDialog(), nullptr);
        EXPECT_EQ (currentDialog()->getMessage().getText(),
                   c.watchfolder ? QuitConfirmation::processingAndWatchfolderMessage : QuitConfirmation::processingMessage);

        // The run ends while the question is open.
        release = true;
        ASSERT_TRUE (runUntil ([this] { return (core->getRunFlags() & CoreView::userRunActive) == 0; }, 30000));
        ASSERT_TRUE (flushMessages());
        if (c.questionAfterTheRun == nullptr)
        {
            EXPECT_EQ (currentDialog(), nullptr) << "the question about the run stays after its end";
        }
        else
        {
            ASSERT_NE (currentDialog(), nullptr);
            EXPECT_EQ (currentDialog()->getMessage().getText(), c.questionAfterTheRun);
            // The new question has the keyboard: Return answers "Cancel".
            returnAnswersTheDialog (nullptr, "the watch-folder question");
        }
        EXPECT_EQ (quits, 0) << "quit without a Yes";
    }
}

TEST_F (DialogFocusWindowTest, TheButtonReturnPressesIsDrawnSoTheUserSeesIt)
{
    const auto folder = dir.getChildFile ("in");
    coretest::writeWav (folder.getChildFile ("a.wav"), 0.2);
    coretest::writeWav (folder.getChildFile ("b.wav"), 0.2);
    dropOnTheTable ({ folder.getFullPathName() });
    ASSERT_TRUE (runUntil ([this] { return ImportFilesTask::getNumTasks() == 0 && peer->tableModel.getNumRows() == 2; }, 30000));
    // The window has the keyboard, as after the user clicked into it.
    window->toFront (true);
    ASSERT_TRUE (runUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
    ASSERT_TRUE (flushMessages());

    // How much brighter a pixel of `after` is than in `before` (0-255, the brightest channel).
    auto brighter = [] (const juce::Image& before, const juce::Image& after, int x, int y) {
        const auto a = before.getPixelAt (x, y), b = after.getPixelAt (x, y);
        return juce::jmax (b.getRed() - a.getRed(), b.getGreen() - a.getGreen(), b.getBlue() - a.getBlue());
    };
    // The pixels of a button that the mark makes clearly brighter: by more than the pointer's
    // veil (white at 0x33, a fifth of the way to white: at most 51 levels) can.
    auto markedPixels = [&] (const juce::Image& unmarked, const juce::Image& marked, juce::Button& b) {
        const auto area = window->getLocalArea (&b, b.getLocalBounds());
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (brighter (unmarked, marked, x, y) >= 64)
                    ++n;
        return n;
    };
    auto focusedButton = [&]() -> juce::TextButton* {
        if (auto* d = currentDialog())
            for (auto* b : d->getButtons())
                if (b->hasKeyboardFocus (false))
                    return b;
        return nullptr;
    };

    int quits = 0;
    struct Case
    {
        const char* name;
        std::function<void()> open;
        std::function<bool()> answeredCancel;
    };
    const Case cases[] = {
        { "Remove entries",
          [&] {
              ASSERT_TRUE (type ("ctrl+a"));
              ASSERT_TRUE (type ("Delete"));
              ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr; }, 5000));
              EXPECT_EQ (currentDialog()->getTitle().getText(), "Remove entries");
          },
          [&] { return peer->tableModel.getNumRows() == 2; } },
        { "the quit question",
          [&] {
              release = false;
              ASSERT_TRUE (type ("ctrl+s"));
              ASSERT_TRUE (runUntil ([this] { return (core->getRunFlags() & CoreView::userRunActive) != 0; }, 10000));
              QuitConfirmation::request (engine->getCoreView(), nullptr, peer, [&] { ++quits; });
              ASSERT_NE (currentDialog(), nullptr);
              EXPECT_EQ (currentDialog()->getMessage().getText(), QuitConfirmation::processingMessage);
          },
          [&] { return quits == 0 && (core->getRunFlags() & CoreView::userRunActive) != 0; } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.open();
        auto* dialog = currentDialog();
        ASSERT_NE (dialog, nullptr);
        ASSERT_EQ (dialog->getButtons().size(), 2);
        auto& cancel = *dialog->getButtons()[0];
        auto& other = *dialog->getButtons()[1];
        ASSERT_EQ (cancel.getButtonText(), "Cancel");
        ASSERT_TRUE (runUntil ([&] {
            auto* p = window->getPeer();
            return p != nullptr && p->isFocused() && focusedButton() == &cancel;
        }, 5000)) << "Cancel never had the keyboard";
        ASSERT_TRUE (flushMessages());
        const auto cancelMarked = window->createComponentSnapshot (window->getLocalBounds());

        // Tab, on the X server: the other button is the one Return would press now.
        ASSERT_TRUE (type ("Tab"));
        ASSERT_TRUE (runUntil ([&] { return focusedButton() == &other; }, 3000)) << "Tab did not reach " << other.getButtonText();
        ASSERT_TRUE (flushMessages());
        const auto otherMarked = window->createComponentSnapshot (window->getLocalBounds());

        // Each is marked while Return would press it: at least as many pixels as a line round it.
        const int line = cancel.getWidth() + cancel.getHeight();
        EXPECT_GE (markedPixels (otherMarked, cancelMarked, cancel), line) << "Cancel does not look like the button Return presses";
        EXPECT_GE (markedPixels (cancelMarked, otherMarked, other), line)
            << other.getButtonText() << " does not look like the button Return presses";
        saveImageForInspection (cancelMarked.getClippedImage (window->getLocalArea (dialog, dialog->getLocalBounds())),
                                juce::String ("return-button-") + c.name);

        // Back to Cancel, and Return presses it: the safe answer.
        ASSERT_TRUE (type ("shift+Tab"));
        ASSERT_TRUE (runUntil ([&] { return focusedButton() == &cancel; }, 3000));
        ASSERT_TRUE (type ("Return"));
        EXPECT_TRUE (runUntil ([this] { return currentDialog() == nullptr; }, 3000)) << "Return did not answer";
        ASSERT_TRUE (flushMessages());
        EXPECT_TRUE (c.answeredCancel()) << "Return did not answer Cancel";
    }
    release = true;
}

// The walk: "Name" chosen in the sort list with the mouse (the list keeps the keyboard), a file
// that cannot be imported dropped, Return closes "Import Error", and a second Return, meant for
// nothing, opens the list. On this display no window manager gives the list's window the
// keyboard: Escape typed on the display closes the list all the same, changing nothing.
TEST_F (DialogFocusWindowTest, EscapeClosesTheSortListThatAStrayReturnOpened)
{
    auto& box = sortList().getSortKeyBox();
    ASSERT_NO_FATAL_FAILURE (chooseInTheSortList ("Name"));
    ASSERT_EQ (box.getText(), "Name");
    ASSERT_TRUE (runUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == &box; }, 3000));
    dropAndWaitForImportError();
    // The pointer rests where the file was dropped.
    const auto overTheTable = peer->tableToolFrame.getScreenBounds().getCentre();
    ASSERT_TRUE (run ({ "xdotool", "mousemove", juce::String (overTheTable.x), juce::String (overTheTable.y) }));
    ASSERT_TRUE (runUntil ([this] { return currentDialog() != nullptr && currentDialog()->hasKeyboardFocus (true); }, 5000));
    ASSERT_TRUE (type ("Return"));
    ASSERT_TRUE (runUntil ([this] { return currentDialog() == nullptr; }, 3000)) << "Return did not answer Import Error";
    ASSERT_TRUE (runUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() == &box; }, 3000));

    // The stray Return opens the list; its loop runs inside this key's handling. Escape is
    // typed once the list is open; a guard ends the loop after a while, saying so, so that a
    // list Escape cannot close shows as a failure rather than a hang.
    struct EscapeOnceOpen : juce::Timer
    {
        explicit EscapeOnceOpen (CustomizedComboBox& b) : box (b) { startTimer (20); }
        ~EscapeOnceOpen() override { stopTimer(); }
        void timerCallback() override
        {
            elapsedMs += 20;
            if (elapsedMs > 8000)
            {
                guardClosedIt = true;
                stopTimer();
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
                return;
            }
            if (escape == nullptr && box.getOpenList() != nullptr && box.getOpenList()->isCurrentlyModal())
            {
                escape = std::make_unique<juce::ChildProcess>();
                typed = escape->start (juce::StringArray { "xdotool", "key", "Escape" });
            }
        }
        CustomizedComboBox& box;
        std::unique_ptr<juce::ChildProcess> escape;
        int elapsedMs = 0;
        bool typed = false, guardClosedIt = false;
    } escapeOnceOpen (box);
    ASSERT_TRUE (type ("Return"));
    ASSERT_TRUE (runUntil ([&] { return ! box.isShowingList() && (escapeOnceOpen.guardClosedIt || escapeOnceOpen.escape != nullptr); }, 15000));
    EXPECT_NE (escapeOnceOpen.escape, nullptr) << "the stray Return did not open the list";
    EXPECT_TRUE (escapeOnceOpen.typed);
    EXPECT_FALSE (escapeOnceOpen.guardClosedIt) << "Escape did not close the sort list";
    if (escapeOnceOpen.escape != nullptr)
        runUntil ([&] { return ! escapeOnceOpen.escape->isRunning(); }, 5000);
    ASSERT_TRUE (flushMessages());
    EXPECT_EQ (box.getText(), "Name") << "Escape changed the choice";
}

// Under a window manager: Alt+F4 while the preferences or "Remove entries" are open asks the
// window to close, which it refuses (the panel or question holds it). The window manager took
// the Alt key's release with its combination; Escape, typed next, still closes what is open.
TEST_F (DialogFocusWindowTest, EscapeClosesThePanelAndTheQuestionAfterAltF4WasRefused)
{
    const auto folder = dir.getChildFile ("in");
    coretest::writeWav (folder.getChildFile ("a.wav"), 0.2);
    coretest::writeWav (folder.getChildFile ("b.wav"), 0.2);
    peer->importFiles ({ folder.getChildFile ("a.wav").getFullPathName(), folder.getChildFile ("b.wav").getFullPathName() });
    ASSERT_TRUE (runUntil ([this] { return ImportFilesTask::getNumTasks() == 0 && peer->tableModel.getNumRows() == 2; }, 30000));

    screen::WindowManager windowManager;
    ASSERT_TRUE (windowManager.start());
    auto hasTheKeyboard = [this] {
        window->toFront (true);
        return runUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }, 5000);
    };
    ASSERT_TRUE (hasTheKeyboard()) << "the window manager did not give the window the keyboard";

    struct Case
    {
        const char* name;
        std::function<void()> open;
        std::function<bool()> isOpen;
    };
    const Case cases[] = {
        { "Preferences",
          [&] { ASSERT_TRUE (type ("ctrl+p")); },
          [&] { return peer->preferencesPanel != nullptr && peer->preferencesPanel->isShowing(); } },
        { "Remove entries",
          [&] {
              ASSERT_TRUE (type ("ctrl+a"));
              ASSERT_TRUE (type ("Delete"));
          },
          [&] { return currentDialog() != nullptr && currentDialog()->getTitle().getText() == "Remove entries"; } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The pointer moved over the table, as the user does between keys: the window learns
        // from it which keys are held now.
        const auto overTheTable = peer->tableToolFrame.getScreenBounds().getCentre();
        ASSERT_TRUE (run ({ "xdotool", "mousemove", juce::String (overTheTable.x), juce::String (overTheTable.y) }));
        ASSERT_TRUE (runUntil ([] { return ! juce::ModifierKeys::currentModifiers.isAnyModifierKeyDown(); }, 3000));
        c.open();
        ASSERT_TRUE (runUntil (c.isOpen, 10000)) << "it did not open";
        ASSERT_TRUE (flushMessages());

        ASSERT_TRUE (type ("alt+F4"));
        ASSERT_TRUE (runUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }, 5000));
        ASSERT_TRUE (flushMessages());
        ASSERT_TRUE (c.isOpen()) << "Alt+F4 closed it";
        ASSERT_NE (window->getPeer(), nullptr);

        ASSERT_TRUE (type ("Escape"));
        EXPECT_TRUE (runUntil ([&] { return ! c.isOpen(); }, 3000)) << "Escape did not close it";
        if (c.isOpen())
        {
            // Closed by the mouse, so that the next case starts from the window alone.
            if (auto* d = currentDialog())
                clickDialogButton (*peer, d->getButtons().getFirst()->getComponentID().getIntValue());
            else if (peer->preferencesPanel != nullptr)
                if (auto* cancel = findChild<juce::TextButton> (*peer->preferencesPanel, [] (juce::TextButton& b) { return b.getButtonText() == "Cancel"; }))
                    cancel->triggerClick();
            ASSERT_TRUE (runUntil ([&] { return ! c.isOpen(); }, 5000));
        }
        EXPECT_EQ (peer->tableModel.getNumRows(), 2);
        ASSERT_TRUE (flushMessages());
    }
}
