// Image buttons: two-state images cut and shown at half size, where they are drawn, text
// colours, the check box with its label, tooltips, and the animation's frame timing. Painted
// into images; no window needed.
#include "KelvaneArtwork.h"
#include "widgets/ImageButtons.h"
#include "tests/style/AppLookAndFeelFixture.h"

using namespace kelvane::test;
namespace style = kelvane::style;

namespace
{
struct ImageButtons : AppLookAndFeel
{
    /** PNG bytes of a w x h image: red rows above the middle, blue rows below, green on an
        odd middle row. */
    static juce::MemoryBlock twoStatePng (int w, int h)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        for (int y = 0; y < h; ++y)
        {
            const auto colour = (h % 2 == 1 && y == h / 2) ? juce::Colours::lime : (y < h / 2 ? juce::Colours::red : juce::Colours::blue);
            for (int x = 0; x < w; ++x)
                image.setPixelAt (x, y, colour);
        }
        return encodePng (image);
    }

    static void load (CustomizedImageButton& b, const juce::MemoryBlock& png) { b.setImagesFromMemory (png.getData(), (int) png.getSize()); }

    static juce::Image paintButton (CustomizedImageButton& b, bool highlighted = false, bool down = false)
    {
        return paintImage (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) { b.paintButton (g, highlighted, down); });
    }
};

bool allPixels (const juce::Image& image, juce::Colour expected)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != expected)
                return false;
    return true;
}

/** An animated button on a fake clock. */
struct ClockedButton : AnimatedImageButton
{
    ClockedButton()
        : AnimatedImageButton ("start")
    {
        clock = [this] { return now; };
        setSize (32, 32);
    }
    juce::int64 now = 1000;
};

std::unique_ptr<AnimatedImageButton::Frames> frames (int count, juce::Colour colour)
{
    auto list = std::make_unique<AnimatedImageButton::Frames>();
    for (int i = 0; i < count; ++i)
    {
        juce::Image frame (juce::Image::ARGB, 8, 8, true);
        frame.clear (frame.getBounds(), colour.withAlpha ((juce::uint8) (10 + i)));
        list->add (frame);
    }
    return list;
}
} // namespace

TEST_F (ImageButtons, TwoStateImagesAreCutInHalvesAndShownAtHalfSize)
{
    struct Case
    {
        int w, h;
        int buttonW, buttonH;
        int stateRows;
    };
    for (auto c : { Case { 22, 44, 11, 11, 22 }, Case { 22, 45, 11, 11, 22 }, Case { 23, 44, 11, 11, 22 }, Case { 1, 1, 0, 0, 0 } })
    {
        CustomizedImageButton b ("b");
        load (b, twoStatePng (c.w, c.h));
        EXPECT_EQ (b.getWidth(), c.buttonW) << c.w << "x" << c.h;
        EXPECT_EQ (b.getHeight(), c.buttonH) << c.w << "x" << c.h;
        EXPECT_EQ (b.getNormalImage().getHeight(), c.stateRows);
        if (c.stateRows == 0)
            continue;
        EXPECT_EQ (b.getDownImage().getHeight(), c.stateRows);
        // Released: rows 0 to 21; pressed: the last 22 rows (an odd middle row belongs to neither).
        EXPECT_TRUE (allPixels (b.getNormalImage(), juce::Colours::red));
        EXPECT_TRUE (allPixels (b.getDownImage(), juce::Colours::blue));
    }

    CustomizedImageButton junk ("junk");
    junk.setImagesFromMemory ("not an image", 12);
    EXPECT_EQ (junk.getImageBounds(), juce::Rectangle<int>());
    paintButton (junk); // draws nothing, never crashes
}

TEST_F (ImageButtons, ImageBoundsFollowTheToggleStateRoundedUp)
{
    CustomizedImageButton b ("b");
    load (b, twoStatePng (23, 44));
    EXPECT_EQ (b.getImageBounds(), juce::Rectangle<int> (0, 0, 12, 11));
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (b.getImageBounds(), juce::Rectangle<int> (0, 0, 12, 11));

    CustomizedImageButton none ("none");
    EXPECT_EQ (none.getImageBounds(), juce::Rectangle<int>());
}

