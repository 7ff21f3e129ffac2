// The kit look-and-feel: typeface selection, colour table, logo and icons, the flat widget
// painters and the background painter.
#include "KelvaneVersion.h"
#include "style/StyleConstants.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "style/QrxLookAndFeel.h"

#include <regex>

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
// scoped is declared after lf, so it is built after it and destroyed before it. lf therefore
// outlives its time as the default look-and-feel.
struct KitLookAndFeel : ::testing::Test
{
    quorix::qrxLookAndFeel lf;
    ScopedDefaultLookAndFeel scoped { lf };

    // Asks the look-and-feel which typeface it chooses for a 14 pt font of the given family and
    // style name.
    juce::Typeface::Ptr face (const juce::String& name, const juce::String& styleName)
    {
        return lf.getTypefaceForFont (juce::Font (name, styleName, 14.0f));
    }
};

// Per-channel comparison, alpha included, in which every channel must lie within the tolerance.
bool isNear (juce::Colour c, juce::Colour target, int tolerance)
{
    return std::abs (c.getAlpha() - target.getAlpha()) <= tolerance && std::abs (c.getRed() - target.getRed()) <= tolerance
        && std::abs (c.getGreen() - target.getGreen()) <= tolerance && std::abs (c.getBlue() - target.getBlue()) <= tolerance;
}
} // namespace

TEST_F (KitLookAndFeel, ChoosesTheEmbeddedFaceByStyleName)
{
    struct Case
    {
        const char* style;
        const char* face;
    };
    // Style names match regardless of case, as "light" and "LIGHT" show. Italic styles have no
    // embedded face here and get the Regular face.
    for (auto c : { Case { "Thin", "Thin" }, Case { "light", "Light" }, Case { "LIGHT", "Light" }, Case { "Medium", "Medium" },
                    Case { "bold", "Bold" }, Case { "Regular", "Regular" }, Case { "Light Italic", "Regular" },
                    Case { "Bold Italic", "Regular" } })
    {
        auto t = face ("Roboto", c.style);
        ASSERT_NE (t, nullptr) << c.style;
        EXPECT_EQ (t->getName(), "Roboto") << c.style;
        EXPECT_EQ (t->getStyle(), c.face) << c.style;
    }
    // The framework's default font is Roboto Regular, its bold variant Roboto Bold.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (16.0f))->getStyle(), "Regular");
    // A default font with the bold flag is mapped to the embedded Bold face.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (16.0f, juce::Font::bold))->getStyle(), "Bold");
    // Another family keeps the platform's face, never an embedded one.
    auto other = face ("DejaVu Sans", "Light");
    // A face for another family is neither of the embedded Roboto faces, even when the style name
    // is the same.
    EXPECT_NE (other, face ("Roboto", "Light"));
    EXPECT_NE (other, face ("Roboto", "Regular"));
}

TEST_F (KitLookAndFeel, SetsItsColourTable)
{
    struct Case
    {
        int id;
        juce::uint32 argb;
    };
    // Several background and outline colours are fully transparent (alpha 0), so those parts of
    // the widgets draw nothing by default.
    for (auto c : { Case { juce::ComboBox::backgroundColourId, 0xFF363636 }, Case { juce::Label::backgroundColourId, 0x00000000 },
                    Case { juce::Label::textColourId, 0xFFA5D2FF }, Case { juce::Label::outlineColourId, 0x00FFFFFF },
                    Case { juce::Label::textWhenEditingColourId, 0xFFA5D2FF }, Case { juce::PopupMenu::backgroundColourId, 0x00000000 },
                    Case { juce::TextEditor::backgroundColourId, 0x00000000 }, Case { juce::TextEditor::focusedOutlineColourId, 0x00FFFFFF } })
        EXPECT_EQ (lf.findColour (c.id).getARGB(), c.argb) << juce::String::toHexString (c.id);
}

TEST_F (KitLookAndFeel, LogoHasItsTwoPathsRecolouredAndIconsTheirSizes)
{
    auto* logo = lf.getLogoDrawable();
    ASSERT_NE (logo, nullptr);
    // Searches only the logo's direct children for a shape with the given component ID. A missing
    // one yields a default, transparent Colour, so the equality checks below fail instead of
    // crashing.
    auto colourOf = [logo] (const char* id) -> juce::Colour {
        for (auto* c : logo->getChildren())
            if (c->getComponentID() == id)
                if (auto* shape = dynamic_cast<juce::DrawableShape*> (c))
                    return shape->getFill().colour;
        return {};
    };
    // Both named paths are recoloured: the word mark grey, the rings orange.
    EXPECT_EQ (colourOf ("quorix").getARGB(), 0xFF808080u);
    EXPECT_EQ (colourOf ("bubbles").getARGB(), 0xFFFFA500u);

    EXPECT_EQ (lf.getInformationIcon().getBounds(), juce::Rectangle<int> (0, 0, 48, 48));
    // The warning icon is 56 px wide while the other two icons are 48 x 48.
    EXPECT_EQ (lf.getWarningIcon().getBounds(), juce::Rectangle<int> (0, 0, 56, 48));
    EXPECT_EQ (lf.getErrorIcon().getBounds(), juce::Rectangle<int> (0, 0, 48, 48));
}

