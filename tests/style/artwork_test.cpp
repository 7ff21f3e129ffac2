// The embedded artwork: every image at its exact pixel size and frame layout, drawn (not
// blank), the same bytes on every build; the logo's named paths; the five Roboto faces.
#include "KelvaneArtwork.h"
#include "KelvaneFonts.h"
#include "tests/style/ArtworkCatalogue.h"
#include "tests/gui_support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "style/ImageDecoding.h"
#include "style/ImageStrip.h"
#include "style/QrxLookAndFeel.h"

#include <map>

using namespace kelvane::test;

namespace
{
// Counts only pixels with alpha above 128, so faint edge pixels on their own do not make a frame
// count as drawn.
int opaquePixels (const juce::Image& i)
{
    return countPixels (i, i.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 128; });
}
} // namespace

// For each catalogue row, the decoded size must match, and each frame must be roundToInt(height /
// frames) tall, for example 1344 / 28 = 48. Each frame must have opaque pixels, and neighbouring
// frames must differ unless the image is a middle slice.
TEST (Artwork, EveryImageHasItsSizeAndFramesAndIsDrawn)
{
    for (auto& e : expectedImages)
    {
        SCOPED_TRACE (e.resource);
        const auto bytes = resource (e.resource);
        ASSERT_GT (bytes.getSize(), 0u);
        const auto image = quorix::decodeImage (bytes.getData(), (int) bytes.getSize());
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, e.width, e.height));

        auto frames = quorix::loadImageStripFromMemory (bytes.getData(), (int) bytes.getSize(), e.frames);
        const int frameHeight = juce::roundToInt ((double) e.height / e.frames);
        EXPECT_EQ (frames->frameBounds, juce::Rectangle<int> (0, 0, e.width, frameHeight));
        for (int i = 0; i < e.frames; ++i)
        {
            EXPECT_GT (opaquePixels (frames->frames[i]), 0) << "frame " << i << " is blank";
            // Single images have one frame, so for them this comparison never runs.
            if (i > 0 && e.kind != ImageKind::middleSlice)
            {
                EXPECT_GT (compareImages (frames->frames[i - 1], frames->frames[i]).differing, 0) << "frame " << i << " repeats";
            }
        }

        if (e.kind == ImageKind::middleSlice) // stretched sideways: every column must be the same
        {
            // Each one-pixel column, taken over the full height, is compared with column 0.
            for (int x = 1; x < image.getWidth(); ++x)
                EXPECT_EQ (compareImages (image.getClippedImage ({ 0, 0, 1, e.height }), image.getClippedImage ({ x, 0, 1, e.height })).differing, 0)
                    << "column " << x;
        }
    }
}

TEST (Artwork, PiesFillOverTheirFramesAndNothingUnexpectedIsEmbedded)
{
    const auto bytes = resource ("pieGreen_png");
    auto pie = quorix::loadImageStripFromMemory (bytes.getData(), (int) bytes.getSize(), 28);
    // Each of the 28 frames must have strictly more opaque pixels than the frame before it.
    for (int i = 1; i < 28; ++i)
        EXPECT_GT (opaquePixels (pie->frames[i]), opaquePixels (pie->frames[i - 1])) << i;

    EXPECT_EQ (KelvaneArtwork::namedResourceListSize, (int) std::size (expectedImages) + 1); // + the logo SVG
}

// Only the top-level children of the parsed drawable that are paths are collected, in document
// order, and compared with the two expected IDs.
TEST (Artwork, LogoIsAnSvgCanvasWithTheTwoNamedPaths)
{
    const auto bytes = resource ("quorixLogo_svg");
    auto xml = juce::XmlDocument::parse (bytes.toString());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 0 800 800");
    auto drawable = juce::Drawable::createFromSVG (*xml);
    ASSERT_NE (drawable, nullptr);
    juce::StringArray ids;
    for (auto* c : drawable->getChildren())
        if (dynamic_cast<juce::DrawablePath*> (c) != nullptr)
            ids.add (c->getComponentID());
    EXPECT_EQ (ids, juce::StringArray ({ "quorix", "bubbles" }));
    EXPECT_TRUE (juce::Rectangle<float> (0, 0, 800, 800).contains (drawable->getDrawableBounds()));
}

// Runs the artwork tool with an output folder, two font files and every embedded file name; each
// file it writes must match the embedded bytes exactly.
TEST (Artwork, TheToolWritesTheSameBytesAgain)
{
    const auto dir = juce::File (makeFreshTempDir ("artwork"));
    juce::StringArray args { KELVANE_ARTWORK_TOOL, dir.getFullPathName(), KELVANE_ROBOTO_DIR "/Roboto-Light.ttf",
                             KELVANE_ROBOTO_DIR "/Roboto-Medium.ttf" };
    for (int i = 0; i < KelvaneArtwork::namedResourceListSize; ++i)
        args.add (KelvaneArtwork::originalFilenames[i]);

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (args, juce::ChildProcess::wantStdErr));
    const auto errors = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    // The tool's error output is attached to the failure message, so a nonzero exit shows why.
    ASSERT_EQ (tool.getExitCode(), 0u) << errors;

    for (int i = 0; i < KelvaneArtwork::namedResourceListSize; ++i)
    {
        juce::MemoryBlock written;
        ASSERT_TRUE (dir.getChildFile (KelvaneArtwork::originalFilenames[i]).loadFileAsData (written));
        EXPECT_TRUE (written == resource (KelvaneArtwork::namedResourceList[i])) << KelvaneArtwork::originalFilenames[i];
    }
}

// A single unknown name must make the tool exit nonzero and name that file in its error output,
// and even the known buttonLeft.png must not be written.
TEST (Artwork, RefusesAListThatDiffersFromItsDrawings)
{
    const auto dir = juce::File (makeFreshTempDir ("artwork"));
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { KELVANE_ARTWORK_TOOL, dir.getFullPathName(), KELVANE_ROBOTO_DIR "/Roboto-Light.ttf",
                                                 KELVANE_ROBOTO_DIR "/Roboto-Medium.ttf", "buttonLeft.png", "unknown.png" },
                             juce::ChildProcess::wantStdErr));
    const auto errors = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (60000);
    EXPECT_NE (tool.getExitCode(), 0u);
    EXPECT_TRUE (errors.contains ("unknown.png"));
    EXPECT_FALSE (dir.getChildFile ("buttonLeft.png").exists());
}

// Each of the five weights must load with family Roboto and a style equal to its weight name; a
// weight that is not embedded must give null.
TEST (Fonts, TheFiveRobotoWeightsAreEmbedded)
{
    for (auto weight : { "Thin", "Light", "Regular", "Medium", "Bold" })
    {
        auto face = quorix::createEmbeddedRoboto (weight);
        ASSERT_NE (face, nullptr) << weight;
        EXPECT_EQ (face->getName(), "Roboto");
        EXPECT_EQ (face->getStyle(), weight);
    }
    EXPECT_EQ (quorix::createEmbeddedRoboto ("Black"), nullptr);
}
