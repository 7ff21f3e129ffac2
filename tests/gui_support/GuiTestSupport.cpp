/*
 * Pixel helpers for interface tests. paintImage draws into an in-memory software ARGB image, and
 * renderComponent sends a component's own painting through it, so no display is needed. The probes
 * then read that image through one read-only BitmapData each, scanning every pixel row by row.
 * compareImages, encodePng and saveImageForInspection turn images into numbers or files a person
 * can look at. ScopedDefaultLookAndFeel swaps the process-wide default look-and-feel and later
 * restores the one it found.
 */
#include "tests/gui_support/GuiTestSupport.h"

#include <cstdlib>

namespace kelvane::test
{
juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& paint, juce::Colour background)
{
    // jmax keeps a zero or negative size from making an invalid image, so a 0 x 40 component still
    // gives a 1 x 40 image the probes can scan. The true argument clears the image to transparent,
    // which is why a transparent background needs no fill.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    if (! background.isTransparent())
        g.fillAll (background);
    paint (g);
    return image;
}

juce::Image renderComponent (juce::Component& c, juce::Colour background)
{
    return paintImage (
        c.getWidth(), c.getHeight(), [&c] (juce::Graphics& g) { c.paintEntireComponent (g, true); }, background);
}

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    // An out-of-range probe or an invalid image answers transparent black instead of reading
    // outside the pixel data.
    if (! image.isValid() || ! image.getBounds().contains (x, y))
        return juce::Colours::transparentBlack;
    return image.getPixelAt (x, y);
}

// Image::getPixelAt maps the whole image for every pixel; the probes below map it once.
juce::Colour strongestPixel (const juce::Image& image)
{
    juce::Colour best = juce::Colours::transparentBlack;
    // An invalid image, like a fully clear one, gives transparent black.
    if (! image.isValid())
        return best;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = data.getPixelColour (x, y); c.getAlpha() > best.getAlpha())
                best = c;
    return best;
}

juce::Rectangle<int> paintedBounds (const juce::Image& image, int minAlpha)
{
    if (! image.isValid())
        return {};
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // Left and top start past the far edge and right and bottom at -1, so the first qualifying
    // pixel sets all four; right still at -1 afterwards means no pixel qualified.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getPixelColour (x, y).getAlpha() >= minAlpha)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    if (right < 0)
        return {};
    // Right and bottom are inclusive pixel indices, hence the +1: a single pixel at (3, 5) gives {
    // 3, 5, 1, 1 }.
    return { left, top, right - left + 1, bottom - top + 1 };
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& predicate)
{
    if (! image.isValid())
        return 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int count = 0;
    // Clipping makes an area partly outside the image count only what lies inside, and zero when
    // nothing does.
    const auto r = area.getIntersection (image.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (predicate (data.getPixelColour (x, y)))
                ++count;
    return count;
}

bool isClear (const juce::Image& image, juce::Rectangle<int> area)
{
    return countPixels (image, area, [] (juce::Colour c) { return c.getAlpha() != 0; }) == 0;
}

::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int d[] = { std::abs (actual.getAlpha() - expected.getAlpha()), std::abs (actual.getRed() - expected.getRed()),
                      std::abs (actual.getGreen() - expected.getGreen()), std::abs (actual.getBlue() - expected.getBlue()) };
    // Each channel is judged on its own: off by 2 in red and 2 in blue passes a tolerance of 2,
    // while off by 3 in any one channel fails.
    for (int v : d)
        if (v > tolerance)
            return ::testing::AssertionFailure() << "colour 0x" << actual.toDisplayString (true) << " is not 0x"
                                                 << expected.toDisplayString (true) << " (tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

ImageDifference compareImages (const juce::Image& a, const juce::Image& b)
{
    ImageDifference diff;
    // Pixels are not compared when the bounds differ; every pixel of the larger image counts as
    // differing by 255, so 10 x 10 against 12 x 8 gives 100 differing.
    if (a.getBounds() != b.getBounds())
    {
        diff.largest = 255;
        diff.differing = juce::jmax (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight());
        return diff;
    }
    // Equal bounds on an invalid image leave nothing to compare, so both counts stay zero.
    if (! a.isValid())
        return diff;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = da.getPixelColour (x, y), q = db.getPixelColour (x, y);
            // A pixel's difference is its largest channel difference, and largest keeps the
            // maximum of these over the whole image.
            const int d = juce::jmax (std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                      std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()));
            if (d > 0)
                ++diff.differing;
            diff.largest = juce::jmax (diff.largest, d);
        }
    return diff;
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryBlock block;
    {
        // The inner scope ends the stream, which trims the block to what was written, before the
        // block is returned.
        juce::MemoryOutputStream out (block, false);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return block;
}

juce::File saveImageForInspection (const juce::Image& image, const juce::String& name)
{
    const char* base = std::getenv ("KELVANE_TEST_TMP");
    // An unset or empty KELVANE_TEST_TMP falls back to /tmp, the images folder is created when
    // missing, and an earlier image of the same name is replaced.
    auto folder = juce::File (base != nullptr && *base != 0 ? juce::String (base) : juce::String ("/tmp")).getChildFile ("images");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    const auto bytes = encodePng (image);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    // An empty DISPLAY counts as no display, like an unset one.
    return display != nullptr && *display != 0;
}

// previous is held by reference, so the look-and-feel that was the default at construction must
// outlive this object: the destructor makes it the default again.
ScopedDefaultLookAndFeel::ScopedDefaultLookAndFeel (juce::LookAndFeel& lookAndFeel)
    : previous (juce::LookAndFeel::getDefaultLookAndFeel())
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
}

ScopedDefaultLookAndFeel::~ScopedDefaultLookAndFeel()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&previous);
    juce::Typeface::clearTypefaceCache();
}
} // namespace kelvane::test
