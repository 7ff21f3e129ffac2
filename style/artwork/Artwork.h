#pragma once
// The build-time artwork: every interface image is drawn here at its stored (double)
// resolution, so the embedded PNG and SVG files are generated, never committed.
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace kelvane::artwork
{
/** Typefaces the drawings may set text in (the embedded Roboto files, read at build time). */
struct Fonts
{
    juce::Typeface::Ptr light, medium;

    juce::Font lightFont (float height) const { return juce::Font (light).withHeight (height); }
    juce::Font mediumFont (float height) const { return juce::Font (medium).withHeight (height); }
};

/** One generated file: its name (which becomes the embedded symbol) and its bytes. */
struct Artwork
{
    juce::String fileName;
    std::function<juce::MemoryBlock (const Fonts&)> render;
};

using ArtworkList = std::vector<Artwork>;

using PaintFunction = std::function<void (juce::Graphics&, int width, int height)>;
using FramePaintFunction = std::function<void (juce::Graphics&, int frame, int width, int height)>;

/** A single picture of the given pixel size. */
Artwork picture (const juce::String& fileName, int width, int height, PaintFunction paint);

/** A picture that needs text. */
Artwork pictureWithFonts (const juce::String& fileName, int width, int height,
                          std::function<void (juce::Graphics&, const Fonts&, int, int)> paint);

/** Frames of frameWidth x frameHeight stacked top to bottom; each frame is painted at its own origin. */
Artwork strip (const juce::String& fileName, int frameWidth, int frameHeight, int frameCount, FramePaintFunction paint);

/** A released (upper) and pressed (lower) state of one button, each width x stateHeight. */
Artwork twoStateButton (const juce::String& fileName, int width, int stateHeight,
                        std::function<void (juce::Graphics&, bool pressed, int width, int height)> paint);

/** A three-slice skin: one face per state is painted at the summed width of the slices and cut
    into left cap, middle and right cap; every slice holds the states stacked top to bottom.
    The middle must not change along x, so it can be stretched. */
void threePartSkin (ArtworkList& list, const juce::String (&fileNames)[3], const int (&widths)[3],
                    int stateHeight, int stateCount, FramePaintFunction paintFace);

/** PNG bytes of an image (no time or text chunks, so the bytes depend on the pixels only). */
juce::MemoryBlock encodePng (const juce::Image&);

//==============================================================================
// Drawing helpers shared by the artwork files.

/** A vertical two-colour gradient over an area. */
juce::ColourGradient verticalGradient (juce::Colour top, juce::Colour bottom, juce::Rectangle<float> area);

/** Fills a path and strokes it with a one-pixel (stored) outline. */
void fillAndOutline (juce::Graphics&, const juce::Path&, juce::Colour fill, juce::Colour outline, float thickness = 2.0f);

/** The outline of a letter-like glyph (used for "i" and "!" without needing a font). */
juce::Path exclamationPath (juce::Rectangle<float> area);
juce::Path infoLetterPath (juce::Rectangle<float> area);

/** Text as a path in the given font, its bounds fitted into the area keeping proportions. */
juce::Path textPath (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                     juce::Justification justification);

/** The desktop's icon of the application (not embedded): the title logo's emblem, size x size. */
juce::MemoryBlock renderApplicationIcon (int size);

//==============================================================================
void addSkinArtwork (ArtworkList&);
void addIconArtwork (ArtworkList&);
void addButtonArtwork (ArtworkList&);
void addTableArtwork (ArtworkList&);
} // namespace kelvane::artwork
