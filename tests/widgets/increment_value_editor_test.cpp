// The numeric field of the profile editor: stepping, the text shown, what typing may insert,
// its layout and its drawing. No window needed.
#include "widgets/IncrementValueEditor.h"
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/support/TestSupport.h"

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
// Built from the style's UTF-8 bytes for the sign, so expected tolerance texts match character for
// character.
const juce::String pm = juce::String::fromUTF8 (style::plusMinusSignUtf8);

struct Counter : IncrementValueEditor::IncrementValueEditorListener
{
    // Counts valueChanged calls; the tests check whether stepping and updateText reach listeners.
    void valueChanged (IncrementValueEditor*) override { ++calls; }
    int calls = 0;
};

struct IncrementEditor : AppLookAndFeel
{
    /** The label's text editor, opened as a click would open it. The editor asks for the
        keyboard focus, which a widget without a window cannot have: the framework says so. */
    static juce::TextEditor& openEditor (IncrementValueEditor& e)
    {
        // The allowance is a local, so it covers only the showEditor call inside this helper.
        const AllowedFrameworkAssertions noWindow { "juce_Component.cpp" };
        e.getLabel().showEditor();
        auto* editor = e.getLabel().getCurrentTextEditor();
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    /** Types into the open editor after selecting a range (or nothing) with the caret at a place. */
    static juce::String typeInto (IncrementValueEditor& e, const juce::String& shown, juce::Range<int> selection, int caret,
                                  const juce::String& typed)
    {
        // The shown text is set without notification so that only the typing itself is measured.
        e.getLabel().setText (shown, juce::dontSendNotification);
        auto& editor = openEditor (e);
        // An empty range, such as {0, 0}, places the caret; otherwise the selected text is
        // replaced by what is typed.
        if (selection.isEmpty())
            editor.setCaretPosition (caret);
        else
            editor.setHighlightedRegion (selection);
        // insertTextAtCaret passes the text through any input filter the editor has, as typed keys
        // are, so the text read back is what was admitted.
        editor.insertTextAtCaret (typed);
        const auto text = editor.getText();
        // Passing true discards the edit, so the label keeps its shown text; the edited text was
        // read just before.
        e.getLabel().hideEditor (true);
        return text;
    }
};
} // namespace

TEST_F (IncrementEditor, StepsByHalfAndATolerancesNeverGoesBelowZero)
{
    struct Case
    {
        bool plusMinus;
        const char* shown;
        bool up;
        const char* expected;
    };
    // Down from 0.20 by 0.5 would go below zero and stops at 0.00; text that does not parse, like
    // abc, steps from 0 to 0.50.
    for (auto c : { Case { true, "\xc2\xb1"
                                 "0.20",
                           false, "\xc2\xb1"
                                  "0.00" },
                    Case { false, "-23.00", true, "-22.50" },
                    Case { false, "-23.00", false, "-23.50" }, Case { true, "\xc2\xb1"
                                                                            "1.50",
                                                                      true, "\xc2\xb1"
                                                                            "2.00" },
                    Case { false, "abc", true, "0.50" } })
    {
        IncrementValueEditor editor (c.plusMinus);
        Counter counter;
        editor.addListener (&counter);
        editor.getLabel().setText (juce::String::fromUTF8 (c.shown), juce::dontSendNotification);
        // buttonClicked is called directly, as a click on the up or down button would call it.
        editor.buttonClicked (c.up ? &editor.getUpButton() : &editor.getDownButton());
        EXPECT_EQ (editor.getText(), juce::String::fromUTF8 (c.expected)) << c.shown;
        // At least one call: the test allows more than one notification per step.
        EXPECT_GE (counter.calls, 1);
        editor.removeListener (&counter);
    }

    IncrementValueEditor empty (false);
    Counter counter;
    empty.addListener (&counter);
    // With no text at all, the button neither changes the text nor tells listeners.
    empty.buttonClicked (&empty.getUpButton());
    EXPECT_EQ (empty.getText(), "");
    EXPECT_EQ (counter.calls, 0);
    empty.removeListener (&counter);
}

