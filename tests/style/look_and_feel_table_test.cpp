// Application look-and-feel: job table frame, rows and header texts, labels, file browser
// rows and the look-and-feel of the browser's path box.
#include "tests/style/AppLookAndFeelFixture.h"
#include "style/FileBrowserDrawing.h"
#include "style/HackyFeel.h"

using namespace kelvane::test;
namespace style = kelvane::style;

TEST_F (AppLookAndFeel, TableFrameTrackAndBorders)
{
    // In a 200 x 100 frame the track runs from x = 186 to 198, with grey lines at x = 0, x = 186
    // and x = 199.
    auto image = paintImage (200, 100, [&] (juce::Graphics& g) { lf.drawTableFrame (g, 200, 100); });
    EXPECT_TRUE (coloursNear (pixelAt (image, 190, 50), style::nearBlackColour)); // track (186, 0, 13, 100)
    for (int x : { 0, 199, 186 })
        EXPECT_TRUE (coloursNear (pixelAt (image, x, 50), style::greyColour)) << x;
    // The area between the left border and the track is left clear so the rows underneath show
    // through.
    EXPECT_TRUE (isClear (image, { 1, 0, 185, 100 }));
    EXPECT_EQ (paintedBounds (image), juce::Rectangle<int> (0, 0, 200, 100));

    // A height of 0 paints nothing, even into a 10 px high image.
    auto flat = paintImage (200, 10, [&] (juce::Graphics& g) { lf.drawTableFrame (g, 200, 0); });
    EXPECT_TRUE (isClear (flat, flat.getBounds()));
}

TEST_F (AppLookAndFeel, RowBackgrounds)
{
    struct Case
    {
        int row;
        bool selected;
        style::ArgbColour colour;
    };
    // Unselected odd rows are near black, even rows dark grey, and selection turns an odd row dark
    // grey; row -1 is filled like odd row 3.
    for (auto c : { Case { 3, false, style::nearBlackColour }, Case { 3, true, style::darkGreyColour }, Case { 2, false, style::darkGreyColour },
                    Case { 0, false, style::darkGreyColour }, Case { -1, false, style::nearBlackColour } })
    {
        auto image = paintImage (50, 10, [&] (juce::Graphics& g) { lf.drawTableRowBackground (g, 50, 10, c.row, c.selected); });
        EXPECT_TRUE (coloursNear (pixelAt (image, 25, 5), c.colour)) << c.row << " " << c.selected;
        EXPECT_TRUE (isClear (image, { 0, 0, 1, 10 })); // filled from x = 1
    }
}

TEST_F (AppLookAndFeel, HeaderAndFooterSkinsFillTheirArea)
{
    auto header = paintImage (300, 36, [&] (juce::Graphics& g) { lf.drawTableHeaderImage (g, { 0, 0, 300, 36 }); });
    // The header skin covers the whole 300 x 36 area even at the stricter threshold of 200; of the
    // footer only its full width is checked.
    EXPECT_EQ (paintedBounds (header, 200), juce::Rectangle<int> (0, 0, 300, 36));
    auto footer = paintImage (300, 23, [&] (juce::Graphics& g) { lf.drawTableFooterBackground (g, { 0, 0, 300, 23 }); });
    EXPECT_EQ (paintedBounds (footer, 200).getWidth(), 300);
}

TEST_F (AppLookAndFeel, HeaderColumnWithAUnitLine)
{
    juce::TableHeaderComponent header;
    const int w = 200, h = 36;
    // Column ID 1, neither hovered nor pressed, with flags 0, so only the name changes between
    // draws.
    auto draw = [&] (const juce::String& name) { return paintImage (w, h, [&] (juce::Graphics& g) { lf.drawTableHeaderColumn (g, header, name, 1, w, h, false, false, 0); }); };

    const auto titleFont = style::fontForTextStyle (style::textLight16OffWhite);
    const int titleWidth = (int) std::ceil (titleFont.getStringWidthFloat ("Max. Momentary"));
    // The title is centred on its own width: for a 120 px title in 200 px, x0 = 40 and titleRight
    // = 160.
    const int x0 = (w - titleWidth) / 2, titleRight = x0 + titleWidth;

    auto both = draw ("Max. Momentary;LUFS");
    // The title sits on the middle baseline (y = 18), the unit 13 px lower, right-aligned with it.
    const auto title = paintedBounds (both.getClippedImage ({ 0, 0, w, 19 }));
    const auto unit = paintedBounds (both.getClippedImage ({ 0, 22, w, 14 }));
    EXPECT_NEAR (title.getX(), x0, 2);
    EXPECT_LE (title.getBottom(), 19);
    // The unit is narrower than the title and its right edge lines up with the title's right edge,
    // within 2 px.
    EXPECT_NEAR (unit.getRight(), titleRight, 2);
    EXPECT_LT (unit.getWidth(), titleWidth);
    EXPECT_TRUE (coloursNear (strongestPixel (both.getClippedImage ({ 0, 22, w, 14 })).withAlpha (1.0f), style::greyColour, 3));

    // Ending in ";": the title line alone. Without ";": one centred line.
    auto titleOnly = draw ("Max. Momentary;");
    // A name ending in ";" has an empty unit, so nothing is painted from row 21 down.
    EXPECT_TRUE (isClear (titleOnly, { 0, 21, w, 15 }));
    // A name without ";" is drawn as one line centred both ways, within 2 px across and 3 px down.
    auto centred = paintedBounds (draw ("Files to Process"));
    EXPECT_NEAR (centred.getCentreX(), w / 2, 2);
    EXPECT_NEAR (centred.getCentreY(), h / 2, 3);
}

