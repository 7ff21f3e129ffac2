// Application dialogs shown as overlays of a real window (label "window": run under Xvfb):
// keyboard focus, clicks and Return through the window's peer, results reaching callbacks,
// and dialogs replaced or closed from inside their own handlers (the address sanitizer shows
// that nothing is used after it was freed).
#include "widgets/ApplicationDialogs.h"
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;

namespace
{
using kelvane::Dialog;

// A window 800 by 600 at (120, 100), with an overlay host bound to it. Members are destroyed
// before the base, so the host goes before the window part.
struct MainComponent : TestWindow
{
    MainComponent()
        : TestWindow ({ 120, 100, 800, 600 }, "Main")
    {}
    OverlayHost overlays { *this };
};

struct DialogOverlays : AppLookAndFeel
{
    void SetUp() override
    {
        ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")";
        parkPointer();
        main = std::make_unique<MainComponent>();
        // A peer exists only once the window is on the desktop, so each test starts with a real
        // native window.
        ASSERT_NE (main->getPeer(), nullptr);
    }

    void TearDown() override { main.reset(); }

    // Returns null when no overlay is current, when the current one is closed but still owned, or
    // when its content is not a Dialog.
    Dialog* shownDialog() const
    {
        auto* current = main->overlays.getCurrent();
        return current != nullptr && main->overlays.isShowingOverlay() ? dynamic_cast<Dialog*> (current->getContent()) : nullptr;
    }

    std::unique_ptr<MainComponent> main;
};

// Finds a dialog's button whose component ID is the result number as text, or returns null when
// there is none.
juce::TextButton* button (Dialog& d, int result)
{
    for (auto* b : d.getButtons())
        if (b->getComponentID() == juce::String (result))
            return b;
    return nullptr;
}

const juce::KeyPress returnKey (juce::KeyPress::returnKey);
} // namespace

TEST_F (DialogOverlays, AnOkDialogIsCentredFocusedAndClosedByReturn)
{
    main->overlays.show (Dialog::createOkDialog ({ 2, "Could not open", "" }));
    auto* dialog = shownDialog();
    ASSERT_NE (dialog, nullptr);
    // In the 800 by 600 window, the 450 by 150 dialog is centred at (175, 225), as in the layout
    // tests.
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (175, 225, 450, 150));
    // The overlay is the last child, so it is drawn and hit-tested above everything else in the
    // window.
    EXPECT_EQ (main->getChildren().getLast(), main->overlays.getCurrent());
    auto* ok = button (*dialog, 1);
    ASSERT_NE (ok, nullptr);
    // OK holds the focus, so the Return key pressed through the peer below triggers it.
    EXPECT_TRUE (ok->hasKeyboardFocus (false));

    pressKey (*main, returnKey);
    EXPECT_TRUE (runUntil ([&] { return ! main->overlays.isShowingOverlay(); }));
    // Closed, not deleted: it stays owned until the next overlay.
    EXPECT_NE (main->overlays.getCurrent(), nullptr);
    EXPECT_FALSE (main->isParentOf (dialog));
}

TEST_F (DialogOverlays, AYesNoQuestionFocusesTheRejectionOnTheLeft)
{
    struct Case
    {
        int press;
        int confirmed, rejected;
    };
    // Pressing result 1 ("Yes") must confirm only, and pressing result 0 ("Cancel") must reject
    // only.
    for (auto c : { Case { 1, 1, 0 }, Case { 0, 0, 1 } })
    {
        int confirmed = 0, rejected = 0;
        main->overlays.show (Dialog::createYesNoDialog (
            { 1, "Remove 3 entries?", "" }, [&] { ++confirmed; }, [&] { ++rejected; },
            "Yes", "Cancel"));
        auto* dialog = shownDialog();
        ASSERT_NE (dialog, nullptr);
        auto* cancel = button (*dialog, 0);
        auto* yes = button (*dialog, 1);
        EXPECT_EQ (cancel->getButtonText(), "Cancel");
        EXPECT_EQ (yes->getButtonText(), "Yes");
        // The rejection sits on the left and holds the focus, so Return alone would reject.
        EXPECT_LT (cancel->getX(), yes->getX());
        EXPECT_TRUE (cancel->hasKeyboardFocus (false));

        click (c.press == 1 ? *yes : *cancel);
        // The counts are checked straight after the click, without running messages, so the
        // callback must run inside the click.
        EXPECT_EQ (confirmed, c.confirmed);
        EXPECT_EQ (rejected, c.rejected);
        EXPECT_FALSE (main->overlays.isShowingOverlay());
    }
}

