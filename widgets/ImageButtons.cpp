/*
 * Buttons drawn from embedded images whose pixel size is twice the size shown. setImagesFromMemory
 * splits a decoded image into a released half and a pressed half. getStateImage picks one by
 * toggle state and press, and paintButton draws it at half size, vertically centred, recording
 * where it drew for hitTest. The labelled variants draw text after the base image or place a label
 * beside it. The animated variant replaces the still image with timed frames while a timer keeps
 * repainting.
 */
#include "widgets/ImageButtons.h"

#include "KelvaneArtwork.h"
#include "style/StyleConstants.h"
#include "style/ImageDecoding.h"
#include "style/ImageStrip.h"

#include <cmath>

using namespace kelvane::style;

CustomizedImageButton::CustomizedImageButton (const juce::String& name)
    : juce::ImageButton (name)
{
    setPaintingIsUnclipped (true);
    setOpaque (false);
    setTriggeredOnMouseDown (true);
}

CustomizedImageButton::~CustomizedImageButton() = default;

void CustomizedImageButton::setImagesFromMemory (const void* data, int size)
{
    // An image that fails to decode has width and height 0, so both halves stay invalid and the
    // button is sized 0 x 0.
    const auto image = quorix::decodeImage (data, size);
    const int w = image.getWidth(), h = image.getHeight();
    // Example: a 41-pixel-high image gives half 20, with the upper state from rows 0 to 19 and the
    // lower from rows 21 to 40, so row 20 is in neither. A height of 40 splits into rows 0–19 and
    // 20–39.
    const int half = h / 2;
    const int upperHeight = juce::jmin (half, h);
    const int lowerHeight = juce::jmin (h - upperHeight, half);
    const auto upper = image.isValid() ? image.getClippedImage ({ 0, 0, w, upperHeight }) : juce::Image();
    const auto lower = image.isValid() ? image.getClippedImage ({ 0, h - lowerHeight, w, lowerHeight }) : juce::Image();

    const juce::Colour noOverlay (transparentWhiteColour);
    // The normal image is the upper half, the over image is left empty and the down image is the
    // lower half. Images are not rescaled with the button, proportions are kept, and alpha hit
    // testing is off (0).
    setImages (false, false, true, upper, 1.0f, noOverlay, juce::Image(), 1.0f, noOverlay, lower, 1.0f, noOverlay, 0.0f);
    repaint();
    // A 40 x 40 image gives a 20 x 10 button: half the width and half of one state's height.
    setSize ((int) ((float) w * 0.5f), (int) ((float) (h / 2) * 0.5f));
}

juce::Image CustomizedImageButton::getStateImage (bool drawnAsDown) const
{
    // A toggled-on button shows its pressed image even when it is not held, which is how the lower
    // half serves as the on state. setImagesFromMemory never sets the over image, so that fallback
    // applies only to images set some other way.
    if (getToggleState() || drawnAsDown)
    {
        if (auto down = getDownImage(); down.isValid())
            return down;
        if (auto over = getOverImage(); over.isValid())
            return over;
    }
    return getNormalImage();
}

juce::Rectangle<int> CustomizedImageButton::getImageBounds() const
{
    const auto image = getStateImage (false);
    if (! image.isValid())
        return {};
    // Rounded up, so a state image 21 pixels wide is shown 11 wide.
    return { 0, 0, (int) std::ceil ((float) image.getWidth() * 0.5f), (int) std::ceil ((float) image.getHeight() * 0.5f) };
}

juce::String CustomizedImageButton::getTooltip()
{
    return getToggleState() ? tooltipWhenOn : tooltipWhenOff;
}

bool CustomizedImageButton::hitTest (int x, int y)
{
    // The state image's pixel size from where it was drawn: for a button of the size the
    // images give it, that is the whole button.
    const auto image = getStateImage (false);
    // paintButton sets imagePosition, so before the first paint this area starts at (0, 0).
    return juce::Rectangle<int> (imagePosition.x, imagePosition.y, image.getWidth(), image.getHeight()).contains (x, y);
}

void CustomizedImageButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto image = getStateImage (down);
    const auto b = getImageBounds();
    // Vertically centred: a 20-high button with a 10-high shown image places it at y 5. The
    // position is recorded even when there is no image to draw.
    imagePosition = { 0, getHeight() / 2 - b.getHeight() / 2 };
    if (! image.isValid())
        return;
    // Hovering lightens the image with a translucent white overlay; otherwise the overlay is fully
    // transparent.
    const juce::Colour overlay = highlighted ? translucentWhiteColour : transparentBlackColour;
    getLookAndFeel().drawImageButton (g, &image, imagePosition.x, imagePosition.y, b.getWidth(), b.getHeight(), overlay, 1.0f, *this);
}

