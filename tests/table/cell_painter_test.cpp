// The cell painter: value texts and their split drawing, placeholders of unprocessed jobs,
// channel labels, the busy tint, and cells that must draw plainly whatever the readings.
#include "tests/table/TableWidgetFixture.h"

using namespace tabletest;
using namespace kelvane::style;
using kelvane::test::countPixels;
using kelvane::test::paintedBounds;

namespace
{
// Compares only red, green and blue, each within the tolerance, and ignores alpha, so a pixel
// drawn at low opacity still matches by its colour alone.
bool near (juce::Colour c, ArgbColour expected, int tolerance = 40)
{
    return std::abs (c.getRed() - expected.red()) <= tolerance && std::abs (c.getGreen() - expected.green()) <= tolerance
        && std::abs (c.getBlue() - expected.blue()) <= tolerance;
}

// Adds nothing to the widget fixture: each test gets its own headless core and a model with a
// fresh JobCellPainter.
struct CellPainterTest : TableWidgetFixture
{};
} // namespace

TEST (CellPainterTexts, ValueTexts)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Values are rounded to one decimal. -23.04 + 23.0 is -0.04, which must read "0.0" rather than
    // "-0.0", and -119.96 still shows as the number "-120.0".
    for (auto c : { Case { -23.0 - -23.0, "0.0" }, Case { -23.04 + 23.0, "0.0" }, Case { -23.0, "-23.0" },
                    Case { 1.26, "1.3" }, Case { -119.96, "-120.0" } })
        EXPECT_EQ (JobCellPainter::valueText (c.value), c.text) << c.value;

    // Exactly -120, anything below it, negative infinity and NaN all give the minus-infinity text.
    // The cut-off is therefore on the raw value: -119.96 above still rounds to "-120.0" as a
    // number.
    for (double v : { -120.0, -300.0, -std::numeric_limits<double>::infinity(), std::nan ("") })
        EXPECT_EQ (JobCellPainter::valueText (v), minusInfinityText) << v;
}

TEST_F (CellPainterTest, ValuesAreSplitRightAlignedAndCompliantGreen)
{
    const auto area = juce::Rectangle<int> (4, 4, 80, 24);
    // With the flags (true, false) the value 0.0 is drawn green. The assertions below require its
    // painted right edge to lie within 2 px of the area's right edge.
    auto image = kelvane::test::paintImage (100, 32, [&] (juce::Graphics& g) { JobCellPainter::drawSplitValue (g, area, 0.0, true, false); });
    const auto painted = paintedBounds (image, 128);
    EXPECT_NEAR (painted.getRight(), area.getRight(), 2);
    EXPECT_TRUE (near (kelvane::test::strongestPixel (image), compliantGreenColour, 10));

    // "0" in the large font is taller than ".0" in the small one, which ends the text.
    const auto decimals = paintedBounds (kelvane::test::paintImage (100, 32, [&] (juce::Graphics& g) {
                                             // Paints ".0" alone in the small font to measure how
                                             // far the decimals reach from the start of their
                                             // text.
                                             g.setFont (fontForTextStyle (textLight14Green));
                                             g.setColour (juce::Colours::white);
                                             g.drawSingleLineText (".0", 0, 20);
                                         }),
                                         128);
    // The decimals end the text, so cutting their width (plus one pixel) off the right leaves only
    // the integer digits. For example, a painted right of 84 and decimals ending at 12 give a clip
    // 71 px wide.
    const int integerRight = painted.getRight() - decimals.getRight() - 1;
    const auto integerPart = paintedBounds (image.getClippedImage ({ 0, 0, integerRight, 32 }), 128);
    EXPECT_GT (integerPart.getHeight(), decimals.getHeight());

    // With the flags (false, true) a value of -8.3 is drawn in the red colour instead.
    auto red = kelvane::test::paintImage (100, 32, [&] (juce::Graphics& g) { JobCellPainter::drawSplitValue (g, area, -8.3, false, true); });
    EXPECT_TRUE (near (kelvane::test::strongestPixel (red), notCompliantRedColour, 10));
}

