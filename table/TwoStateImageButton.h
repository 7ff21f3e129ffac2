#pragma once
// A button drawn from one embedded image whose upper half is the released state and lower
// half the pressed (or on) state, at half its pixel size, with one tooltip per toggle state.
// Stand-in until the kit's image buttons (CustomizedImageButton and its labelled toggle
// variant) are available to the table; replace it with those then.
#include <juce_gui_basics/juce_gui_basics.h>

class TwoStateImageButton : public juce::ImageButton
{
public:
    explicit TwoStateImageButton (const juce::String& name = {});

    /** Decodes the image; its halves become the normal and the down image. */
    void setImagesFromMemory (const void* data, int size);
    /** (0, 0, ceil(w / 2), ceil(h / 2)) of the current state's image: its display size. */
    juce::Rectangle<int> getImageBounds() const;
    juce::String getTooltip() override;

    juce::String tooltipWhenOn, tooltipWhenOff;

private:
    juce::Image offImage, onImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TwoStateImageButton)
};
