// Application dialogs laid out and drawn without a window: sizes, button slots, the text
// field's "OK", the password field and the growth of a long prompt; and the overlay
// container's placement.
#include "widgets/ApplicationDialogs.h"
#include "tests/style/AppLookAndFeelFixture.h"
#include "tests/gui_support/WindowDriving.h"

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
using kelvane::Dialog;

struct ApplicationDialogs : AppLookAndFeel
{
    // Builds a config from the kind, title and message, in that order; the kind is passed through
    // as a plain number.
    static Dialog::Config config (int kind, const juce::String& title, const juce::String& message = {})
    {
        return { kind, title, message };
    }

    // Builds a prompt in the off-white light 15 style used by the text-input dialogs, so the
    // layout sizes match what the dialogs measure.
    static juce::AttributedString prompt (const juce::String& text)
    {
        juce::AttributedString s;
        s.append (text, style::fontForTextStyle (style::textLight15OffWhite), style::offWhiteColour);
        return s;
    }
};

/** A content asking for a fixed area. */
struct FixedContent : OverlayContainer::Content
{
    // Always asks for exactly the rectangle it was given, so the container's placement can be
    // checked on sizes no real dialog would ask for.
    explicit FixedContent (juce::Rectangle<int> r)
        : wanted (r)
    {}
    juce::Rectangle<int> getContentBounds() override { return wanted; }
    juce::Rectangle<int> wanted;
};
} // namespace

// Centring uses integer halves, so an odd spare pixel is dropped. Example: (800 - 450) / 2 = 175
// and (801 - 450) / 2 = 351 / 2 = 175; likewise (600 - 150) / 2 = 225 and (601 - 150) / 2 = 225.
TEST_F (ApplicationDialogs, AreAtLeast450By150AndPlacedCentredByTheirContainer)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> expected;
    };
    for (auto c : { Case { 800, 600, { 175, 225, 450, 150 } }, Case { 801, 601, { 175, 225, 450, 150 } } })
    {
        OverlayContainer container (Dialog::createOkDialog (config (0, "Title")), nullptr);
        container.setSize (c.w, c.h);
        EXPECT_EQ (container.getContent()->getBounds(), c.expected) << c.w;
        // The container also gives its content a back-pointer to itself.
        EXPECT_EQ (container.getContent()->overlayContainer, &container);
    }

    // Never shrunk: a content larger than the container overhangs equally; an empty wish is taken as is.
    OverlayContainer tall (std::make_unique<FixedContent> (juce::Rectangle<int> (0, 0, 300, 300)), nullptr);
    tall.setSize (400, 200);
    // A 300 by 300 content in a 400 by 200 container is placed at ((400 - 300) / 2, (200 - 300) /
    // 2) = (50, -50).
    EXPECT_EQ (tall.getContent()->getBounds(), juce::Rectangle<int> (50, -50, 300, 300));
    OverlayContainer flat (std::make_unique<FixedContent> (juce::Rectangle<int> (7, 9, 0, 40)), nullptr);
    flat.setSize (400, 200);
    // A zero-width wish keeps its own position (7, 9) instead of being centred.
    EXPECT_EQ (flat.getContent()->getBounds(), juce::Rectangle<int> (7, 9, 0, 40));

    // The container dims what lies below it.
    const auto image = renderComponent (flat);
    // The centre pixel is left uncovered by the zero-width content, so it shows the dim colour,
    // within 1 per channel.
    EXPECT_TRUE (coloursNear (pixelAt (image, 200, 100), juce::Colour (style::overlayDimColour), 1));
}

// Three slots of 136 px start at x 20 (3 × 136 = 408), and each button is centred in its slot. For
// a button width of 100, the x positions are 38, 174 and 310, and every bottom edge is 10 px above
// the dialog's bottom.
TEST_F (ApplicationDialogs, ThreeButtonsIn450GetSlotsOf136WithEqualWidths)
{
    Dialog dialog (config (1, "Three ways"), nullptr);
    for (int i = 0; i < 3; ++i)
        dialog.addButton ("Choice " + juce::String (i), i);
    dialog.setSize (450, 150);
    const auto& buttons = dialog.getButtons();
    const int bw = buttons[0]->getWidth();
    EXPECT_GE (bw, 80);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (buttons[i]->getWidth(), bw);
        EXPECT_EQ (buttons[i]->getX(), 20 + 136 * i + (136 - bw) / 2) << i;
        EXPECT_EQ (buttons[i]->getBottom(), 150 - 10);
        EXPECT_EQ (buttons[i]->getHeight(), lf.getDialogButtonHeight (*buttons[i]));
    }
    // The component ID is the result number as text; the window tests find buttons by this ID.
    EXPECT_EQ (buttons[0]->getComponentID(), "0");
}

