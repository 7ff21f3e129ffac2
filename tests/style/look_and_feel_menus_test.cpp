// Application look-and-feel: combo boxes, the custom drop-down and popup menus.
#include "tests/style/AppLookAndFeelFixture.h"

using namespace kelvane::test;
namespace style = kelvane::style;

TEST_F (AppLookAndFeel, ComboBoxSizeAndLabelPlacement)
{
    EXPECT_EQ (lf.getComboBoxPreferredBounds(), juce::Rectangle<int> (0, 0, 54, 21));

    juce::ComboBox box;
    juce::Label label;
    box.setBounds (0, 0, 100, 22);
    lf.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (18, 1, 61, 21));
    EXPECT_EQ (label.getFont().getTypefaceStyle(), "Light");
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xFFCDCDCDu);

    box.setBounds (0, 0, 10, 22);
    lf.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (0, 1, 0, 21));

    box.setEnabled (false);
    EXPECT_EQ (lf.getComboBoxFont (box).getTypefaceStyle(), "Medium");
    EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), 14.0f);
}

TEST_F (AppLookAndFeel, ComboBoxStatesUseTheirThirdOfTheSkin)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 100, 21);
    auto draw = [&] (bool down) { return paintImage (100, 21, [&] (juce::Graphics& g) { lf.drawComboBox (g, 100, 21, down, 0, 0, 0, 0, box); }); };
    auto third = [&] (int row) {
        auto& images = lf.getComboBoxImages();
        return paintImage (100, 21, [&] (juce::Graphics& g) {
            lf.drawThreePartImage (g, images[0].getClippedImage ({ 0, row, 36, 42 }), images[1].getClippedImage ({ 0, row, 36, 42 }),
                                   images[2].getClippedImage ({ 0, row, 36, 42 }), 0.5f, { 0.0f, 0.0f, 100.0f, 21.0f }, {});
        });
    };
    EXPECT_EQ (compareImages (draw (false), third (0)).differing, 0);
    EXPECT_EQ (compareImages (draw (true), third (42)).differing, 0); // rows 42 to 83
    EXPECT_GT (compareImages (draw (false), draw (true)).differing, 0);

    // Disabled: a translucent white rounded veil over the whole box.
    const auto enabled = draw (false);
    box.setEnabled (false);
    const auto disabled = draw (false);
    EXPECT_GT (disabled.getPixelAt (50, 10).getBrightness(), enabled.getPixelAt (50, 10).getBrightness());
    EXPECT_LT (disabled.getPixelAt (0, 0).getAlpha(), disabled.getPixelAt (2, 2).getAlpha() + 1);
}

TEST_F (AppLookAndFeel, DropDownBackgroundBodyAndEdge)
{
    juce::ComboBox owner;
    owner.setBounds (0, 0, 100, 22);
    auto image = paintImage (100, 200, [&] (juce::Graphics& g) { lf.drawComboBoxMenuBackground (g, 100, 200, owner); });

    // Body (0, 22, 100, 172): side borders on the caps, the fill between them.
    EXPECT_TRUE (coloursNear (pixelAt (image, 50, 100), style::windowBackgroundColour));
    EXPECT_TRUE (coloursNear (pixelAt (image, 0, 100), style::kitOutlineColour, 2));
    EXPECT_TRUE (coloursNear (pixelAt (image, 99, 100), style::kitOutlineColour, 2));
    // Bottom edge (0, 194, 100, 6): its outline closes the list at the last row.
    EXPECT_GT (pixelAt (image, 50, 199).getAlpha(), 0);
    EXPECT_TRUE (coloursNear (pixelAt (image, 50, 196), style::windowBackgroundColour, 2));
    // The closed box in its pressed state sits at the top.
    EXPECT_FALSE (isClear (image, { 40, 0, 20, 22 }));

    // A list no higher than its box has no body or edge; a tiny one breaks nothing.
    auto flat = paintImage (100, 30, [&] (juce::Graphics& g) { lf.drawComboBoxMenuBackground (g, 100, 22, owner); });
    EXPECT_TRUE (isClear (flat, { 0, 22, 100, 8 }));
    auto tiny = paintImage (3, 3, [&] (juce::Graphics& g) { lf.drawComboBoxMenuBackground (g, 3, 3, owner); });
    EXPECT_EQ (tiny.getWidth(), 3);
}

