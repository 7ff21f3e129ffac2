// Per-widget look-and-feels: styled boxes for buttons and text editors, and a look-and-feel
// owned by its component.
#include "tests/gui_support/GuiTestSupport.h"
#include "style/DrawHelperLookAndFeel.h"

using namespace kelvane::test;

namespace
{
// Four distinct colours, so a single pixel read tells which outline state was drawn; the mid-grey
// fill leaves room for a darker shadow pixel to be measured against it.
const juce::Colour fill (0xFF808080), outline (0xFF00FF00), outlineHighlighted (0xFF0000FF), outlineOn (0xFFFF00FF);

// The 8 px corner radius puts pixel (0, 0) outside the rounded shape. The 6 px shadow depth puts a
// pixel two rows or columns inside an edge within the shadow band.
quorix::DrawHelperLookAndFeel::Style boxStyle()
{
    quorix::DrawHelperLookAndFeel::Style s;
    s.fillColour = fill;
    s.topShadowColour = juce::Colours::black;
    s.sideShadowColour = juce::Colours::black;
    s.outlineColour = outline;
    s.outlineColourHighlighted = outlineHighlighted;
    s.outlineColourOn = outlineOn;
    s.cornerRadius = 8.0f;
    s.shadowDepth = 6.0f;
    s.outlineThickness = 1.0f;
    return s;
}

// Paints one box that fills an 80 x 40 image. Flags are juce::Button connected-edge bits, and on
// and highlighted are passed through to choose the outline colour.
juce::Image box (quorix::DrawHelperLookAndFeel& lf, int flags, bool on = false, bool highlighted = false)
{
    return paintImage (80, 40, [&] (juce::Graphics& g) { lf.drawBox (g, { 0.0f, 0.0f, 80.0f, 40.0f }, on, highlighted, flags); });
}

// A pixel counts as shadowed only when it is more than 0.02 darker than the fill, so antialiasing
// noise near an edge does not register as shadow.
bool shadowed (juce::Colour c) { return c.getBrightness() < fill.getBrightness() - 0.02f; }
} // namespace

TEST (DrawHelperLookAndFeel, ConnectedEdgesAreSquareAndUnshadowed)
{
    quorix::DrawHelperLookAndFeel lf ({ boxStyle() });

    auto free = box (lf, 0);
    EXPECT_TRUE (isClear (free, { 0, 0, 1, 1 }));             // rounded corner
    EXPECT_TRUE (shadowed (pixelAt (free, 40, 2)));           // top shadow
    EXPECT_TRUE (shadowed (pixelAt (free, 2, 20)));           // left shadow
    EXPECT_TRUE (shadowed (pixelAt (free, 77, 20)));          // right shadow
    // Row 37 lies inside the 6 px band measured from the bottom, yet still shows plain fill, so
    // the bottom edge gets no shadow.
    EXPECT_TRUE (coloursNear (pixelAt (free, 40, 37), fill)); // never a bottom shadow

    // Connected left and right: four square corners, only the top shadow.
    auto row = box (lf, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // Full alpha at all four corner pixels shows the corners are square; a rounded corner would
    // leave (0, 0) transparent, as checked above.
    for (auto p : { juce::Point<int> (0, 0), { 79, 0 }, { 0, 39 }, { 79, 39 } })
        EXPECT_EQ (pixelAt (row, p.x, p.y).getAlpha(), 255) << p.toString();
    EXPECT_TRUE (shadowed (pixelAt (row, 40, 2)));
    // Plain fill two pixels inside each connected side means the shadow is dropped wherever the
    // box joins a neighbour.
    EXPECT_TRUE (coloursNear (pixelAt (row, 2, 20), fill));
    EXPECT_TRUE (coloursNear (pixelAt (row, 77, 20), fill));

    // Connected on top: square top corners, rounded bottom ones, side shadows only.
    auto below = box (lf, juce::Button::ConnectedOnTop);
    EXPECT_EQ (pixelAt (below, 0, 0).getAlpha(), 255);
    EXPECT_TRUE (isClear (below, { 0, 39, 1, 1 }));
    EXPECT_TRUE (coloursNear (pixelAt (below, 40, 2), fill));
    EXPECT_TRUE (shadowed (pixelAt (below, 2, 20)));
}

TEST (DrawHelperLookAndFeel, OutlineColourOnWinsOverHighlighted)
{
    quorix::DrawHelperLookAndFeel lf ({ boxStyle() });
    // Row 39 is the bottom row, where the one-pixel outline lies and no shadow reaches, so its
    // colour shows which outline was chosen; a tolerance of 2 allows for blending.
    EXPECT_TRUE (coloursNear (pixelAt (box (lf, 0), 40, 39), outline, 2));
    EXPECT_TRUE (coloursNear (pixelAt (box (lf, 0, false, true), 40, 39), outlineHighlighted, 2));
    EXPECT_TRUE (coloursNear (pixelAt (box (lf, 0, true, true), 40, 39), outlineOn, 2));
}

TEST (ButtonLookAndFeel, FillsWithTheButtonColourAndKeepsItsStyleStack)
{
    quorix::ButtonLookAndFeel lf ({ boxStyle() });
    juce::TextButton button;
    button.setSize (80, 40);

    // The red passed in as the button colour appears in the fill. The style stack is checked
    // afterwards to show that drawing with that colour neither pushes nor edits a style.
    auto styled = paintImage (80, 40, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, juce::Colours::red, false, false); });
    EXPECT_TRUE (coloursNear (pixelAt (styled, 40, 30), juce::Colours::red));
    EXPECT_EQ (lf.styles.size(), 1u);
    EXPECT_EQ (lf.styles.back().fillColour, fill);

    // With this flag set, the red argument is ignored and the style's own grey fill is used.
    lf.useStyleFillColour = true;
    auto own = paintImage (80, 40, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, juce::Colours::red, false, false); });
    EXPECT_TRUE (coloursNear (pixelAt (own, 40, 30), fill));

    button.setToggleState (true, juce::dontSendNotification);
    // Toggle state on together with the highlighted argument still gives the outlineOn colour on
    // the bottom row, so the button's toggle state acts as the style's on flag.
    auto on = paintImage (80, 40, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, {}, true, false); });
    EXPECT_TRUE (coloursNear (pixelAt (on, 40, 39), outlineOn, 2));
}