TEST_F (ApplicationDialogs, ContentGrowsTheDialogUnderItsText)
{
    Dialog dialog (config (2, "Import", "error(s) ocure on file import"), nullptr);
    dialog.addButton ("OK", 1);
    auto list = std::make_unique<juce::Component>();
    auto* raw = list.get();
    dialog.setContentComponent (std::move (list), { 0, 0, 300, 200 });
    // The text part is the taller of the icon area's bottom edge and the text block's height.
    const int textPart = juce::jmax (lf.getDialogIconArea (dialog).getBottom(), dialog.getTextBlockSize().y);
    EXPECT_EQ (dialog.getWidth(), 340);
    // For a 300 by 200 content, the width is 300 plus 20 on each side, and the height is the text
    // part plus the content's 200 plus 60 more.
    EXPECT_EQ (dialog.getHeight(), textPart + 260);
    EXPECT_EQ (dialog.getContentComponent(), raw);
    EXPECT_TRUE (raw->isVisible());

    // Shown, it is at least 450 wide; the content stays under the text, centred.
    const auto wanted = dialog.getContentBounds();
    // The shown size is widened to the 450 minimum even though the content alone asks for 340.
    EXPECT_EQ (wanted.getWidth(), 450);
    dialog.setSize (wanted.getWidth(), wanted.getHeight());
    EXPECT_EQ (raw->getWidth(), 300);
    // In the 450-wide dialog, the 410-wide inner area starts at x 20 with its centre at 20 + 205 =
    // 225, so the 300-wide content starts at 225 - 150 = 75.
    EXPECT_EQ (raw->getX(), 205 - 150 + 20);
    EXPECT_GE (raw->getY(), dialog.getTextBlockSize().y);

    // Replacing the content deletes the old one.
    const juce::Component::SafePointer<juce::Component> old (raw);
    dialog.setContentComponent (std::make_unique<juce::Component>(), { 0, 0, 100, 50 });
    EXPECT_EQ (old, nullptr);
}

TEST_F (ApplicationDialogs, TheTextBlockIsAtLeast80HighWithAMessage)
{
    // With a message, the text block is exactly 80 high; with a title alone it is lower; and a
    // long title is kept to at most 204 px wide.
    EXPECT_EQ (Dialog (config (0, "T", "m"), nullptr).getTextBlockSize().y, 80);
    EXPECT_LT (Dialog (config (0, "T"), nullptr).getTextBlockSize().y, 80);
    EXPECT_LE (Dialog (config (0, "A title that runs well past two hundred pixels wide"), nullptr).getTextBlockSize().x, 204);
}

TEST_F (ApplicationDialogs, PaintTheShadowFaceIconTitleAndMessage)
{
    auto dialog = Dialog::createOkDialog (config (2, "Could not open", "Please try again"));
    dialog->setSize (450, 150);
    const auto image = renderComponent (*dialog);
    // The face is drawn, the red error icon sits left of the title, the message is below it.
    EXPECT_GT (pixelAt (image, 225, 60).getAlpha(), 200);
    // The error kind draws its icon at the top left: more than 100 strongly red pixels must fall
    // in the 40 px square at (20, 10).
    const int redPixels = countPixels (image, { 20, 10, 40, 40 }, [] (juce::Colour c) { return c.getRed() > c.getGreen() + 60 && c.getAlpha() > 200; });
    EXPECT_GT (redPixels, 100);

    // Another look-and-feel gets the shadow only.
    juce::LookAndFeel_V4 other;
    dialog->setLookAndFeel (&other);
    const auto plain = renderComponent (*dialog);
    // Under LookAndFeel_V4 the face at (225, 60) stays mostly transparent, while the bottom row at
    // (225, 148) still has some alpha from the shadow.
    EXPECT_LT (pixelAt (plain, 225, 60).getAlpha(), 100);
    EXPECT_GT (pixelAt (plain, 225, 148).getAlpha(), 0);
    // Locals are destroyed in reverse order, so `other` goes before the dialog; resetting here
    // keeps the dialog from holding a dangling look-and-feel.
    dialog->setLookAndFeel (nullptr);
}