TEST_F (IncrementEditor, ShowsTwoDecimalsAndTellsListenersWhateverTheNotification)
{
    IncrementValueEditor value (false), tolerance (true);
    Counter counter;
    value.addListener (&counter);
    // dontSendNotification still gives one listener call, so listeners hear of every update;
    // 3.14159 is shown with two decimals as 3.14.
    value.updateText (juce::dontSendNotification, 3.14159f);
    EXPECT_EQ (value.getText(), "3.14");
    EXPECT_EQ (counter.calls, 1);
    value.updateText (juce::dontSendNotification, -23.0f);
    EXPECT_EQ (value.getText(), "-23.00");
    // A tolerance editor puts the sign before the two-decimal number.
    tolerance.updateText (juce::sendNotificationSync, 3.14159f);
    EXPECT_EQ (tolerance.getText(), pm + "3.14");
    value.removeListener (&counter);
}

TEST_F (IncrementEditor, TypingAdmitsOnlyWhatMakesANumber)
{
    struct Case
    {
        bool plusMinus;
        const char* shown;
        int selStart, selEnd, caret;
        const char* typed;
        const char* result;
    };
    // Each case sets the shown text, a selection or caret, then types; for example, typing
    // 99999999999 at caret 1 in 1 keeps only six nines, giving 7 characters in all.
    const Case cases[] = {
        { true, "\xc2\xb1"
                "1.50",
          0, 0, 5, "5", "\xc2\xb1"
                        "1.50" },                  // no room left
        { false, "-23.00", 0, 6, 0, ".5", "0.5" }, // replaces all, no bare point
        { false, "-23.00", 0, 6, 0, "-.5", "-0.5" },
        { false, "-23.00", 0, 6, 0, "5-", "5" }, // a minus only in front
        { true, "\xc2\xb1"
                "1.50",
          0, 5, 0, "2", "\xc2\xb1"
                        "2" }, // a tolerance keeps its sign
        { true, "\xc2\xb1"
                "1.50",
          0, 5, 0, "", "\xc2\xb1" },             // deleting everything
        { false, "12.5", 0, 0, 4, ".", "12.5" }, // one point only
        { false, "12", 0, 0, 2, ".", "12." },
        { false, "12", 0, 0, 1, "-", "12" }, // a minus inside is dropped
        { false, "12", 0, 0, 0, "-", "-12" },
        { false, "-12", 0, 0, 0, "-", "-12" },
        { false, "1", 0, 0, 1, "abc9e9NaN", "199" },       // letters go
        { false, "1", 0, 0, 1, "99999999999", "1999999" }, // at most 7 characters
        { true, "\xc2\xb1", 0, 0, 1, ".5", "\xc2\xb1"
                                           "0.5" }, // a point right after the sign
        { false, "-", 0, 0, 1, ".5", "-0.5" },
        { true, "\xc2\xb1"
                "1",
          0, 0, 2, "-3", "\xc2\xb1"
                         "13" }, // no minus in a tolerance
    };
    // A fresh editor per case, so nothing typed earlier carries over.
    for (const auto& c : cases)
    {
        IncrementValueEditor editor (c.plusMinus);
        const auto text = typeInto (editor, juce::String::fromUTF8 (c.shown), { c.selStart, c.selEnd }, c.caret, c.typed);
        EXPECT_EQ (text, juce::String::fromUTF8 (c.result)) << c.shown << " + " << c.typed;
    }
}