TEST_F (CellPainterTest, UnprocessedJobShowsDashesAndMinusInfinity)
{
    addJob ("new.wav");
    model->coreChanged (3);
    const int w = 160, h = 32;

    for (int column : { 1, 2 })
    {
        // A light dash in the middle of the text area (20 .. w - 24), and no colour of a result.
        auto image = paintCell (0, column, w, h);
        // The text area runs from 20 to w - 24, 116 px wide for w = 160, so its centre is x = 78.
        // The 20 px box from 68 to 88, rows 8 to 24, must hold only the dash.
        auto middle = image.getClippedImage ({ 20 + (w - 44) / 2 - 10, 8, 20, 16 }).createCopy();
        EXPECT_TRUE (near (kelvane::test::strongestPixel (middle), paleColour, 10)) << column;
        EXPECT_LT (kelvane::test::paintedBounds (middle).getWidth(), 10) << column;
        // No pixel anywhere in the cell may be both fairly opaque and near the compliant green.
        EXPECT_EQ (countPixels (image, {}, [] (juce::Colour c) { return c.getAlpha() > 100 && near (c, compliantGreenColour, 30); }), 0) << column;
    }
    // Columns 3 to 7 and 9 have their strongest pixel off-white: the minus-infinity placeholder,
    // not a coloured result.
    for (int column : { 3, 4, 5, 6, 7, 9 })
    {
        auto image = paintCell (0, column, w, h);
        EXPECT_TRUE (near (kelvane::test::strongestPixel (image), offWhiteColour, 10)) << column;
    }
}

TEST_F (CellPainterTest, AnOutputNotMeasuredYetDrawsAsAnUnscannedRowDoes)
{
    // Scanned within the profile, never normalised: its input side is a reading, its output
    // side has none yet, whatever the profile's compliance of an empty output says.
    auto* job = addJob ("scanned.wav");
    auto profile = std::make_shared<ProcessingProfile> ("R128", "", false, true);
    profile->values.add (new ProcessingValue ("Integrated Loudness", "", { -23.0f, "LUFS", -70.0f, 0.0f }, { 1.0f, "LU", 0.0f, 5.0f }));
    profile->values.add (new ProcessingValue ("Max. True Peak", "", { -1.0f, "dBTP", -20.0f, 0.0f }));
    touch (*job, [&] (Job& j) {
        j.profile = profile;
        // Two channels, so the loop below gives each of them a true-peak reading of 0.5.
        j.inputResults.resize (2);
        j.inputResults.il = -23.0f;
        j.inputResults.msl = -20.0f;
        j.inputResults.mml = -18.0f;
        j.inputResults.lr = 4.5f;
        for (auto& peak : j.inputResults.maxTruePeakPerChannel)
            peak.val = 0.5f;
        j.jobState = JobState::scanned;
        collectResultFields (j);
    });
    model->coreChanged (3);
    const auto judged = [] (juce::Colour c) {
        return c.getAlpha() > 100 && (near (c, compliantGreenColour, 30) || near (c, notCompliantRedColour, 30));
    };

    // With input values hidden, the output side is shown. No column may carry a green or red
    // judgement, although the input side holds readings.
    model->setBoolProperty (TableModel::showInputValues, false, false);
    for (int column : { 3, 4, 5, 6, 7, 9 })
    {
        auto image = paintCell (0, column, 160, 32);
        EXPECT_TRUE (near (kelvane::test::strongestPixel (image), offWhiteColour, 10)) << column;
        EXPECT_EQ (countPixels (image, {}, judged), 0) << column << ": drawn as a judged reading";
    }

    model->setBoolProperty (TableModel::showInputValues, true, false);
    // The input side's -23 LUFS matches the profile's target, so column 3 turns compliant green.
    EXPECT_TRUE (near (kelvane::test::strongestPixel (paintCell (0, 3, 160, 32)), compliantGreenColour, 10));
}

TEST_F (CellPainterTest, RelativeAndAbsoluteLoudness)
{
    auto* job = addJob ("loud.wav");
    setResult (*job, ResultField::inputIntegrated, -23.0);
    touch (*job, [] (Job& j) { j.jobState = JobState::scanned; });
    model->setBoolProperty (TableModel::showInputValues, true, false);
    model->coreChanged (3);

    // Relative to the -23 target the value is 0.0: narrower than -23.0.
    model->setBoolProperty (TableModel::showFullScaleValues, false, false);
    const auto relative = paintedBounds (paintCell (0, 3, 160, 32), 128);
    model->setBoolProperty (TableModel::showFullScaleValues, true, false);
    const auto absolute = paintedBounds (paintCell (0, 3, 160, 32), 128);
    // Both forms are right-aligned to the same edge. Only their width differs.
    EXPECT_EQ (relative.getRight(), absolute.getRight());
    EXPECT_LT (relative.getWidth(), absolute.getWidth());
}

