// Application look-and-feel: colour table, typefaces, the three-part painter, skinned
// buttons, text fields and the progress bar.
#include "tests/style/AppLookAndFeelFixture.h"

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
/** Rows of column x whose alpha exceeds the threshold, as (first, count). */
juce::Range<int> paintedRows (const juce::Image& image, int x, int minAlpha = 1)
{
    // The first and last rows at or above the threshold are tracked, with -1 meaning none yet, and
    // returned as a half-open range: if rows 11 to 27 are painted the result is (11, 28), a run of
    // 17 rows.
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getAlpha() >= minAlpha)
        {
            if (first < 0)
                first = y;
            last = y;
        }
    // A column with no pixel at or above the threshold gives an empty range, so a clear image
    // compares equal to juce::Range<int>().
    return first < 0 ? juce::Range<int>() : juce::Range<int> (first, last + 1);
}

// Paints the button's background at the button's own size, never pressed, so each test can compare
// plain, toggled and hovered skins pixel for pixel.
juce::Image background (kelvane::KelvaneLookAndFeel& lf, juce::Button& b, bool highlighted = false)
{
    return paintImage (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) { lf.drawButtonBackground (g, b, {}, highlighted, false); });
}
} // namespace

TEST_F (AppLookAndFeel, ColourTable)
{
    // Each case pairs a colour ID with the exact ARGB that findColour must return; a failing case
    // prints its ID in hex.
    struct Case
    {
        int id;
        juce::uint32 argb;
    };
    for (auto c : { Case { juce::ResizableWindow::backgroundColourId, 0xFF454445 }, Case { juce::Label::textColourId, 0xFFCDCDCD },
                    Case { juce::Label::textWhenEditingColourId, 0xFFCDCDCD }, Case { juce::PopupMenu::backgroundColourId, 0x00000000 },
                    Case { juce::ListBox::backgroundColourId, 0x00000000 }, Case { juce::ListBox::textColourId, 0xFFF1F1F1 },
                    Case { juce::AlertWindow::textColourId, 0xFFCDCDCD }, Case { juce::AlertWindow::backgroundColourId, 0xFF2D2D2D },
                    Case { juce::TextEditor::textColourId, 0xFFCDCDCD }, Case { juce::TextEditor::highlightedTextColourId, 0xFFCDCDCD },
                    Case { juce::TextEditor::backgroundColourId, 0xFF454445 }, Case { juce::TextEditor::outlineColourId, 0xFF9C9C9C },
                    Case { juce::TextEditor::highlightColourId, 0xFF929292 }, Case { juce::CaretComponent::caretColourId, 0xFF9C9C9C },
                    Case { juce::ScrollBar::thumbColourId, 0xFF454445 }, Case { juce::FileBrowserComponent::filenameBoxTextColourId, 0xFFFFFFFF },
                    // inherited from the kit
                    Case { juce::ComboBox::backgroundColourId, 0xFF363636 } })
        EXPECT_EQ (lf.findColour (c.id).getARGB(), c.argb) << juce::String::toHexString (c.id);
}

TEST_F (AppLookAndFeel, RegularMeansMediumHere)
{
    // Builds a 14 px font from a family and a style name and returns the style name of the
    // typeface the look-and-feel resolves for it.
    auto style = [this] (const juce::String& name, const juce::String& s) { return lf.getTypefaceForFont (juce::Font (name, s, 14.0f))->getStyle(); };
    EXPECT_EQ (style ("Roboto", "Medium"), "Medium");
    // Regular and Italic both resolve to Medium, and style names match without regard to case:
    // "bOLd" gives Bold and "thin" gives Thin.
    EXPECT_EQ (style ("Roboto", "Regular"), "Medium");
    EXPECT_EQ (style ("Roboto", "Italic"), "Medium");
    EXPECT_EQ (style ("Roboto", "bOLd"), "Bold");
    EXPECT_EQ (style ("Roboto", "thin"), "Thin");
    EXPECT_EQ (style ("Roboto", "Light"), "Light");
    // A font with no style name resolves to Medium; the bold flag alone is enough to get Bold.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (15.0f))->getStyle(), "Medium");
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (13.0f, juce::Font::bold))->getStyle(), "Bold");
    // Same style, different family: distinct typeface objects, so the lookup keys on the family as
    // well as the style.
    EXPECT_NE (lf.getTypefaceForFont (juce::Font ("DejaVu Sans", "Light", 14.0f)), lf.getTypefaceForFont (juce::Font ("Roboto", "Light", 14.0f)));
}