TEST_F (AppLookAndFeel, PopupItemsIconsAndSeparators)
{
    // An item 100 x 22 with an icon: icon in (4, 4, 14, 14), text from x = 22 within (22, 4, 74, 14).
    juce::DrawableRectangle icon;
    icon.setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 100, 100)));
    icon.setFill (juce::Colours::red);
    auto item = paintImage (100, 22, [&] (juce::Graphics& g) { lf.drawPopupMenuItem (g, { 0, 0, 100, 22 }, false, true, false, false, false, "WWWWWWWWWWWWWWWW", {}, &icon, nullptr); });
    auto reds = [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 60; };
    juce::Image redOnly (juce::Image::ARGB, 100, 22, true);
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 100; ++x)
            if (reds (item.getPixelAt (x, y)) && item.getPixelAt (x, y).getAlpha() > 128)
                redOnly.setPixelAt (x, y, juce::Colours::red);
    EXPECT_EQ (paintedBounds (redOnly), juce::Rectangle<int> (4, 4, 14, 14));
    const auto text = paintedBounds (item.getClippedImage ({ 19, 0, 81, 22 }));
    EXPECT_GE (text.getX() + 19, 22);
    EXPECT_LE (text.getRight() + 19, 97); // curtailed at 96, plus one pixel of anti-aliasing
    EXPECT_GE (text.getY(), 4);
    EXPECT_LE (text.getBottom(), 18);

    // Highlighted items are brighter; nothing is drawn behind them.
    auto plain = paintImage (100, 22, [&] (juce::Graphics& g) { lf.drawPopupMenuItem (g, { 0, 0, 100, 22 }, false, true, false, false, false, "M", {}, nullptr, nullptr); });
    auto lit = paintImage (100, 22, [&] (juce::Graphics& g) { lf.drawPopupMenuItem (g, { 0, 0, 100, 22 }, false, true, true, false, false, "M", {}, nullptr, nullptr); });
    EXPECT_TRUE (coloursNear (strongestPixel (plain).withAlpha (1.0f), style::popupItemColour, 3));
    EXPECT_TRUE (coloursNear (strongestPixel (lit).withAlpha (1.0f), style::offWhiteColour, 3));

    // A separator 100 x 12: a line 1 px high at y = 2 from x = 4 to x = 92.
    auto separator = paintImage (100, 12, [&] (juce::Graphics& g) { lf.drawPopupMenuItem (g, { 0, 0, 100, 12 }, true, true, false, false, false, {}, {}, nullptr, nullptr); });
    EXPECT_EQ (paintedBounds (separator), juce::Rectangle<int> (4, 2, 88, 1));
}

TEST_F (AppLookAndFeel, IdealPopupItemSizes)
{
    int w = -1, h = -1;
    lf.getIdealPopupMenuItemSize ({}, false, 0, w, h);
    EXPECT_EQ (w, 8);
    EXPECT_EQ (h, 22);
    lf.getIdealPopupMenuItemSize ({}, false, 30, w, h);
    EXPECT_EQ (w, 30);
    w = 77;
    lf.getIdealPopupMenuItemSize ({}, true, 30, w, h);
    EXPECT_EQ (h, 12);
    EXPECT_EQ (w, 77); // a separator leaves the width alone
}

TEST_F (AppLookAndFeel, PopupBackgroundAndSectionHeader)
{
    auto background = paintImage (100, 60, [&] (juce::Graphics& g) { lf.drawPopupMenuBackground (g, 100, 60); });
    EXPECT_TRUE (coloursNear (pixelAt (background, 50, 30), style::headerStripColour));
    EXPECT_LT (pixelAt (background, 0, 0).getAlpha(), 255); // rounded corner

    auto header = paintImage (100, 20, [&] (juce::Graphics& g) { lf.drawPopupMenuSectionHeader (g, { 0, 0, 100, 20 }, "Sort by"); });
    EXPECT_TRUE (coloursNear (pixelAt (header, 1, 1), style::lightGreyColour));
    EXPECT_GT (countPixels (header, header.getBounds(), [] (juce::Colour c) { return c.getBrightness() < 0.4f; }), 5); // black text
}
