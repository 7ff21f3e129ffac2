// Application look-and-feel: panels, dialog icon and title, alert windows and tooltips.
#include "tests/style/AppLookAndFeelFixture.h"
#include "style/PanelDrawing.h"

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
/** Stands in for the application dialog: kind, title and size are all the look-and-feel reads. */
struct FakeDialog : juce::Component
{
    FakeDialog (int k, const juce::String& text)
        : kind (k)
    {
        title.setJustification (juce::Justification::centredTop);
        title.setWordWrap (juce::AttributedString::byWord);
        title.append (text, style::fontForTextStyle (style::textLight18OffWhite), style::textLight18OffWhite.colour);
        setSize (450, 150);
    }
    int getKind() const { return kind; }
    juce::AttributedString getTitle() const { return title; }

    int kind;
    juce::AttributedString title;
};

bool isIconGreen (juce::Colour c) { return c.getAlpha() > 200 && c.getGreen() > c.getRed() + 40 && c.getGreen() > c.getBlue() + 40; }

juce::Rectangle<int> boundsWhere (const juce::Image& image, bool (*predicate) (juce::Colour))
{
    juce::Image mask (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                mask.setPixelAt (x, y, juce::Colours::white);
    return paintedBounds (mask);
}
} // namespace

TEST_F (AppLookAndFeel, DialogIconsAndIconAreas)
{
    EXPECT_EQ (lf.getDialogIcon (0).getBounds(), juce::Rectangle<int> (0, 0, 48, 48));
    EXPECT_EQ (lf.getDialogIcon (1).getBounds(), juce::Rectangle<int> (0, 0, 56, 48));
    EXPECT_EQ (lf.getDialogIcon (2).getBounds(), juce::Rectangle<int> (0, 0, 48, 48));
    EXPECT_EQ (lf.getDialogIcon (4).getBounds(), juce::Rectangle<int> (0, 0, 220, 96));
    for (int kind : { 3, 5, -1 })
        EXPECT_TRUE (lf.getDialogIcon (kind).isNull()) << kind;

    EXPECT_EQ (lf.getDialogIconArea (4), juce::Rectangle<int> (10, 5, 110, 48));
    EXPECT_EQ (lf.getDialogIconArea (3), juce::Rectangle<int> (10, 5, 0, 0));
    EXPECT_EQ (lf.getDialogIconArea (FakeDialog (0, "x")), juce::Rectangle<int> (10, 5, 24, 24));
    EXPECT_EQ (lf.getDialogTitleArea (0, 450, 150), juce::Rectangle<int> (49, 10, 381, 130));
    EXPECT_EQ (lf.getDialogTitleArea (3, 30, 10), juce::Rectangle<int> (25, 10, 0, 0));
}

TEST_F (AppLookAndFeel, DialogTitlePlacement)
{
    namespace K = kelvane::panelDrawing;
    // Kind 0, a one-line title 21 px high: icon 24 x 24 at (20, 10), title from (44, 12).
    auto oneLine = K::placeDialogTitle (48, 48, 21.0f, 450, 150);
    EXPECT_EQ (oneLine.iconTopLeft, juce::Point<int> (20, 10));
    EXPECT_EQ (oneLine.titleArea.getPosition(), juce::Point<float> (44.0f, 12.0f));
    EXPECT_EQ (oneLine.titleArea.getWidth(), 386.0f);
    // No icon: the title starts at (20, 10).
    EXPECT_EQ (K::placeDialogTitle (0, 0, 21.0f, 450, 150).titleArea.getPosition(), juce::Point<float> (20.0f, 10.0f));
    // A title taller than the icon stays at y = 10 and the icon moves down to centre against it.
    auto tall = K::placeDialogTitle (48, 48, 60.0f, 450, 150);
    EXPECT_EQ (tall.iconTopLeft, juce::Point<int> (20, 28));
    EXPECT_EQ (tall.titleArea.getY(), 10.0f);
    // Narrower than 40 px: no room for the title.
    EXPECT_EQ (K::placeDialogTitle (48, 48, 21.0f, 30, 150).titleArea.getWidth(), 0.0f);
}