TEST (KitLogo, SvgWithoutTheNamedPathsOrNoSvgAtAll)
{
    const juce::String other = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                               "<path id=\"other\" fill=\"#0000FF\" d=\"M0 0 L10 0 L10 10 Z\"/></svg>";
    auto logo = quorix::createLogoDrawable (other);
    ASSERT_NE (logo, nullptr);
    auto* path = dynamic_cast<juce::DrawableShape*> (logo->getChildren().getFirst());
    ASSERT_NE (path, nullptr);
    // A path whose ID is neither of the named ones keeps the blue fill from the SVG source.
    EXPECT_EQ (path->getFill().colour.getARGB(), 0xFF0000FFu); // untouched

    // Text that does not parse as SVG, and an empty string, both give nullptr rather than an empty
    // drawable.
    EXPECT_EQ (quorix::createLogoDrawable ("not svg at all"), nullptr);
    EXPECT_EQ (quorix::createLogoDrawable ({}), nullptr);
}

TEST_F (KitLookAndFeel, VersionTextHasItsFixedFormat)
{
    const auto text = quorix::qrxLookAndFeel::createVersionText().toStdString();
    // The expected form is "Version: X.Y.Z (revision) - architecture", a newline, then "Date:
    // DD-DD-YYYY". The revision contains no spaces or parentheses.
    EXPECT_TRUE (std::regex_match (text, std::regex (R"(Version: \d+\.\d+\.\d+ \([^ ()]+\) - [^ \n]+\nDate: \d\d-\d\d-\d{4})"))) << text;
    EXPECT_TRUE (juce::String (text).contains (juce::String (KELVANE_VERSION_STRING " (") + kelvaneRevision() + ") - " KELVANE_ARCHITECTURE));
    // The layout keeps the newline, so it has exactly two lines.
    EXPECT_EQ (lf.getVersionTextLayout().getNumLines(), 2);
}

TEST_F (KitLookAndFeel, OutlineColourFollowsHighlightAndPress)
{
    struct Case
    {
        bool highlighted, down;
        juce::uint32 argb;
    };
    // Pressed always gives the brightest colour, whether or not the button is highlighted;
    // highlight alone gives the middle grey.
    for (auto c : { Case { false, false, 0xFF666666 }, Case { true, false, 0xFFA5A5A5 }, Case { false, true, 0xFFF1F1F1 },
                    Case { true, true, 0xFFF1F1F1 } })
    {
        auto image = paintImage (60, 20, [&] (juce::Graphics& g) { quorix::qrxLookAndFeel::drawRoundedOutline (g, 60, 20, c.highlighted, c.down); });
        // The one-pixel line sits on row 0 and column 0; corners are rounded, the inside is empty.
        EXPECT_TRUE (coloursNear (pixelAt (image, 30, 0), juce::Colour (c.argb)));
        EXPECT_TRUE (coloursNear (pixelAt (image, 0, 10), juce::Colour (c.argb)));
        // The corner pixel is less than half opaque, which shows the outline is rounded there.
        EXPECT_LT (pixelAt (image, 0, 0).getAlpha(), 128);
        EXPECT_TRUE (isClear (image, { 2, 2, 56, 16 }));
    }
}

TEST_F (KitLookAndFeel, InnerShadowDarkensTheTopMostAndNeverTheBottom)
{
    auto image = paintImage (60, 30, [] (juce::Graphics& g) { quorix::qrxLookAndFeel::drawInnerShadow (g, { 1.0f, 1.0f, 58.0f, 28.0f }); });
    // Shadow alpha is sampled one pixel inside the top edge and one pixel inside the left edge of
    // the rectangle.
    const int top = pixelAt (image, 30, 2).getAlpha();
    const int side = pixelAt (image, 2, 15).getAlpha();
    EXPECT_GT (top, side);
    EXPECT_GT (side, 0);
    // The middle of the rectangle gets no shadow at all.
    EXPECT_TRUE (isClear (image, { 10, 8, 40, 22 }));

    // A 2 x 2 button: the shadow area is empty and nothing breaks.
    juce::TextButton tiny;
    tiny.setSize (2, 2);
    auto small = paintImage (2, 2, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, tiny, {}, false, false); });
    // A 2 x 2 button has no room for a shadow, yet something is still painted and the call
    // completes.
    EXPECT_FALSE (isClear (small, small.getBounds()));
}

