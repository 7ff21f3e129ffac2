// Alert windows of the application look-and-feel. The framework's alert window asks the
// display for its place, so these tests need one (label "window": run under Xvfb).
#include "tests/style/AppLookAndFeelFixture.h"

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
// Returns the smallest rectangle covering every pixel of the image that passes the predicate.
// Matches are painted white into a mask of the same size, and paintedBounds measures that mask.
// The no-icon check below expects an empty rectangle when nothing matches.
juce::Rectangle<int> boundsWhere (const juce::Image& image, const std::function<bool (juce::Colour)>& predicate)
{
    // The last argument clears the mask to transparent, so only the pixels painted white in the
    // loop count as painted.
    juce::Image mask (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                mask.setPixelAt (x, y, juce::Colours::white);
    return paintedBounds (mask);
}

// Matches nearly opaque pixels whose red beats green by more than 60: (220, 40, 40) passes, but
// white (255, 255, 255) and grey do not.
bool isIconRed (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > c.getGreen() + 60; }
// Matches nearly opaque pixels whose every channel is above 200, so mid-grey text at 180 is not
// counted.
bool isWhiteText (juce::Colour c) { return c.getAlpha() > 200 && juce::jmin (c.getRed(), c.getGreen(), c.getBlue()) > 200; }

struct AlertWindows : AppLookAndFeel
{
    // Every test here needs the display, so a missing one fails at once with a hint instead of
    // failing later inside the framework.
    void SetUp() override { ASSERT_TRUE (hasDisplay()) << "needs an X display: run under xvfb-run (ctest label \"window\")"; }

    // Builds a stand-alone layout of white "Hello there", wrapped at 300 px, to play the message
    // when drawAlertBox is called directly with a text area.
    juce::TextLayout text()
    {
        juce::AttributedString s;
        s.append ("Hello there", style::fontForTextStyle (style::textLight14LightGrey), juce::Colours::white);
        juce::TextLayout layout;
        layout.createLayout (s, 300.0f);
        return layout;
    }
};
} // namespace

TEST_F (AlertWindows, EveryIconTypeShowsTheErrorImageAndMovesTheText)
{
    // The three icon types share one expectation; NoIcon is checked after the loop because its
    // text stays at the left.
    for (auto type : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon, juce::MessageBoxIconType::QuestionIcon })
    {
        // Uses one button and no associated component.
        std::unique_ptr<juce::AlertWindow> alert (lf.createAlertWindow ("Title", "Message", "OK", {}, {}, type, 1, nullptr));
        EXPECT_FALSE (alert->isOpaque());
        alert->setSize (400, 200);
        auto layout = text();
        // The text area starts at (10, 10) in a 400 by 200 image, so the offsets checked below are
        // measured from there.
        auto image = paintImage (400, 200, [&] (juce::Graphics& g) { lf.drawAlertBox (g, *alert, { 10, 10, 300, 100 }, layout); });
        const auto icon = boundsWhere (image, isIconRed);
        // The icon must lie within the 48 px square at (24, 24) and be more than 40 px wide, so it
        // fills most of that square.
        EXPECT_TRUE (juce::Rectangle<int> (24, 24, 48, 48).contains (icon)) << icon.toString();
        EXPECT_GT (icon.getWidth(), 40);
        image.clear ({ 24, 24, 48, 48 }); // the icon has white in it too
        const auto words = boundsWhere (image, isWhiteText);
        EXPECT_GE (words.getX(), 106); // 96 px right of the text area
        EXPECT_GE (words.getY(), 22);  // 12 px below it
    }

    // Without an icon, no red is drawn, and the first white text pixel lies before x 30, within 20
    // px of the area's left edge.
    std::unique_ptr<juce::AlertWindow> quiet (lf.createAlertWindow ("T", "M", "OK", {}, {}, juce::MessageBoxIconType::NoIcon, 1, nullptr));
    quiet->setSize (400, 200);
    auto layout = text();
    auto plain = paintImage (400, 200, [&] (juce::Graphics& g) { lf.drawAlertBox (g, *quiet, { 10, 10, 300, 100 }, layout); });
    EXPECT_TRUE (boundsWhere (plain, isIconRed).isEmpty());
    EXPECT_LT (boundsWhere (plain, isWhiteText).getX(), 30);
}

TEST_F (AlertWindows, OpenOnTheDesktopWithTheirFlags)
{
    std::unique_ptr<juce::AlertWindow> alert (lf.createAlertWindow ("Title", "Message", "OK", {}, {}, juce::MessageBoxIconType::WarningIcon, 1, nullptr));
    alert->setSize (300, 150);
    // Adding the alert to the desktop with the look-and-feel's flags makes the framework create a
    // native peer on the display.
    alert->addToDesktop (lf.getAlertBoxWindowFlags());
    auto* peer = alert->getPeer();
    ASSERT_NE (peer, nullptr); // proves a real window was made
    const int flags = peer->getStyleFlags();
    // Every bit of the mask must be set in the peer's flags; any other bits may be set as well.
    EXPECT_EQ (flags & 0x40000101, 0x40000101);
    alert->removeFromDesktop();
}