TEST_F (AppLookAndFeel, DrawDialogTitleDrawsTheHalfSizeIconBesideTheTitle)
{
    FakeDialog dialog (0, "Information");
    juce::Rectangle<float> area;
    auto image = paintImage (450, 150, [&] (juce::Graphics& g) { area = lf.drawDialogTitle (g, dialog); });
    EXPECT_EQ (area.getX(), 44.0f);
    const auto icon = boundsWhere (image, isIconGreen);
    EXPECT_TRUE (juce::Rectangle<int> (20, 10, 24, 24).contains (icon)) << icon.toString();
    EXPECT_GT (icon.getWidth(), 20);
    EXPECT_FALSE (isClear (image, area.toNearestInt()));

    FakeDialog plain (3, "No icon");
    auto noIcon = paintImage (450, 150, [&] (juce::Graphics& g) { area = lf.drawDialogTitle (g, plain); });
    EXPECT_EQ (area.getPosition(), juce::Point<float> (20.0f, 10.0f));
}

TEST_F (AppLookAndFeel, DialogBackgroundIsARoundedPanelThreePixelsSmaller)
{
    FakeDialog dialog (0, "x");
    auto image = paintImage (450, 150, [&] (juce::Graphics& g) { lf.drawDialogBackground (g, dialog); });
    EXPECT_TRUE (coloursNear (pixelAt (image, 200, 75), style::panelGreyColour));
    EXPECT_EQ (paintedBounds (image), juce::Rectangle<int> (0, 0, 447, 147));
    EXPECT_LT (pixelAt (image, 0, 0).getAlpha(), 128); // corner 6
    // The rim runs on (0.5, 0.5, 446, 146): lighter at the top than the face, darker at the bottom.
    EXPECT_GT (pixelAt (image, 200, 0).getBrightness(), pixelAt (image, 200, 75).getBrightness());
    EXPECT_LT (pixelAt (image, 200, 146).getBrightness(), pixelAt (image, 200, 75).getBrightness());
}

TEST_F (AppLookAndFeel, AlertWindowFlags)
{
    // On the task bar, with a drop shadow, semi-transparent (the framework asks for that of
    // every non-opaque window anyway, and falls back to an opaque one without a compositor).
    EXPECT_EQ (lf.getAlertBoxWindowFlags(), 0x40000101);
}

TEST_F (AppLookAndFeel, TooltipBounds)
{
    namespace K = kelvane::panelDrawing;
    const juce::Rectangle<int> screen (0, 0, 1440, 900);
    EXPECT_EQ (K::placeTooltip (100.0f, 15.0f, { 10, 10 }, screen), juce::Rectangle<int> (34, 16, 124, 26));
    // Lower right quarter: above and left of the point.
    EXPECT_EQ (K::placeTooltip (100.0f, 15.0f, { 1000, 800 }, screen), juce::Rectangle<int> (874, 773, 124, 26));
    // Kept inside the area, then grown by 10 x 5 from its top-left corner.
    EXPECT_EQ (K::placeTooltip (100.0f, 15.0f, { 10, 10 }, { 0, 0, 120, 900 }), juce::Rectangle<int> (6, 16, 124, 26));

    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append ("Remove selected files from list", juce::Font (13.0f, juce::Font::bold), juce::Colours::black);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    EXPECT_EQ (lf.getTooltipBounds ("Remove selected files from list", { 10, 10 }, screen),
               K::placeTooltip (layout.getWidth(), layout.getHeight(), { 10, 10 }, screen));
}

TEST_F (AppLookAndFeel, TooltipTextStaysInsideItsMargins)
{
    lf.setColour (juce::TooltipWindow::backgroundColourId, juce::Colours::black);
    lf.setColour (juce::TooltipWindow::textColourId, juce::Colours::white);
    auto image = paintImage (124, 26, [&] (juce::Graphics& g) { lf.drawTooltip (g, "Tip text", 124, 26); });
    EXPECT_TRUE (coloursNear (pixelAt (image, 0, 0), juce::Colours::black));
    const auto text = boundsWhere (image, [] (juce::Colour c) { return c.getBrightness() > 0.3f; });
    EXPECT_TRUE (juce::Rectangle<int> (10, 5, 104, 16).contains (text)) << text.toString();
    lf.setColour (juce::TooltipWindow::backgroundColourId, juce::LookAndFeel_V3().findColour (juce::TooltipWindow::backgroundColourId));
    lf.setColour (juce::TooltipWindow::textColourId, juce::LookAndFeel_V3().findColour (juce::TooltipWindow::textColourId));
}
