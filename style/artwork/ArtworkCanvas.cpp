/*
 * Turns painting callbacks into render functions that paint only when an Artwork's render is
 * called. Each helper captures its sizes and painter by value, paints onto a freshly cleared ARGB
 * software image, and hands it to encodePng for PNG bytes. Multi-frame images go through
 * paintFrames, which stacks frames vertically with a clip and origin per frame; twoStateButton and
 * threePartSkin are built on it. The remaining helpers make the gradients and paths that the
 * artwork files draw with.
 */
#include "style/artwork/Artwork.h"

namespace kelvane::artwork
{
juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    juce::PNGImageFormat png;
    // A failed write throws, so a caller never receives a block that did not encode.
    if (! png.writeImageToStream (image, out))
        throw std::runtime_error ("PNG encoding failed");
    out.flush();
    return block;
}

namespace
{
juce::Image blankImage (int width, int height)
{
    // The true argument clears the image to transparent, so pixels a painter leaves untouched stay
    // see-through in the PNG.
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}
} // namespace

Artwork picture (const juce::String& fileName, int width, int height, PaintFunction paint)
{
    return { fileName, [=] (const Fonts&) {
                auto image = blankImage (width, height);
                {
                    juce::Graphics g (image);
                    paint (g, width, height);
                }
                return encodePng (image);
            } };
}

Artwork pictureWithFonts (const juce::String& fileName, int width, int height,
                          std::function<void (juce::Graphics&, const Fonts&, int, int)> paint)
{
    return { fileName, [=] (const Fonts& fonts) {
                auto image = blankImage (width, height);
                {
                    juce::Graphics g (image);
                    paint (g, fonts, width, height);
                }
                return encodePng (image);
            } };
}

namespace
{
juce::Image paintFrames (int frameWidth, int frameHeight, int frameCount, const FramePaintFunction& paint)
{
    auto image = blankImage (frameWidth, frameHeight * frameCount);
    juce::Graphics g (image);
    for (int i = 0; i < frameCount; ++i)
    {
        // Saving and restoring the state per frame undoes the previous frame's clip and origin.
        // The clip keeps strokes that spill past a frame's edge out of its neighbours; frame 2 of
        // 64-high frames is painted with its origin at y 128.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, i * frameHeight, frameWidth, frameHeight);
        g.setOrigin (0, i * frameHeight);
        paint (g, i, frameWidth, frameHeight);
    }
    return image;
}
} // namespace

Artwork strip (const juce::String& fileName, int frameWidth, int frameHeight, int frameCount, FramePaintFunction paint)
{
    return { fileName, [=] (const Fonts&) { return encodePng (paintFrames (frameWidth, frameHeight, frameCount, paint)); } };
}

Artwork twoStateButton (const juce::String& fileName, int width, int stateHeight,
                        std::function<void (juce::Graphics&, bool, int, int)> paint)
{
    // Frame 0 (top) is painted as released and frame 1 (bottom) as pressed.
    return strip (fileName, width, stateHeight, 2,
                  [paint] (juce::Graphics& g, int frame, int w, int h) { paint (g, frame == 1, w, h); });
}

void threePartSkin (ArtworkList& list, const juce::String (&fileNames)[3], const int (&widths)[3],
                    int stateHeight, int stateCount, FramePaintFunction paintFace)
{
    const int total = widths[0] + widths[1] + widths[2];
    // With widths {10, 4, 10} the slices start at x 0, 10 and 14 of a 24-wide face.
    const int starts[3] = { 0, widths[0], widths[0] + widths[1] };
    for (int slice = 0; slice < 3; ++slice)
    {
        const int x = starts[slice], w = widths[slice];
        list.push_back ({ fileNames[slice], [=] (const Fonts&) {
                             // Each slice repaints the whole face for every state and keeps only
                             // its own columns, so the three files meet exactly at their seams.
                             auto face = paintFrames (total, stateHeight, stateCount, paintFace);
                             // The copy gives the slice its own pixels, w wide and stateHeight
                             // times stateCount tall, instead of a view into the wider face.
                             return encodePng (face.getClippedImage ({ x, 0, w, face.getHeight() }).createCopy());
                         } });
    }
}

juce::ColourGradient verticalGradient (juce::Colour top, juce::Colour bottom, juce::Rectangle<float> area)
{
    // Both ends share the area's x, so the colour changes only from top to bottom; false makes it
    // linear rather than radial.
    return juce::ColourGradient (top, area.getX(), area.getY(), bottom, area.getX(), area.getBottom(), false);
}

void fillAndOutline (juce::Graphics& g, const juce::Path& p, juce::Colour fill, juce::Colour outline, float thickness)
{
    g.setColour (fill);
    g.fillPath (p);
    g.setColour (outline);
    // The outline is stroked after the fill and centred on the path's edge, so half its thickness
    // lies outside the filled shape.
    g.strokePath (p, juce::PathStrokeType (thickness));
}

juce::Path exclamationPath (juce::Rectangle<float> area)
{
    juce::Path p;
    const float w = area.getWidth(), h = area.getHeight();
    // With a 10 x 24 area the bar is 3.6 wide and 14.88 tall from the top, and the dot, 4.32
    // across, sits flush with the bottom.
    const float barW = w * 0.36f;
    p.addRoundedRectangle (area.getCentreX() - barW * 0.5f, area.getY(), barW, h * 0.62f, barW * 0.5f);
    p.addEllipse (area.getCentreX() - barW * 0.6f, area.getBottom() - barW * 1.2f, barW * 1.2f, barW * 1.2f);
    return p;
}

juce::Path infoLetterPath (juce::Rectangle<float> area)
{
    juce::Path p;
    const float w = area.getWidth(), h = area.getHeight();
    const float barW = w * 0.36f;
    // The exclamation shape turned upside down: a dot at the top and a bar from 36% of the height
    // down to the bottom.
    p.addEllipse (area.getCentreX() - barW * 0.6f, area.getY(), barW * 1.2f, barW * 1.2f);
    p.addRoundedRectangle (area.getCentreX() - barW * 0.5f, area.getY() + h * 0.36f, barW, h * 0.64f, barW * 0.5f);
    return p;
}

juce::Path textPath (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                     juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    // Glyphs are laid out at the origin in the font's own size; only the final transform decides
    // where the text lands and how large it is.
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path p;
    glyphs.createPath (p);
    if (! p.isEmpty())
        p.applyTransform (juce::RectanglePlacement (justification.getFlags()).getTransformToFit (p.getBounds(), area));
    return p;
}
} // namespace kelvane::artwork