TEST_F (CellPainterTest, ChannelLabels)
{
    JobView v;
    // Bits 0 to 5 set yield six labels in bit order. A mask of 0, or of bit 2 alone (FC), falls
    // back to "M".
    v.channelMask = 0x3f;
    EXPECT_EQ (JobCellPainter::channelLabelsOf (v), juce::StringArray ({ "FL", "FR", "FC", "LFE", "BL", "BR" }));
    v.channelMask = 0;
    EXPECT_EQ (JobCellPainter::channelLabelsOf (v), juce::StringArray ({ "M" }));
    v.channelMask = 4;
    EXPECT_EQ (JobCellPainter::channelLabelsOf (v), juce::StringArray ({ "M" }));
    v.channelMask = 3;
    EXPECT_EQ (JobCellPainter::channelLabelsOf (v), juce::StringArray ({ "FL", "FR" }));
    EXPECT_EQ (painter->getChannelLabelFrameHeight(), 20);
}

TEST_F (CellPainterTest, BusyJobIsTintedUnderItsContent)
{
    auto* job = addJob ("busy.wav");
    model->coreChanged (3);
    // The cell is painted on the dark grey background; pixel (1, 1) lies outside the content.
    const auto plain = paintCell (0, 6, 120, 32, darkGreyColour);
    touch (*job, [] (Job& j) { j.inProcess = true; });
    model->refreshRowsFromCore();
    const auto busy = paintCell (0, 6, 120, 32, darkGreyColour);
    const auto before = kelvane::test::pixelAt (plain, 1, 1), after = kelvane::test::pixelAt (busy, 1, 1);
    EXPECT_EQ (before, darkGreyColour.toColour());
    EXPECT_GT (after.getRed(), before.getRed());
    EXPECT_LT (after.getBlue(), before.getBlue()); // yellow at 0x0D over the row
    // Yellow at alpha 0x0D over a red channel of 0x36: 54 + 201 × 13 / 255 = 64 in integer
    // arithmetic.
    EXPECT_EQ (after.getRed(), (juce::uint8) (0x36 + (0xFF - 0x36) * 0x0D / 0xFF));
}

TEST_F (CellPainterTest, UnmeasuredSidesOddReadingsAndTinyCellsDrawPlainly)
{
    auto* stereo = addJob ("stereo.wav", 5.0, 3);
    auto* six = addJob ("six.wav", 5.0, 0x3f);
    // Scanned, but the output side was never measured: empty per-channel lists.
    for (auto* j : { stereo, six })
        touch (*j, [] (Job& job) {
            // The input side gets odd readings: one channel whose true peak is NaN, a NaN
            // integrated loudness and an infinite maximum momentary loudness.
            job.jobState = JobState::scanned | JobState::normalised;
            job.inputResults.numChannels = 1;
            job.inputResults.maxTruePeakPerChannel.clear();
            job.inputResults.maxTruePeakPerChannel.add ({});
            job.inputResults.maxTruePeakPerChannel.getReference (0).val = std::numeric_limits<float>::quiet_NaN();
            job.resultFields.set (ResultField::id (ResultField::inputIntegrated), std::nan (""));
            job.resultFields.set (ResultField::id (ResultField::inputMaxMomentary), std::numeric_limits<double>::infinity());
        });
    model->coreChanged (3);

    // Sweeps both sides, both rows, the out-of-range columns -1 and 10, and sizes down to zero.
    // Passing only requires that no paint call crashes or trips an assertion.
    for (bool input : { false, true })
    {
        model->setBoolProperty (TableModel::showInputValues, input, false);
        for (int row = 0; row < 2; ++row)
            for (int column = -1; column <= 10; ++column)
                for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (7, 40),
                                   juce::Point<int> (300, 70) })
                    if (size.x > 0)
                        paintCell (row, column, size.x, size.y);
                    else
                    {
                        // A zero-sized image cannot be made, so a 1 × 1 image receives the call
                        // with width and height 0.
                        juce::Image image (juce::Image::ARGB, 1, 1, true);
                        juce::Graphics g (image);
                        model->paintCell (g, row, column, 0, 0);
                    }
    }

    // Output side unmeasured: every true-peak line shows the placeholder.
    model->setBoolProperty (TableModel::showInputValues, false, false);
    // 98 px is tall enough for six true-peak lines, one per channel of the 0x3f mask.
    auto image = paintCell (1, 9, 160, 98);
    EXPECT_TRUE (near (kelvane::test::strongestPixel (image), offWhiteColour, 10));
    EXPECT_GT (kelvane::test::paintedBounds (image, 100).getHeight(), 60); // six lines, top to bottom
}