//==============================================================================
LabeledImageButton::LabeledImageButton (const juce::String& t, const juce::String& name)
    : CustomizedImageButton (name)
    , text (t)
    , font (fontForTextStyle (textLight14LightGrey))
{
}

LabeledImageButton::~LabeledImageButton() = default;

juce::Colour LabeledImageButton::getTextColour (bool down) const
{
    if (! isEnabled()) // also false inside a disabled parent
        return dimDisabledTextColour;
    return getToggleState() || down ? lightGreyColour : greyColour;
}

void LabeledImageButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    CustomizedImageButton::paintButton (g, highlighted, down);
    g.setColour (getTextColour (down));
    // Centred with its ink starting on a whole pixel: a label of one upright stroke ("I")
    // placed at a fraction of a pixel is spread over two columns at half strength, and looks
    // dimmer than the others.
    constexpr float strokeWidth = 0.3f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    const auto ink = glyphs.getBoundingBox (0, -1, true);
    // Example: a width of 60 and ink 7.4 wide, starting 0.6 right of the glyph origin, gives
    // round(30 - 3.7) - 0.6 = 25.4, so the ink's left edge would land on x 26. The move below then
    // shifts everything left by half the stroke width, to 25.85.
    const float x = std::round ((float) getWidth() * 0.5f - ink.getWidth() * 0.5f) - ink.getX();
    // Example: height 20, font height 14 and ascent 11 give round(3 + 11) = 14. A negative height
    // counts as 0.
    const float baseline = std::round (((float) juce::jmax (getHeight(), 0) - font.getHeight()) * 0.5f + font.getAscent());
    glyphs.moveRangeOfGlyphs (0, -1, x - strokeWidth * 0.5f, baseline);
    // The light face's upright strokes are thinner than a pixel: a thin outline in the text
    // colour makes each cover a whole column, as the other letters' strokes do.
    juce::Path outlines;
    glyphs.createPath (outlines);
    g.fillPath (outlines);
    g.strokePath (outlines, juce::PathStrokeType (strokeWidth));
}

//==============================================================================
LabeledImageToogleButton::LabeledImageToogleButton (const juce::String& upper, const juce::String& lower, const juce::String& name)
    : CustomizedImageButton (name)
    , upperText (upper)
    , lowerText (lower)
    , font (fontForTextStyle (textLight14LightGrey))
{
}

LabeledImageToogleButton::~LabeledImageToogleButton() = default;

void LabeledImageToogleButton::parentHierarchyChanged()
{
    // Width is the shown image width, plus the longer text rounded up, plus a 5 px gap: 20 + 31 +
    // 5 = 56. The x, y and height are kept. This runs each time the button's parent hierarchy
    // changes.
    const float textWidth = juce::jmax (std::ceil (font.getStringWidthFloat (upperText)), std::ceil (font.getStringWidthFloat (lowerText)));
    setBounds (getX(), getY(), (int) ((float) getImageBounds().getWidth() + textWidth + 5.0f), getHeight());
}

bool LabeledImageToogleButton::hitTest (int x, int y)
{
    // The whole bounds take clicks, text included, unlike the base class, which takes only the
    // image's area.
    return x >= 0 && y >= 0 && x < getWidth() && y < getHeight();
}

void LabeledImageToogleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    CustomizedImageButton::paintButton (g, highlighted, down);

    const auto image = getStateImage (down);
    const float halfW = (float) image.getWidth() * 0.5f;
    const float halfH = (float) image.getHeight() * 0.5f;
    // top is the gap above the shown image when it is centred. A 30-high button with an image 40
    // pixels high (20 shown) gives top 5.
    const int top = juce::roundToInt (((float) getHeight() - halfH) * 0.5f);
    // The text starts 5 px right of the shown image, limited to the button's width.
    const int textX = juce::jmin (juce::jmax (getWidth(), 0), (int) (halfW + 5.0f));

    g.setColour (lightGreyColour);
    g.setFont (font);
    // With top 5 in a 30-high button, the upper text's baseline is at ascent + 4, and the lower
    // text's is at 30 - 5 = 25, the bottom of the shown image.
    g.drawSingleLineText (upperText, textX, (int) (font.getAscent() + (float) top - 1.0f));
    g.drawSingleLineText (lowerText, textX, top + juce::jmax (getHeight() - 2 * top, 0));
}