TEST_F (AppLookAndFeel, ButtonSkinIsSeventeenPixelsHighAndCentred)
{
    juce::TextButton button ("OK");
    button.setSize (100, 40);
    // At 40 px high the 17 px skin is centred: (40 - 17) / 2 = 11.5 gives rows 11 up to 28.
    EXPECT_EQ (paintedRows (background (lf, button), 50), juce::Range<int> (11, 28));
    EXPECT_EQ (lf.getDialogButtonHeight (button), 17);

    button.setSize (100, 10);
    // A button shorter than the skin is filled over all its 10 rows and nothing is painted outside
    // it.
    EXPECT_EQ (paintedRows (background (lf, button), 50), juce::Range<int> (0, 10));
}

TEST_F (AppLookAndFeel, OnAndPressedButtonsShowTheSecondFrameAndHoverVeilsOnlyTheSkin)
{
    juce::TextButton plain ("a"), on ("b");
    plain.setSize (100, 34);
    on.setSize (100, 34);
    on.setToggleState (true, juce::dontSendNotification);

    // Draws frame f of the three strips at (0, 8, 100, 17), where (34 - 17) / 2 = 8.5 puts the
    // skin in a 34 px button.
    auto frame = [this] (int f) {
        return paintImage (100, 34, [&] (juce::Graphics& g) {
            auto& strips = lf.getButtonImageStrips();
            lf.drawThreePartImage (g, strips[0]->frames[f], strips[1]->frames[f], strips[2]->frames[f], 0.5f, { 0.0f, 8.0f, 100.0f, 17.0f }, {});
        });
    };
    // A toggled-on button matches frame 1 exactly and a plain one frame 0; the frames themselves
    // differ, so the two checks cannot both pass by accident.
    EXPECT_EQ (compareImages (background (lf, on), frame (1)).differing, 0);
    EXPECT_EQ (compareImages (background (lf, plain), frame (0)).differing, 0);
    EXPECT_GT (compareImages (frame (0), frame (1)).differing, 0);

    const auto normal = background (lf, plain);
    const auto hover = background (lf, plain, true);
    EXPECT_GT (compareImages (normal, hover).differing, 0);
    // The hover image differs somewhere, but every pixel left transparent by the normal skin stays
    // transparent, so the veil stays inside the skin.
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 100; ++x)
        {
            if (normal.getPixelAt (x, y).getAlpha() == 0)
            {
                ASSERT_EQ (hover.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
            }
        }
}

TEST_F (AppLookAndFeel, ButtonTextAndWidthToFit)
{
    juce::TextButton empty;
    // With no text the width is the 16 px of padding alone; with text it is the ceiling of its
    // width in textLight14LightGrey plus 16.
    EXPECT_EQ (lf.getTextButtonWidthToFitText (empty, 17), 16);
    juce::TextButton ok ("Cancel");
    const int textWidth = (int) std::ceil (style::fontForTextStyle (style::textLight14LightGrey).getStringWidthFloat ("Cancel"));
    EXPECT_EQ (lf.getTextButtonWidthToFitText (ok, 17), textWidth + 16);

    // Enabled text light grey, disabled grey.
    ok.setSize (100, 20);
    auto enabled = paintImage (100, 20, [&] (juce::Graphics& g) { lf.drawButtonText (g, ok, false, false); });
    // Alpha is forced to 1 so only the colour of the text is compared, not how much of a pixel the
    // glyph covers.
    EXPECT_TRUE (coloursNear (strongestPixel (enabled).withAlpha (1.0f), style::lightGreyColour, 3));
    ok.setEnabled (false);
    auto disabled = paintImage (100, 20, [&] (juce::Graphics& g) { lf.drawButtonText (g, ok, false, false); });
    EXPECT_TRUE (coloursNear (strongestPixel (disabled).withAlpha (1.0f), style::greyColour, 3));
}