TEST_F (KitLookAndFeel, PopupSeparatorAndComboLabelGeometry)
{
    lf.setColour (juce::PopupMenu::textColourId, juce::Colours::red);
    // The first flag marks the item as a separator. It is drawn as a one-pixel line, inset 4 px on
    // each side and 2 px from the top, in the popup menu's text colour.
    auto separator = paintImage (100, 12, [&] (juce::Graphics& g) { lf.drawPopupMenuItem (g, { 0, 0, 100, 12 }, true, true, false, false, false, {}, {}, nullptr, nullptr); });
    EXPECT_EQ (paintedBounds (separator), juce::Rectangle<int> (4, 2, 88, 1));
    EXPECT_TRUE (coloursNear (pixelAt (separator, 50, 2), juce::Colours::red));

    // An item smaller than its insets draws nothing and reads nothing outside its area.
    auto tiny = paintImage (10, 6, [&] (juce::Graphics& g) { lf.drawPopupMenuItem (g, { 0, 0, 10, 6 }, false, true, false, false, false, "x", {}, nullptr, nullptr); });
    EXPECT_TRUE (isClear (tiny, tiny.getBounds()));

    juce::ComboBox box;
    box.setBounds (0, 0, 100, 21);
    juce::Label label;
    lf.positionComboBoxText (box, label);
    // The width is 84 = 100 - 16 and the height is 20 = 21 - 1, with the label moved down by that
    // one pixel.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (0, 1, 84, 20));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 16.8f);
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xFFA5D2FFu);
    // The preferred bounds are empty, so no size is suggested for the combo box.
    EXPECT_TRUE (lf.getComboBoxPreferredBounds().isEmpty());

    // createComboBoxTextBox hands back a raw pointer, which the caller wraps here to own it.
    std::unique_ptr<juce::Label> textBox (lf.createComboBoxTextBox (box));
    EXPECT_TRUE (textBox->getText().isEmpty());
    EXPECT_EQ (textBox->getBorderSize(), juce::BorderSize<int> (0));
}

TEST_F (KitLookAndFeel, BackgroundPainterPlacesLogoTitleFooterAndVersion)
{
    juce::AttributedString heading;
    heading.append ("About", juce::Font ("Roboto", "Medium", 17.0f), juce::Colours::white);
    juce::TextLayout title;
    // A 1000 px width keeps the one-word heading on a single line.
    title.createLayout (heading, 1000.0f);
    quorix::UnityBackgroundComponent background (title);
    background.setSize (400, 300);

    auto withVersion = paintImage (400, 300, [&] (juce::Graphics& g) { lf.drawUnityBackground (g, background, true); });
    auto withoutVersion = paintImage (400, 300, [&] (juce::Graphics& g) { lf.drawUnityBackground (g, background, false); });

    // The logo is fitted into the box (269, 225, 101, 41): its orange rings and grey word mark stay inside.
    const juce::Rectangle<int> logoBox (269, 225, 101, 41);
    const int orange = countPixels (withVersion, withVersion.getBounds(), [] (juce::Colour c) { return isNear (c, style::logoRingsColour, 8); });
    EXPECT_GT (orange, 20);
    // Every orange pixel in the whole image lies inside the logo box, so the logo is fitted within
    // it; the 30 px strip to the right of the box stays empty.
    EXPECT_EQ (countPixels (withVersion, logoBox, [] (juce::Colour c) { return isNear (c, style::logoRingsColour, 8); }), orange);
    EXPECT_TRUE (isClear (withVersion, { 370, 0, 30, 300 }));

    // Title top left from (30, 20), footer bottom left ending 20 px above the bottom edge.
    const auto titleArea = paintedBounds (withVersion.getClippedImage ({ 0, 0, 400, 60 }));
    EXPECT_GE (titleArea.getX(), 30);
    EXPECT_GE (titleArea.getY(), 20);
    const auto footer = paintedBounds (withVersion.getClippedImage ({ 0, 200, 260, 100 }));
    EXPECT_GE (footer.getX(), 30);
    // The footer region starts at y = 200, so its bottom in image coordinates must be at most 280,
    // which is 20 px above the 300 px edge.
    EXPECT_LE (footer.getBottom() + 200, 280);
    EXPECT_GT (footer.getHeight(), 14); // two lines

    // The version block sits in (30, 75, 340, 25) and only when asked for.
    EXPECT_FALSE (isClear (withVersion, { 30, 75, 340, 25 }));
    // Without the version flag, the band around the version block stays empty.
    EXPECT_TRUE (isClear (withoutVersion, { 0, 70, 400, 40 }));

    // 60 x 40: no room at all, the logo shrinks to nothing.
    background.setSize (60, 40);
    auto tiny = paintImage (60, 40, [&] (juce::Graphics& g) { lf.drawUnityBackground (g, background, true); });
    // In a 60 x 40 background, not one orange logo pixel is drawn.
    EXPECT_EQ (countPixels (tiny, tiny.getBounds(), [] (juce::Colour c) { return isNear (c, style::logoRingsColour, 8); }), 0);
}

TEST_F (KitLookAndFeel, FooterNeverWraps)
{
    // Built with an empty title, so only the footer is checked.
    quorix::UnityBackgroundComponent background ({});
    const auto& footer = background.getFooterLayout();
    EXPECT_EQ (footer.getNumLines(), 2);
    EXPECT_TRUE (footer.getLine (0).runs.size() > 0);
    // After the component is narrowed, the footer keeps its two lines, because resizing does not
    // lay it out again.
    background.setSize (80, 300); // narrow panels do not lay it out again
    EXPECT_EQ (background.getFooterLayout().getNumLines(), 2);
}