TEST_F (ImageButtons, TheImageIsDrawnAtTheLeftVerticallyCentredWithAHoverVeil)
{
    CustomizedImageButton b ("b");
    load (b, twoStatePng (22, 44));
    b.setSize (40, 30);
    auto plain = paintButton (b);
    EXPECT_EQ (b.getImagePosition(), juce::Point<int> (0, 10)); // 30 / 2 - 11 / 2
    EXPECT_EQ (paintedBounds (plain), juce::Rectangle<int> (0, 10, 11, 11));
    EXPECT_TRUE (coloursNear (pixelAt (plain, 5, 15), juce::Colours::red, 2));

    auto hovered = paintButton (b, true);
    EXPECT_GT (pixelAt (hovered, 5, 15).getGreen(), 40); // the white veil over the image
    auto down = paintButton (b, false, true);
    EXPECT_TRUE (coloursNear (pixelAt (down, 5, 15), juce::Colours::blue, 2));

    // The hit area starts where the image was drawn.
    EXPECT_FALSE (b.hitTest (5, 5));
    EXPECT_TRUE (b.hitTest (5, 15));
}

TEST_F (ImageButtons, TooltipsFollowTheToggleState)
{
    CustomizedImageButton b ("b");
    b.tooltipWhenOn = "Stop processing";
    b.tooltipWhenOff = "Start processing";
    b.setTooltip ("never shown");
    EXPECT_EQ (b.getTooltip(), "Start processing");
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (b.getTooltip(), "Stop processing");
}

TEST_F (ImageButtons, LabelTextColoursFollowEnablementAndToggleStateButNotHover)
{
    juce::Component parent;
    LabeledImageButton b ("L", "column");
    parent.addAndMakeVisible (b);
    load (b, twoStatePng (52, 84));
    EXPECT_EQ (b.getTextColour (false), juce::Colour (style::greyColour));
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (b.getTextColour (false), juce::Colour (style::lightGreyColour));
    EXPECT_EQ (b.getTextColour (true), juce::Colour (style::lightGreyColour));
    parent.setEnabled (false);
    EXPECT_EQ (b.getTextColour (false), juce::Colour (0xFF4F4F4F));
    parent.setEnabled (true);
    b.setEnabled (false);
    EXPECT_EQ (b.getTextColour (false), juce::Colour (0xFF4F4F4F));
    b.setEnabled (true);

    // The letter alone (no image): light grey while on, hovered or not; grey while off.
    LabeledImageButton letter ("M", "column");
    letter.setSize (30, 20);
    letter.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (coloursNear (strongestPixel (paintButton (letter, true)).withAlpha ((juce::uint8) 255), juce::Colour (style::lightGreyColour), 2));
    letter.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (coloursNear (strongestPixel (paintButton (letter, true)).withAlpha ((juce::uint8) 255), juce::Colour (style::greyColour), 2));
}

TEST_F (ImageButtons, AOneStrokeLabelIsAsStrongAsTheOthersInEveryState)
{
    // "I" is one upright stroke: centred at a fraction of a pixel it would be drawn over two
    // columns at half strength, dimmer than "M" beside it. Off, on and disabled, at the
    // column buttons' size.
    juce::Component parent;
    for (int state = 0; state < 3; ++state)
    {
        int strongest[2] {};
        int i = 0;
        for (const char* text : { "I", "M" })
        {
            LabeledImageButton b (text, "column");
            parent.addAndMakeVisible (b);
            b.setSize (26, 21);
            b.setToggleState (state == 1, juce::dontSendNotification);
            b.setEnabled (state != 2);
            strongest[i++] = strongestPixel (paintButton (b)).getAlpha();
            parent.removeChildComponent (&b);
        }
        EXPECT_GE (strongest[0], strongest[1] - 32) << "state " << state << ": I " << strongest[0] << ", M " << strongest[1];
    }
}

