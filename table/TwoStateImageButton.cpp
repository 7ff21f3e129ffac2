/*
 * Turns one decoded image into two halves, the upper for the normal and over images and the lower
 * for the down image, and answers size and tooltip by toggle state.
 */
#include "table/TwoStateImageButton.h"

TwoStateImageButton::TwoStateImageButton (const juce::String& name) : juce::ImageButton (name)
{
    setOpaque (false);
}

void TwoStateImageButton::setImagesFromMemory (const void* data, int size)
{
    const auto image = juce::ImageCache::getFromMemory (data, size);
    if (! image.isValid())
        return;
    // Integer halving: a height of 41 gives two 20-row halves, dropping the last row.
    const int half = image.getHeight() / 2;
    offImage = image.getClippedImage ({ 0, 0, image.getWidth(), half });
    onImage = image.getClippedImage ({ 0, half, image.getWidth(), half });
    setImages (false, true, true, offImage, 1.0f, {}, offImage, 1.0f, {}, onImage, 1.0f, {});
    repaint();
}

juce::Rectangle<int> TwoStateImageButton::getImageBounds() const
{
    const auto& image = getToggleState() ? onImage : offImage;
    return { 0, 0, (image.getWidth() + 1) / 2, (image.getHeight() + 1) / 2 };
}

juce::String TwoStateImageButton::getTooltip()
{
    return getToggleState() ? tooltipWhenOn : tooltipWhenOff;
}