TEST_F (AppLookAndFeel, DisabledLabelsDrawDarkened)
{
    juce::Component parent;
    juce::Label label ({}, "MMMM");
    parent.addAndMakeVisible (label);
    label.setBounds (0, 0, 120, 30);
    label.setFont (juce::Font ("Roboto", "Bold", 28.0f));
    label.setColour (juce::Label::textColourId, juce::Colour (0xFFCDCDCD));
    auto enabled = paintImage (120, 30, [&] (juce::Graphics& g) { lf.drawLabel (g, label); });
    EXPECT_TRUE (coloursNear (strongestPixel (enabled), juce::Colour (0xFFCDCDCD), 1));
    parent.setEnabled (false); // a disabled parent disables the label too
    auto disabled = paintImage (120, 30, [&] (juce::Graphics& g) { lf.drawLabel (g, label); });
    // A disabled label draws 0xFFCDCDCD text as 0xFF929292, while getLabelFont still returns the
    // label's own font unchanged.
    EXPECT_TRUE (coloursNear (strongestPixel (disabled), juce::Colour (0xFF929292), 1));
    EXPECT_EQ (lf.getLabelFont (label), label.getFont());
}

TEST_F (AppLookAndFeel, LabelTextWrapsInsteadOfShrinking)
{
    juce::Label label ({}, "one two three four five six");
    label.setBounds (0, 0, 60, 80);
    label.setFont (style::fontForTextStyle (style::textLight14LightGrey));
    label.setJustificationType (juce::Justification::topLeft);
    auto image = paintImage (60, 80, [&] (juce::Graphics& g) { lf.drawLabel (g, label); });
    // At 14 px, more than 30 px of ink in a 60 px wide label means the text broke into several
    // lines instead of being scaled down.
    EXPECT_GT (paintedBounds (image).getHeight(), 30); // several lines
}

TEST_F (AppLookAndFeel, FileRowBlocks)
{
    namespace K = kelvane::fileBrowserDrawing;
    // Blocks are laid out from the right: time ends at 296 = 300 - 4 and starts at 215 = 296 - 81;
    // size ends 15 px earlier at 200 and starts at 159; the name ends 15 px before that at 144, so
    // its width is 144 - 20 = 124.
    const auto row = K::layoutFileRow (300, 20, true, false, 80.0f, 40.0f);
    EXPECT_EQ (row.icon, juce::Rectangle<int> (4, 4, 12, 12));
    EXPECT_EQ (row.textLeft, 20);
    EXPECT_EQ (row.time, juce::Rectangle<int> (215, 4, 81, 12));
    EXPECT_EQ (row.size, juce::Rectangle<int> (159, 4, 41, 12));
    EXPECT_EQ (row.name, juce::Rectangle<int> (20, 4, 124, 12));

    // A folder row has no size block, so the name reaches 200, 15 px short of the time block.
    const auto folder = K::layoutFileRow (300, 20, true, true, 80.0f, 40.0f);
    EXPECT_TRUE (folder.size.isEmpty());
    EXPECT_EQ (folder.name, juce::Rectangle<int> (20, 4, 180, 12));

    // In 30 px there is no room for a name; its width is 0, not negative.
    const auto cramped = K::layoutFileRow (30, 20, false, false, 80.0f, 40.0f);
    EXPECT_EQ (cramped.name.getWidth(), 0);
}

TEST_F (AppLookAndFeel, LongFileNamesKeepTheirStartAndExtension)
{
    namespace K = kelvane::fileBrowserDrawing;
    const auto font = style::fontForTextStyle (style::textLight13OffWhite);
    const juce::String file = "a rather long recording of the evening concert.wav";
    // File names keep their start and their extension; three or four dots before "wav" are
    // accepted.
    const auto shortFile = K::shortenFileName (file, 120, font, false);
    EXPECT_TRUE (shortFile.startsWith ("a rather"));
    EXPECT_TRUE (shortFile.endsWith ("....wav") || shortFile.endsWith ("...wav"));
    EXPECT_LT (shortFile.length(), file.length());

    const juce::String folder = "a rather long folder name.with dots";
    // With the folder flag the dots in the name do not count as an extension, so the name just
    // ends in "...".
    const auto shortFolder = K::shortenFileName (folder, 100, font, true);
    EXPECT_TRUE (shortFolder.startsWith ("a rather"));
    EXPECT_TRUE (shortFolder.endsWith ("..."));

    const juce::String noDot = "a rather long file name without any dot";
    EXPECT_TRUE (K::shortenFileName (noDot, 100, font, false).endsWith ("..."));

    EXPECT_EQ (K::shortenFileName ("short.wav", 300, font, false), "short.wav");
    EXPECT_EQ (K::shortenFileName ("", 0, font, false), "");
    // When none of the stem fits, the result is the dots plus the extension alone.
    EXPECT_EQ (K::shortenFileName ("abc.wav", 1, font, false), "....wav"); // nothing of the stem fits
}

