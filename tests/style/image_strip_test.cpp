// Cutting embedded image strips into frames, and drawing one frame.
#include "tests/gui_support/GuiTestSupport.h"
#include "style/ImageStrip.h"

using namespace kelvane::test;

namespace
{
/** A strip whose rows y belong to frame y / frameHeight; each frame gets its own red value. */
juce::MemoryBlock stripPng (int width, int height, int frameHeight)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (y / frameHeight), 10, 20));
    return encodePng (image);
}

std::unique_ptr<quorix::ImageStrip> cut (const juce::MemoryBlock& png, int frames)
{
    return quorix::loadImageStripFromMemory (png.getData(), (int) png.getSize(), frames);
}
} // namespace

TEST (ImageStrip, CutsEqualFramesFromTheTop)
{
    struct Case
    {
        int width, height, frames, frameHeight;
    };
    for (auto c : { Case { 64, 3200, 50, 64 }, Case { 64, 1280, 20, 64 }, Case { 48, 1344, 28, 48 } })
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height) + " / " + juce::String (c.frames));
        auto strip = cut (stripPng (c.width, c.height, c.frameHeight), c.frames);
        ASSERT_EQ (strip->frames.size(), c.frames);
        EXPECT_EQ (strip->frameBounds, juce::Rectangle<int> (0, 0, c.width, c.frameHeight));
        for (int i = 0; i < c.frames; ++i)
        {
            const auto& f = strip->frames.getReference (i);
            ASSERT_EQ (f.getBounds(), juce::Rectangle<int> (0, 0, c.width, c.frameHeight));
            // Frame i holds exactly the rows of frame i: first and last row carry its mark.
            EXPECT_EQ (f.getPixelAt (0, 0).getRed(), i);
            EXPECT_EQ (f.getPixelAt (c.width - 1, c.frameHeight - 1).getRed(), i);
        }
    }
}

TEST (ImageStrip, RoundedFrameHeightLeavesTheLastRowUnused)
{
    // 100 / 3 rounds to 33: frames at y = 0, 33, 66; row 99 belongs to no frame.
    juce::Image image (juce::Image::ARGB, 32, 100, true);
    image.clear (image.getBounds(), juce::Colours::green);
    image.clear ({ 0, 99, 32, 1 }, juce::Colours::red);
    const auto png = encodePng (image);
    auto strip = cut (png, 3);
    ASSERT_EQ (strip->frames.size(), 3);
    EXPECT_EQ (strip->frameBounds, juce::Rectangle<int> (0, 0, 32, 33));
    for (auto& f : strip->frames)
    {
        EXPECT_EQ (f.getHeight(), 33);
        EXPECT_EQ (countPixels (f, f.getBounds(), [] (juce::Colour c) { return c == juce::Colours::red; }), 0);
    }
}

TEST (ImageStrip, FramesPastTheEndAreClippedOrNull)
{
    // 5 rows in 3 frames: height rounds to 2, the last frame keeps the one row that exists.
    auto odd = cut (stripPng (4, 5, 2), 3);
    ASSERT_EQ (odd->frames.size(), 3);
    EXPECT_EQ (odd->frames[0].getBounds(), juce::Rectangle<int> (0, 0, 4, 2));
    EXPECT_EQ (odd->frames[1].getBounds(), juce::Rectangle<int> (0, 0, 4, 2));
    EXPECT_EQ (odd->frames[2].getBounds(), juce::Rectangle<int> (0, 0, 4, 1));
    EXPECT_EQ (odd->frames[2].getPixelAt (0, 0).getRed(), 2);
    EXPECT_EQ (odd->frameBounds, juce::Rectangle<int> (0, 0, 4, 2));

    // 2 rows in 3 frames: frames of one row at y = 0, 1, 2; the last starts below the image.
    auto thin = cut (stripPng (4, 2, 1), 3);
    ASSERT_EQ (thin->frames.size(), 3);
    EXPECT_TRUE (thin->frames[1].isValid());
    EXPECT_TRUE (thin->frames[2].isNull());

    // More frames than rows: every frame is empty.
    auto crowded = cut (stripPng (4, 2, 1), 9);
    EXPECT_EQ (crowded->frames.size(), 9);
    EXPECT_TRUE (crowded->frameBounds.isEmpty());
}

TEST (ImageStrip, BytesThatAreNotAnImageGiveNullFrames)
{
    const char text[] = "this is not a picture";
    auto strip = quorix::loadImageStripFromMemory (text, (int) sizeof (text), 4);
    ASSERT_EQ (strip->frames.size(), 4);
    for (auto& f : strip->frames)
        EXPECT_TRUE (f.isNull());
    EXPECT_TRUE (strip->frameBounds.isEmpty());

    auto none = quorix::loadImageStripFromMemory (nullptr, 0, 3);
    EXPECT_EQ (none->frames.size(), 3);
    EXPECT_TRUE (none->frameBounds.isEmpty());

    const auto png = stripPng (8, 8, 8);
    EXPECT_EQ (cut (png, 0)->frames.size(), 0);
    EXPECT_EQ (cut (png, -2)->frames.size(), 0);
    // Damaged PNG data (cut short, or a changed byte inside the pixel data) decodes to nothing.
    for (int keep : { 8, 20, (int) png.getSize() / 2 })
        EXPECT_TRUE (quorix::loadImageStripFromMemory (png.getData(), keep, 1)->frames[0].isNull()) << keep;
    auto damaged = png;
    static_cast<char*> (damaged.getData())[damaged.getSize() - 20] ^= 0x55;
    EXPECT_TRUE (cut (damaged, 1)->frames[0].isNull());
}

TEST (DrawIndexedImage, StretchesTheFrameOntoTheArea)
{
    juce::Image red (juce::Image::ARGB, 2, 4, true);
    red.clear (red.getBounds(), juce::Colours::red);
    const juce::Array<juce::Image> images { juce::Image(), red };

    const auto drawn = paintImage (40, 40, [&] (juce::Graphics& g) { quorix::drawIndexedImage (images, g, 1, { 10.0f, 5.0f, 20.0f, 10.0f }); });
    EXPECT_EQ (paintedBounds (drawn, 255), juce::Rectangle<int> (10, 5, 20, 10));
    EXPECT_TRUE (coloursNear (pixelAt (drawn, 20, 10), juce::Colours::red));
}

TEST (DrawIndexedImage, IndexOutsideTheArrayOrNullImageDrawsNothing)
{
    juce::Image red (juce::Image::ARGB, 2, 2, true);
    red.clear (red.getBounds(), juce::Colours::red);
    const juce::Array<juce::Image> images { red, juce::Image() };
    for (int index : { -1, 1, 2, 100 })
    {
        const auto drawn = paintImage (20, 20, [&] (juce::Graphics& g) { quorix::drawIndexedImage (images, g, index, { 0.0f, 0.0f, 20.0f, 20.0f }); });
        EXPECT_TRUE (isClear (drawn, drawn.getBounds())) << "index " << index;
    }
    const auto empty = paintImage (20, 20, [&] (juce::Graphics& g) { quorix::drawIndexedImage (images, g, 0, { 5.0f, 5.0f, 0.0f, 10.0f }); });
    EXPECT_TRUE (isClear (empty, empty.getBounds()));
}