TEST_F (ImageButtons, TheCheckBoxIsElevenPixelsWithItsDescriptionToTheRight)
{
    LabeledImageCheckBoxButton box ("Create report per file", "perFile");
    EXPECT_EQ (box.getImageBounds(), juce::Rectangle<int> (0, 0, 11, 11));
    EXPECT_FALSE (box.getToggleState());
    ASSERT_EQ (box.getNumChildComponents(), 1);
    EXPECT_EQ (box.getDescriptionLabel().getName(), "CheckBoxDescription");
    bool self = true, children = true;
    const_cast<juce::Label&> (box.getDescriptionLabel()).getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    box.setSize (200, 16);
    EXPECT_EQ (box.getDescriptionLabel().getBounds(), juce::Rectangle<int> (16, 0, 184, 16));
    EXPECT_TRUE (box.hitTest (150, 8)); // the text is part of the button
    EXPECT_FALSE (box.hitTest (200, 8));

    const auto preferred = box.getPreferredWidth();
    const auto font = box.getDescriptionLabel().getFont();
    EXPECT_FLOAT_EQ (preferred.x, font.getStringWidthFloat ("Create report per file") + 11.0f + 6.0f);
    EXPECT_FLOAT_EQ (preferred.y, juce::jmax (11.0f, font.getHeight()));

    LabeledImageCheckBoxButton bare ("", "bare");
    EXPECT_EQ (bare.getNumChildComponents(), 0);
    bare.setSize (100, 11);
    EXPECT_EQ (bare.getDescriptionLabel().getBounds(), juce::Rectangle<int>()); // left alone
}

TEST_F (ImageButtons, TheToggleSwitchSizesItselfToItsLongerText)
{
    juce::Component parent;
    LabeledImageToogleButton toggle ("Scan", "Scan & Normalize", "mode");
    toggle.setImagesFromMemory (KelvaneArtwork::switch_png, KelvaneArtwork::switch_pngSize);
    toggle.setTopLeftPosition (5, 7);
    parent.addAndMakeVisible (toggle);
    const auto expected = (int) ((float) toggle.getImageBounds().getWidth()
                                 + std::ceil (toggle.font.getStringWidthFloat ("Scan & Normalize")) + 5.0f);
    EXPECT_EQ (toggle.getBounds(), juce::Rectangle<int> (5, 7, expected, 22));
    EXPECT_TRUE (toggle.hitTest (expected - 1, 21));
}

TEST_F (ImageButtons, AnimationAdvancesByTheTimeBetweenPaints)
{
    ClockedButton b;
    b.startAnimation(); // no frames: stays still
    EXPECT_FALSE (b.isAnimatingNow());

    b.setFramesWhenOff (frames (20, juce::Colours::red));
    b.setFramesWhenOn (frames (50, juce::Colours::blue));
    b.startAnimation();
    EXPECT_TRUE (b.isAnimatingNow());
    EXPECT_EQ (b.getFramePeriodMs(), 100);

    b.now += 250; // 2.5 frames of time: halves go to even
    paintButton (b);
    EXPECT_EQ (b.getCurrentFrame(), 2);
    b.now += 350; // 3.5 -> 4
    paintButton (b);
    EXPECT_EQ (b.getCurrentFrame(), 6);
    b.now += 1500; // wraps around the 20 frames
    paintButton (b);
    EXPECT_EQ (b.getCurrentFrame(), 1);

    // Toggled on: the other list at the next paint, the frame number taken modulo its size.
    b.setToggleState (true, juce::dontSendNotification);
    b.now += 100;
    auto image = paintButton (b);
    EXPECT_EQ (b.getCurrentFrame(), 2);
    EXPECT_GT (pixelAt (image, 16, 16).getBlue(), 200);

    b.stopAnimation();
    EXPECT_FALSE (b.isAnimatingNow());
    b.now += 5000;
    paintButton (b);
    EXPECT_EQ (b.getCurrentFrame(), 2); // still: no more advancing

    // 50 frames: 40 ms each.
    b.startAnimation();
    EXPECT_EQ (b.getFramePeriodMs(), 40);
}