TEST_F (AppLookAndFeel, FileChooserHeaderAndUpButton)
{
    // Only the title ends up in the header text; the instructions are left out, and the text is
    // centred.
    const auto header = lf.createFileChooserHeaderText ("Choose files", "and some instructions");
    EXPECT_EQ (header.getText(), "Choose files");
    EXPECT_EQ (header.getJustification(), juce::Justification (juce::Justification::centred));

    // The caller owns the returned button, so it is held in a unique_ptr and destroyed at the end
    // of the test.
    std::unique_ptr<juce::Button> up (lf.createFileBrowserGoUpButton());
    ASSERT_NE (dynamic_cast<juce::DrawableButton*> (up.get()), nullptr);
    EXPECT_EQ (up->getName(), "up");
}

TEST_F (AppLookAndFeel, PathBoxGetsOneHackyFeelThatGoesWithIt)
{
    // The count of live HackyFeel objects before the browser is the baseline for the checks below.
    const int before = kelvane::HackyFeel::getNumLiveInstances();
    auto browser = std::make_unique<juce::FileBrowserComponent> (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                                                 juce::File::getCurrentWorkingDirectory(), nullptr, nullptr);
    browser->setSize (600, 400); // lays it out through the default look-and-feel
    juce::ComboBox* pathBox = nullptr;
    for (auto* c : browser->getChildren())
        if (auto* box = dynamic_cast<juce::ComboBox*> (c))
            pathBox = box;
    ASSERT_NE (pathBox, nullptr);
    // After layout the browser's path box uses a HackyFeel.
    auto* feel = dynamic_cast<kelvane::HackyFeel*> (&pathBox->getLookAndFeel());
    ASSERT_NE (feel, nullptr);

    browser->setSize (500, 300); // a second layout keeps the same one
    EXPECT_EQ (&pathBox->getLookAndFeel(), feel);
    // Laying out again reuses that object, so exactly one more HackyFeel is alive.
    EXPECT_EQ (kelvane::HackyFeel::getNumLiveInstances(), before + 1);

    browser.reset();
    // Destroying the browser also destroys its HackyFeel, so the count returns to the baseline.
    EXPECT_EQ (kelvane::HackyFeel::getNumLiveInstances(), before);
}

TEST_F (AppLookAndFeel, HackyFeelDrawsADarkFieldWithoutOutline)
{
    kelvane::HackyFeel feel;
    juce::TextEditor editor;
    editor.setSize (100, 24);
    auto image = paintImage (100, 24, [&] (juce::Graphics& g) {
        feel.fillTextEditorBackground (g, 100, 24, editor);
        feel.drawTextEditorOutline (g, 100, 24, editor);
    });
    // Background and outline together paint only (1, 5, 98, 18), so no outline is drawn around the
    // field.
    EXPECT_EQ (paintedBounds (image), juce::Rectangle<int> (1, 5, 98, 18));
    EXPECT_TRUE (coloursNear (pixelAt (image, 50, 12), style::headerStripColour));

    juce::Label label ({}, "a very long path that does not fit");
    label.setBounds (0, 0, 80, 20);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    auto text = paintImage (80, 20, [&] (juce::Graphics& g) { feel.drawLabel (g, label); });
    // Less than 18 px of ink means the long path was kept on one line.
    EXPECT_LT (paintedBounds (text).getHeight(), 18); // one line, ends in an ellipsis
}

TEST_F (AppLookAndFeel, ImageNoiseOnlyTouchesTheOpaqueTopOfEachColumn)
{
    // Rows 0 to 9 are opaque, rows 10 to 14 transparent and rows 15 to 19 opaque again.
    juce::Image image (juce::Image::ARGB, 20, 20, true);
    image.clear ({ 0, 0, 20, 10 }, juce::Colour (0xFF806040));
    image.clear ({ 0, 15, 20, 5 }, juce::Colour (0xFF806040)); // below a transparent gap: untouched
    const auto before = image.createCopy();
    lf.addImageNoise (image);
    // Noise changes the top block by at most 3 per channel and leaves everything from row 10 down
    // as it was, the opaque block below the gap included.
    EXPECT_GT (compareImages (before.getClippedImage ({ 0, 0, 20, 10 }), image.getClippedImage ({ 0, 0, 20, 10 })).differing, 0);
    EXPECT_LE (compareImages (before, image).largest, 3);
    EXPECT_EQ (compareImages (before.getClippedImage ({ 0, 10, 20, 10 }), image.getClippedImage ({ 0, 10, 20, 10 })).differing, 0);
    // A null image is passed too, and nothing breaks.
    juce::Image none;
    lf.addImageNoise (none);
}