TEST_F (IncrementEditor, TheEditorLooksFlatAndDark)
{
    IncrementValueEditor editor (false);
    editor.setSize (100, 20);
    editor.getLabel().setText ("-23.00", juce::dontSendNotification);
    auto& open = openEditor (editor);
    EXPECT_EQ (open.findColour (juce::TextEditor::textColourId), juce::Colour (style::lightGreyColour));
    EXPECT_EQ (open.getLookAndFeel().findColour (juce::TextEditor::highlightColourId), juce::Colour (0xFF929292));
    EXPECT_EQ (open.getLookAndFeel().findColour (juce::CaretComponent::caretColourId), juce::Colour (style::greyColour));
    open.setSize (40, 20);
    open.setCaretPosition (0); // no selection drawn
    const auto face = renderComponent (open);
    // Tolerance 0: the editor's face colour must match exactly, while the top three rows stay
    // transparent.
    EXPECT_TRUE (coloursNear (pixelAt (face, 4, 4), juce::Colour (0xFF333333), 0));
    EXPECT_TRUE (isClear (face, { 0, 0, 40, 3 }));
    // Closes the editor, discarding its text.
    editor.getLabel().hideEditor (true);
}

TEST_F (IncrementEditor, LaysOutTheLabelLeftOfAColumnOfTwoButtons)
{
    IncrementValueEditor editor (true);
    editor.setSize (100, 20);
    // Width 100: the button column is the right 15 px from x 85, and each button takes half of the
    // 20 px height.
    EXPECT_EQ (editor.getButtonArea(), juce::Rectangle<int> (85, 0, 15, 20));
    EXPECT_EQ (editor.getUpButton().getBounds(), juce::Rectangle<int> (85, 0, 15, 10));
    EXPECT_EQ (editor.getDownButton().getBounds(), juce::Rectangle<int> (85, 10, 15, 10));
    const auto label = editor.getLabel().getBounds();
    // Equal gaps on both sides: twice the left offset plus the width ends exactly at the buttons'
    // x of 85.
    EXPECT_EQ (label.getX() * 2 + label.getWidth(), 85); // centred left of the buttons
    EXPECT_EQ (editor.getLabel().getJustificationType(), juce::Justification::centredRight);

    // Separator lines between the text and the buttons and between the buttons.
    const auto image = renderComponent (editor);
    // x 85 lies on the vertical line left of the buttons; (92, 10) lies on the line between the
    // upper and lower button, at half height.
    EXPECT_TRUE (coloursNear (pixelAt (image, 85, 5), juce::Colour (0xFF6F6F6F), 0));
    EXPECT_TRUE (coloursNear (pixelAt (image, 92, 10), juce::Colour (0xFF6F6F6F), 0));
}

TEST_F (IncrementEditor, TrianglesPointTheirWayAndDimWhenDisabled)
{
    // The up, right and down buttons are made from 0, 1 and 2; 7 gives an empty triangle.
    IncrementValueEditor::TriangleButton up (0), right (1), down (2), none (7);
    EXPECT_EQ (up.getName(), "TriangleButton");
    EXPECT_TRUE (none.getTriangle().isEmpty());
    for (auto* b : { &up, &right, &down })
        b->setSize (15, 15);

    auto topRow = [] (IncrementValueEditor::TriangleButton& b) {
        const auto image = paintImage (15, 15, [&] (juce::Graphics& g) { b.paintButton (g, false, false); });
        // Counts pixels more than half opaque in row 4, near the top of the 15 px button.
        return countPixels (image, { 0, 4, 15, 1 }, [] (juce::Colour c) { return c.getAlpha() > 128; });
    };
    EXPECT_LT (topRow (up), topRow (down)); // the up triangle is narrow at the top

    // The first flag raises the fill from grey to light grey.
    EXPECT_EQ (down.getFillColour (false, false), juce::Colour (style::greyColour));
    EXPECT_EQ (down.getFillColour (true, false), juce::Colour (style::lightGreyColour));
    juce::Component parent;
    parent.addAndMakeVisible (down);
    parent.setEnabled (false);
    // Inside a disabled parent the fill is a fixed dim colour, even with both flags set.
    EXPECT_EQ (down.getFillColour (true, true), juce::Colour (0xFF616161));
}