TEST_F (AppLookAndFeel, OpaqueTintDrawsOnlyTheSilhouette)
{
    auto& strips = lf.getButtonImageStrips();
    auto plain = paintImage (100, 17, [&] (juce::Graphics& g) { lf.drawThreePartImage (g, strips[0]->frames[0], strips[1]->frames[0], strips[2]->frames[0], 0.5f, { 0.0f, 0.0f, 100.0f, 17.0f }, {}); });
    auto tinted = paintImage (100, 17, [&] (juce::Graphics& g) { lf.drawThreePartImage (g, strips[0]->frames[0], strips[1]->frames[0], strips[2]->frames[0], 0.5f, { 0.0f, 0.0f, 100.0f, 17.0f }, juce::Colours::red); });
    // A tint keeps the silhouette: every pixel's alpha stays within 2 of the untinted draw, and
    // every pixel above alpha 64 turns pure red.
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 100; ++x)
        {
            const auto c = tinted.getPixelAt (x, y);
            ASSERT_NEAR (c.getAlpha(), plain.getPixelAt (x, y).getAlpha(), 2) << x << "," << y;
            if (c.getAlpha() > 64)
            {
                ASSERT_TRUE (c.getRed() > 240 && c.getGreen() < 16 && c.getBlue() < 16) << x << "," << y;
            }
        }

    // Narrower than the two caps: the middle vanishes, nothing breaks; null slices are skipped.
    auto narrow = paintImage (10, 17, [&] (juce::Graphics& g) { lf.drawThreePartImage (g, strips[0]->frames[0], strips[1]->frames[0], strips[2]->frames[0], 0.5f, { 0.0f, 0.0f, 10.0f, 17.0f }, {}); });
    EXPECT_FALSE (isClear (narrow, narrow.getBounds()));
    // Three null slices with a tint paint nothing at all.
    auto none = paintImage (40, 17, [&] (juce::Graphics& g) { lf.drawThreePartImage (g, {}, {}, {}, 0.5f, { 0.0f, 0.0f, 40.0f, 17.0f }, juce::Colours::red); });
    EXPECT_TRUE (isClear (none, none.getBounds()));
}

TEST_F (AppLookAndFeel, TextEditorInsideAFileBrowserGetsTheDialogBackground)
{
    juce::TextEditor plain;
    plain.setSize (120, 24);
    auto outside = paintImage (120, 24, [&] (juce::Graphics& g) { lf.fillTextEditorBackground (g, 120, 24, plain); });
    EXPECT_TRUE (isClear (outside, { 0, 0, 1, 1 })); // the rounded skin leaves the corner to the parent
    EXPECT_FALSE (isClear (outside, { 60, 12, 1, 1 }));

    // A real file browser supplies the filename box, so the text editor sits inside a
    // FileBrowserComponent as it does in the application.
    juce::FileBrowserComponent browser (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                        juce::File::getCurrentWorkingDirectory(), nullptr, nullptr);
    juce::TextEditor* nameBox = nullptr;
    // The last TextEditor among the browser's direct children is taken as the filename box.
    for (auto* c : browser.getChildren())
        if (auto* e = dynamic_cast<juce::TextEditor*> (c))
            nameBox = e;
    ASSERT_NE (nameBox, nullptr);
    nameBox->setSize (120, 24);
    auto inside = paintImage (120, 24, [&] (juce::Graphics& g) { lf.fillTextEditorBackground (g, 120, 24, *nameBox); });
    // Inside the browser the corner gets 0xFF2D2D2D, the same value the colour table gives
    // AlertWindow::backgroundColourId, instead of staying clear.
    EXPECT_TRUE (coloursNear (pixelAt (inside, 0, 0), juce::Colour (0xFF2D2D2D)));
}

TEST_F (AppLookAndFeel, ProgressBarFillsInsideTheButtonFrame)
{
    double value = 0.0;
    // ProgressBar needs a double to refer to; the drawing calls pass their progress directly, so
    // this value stays 0.
    juce::ProgressBar bar (value);
    auto draw = [&] (double progress) { return paintImage (100, 20, [&] (juce::Graphics& g) { lf.drawProgressBar (g, bar, 100, 20, progress, {}); }); };

    const auto empty = draw (0.0), half = draw (0.5), full = draw (1.0);
    // Nothing filled at 0: left and right halves of the frame look alike.
    EXPECT_TRUE (coloursNear (pixelAt (empty, 25, 10), pixelAt (empty, 75, 10), 2));
    // At 0.5 the fill (49 px from x = 1) shows through on the left only.
    EXPECT_FALSE (coloursNear (pixelAt (half, 25, 10), pixelAt (half, 75, 10), 8));
    // The fill's 49 px starting at x = 1 end at x = 50, so the right half is unchanged from the
    // empty bar.
    EXPECT_TRUE (coloursNear (pixelAt (half, 75, 10), pixelAt (empty, 75, 10), 2));
    // At 1 it reaches width - 2.
    EXPECT_TRUE (coloursNear (pixelAt (full, 95, 10), pixelAt (half, 25, 10), 8));
    // Values outside 0 ... 1 (the framework's indeterminate -1) draw no negative-width fill.
    EXPECT_EQ (compareImages (draw (-1.0), empty).differing, 0);
}
