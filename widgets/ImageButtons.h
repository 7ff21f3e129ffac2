#pragma once
// Buttons drawn from embedded images. A button image holds its two states one above the other
// (released above, pressed below), each at twice the size it is shown at.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** An image button shown at half resolution, with a tooltip per toggle state. It triggers on
    mouse-down and does not toggle by itself. */
class CustomizedImageButton : public juce::ImageButton
{
public:
    explicit CustomizedImageButton (const juce::String& name);
    ~CustomizedImageButton() override;

    /** Decodes a two-state image: the upper half is the released (off) state, the lower half
        the pressed (on) state. Resizes the button to one state at half size. */
    void setImagesFromMemory (const void* data, int size);

    /** (0, 0, half the width, half the height), rounded up, of the image of the toggle state. */
    juce::Rectangle<int> getImageBounds() const;

    /** tooltipWhenOn while toggled on, else tooltipWhenOff. */
    juce::String getTooltip() override;

    /** Where the last paint drew the state image. */
    juce::Point<int> getImagePosition() const noexcept { return imagePosition; }

    juce::String tooltipWhenOn, tooltipWhenOff;

    bool hitTest (int x, int y) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

protected:
    /** The image for the toggle state, or for the pressed look when asked. */
    juce::Image getStateImage (bool drawnAsDown) const;

    juce::Point<int> imagePosition;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomizedImageButton)
};

//==============================================================================
/** An image button with one text centred over it. */
class LabeledImageButton : public CustomizedImageButton
{
public:
    LabeledImageButton (const juce::String& text, const juce::String& name);
    ~LabeledImageButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The text colour for the current state (dim when disabled, light when on or down). */
    juce::Colour getTextColour (bool shouldDrawButtonAsDown) const;

    juce::String text;
    juce::Font font;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledImageButton)
};

//==============================================================================
/** A two-position switch image with one text level with its top and one level with its
    bottom, to its right. Sizes its own width to the image and the longer text. */
class LabeledImageToogleButton : public CustomizedImageButton
{
public:
    LabeledImageToogleButton (const juce::String& upperText, const juce::String& lowerText, const juce::String& name);
    ~LabeledImageToogleButton() override;

    void parentHierarchyChanged() override;
    bool hitTest (int x, int y) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::String upperText, lowerText;
    juce::Font font;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledImageToogleButton)
};

//==============================================================================
/** A check box drawn from the embedded check-box image (11 x 11 shown), with its description
    to the right; a click on the text reaches the button. */
class LabeledImageCheckBoxButton : public CustomizedImageButton
{
public:
    LabeledImageCheckBoxButton (const juce::String& description, const juce::String& name);
    ~LabeledImageCheckBoxButton() override;

    /** x: text width + image width + 6; y: the larger of image and font height. */
    juce::Point<float> getPreferredWidth() const;

    const juce::Label& getDescriptionLabel() const noexcept { return descriptionLabel; }

    bool hitTest (int x, int y) override;
    void resized() override;

private:
    juce::Label descriptionLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledImageCheckBoxButton)
};

//==============================================================================
/** While animating, cycles through a list of frames (one per toggle state) instead of its
    still image. Frames advance by the time between paints, so a late paint skips frames
    rather than slowing the animation; one pass over a list takes about two seconds. */
class AnimatedImageButton : public CustomizedImageButton,
                            private juce::Timer
{
public:
    using Frames = juce::Array<juce::Image>;

    explicit AnimatedImageButton (const juce::String& name);
    ~AnimatedImageButton() override;

    /** Takes the lists over (either may be null); a previous list is deleted. */
    void setFramesWhenOff (std::unique_ptr<Frames>);
    void setFramesWhenOn (std::unique_ptr<Frames>);

    void startAnimation();
    void stopAnimation();

    bool isAnimatingNow() const noexcept { return isAnimating; }
    int getFramePeriodMs() const noexcept { return framePeriodMs; }
    int getCurrentFrame() const noexcept { return currentFrame; }

    /** Milliseconds of wall-clock time; tests replace it. */
    std::function<juce::int64()> clock;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void timerCallback() override;
    const Frames* framesForState() const;

    std::unique_ptr<Frames> framesWhenOff, framesWhenOn;
    int framePeriodMs = 0;
    int currentFrame = 0;
    juce::int64 lastPaintTimeMs = 0;
    bool isAnimating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnimatedImageButton)
};
