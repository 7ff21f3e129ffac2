// The kit message dialog as a desktop window with its modal loop (label "window": run under
// Xvfb). Input goes through the dialog's peer as the windowing system would send it.
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/gui_support/WindowDriving.h"
#include "uikit/Dialog.h"

using namespace kelvane::test;

namespace
{
struct KitDialogWindow : ::testing::Test
{
    void SetUp() override
    {
        // The ASSERT here stops the test before its body runs when there is no display, so no
        // window is created on a missing X server.
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
    }

    void TearDown() override
    {
        // Ends any dialog that a failed assertion left modal, then delivers what that posts. Both
        // happen before the host window, a member of the fixture, is destroyed after TearDown.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessages();
    }

    /** A window whose content marks it as the host of panels: dialogs are centred on it. */
    struct HostWindow : juce::ResizableWindow
    {
        HostWindow()
            : juce::ResizableWindow ("Host", true)
        {
            // The content is a member of HostWindow, so it is set as non-owned. The destructor
            // detaches it with clearContentComponent before the member is destroyed, so the window
            // never holds a dead content component.
            setContentNonOwned (&content, false);
            setBounds (100, 80, 900, 700);
            setVisible (true);
        }
        ~HostWindow() override { clearContentComponent(); }
        quorix::BasePeer content;
    };
    HostWindow host;
};

// Returns the first button whose text matches, or nullptr; callers assert it is not null before
// using it.
juce::TextButton* buttonWithText (quorix::Dialog& d, const juce::String& text)
{
    for (auto* b : d.getButtons())
        if (b->getButtonText() == text)
            return b;
    return nullptr;
}
} // namespace

TEST_F (KitDialogWindow, CancelLeftAndFocusedOkRightEqualWidthsAndTheResults)
{
    struct Case
    {
        const char* press;
        int expected;
    };
    // The Return case expects 0 because the dialog opens with the focus on Cancel, which the step
    // checks; Return presses the focused button.
    for (auto c : { Case { "OK", 1 }, Case { "Cancel", 0 }, Case { "Escape", 0 }, Case { "Return", 0 } })
    {
        quorix::Dialog dialog ("Set Path", "Invalid path. Please enter a valid path");
        dialog.addButton ("Cancel", 0);
        dialog.addButton ("OK", 1);
        // The dialog lives on the stack, so ending its modal state must not delete it.
        dialog.ownedByCaller = true;
        dialog.showModal();
        ASSERT_TRUE (dialog.isOnDesktop());
        const auto centre = host.content.getScreenBounds().getCentre();
        // Centred on the host's content, within 1 px for the rounding of an odd difference in
        // sizes.
        EXPECT_LE (dialog.getScreenBounds().getCentre().getDistanceFrom (centre), 1) << dialog.getScreenBounds().toString();

        auto* cancel = buttonWithText (dialog, "Cancel");
        auto* ok = buttonWithText (dialog, "OK");
        ASSERT_NE (cancel, nullptr);
        ASSERT_NE (ok, nullptr);
        // Cancel sits entirely left of OK, with equal widths and on the same row.
        EXPECT_LT (cancel->getRight(), ok->getX());
        EXPECT_EQ (cancel->getWidth(), ok->getWidth());
        EXPECT_EQ (cancel->getY(), ok->getY());

        // The step runs inside runModalLoop with the modal component; getStepsRun() == 1 below
        // proves that the key or click came while the loop was running.
        ModalDriver driver ({ [&] (juce::Component& modal) {
            EXPECT_EQ (&modal, &dialog);
            EXPECT_TRUE (cancel->hasKeyboardFocus (false)) << c.press;
            const juce::String press (c.press);
            if (press == "Escape")
                pressKey (dialog, juce::KeyPress (juce::KeyPress::escapeKey));
            else if (press == "Return") // presses the focused button
                pressKey (dialog, juce::KeyPress (juce::KeyPress::returnKey));
            else
                click (press == "OK" ? *ok : *cancel);
        } });
        EXPECT_EQ (dialog.runModalLoop(), c.expected) << c.press;
        EXPECT_EQ (dialog.getResult(), c.expected) << c.press;
        EXPECT_EQ (driver.getStepsRun(), 1) << c.press;
    }
}

TEST_F (KitDialogWindow, AOneWordTitleGivesTheNarrowestDialog)
{
    quorix::Dialog dialog ("Note", "");
    // 240 px is the width both before and after showing, so showing adds no width for a one-word
    // title.
    EXPECT_EQ (dialog.getWidth(), 240);
    dialog.addButton ("OK", 1);
    dialog.ownedByCaller = true;
    dialog.showModal();
    EXPECT_EQ (dialog.getWidth(), 240);
    // The height follows the text: the title, the empty message and 70 px of room.
    EXPECT_GE (dialog.getHeight(), 80);
    EXPECT_LE (dialog.getHeight(), 100);
    // The loop never ran, so the modal state is ended by hand with 0; the stack dialog stays
    // alive.
    dialog.exitModalState (0);
}

TEST_F (KitDialogWindow, ThreeButtonsInFourHundredPixelsSitInSlotsOf120)
{
    quorix::Dialog dialog ("A title", "A message");
    for (int i = 0; i < 3; ++i)
        dialog.addButton ("B" + juce::String (i), i);
    // The layout is checked after the resize to 400 px: 3 slots of 120 leave 40 px, 20 on each
    // side, so the centres are 20 + 60 = 80, 200 and 320.
    dialog.setSize (400, 120);
    const auto& buttons = dialog.getButtons();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR (buttons[i]->getBounds().getCentreX(), 20 + 120 * i + 60, 1) << i;
        EXPECT_EQ (buttons[i]->getWidth(), buttons[0]->getWidth());
        EXPECT_GE (buttons[i]->getWidth(), 50); // at least 60 less the 10 px gap
    }
}

TEST_F (KitDialogWindow, ALongMessageIsWrappedAtAThousandPixels)
{
    juce::String words;
    for (int i = 0; i < 200; ++i)
        words << "word" << i << " ";
    quorix::Dialog dialog ("Title", words);
    // 200 words on one line would be far wider; the width stays within 40 px above the 1000 px
    // wrap and above 900.
    EXPECT_LE (dialog.getWidth(), 1040);
    EXPECT_GT (dialog.getWidth(), 900);
}

TEST_F (KitDialogWindow, AHeapDialogIsDeletedAfterItsButtonAndLateInputChangesNothing)
{
    auto* dialog = new quorix::Dialog ("Create summary report", "Nothing to report.");
    // The dialog is not ownedByCaller, so it deletes itself; the SafePointer lets the test see
    // that without touching freed memory.
    const juce::Component::SafePointer<quorix::Dialog> safe (dialog);
    auto* ok = dialog->addButton ("OK", 1);
    auto* other = dialog->addButton ("Other", 2);
    quorix::Panel::showOnMessageThread (dialog);
    ASSERT_TRUE (dialog->isCurrentlyModal (false));

    // A click, then another click and Escape before the dialog is gone: the first one counts.
    click (*ok);
    // The result is set at the click itself, before any message runs.
    EXPECT_EQ (dialog->getResult(), 1);
    click (*other);
    pressKey (*dialog, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (dialog->getResult(), 1);
    // Deletion comes later, from the message loop, which runUntil pumps until the SafePointer
    // turns null.
    EXPECT_TRUE (runUntil ([&] { return safe == nullptr; }));
}