//==============================================================================
LabeledImageCheckBoxButton::LabeledImageCheckBoxButton (const juce::String& description, const juce::String& name)
    : CustomizedImageButton (name)
    , descriptionLabel ("CheckBoxDescription", description)
{
    // The check-box art is a two-state image, so the button starts out sized to one state at half
    // size.
    setImagesFromMemory (KelvaneArtwork::checkBox_png, KelvaneArtwork::checkBox_pngSize);
    descriptionLabel.setFont (fontForTextStyle (textLight14LightGrey));
    descriptionLabel.setBorderSize (juce::BorderSize<int> (0));
    descriptionLabel.setInterceptsMouseClicks (false, false); // a click on the text ticks the box
    // An empty description leaves the label unadded and invisible, so resized skips it.
    if (description.isNotEmpty())
        addAndMakeVisible (descriptionLabel);
}

LabeledImageCheckBoxButton::~LabeledImageCheckBoxButton() = default;

juce::Point<float> LabeledImageCheckBoxButton::getPreferredWidth() const
{
    const auto font = descriptionLabel.getFont();
    const auto image = getImageBounds();
    // The 5 is the gap resized leaves between image and text, plus one more pixel. Text 40.5 wide
    // with an 11-wide image gives 57.5.
    return { font.getStringWidthFloat (descriptionLabel.getText()) + (float) image.getWidth() + 5.0f + 1.0f,
             juce::jmax ((float) image.getHeight(), font.getHeight()) };
}

bool LabeledImageCheckBoxButton::hitTest (int x, int y)
{
    return x >= 0 && y >= 0 && x < getWidth() && y < getHeight();
}

void LabeledImageCheckBoxButton::resized()
{
    if (! descriptionLabel.isVisible())
        return;
    const int imageWidth = getImageBounds().getWidth();
    // The text starts 5 px after the image and fills the rest of the width, clamped at 0.
    descriptionLabel.setBounds (imageWidth + 5, 0, juce::jmax (getWidth() - (imageWidth + 5), 0), getHeight());
}

//==============================================================================
AnimatedImageButton::AnimatedImageButton (const juce::String& name)
    : CustomizedImageButton (name)
    , clock ([] { return juce::Time::currentTimeMillis(); })
{
    // The button is drawn into a cached image, and each repaint redraws that cache, so
    // timerCallback's repaint is what moves the frames on.
    setBufferedToImage (true);
}

AnimatedImageButton::~AnimatedImageButton()
{
    // Stops the timer first, so no callback reaches a button whose members are being destroyed.
    stopTimer();
}

void AnimatedImageButton::setFramesWhenOff (std::unique_ptr<Frames> frames)
{
    framesWhenOff = std::move (frames);
}

void AnimatedImageButton::setFramesWhenOn (std::unique_ptr<Frames> frames)
{
    framesWhenOn = std::move (frames);
}

const AnimatedImageButton::Frames* AnimatedImageButton::framesForState() const
{
    // Read again on every call, so toggling during an animation switches lists at the next paint.
    return getToggleState() ? framesWhenOn.get() : framesWhenOff.get();
}

void AnimatedImageButton::startAnimation()
{
    if (isAnimating)
        return;
    const auto* frames = framesForState();
    if (frames == nullptr || frames->isEmpty())
        return;
    isAnimating = true;
    // One pass takes two seconds whatever the frame count: 20 frames give 2000 / 20 = 100 ms a
    // frame, and 8 frames give 250 ms.
    framePeriodMs = juce::roundToInt (1.0 / ((double) frames->size() * 0.5) * 1000.0);
    startTimer (framePeriodMs);
    // The first animated paint measures its time from here. currentFrame is not reset, so a
    // restart continues from the last frame shown.
    lastPaintTimeMs = clock();
}

void AnimatedImageButton::stopAnimation()
{
    isAnimating = false;
    // The repaint brings the still image back through the non-animating path.
    stopTimer();
    repaint();
}

void AnimatedImageButton::timerCallback()
{
    repaint();
}

void AnimatedImageButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (! isAnimating)
    {
        CustomizedImageButton::paintButton (g, highlighted, down);
        return;
    }

    const auto now = clock();
    // Frames advance by the time between paints, not by timer ticks, so a delayed paint moves
    // further.
    const auto elapsed = now - lastPaintTimeMs;
    lastPaintTimeMs = now;

    const auto* frames = framesForState();
    // While animating, a toggle state without frames paints nothing, not even the still image.
    if (frames == nullptr || frames->isEmpty() || framePeriodMs <= 0)
        return;

    // Halves round to even: 2.5 frames of time advance two.
    const auto advance = (int) std::nearbyint ((float) elapsed / (float) framePeriodMs);
    // The double modulo keeps the index in range even when advance is negative. With 20 frames,
    // frame 18 advanced by 3 gives 1, and frame 2 moved by -5 gives 17.
    currentFrame = ((advance + currentFrame) % frames->size() + frames->size()) % frames->size();
    quorix::drawIndexedImage (*frames, g, currentFrame, getLocalBounds().toFloat());
}