TEST (TextEditorLookAndFeel, DrawsTheHintOnlyWhenSet)
{
    quorix::TextEditorLookAndFeel lf ({ boxStyle() });
    juce::TextEditor editor;
    editor.setSize (120, 30);
    editor.setColour (juce::TextEditor::textColourId, juce::Colours::yellow);
    // Only a yellow-ish pixel passes this test, and none of the style colours (grey, green, blue,
    // black) do, so any match comes from text drawn in the editor's yellow text colour.
    auto yellowPixels = [] (const juce::Image& i) { return countPixels (i, i.getBounds(), [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() < 120; }); };

    auto plain = paintImage (120, 30, [&] (juce::Graphics& g) { lf.fillTextEditorBackground (g, 120, 30, editor); });
    // With no hint text set, the background is painted without any text.
    EXPECT_EQ (yellowPixels (plain), 0);

    lf.hintText = "Search";
    auto hinted = paintImage (120, 30, [&] (juce::Graphics& g) { lf.fillTextEditorBackground (g, 120, 30, editor); });
    // More than 10 matching pixels are required, so a few stray antialiased pixels cannot pass as
    // drawn hint text.
    EXPECT_GT (yellowPixels (hinted), 10);
    const auto hintArea = paintedBounds (hinted.getClippedImage ({ 0, 0, 120, 30 }), 255);
    EXPECT_FALSE (hintArea.isEmpty());
}

namespace
{
// Counts live instances through an int held by reference, so the test can see the exact moment the
// look-and-feel is destroyed.
struct CountedLookAndFeel : juce::LookAndFeel_V4
{
    explicit CountedLookAndFeel (int& alive)
        : count (alive)
    {
        ++count;
    }
    ~CountedLookAndFeel() override { --count; }
    int& count;
};
} // namespace

TEST (ComponentOwnedLookAndFeel, OutlivesItsComponentUntilTheQueueRuns)
{
    int alive = 0;
    auto button = std::make_unique<juce::TextButton> ("owner");
    auto child = std::make_unique<juce::Label>();
    // The child is added so that it picks up the parent's look-and-feel through JUCE's lookup up
    // the parent chain.
    button->addAndMakeVisible (*child);
    quorix::giveComponentOwnLookAndFeel (*button, std::make_unique<CountedLookAndFeel> (alive));
    EXPECT_EQ (alive, 1);
    EXPECT_NE (dynamic_cast<CountedLookAndFeel*> (&child->getLookAndFeel()), nullptr);

    button.reset();
    // Deleting the button does not delete its look-and-feel on the spot.
    EXPECT_EQ (alive, 1); // still there right after the deletion ...
    // ... and the child that outlived its parent no longer refers to it
    EXPECT_EQ (dynamic_cast<CountedLookAndFeel*> (&child->getLookAndFeel()), nullptr);

    // Runs the message loop for up to 50 ms so the queued deletion can run; the instance count
    // then drops to zero.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (alive, 0);
}