TEST_F (ApplicationDialogs, OkStaysDisabledWhileTheFieldIsBlank)
{
    kelvane::TextInputDialog dialog (prompt ("Name?"), nullptr);
    ASSERT_EQ (dialog.getButtons().size(), 2);
    EXPECT_EQ (dialog.getButtons()[0]->getButtonText(), "Cancel");
    // A text-input dialog has two buttons with Cancel first, reports kind 4, and starts with OK
    // disabled because the field is empty.
    EXPECT_EQ (dialog.getKind(), 4);
    auto* ok = dialog.getOkButton();
    EXPECT_FALSE (ok->isEnabled());

    struct Case
    {
        const char* text;
        bool enabled;
    };
    // An empty field or one holding only spaces and tabs keeps OK disabled; any other character
    // enables it, even after leading spaces.
    for (auto c : { Case { "   ", false }, Case { " \t ", false }, Case { "  x", true }, Case { "", false }, Case { "a b", true } })
    {
        dialog.getTextEditor().setText (c.text, true);
        // setText with notification reports the change through the message queue, so OK changes
        // only once messages are run.
        runMessages (20); // the editor reports changes as messages
        EXPECT_EQ (ok->isEnabled(), c.enabled) << "'" << c.text << "'";
    }
    // A plain text-input field shows its text unmasked.
    EXPECT_EQ (dialog.getTextEditor().getPasswordCharacter(), 0);
}

TEST_F (ApplicationDialogs, ThePasswordPromptShowsStarsAndTheKey)
{
    kelvane::AdministratorDialog dialog (prompt ("These action needs administrator privileges!\nPlease enter password.\n\n"), nullptr);
    EXPECT_EQ (dialog.getTextEditor().getPasswordCharacter(), (juce::juce_wchar) '*');
    EXPECT_EQ (dialog.getKeyImage().getImage().getWidth(), lf.getKeyIcon().getWidth());
    dialog.setSize (450, 300);
    // The key image holds the icon at full width but is laid out at half of it, rounded up: a 45
    // px icon gives 23.
    EXPECT_EQ (dialog.getKeyImage().getWidth(), (lf.getKeyIcon().getWidth() + 1) / 2);
    EXPECT_TRUE (dialog.getLocalBounds().contains (dialog.getKeyImage().getBounds()));
    // From top to bottom the order is key, field, buttons.
    EXPECT_LT (dialog.getKeyImage().getBottom(), dialog.getTextEditor().getY());
    EXPECT_LT (dialog.getTextEditor().getBottom(), dialog.getButtons()[0]->getY());
}

TEST_F (ApplicationDialogs, ALongPromptGrowsTheDialogSymmetricallyUntilItFits)
{
    kelvane::TextInputDialog dialog (prompt ("one\ntwo\nthree\nfour\nfive\nsix"), nullptr);
    dialog.setBounds (100, 200, 450, 150);
    const int grownBy = dialog.getHeight() - 150;
    EXPECT_GT (grownBy, 0);
    // Growth is split evenly, so the centre stays at 200 + 150 / 2 = 275. For example, growing by
    // 60 moves y to 170.
    EXPECT_EQ (dialog.getY(), 200 - grownBy / 2);
    EXPECT_EQ (dialog.getBounds().getCentreY(), 275);
    EXPECT_EQ (dialog.getWidth(), 450);

    // The inner height is the dialog height less 20, and the layout width 410 is 450 less 20 on
    // each side. The six-line prompt must fit into a third of that inner height, with half a pixel
    // of tolerance.
    const int ih = dialog.getHeight() - 20;
    juce::TextLayout layout;
    layout.createLayout (prompt ("one\ntwo\nthree\nfour\nfive\nsix"), 410.0f);
    EXPECT_LE (layout.getHeight(), 0.33f * (float) ih + 0.5f);
    // Field and buttons at the bottom of the grown dialog.
    EXPECT_EQ (dialog.getButtons()[1]->getBottom(), dialog.getHeight() - 10);
    // The right-hand button ends at 450 - 20 = 430.
    EXPECT_EQ (dialog.getButtons()[1]->getRight(), 430);
    // The field starts below the prompt's third of the inner height.
    EXPECT_GT (dialog.getTextEditor().getY(), (int) (0.33f * (float) ih));
}