TEST_F (DialogOverlays, ACallbackThatShowsTheNextDialogAtOnceDoesNotFreeTheRunningOne)
{
    int firstResult = -1, secondResult = -1;
    auto first = std::make_unique<Dialog> (Dialog::Config { 0, "First", "" }, [&] (int result, Dialog& self) {
        firstResult = result;
        // Against the rule, shown from inside: the host keeps this one alive.
        auto next = std::make_unique<Dialog> (Dialog::Config { 0, "Second", "" },
                                              [&] (int r, Dialog&) { secondResult = r; });
        next->addButton ("Done", 7);
        main->overlays.show (std::move (next));
        EXPECT_EQ (self.getName(), "Dialog"); // still usable here
    });
    // The SafePointer watches the first dialog after ownership moves into the host, so its freeing
    // can be seen.
    const juce::Component::SafePointer<Dialog> safeFirst (first.get());
    first->addButton ("Next", 3);
    main->overlays.show (std::move (first));

    click (*button (*safeFirst, 3));
    EXPECT_EQ (firstResult, 3);
    auto* second = shownDialog();
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, safeFirst.getComponent());
    EXPECT_TRUE (runUntil ([&] { return safeFirst == nullptr; })); // freed once the click returned

    // The second one closes normally.
    click (*button (*second, 7));
    EXPECT_EQ (secondResult, 7);
    EXPECT_FALSE (main->overlays.isShowingOverlay());
}

TEST_F (DialogOverlays, APostedFollowUpAppearsAfterTheCallbackAndReplacesTheClosedOne)
{
    int seen = 0;
    auto first = std::make_unique<Dialog> (Dialog::Config { 0, "Please enter new password!", "" }, [&] (int, Dialog&) {
        main->overlays.post (Dialog::createOkDialog ({ 2, "Passwords did not match!", "" }));
        ++seen;
    });
    first->addButton ("OK", 1);
    const juce::Component::SafePointer<Dialog> safeFirst (first.get());
    main->overlays.show (std::move (first));
    // The callback posts a follow-up instead of showing it, so the closed dialog is replaced only
    // once messages run.
    click (*button (*safeFirst, 1));
    EXPECT_EQ (seen, 1);
    EXPECT_FALSE (main->overlays.isShowingOverlay()); // not yet: it is posted
    EXPECT_TRUE (runUntil ([&] { return shownDialog() != nullptr; }));
    // The posted dialog is the one drawn once messages have run.
    EXPECT_EQ (shownDialog()->getTitle().getText(), "Passwords did not match!");
    EXPECT_TRUE (runUntil ([&] { return safeFirst == nullptr; }));
}

// Showing a second dialog over an open one must not run the first one's callback, not even after
// flushPending.
TEST_F (DialogOverlays, ReplacingAnOpenDialogNeverCallsItsCallback)
{
    int called = 0;
    auto first = std::make_unique<Dialog> (Dialog::Config { 0, "First", "" }, [&] (int, Dialog&) { ++called; });
    first->addButton ("OK", 1);
    main->overlays.show (std::move (first));
    main->overlays.show (Dialog::createOkDialog ({ 0, "Second", "" }));
    main->overlays.flushPending();
    EXPECT_EQ (called, 0);
    main->overlays.show (nullptr); // ignored
    EXPECT_EQ (shownDialog()->getTitle().getText(), "Second");
    main->overlays.close();
    main->overlays.close(); // twice: nothing more
    EXPECT_FALSE (main->overlays.isShowingOverlay());
}

TEST_F (DialogOverlays, ATextPromptTakesTheFocusAndReportsItsText)
{
    juce::String got;
    int result = -1;
    juce::AttributedString prompt;
    prompt.append ("Please enter password again!", kelvane::style::fontForTextStyle (kelvane::style::textLight15OffWhite));
    // The callback receives the field's text and the result number of the button pressed.
    auto input = std::make_unique<kelvane::AdministratorDialog> (prompt, [&] (juce::String text, int r) {
        got = text;
        result = r;
    });
    auto* dialog = input.get();
    main->overlays.show (std::move (input));
    EXPECT_TRUE (dialog->getTextEditor().hasKeyboardFocus (false));

    // Return pressed with the field focused and still empty leaves the dialog open and OK
    // disabled.
    pressKey (*main, returnKey); // Return in the field does nothing
    runMessages();
    EXPECT_TRUE (main->overlays.isShowingOverlay());
    EXPECT_FALSE (dialog->getOkButton()->isEnabled());

    dialog->getTextEditor().insertTextAtCaret ("s3cret");
    // OK is enabled through the editor's change message, so the test waits for it instead of
    // checking at once.
    EXPECT_TRUE (runUntil ([&] { return dialog->getOkButton()->isEnabled(); }));
    click (*dialog->getOkButton());
    EXPECT_EQ (got, "s3cret");
    // OK reports result 1 along with the typed text and closes the overlay.
    EXPECT_EQ (result, 1);
    EXPECT_FALSE (main->overlays.isShowingOverlay());
}
