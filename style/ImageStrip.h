#pragma once
// Embedded images that hold several frames stacked top to bottom (animation steps, widget
// states), cut into one image per frame, and the drawing of one frame.
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace quorix
{
/** The frames of one strip, in order, and the size of a frame at the origin. */
struct ImageStrip
{
    juce::Array<juce::Image> frames;
    /** (0, 0, frame width, frame height) of the frames cut so far; empty when none decoded. */
    juce::Rectangle<int> frameBounds;

    JUCE_LEAK_DETECTOR (ImageStrip)
};

/** Decodes one image (PNG bytes, read in place, see decodeImage) and cuts it into frameCount frames of the full
    width and a height of image height / frameCount rounded to the nearest integer; frame i
    starts at i times that height. A frame outside the image, or every frame of bytes that are
    not an image, is a null image, so the list always holds frameCount entries. A frame count
    below 1 gives an empty strip. */
std::unique_ptr<ImageStrip> loadImageStripFromMemory (const void* data, int size, int frameCount);

/** Draws images[index] stretched onto area (proportions not kept). An index outside the
    array, a null image or an empty area draws nothing. */
void drawIndexedImage (const juce::Array<juce::Image>& images, juce::Graphics& g, int index, juce::Rectangle<float> area);
} // namespace quorix
