// What the panel, its shadow and the kit dialog draw, painted into images (no window).
#include "style/StyleConstants.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "uikit/Dialog.h"
#include "style/PanelPainting.h"

using namespace kelvane::test;

TEST (PanelPainting, TheOutlineOfA200By100PanelIsItsHalfPixelInsetRim)
{
    const auto rim = paintImage (200, 100, [] (juce::Graphics& g) { quorix::paintPanelOutline (g, 200, 100); });
    EXPECT_EQ (paintedBounds (rim), juce::Rectangle<int> (0, 0, 200, 100));
    EXPECT_GT (pixelAt (rim, 100, 0).getAlpha(), 0);
    EXPECT_GT (pixelAt (rim, 0, 50).getAlpha(), 0);
    EXPECT_TRUE (isClear (rim, { 3, 3, 194, 94 }));

    quorix::Panel panel ({ 200, 100 }, nullptr, false, nullptr);
    const auto face = renderComponent (panel);
    EXPECT_TRUE (coloursNear (pixelAt (face, 100, 50), juce::Colour (kelvane::style::panelGreyColour)));
    EXPECT_TRUE (isClear (face, { 0, 0, 1, 1 })); // rounded corner
}

TEST (PanelPainting, TheShadowIsABlurredRimAroundTheTarget)
{
    juce::Component target;
    target.setSize (100, 50);
    quorix::DropShadowFX::ShadowWindow shadow (target);
    shadow.setSize (180, 130);
    const auto image = renderComponent (shadow);
    EXPECT_GT (pixelAt (image, 90, 38).getAlpha(), 0);  // just above the target
    EXPECT_GT (pixelAt (image, 141, 65).getAlpha(), 0); // just right of it
    EXPECT_TRUE (isClear (image, { 0, 0, 180, 30 }));   // it fades out within the margin
    EXPECT_EQ (shadow.getName(), "Shadow");
}

TEST (PanelPainting, TheKitDialogShowsTheErrorIconTitleAndMessage)
{
    quorix::Dialog dialog ("Create summary report", "No entries selected.");
    dialog.addButton ("OK", 1);
    dialog.setSize (300, 150); // no display here: the height stays
    const auto image = renderComponent (dialog);

    auto isRed = [] (juce::Colour c) { return c.getAlpha() > 200 && c.getRed() > c.getGreen() + 60; };
    auto isLight = [] (juce::Colour c) { return c.getAlpha() > 200 && juce::jmin (c.getRed(), c.getGreen(), c.getBlue()) > 180; };
    EXPECT_GT (countPixels (image, { 20, 10, 24, 24 }, isRed), 100);   // the half-size error icon
    EXPECT_GT (countPixels (image, { 50, 10, 230, 24 }, isLight), 20); // the title beside it
    EXPECT_GT (countPixels (image, { 0, 40, 300, 70 }, isLight), 20);  // the message under it
    EXPECT_EQ (countPixels (image, { 0, 40, 300, 70 }, isRed), 0);
}
