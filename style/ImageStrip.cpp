/*
 * Cuts an image of frames stacked top to bottom into frameCount frames and records their largest
 * size. It also draws one image of an array stretched to a rectangle.
 */
#include "style/ImageStrip.h"

#include "style/ImageDecoding.h"

namespace quorix
{
std::unique_ptr<ImageStrip> loadImageStripFromMemory (const void* data, int size, int frameCount)
{
    auto strip = std::make_unique<ImageStrip>();
    // Fewer than one frame gives an empty strip without decoding.
    if (frameCount < 1)
        return strip;

    const auto image = decodeImage (data, size);

    const int width = image.getWidth();
    // Rounded: 100 rows in 3 frames gives frames at 0, 33 and 66, leaving the last row out. In 6
    // frames each has 17 rows and the last is clipped to 15. An undecodable image gives only null
    // frames.
    const int frameHeight = juce::roundToInt ((double) image.getHeight() / (double) frameCount);
    strip->frames.ensureStorageAllocated (frameCount);
    for (int i = 0; i < frameCount; ++i)
    {
        // getClippedImage keeps only the part inside the image; a frame wholly outside is null.
        auto frame = image.getClippedImage ({ 0, i * frameHeight, width, frameHeight });
        if (frame.getWidth() > 0 && frame.getHeight() > 0)
            strip->frameBounds = strip->frameBounds.getUnion ({ 0, 0, frame.getWidth(), frame.getHeight() });
        strip->frames.add (frame);
    }
    return strip;
}

void drawIndexedImage (const juce::Array<juce::Image>& images, juce::Graphics& g, int index, juce::Rectangle<float> area)
{
    // An index out of range, an invalid image or an empty area draws nothing.
    if (! juce::isPositiveAndBelow (index, images.size()))
        return;
    const auto& image = images.getReference (index);
    if (! image.isValid() || area.isEmpty())
        return;
    // stretchToFit ignores the aspect ratio.
    const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                               .getTransformToFit (image.getBounds().toFloat(), area);
    g.drawImageTransformed (image, transform, false);
}
} // namespace quorix
