/*
 * Paints each cell of the job table from image strips embedded in memory and from the result
 * fields of a job. The constructor loads every strip once. paintCell tints busy rows, shrinks the
 * cell by a 4 pixel margin on each side and hands the inner size W x H to one painter per column
 * id. Value columns share valueText and drawSplitValue. Header title widths are cached in the
 * painter, and file name widths are cached on each row.
 */
#include "table/CellPainter.h"

#include "KelvaneArtwork.h"
#include "style/StyleConstants.h"
#include "core/jobs/ResultFields.h"

#include <cmath>

using namespace kelvane::style;

namespace
{
// Where one embedded strip lives and how it is cut: its frames are stacked vertically, so each
// frame is height / frames tall, for example 1344 / 28 = 48 for a pie.
struct StripSource
{
    const char* data;
    int size;
    int frames;
    int width, height; // of the whole image, as drawn by the artwork tool
};

// Maps a Strip to its embedded PNG and expected geometry; the frame sizes match the strips the
// artwork tool draws (a 24 x 32 report frame, two frames, 64 tall).
StripSource sourceOf (JobCellPainter::Strip s)
{
    using namespace KelvaneArtwork;
    switch (s)
    {
        case JobCellPainter::formatPill: return { formatPill_png, formatPill_pngSize, 2, 60, 48 };
        case JobCellPainter::channelBanner: return { channelBanner_png, channelBanner_pngSize, 3, 48, 96 };
        case JobCellPainter::channelLabelPill: return { channelLabelPill_png, channelLabelPill_pngSize, 2, 28, 40 };
        case JobCellPainter::idleRing: return { idleRing_png, idleRing_pngSize, 1, 48, 48 };
        case JobCellPainter::greenPie: return { pieGreen_png, pieGreen_pngSize, 28, 48, 1344 };
        case JobCellPainter::yellowPie: return { pieYellow_png, pieYellow_pngSize, 28, 48, 1344 };
        case JobCellPainter::redPie: return { pieRed_png, pieRed_pngSize, 28, 48, 1344 };
        case JobCellPainter::greyReport: return { reportGrey_png, reportGrey_pngSize, 2, 24, 64 };
        case JobCellPainter::greenReport: return { reportGreen_png, reportGreen_pngSize, 2, 24, 64 };
        case JobCellPainter::yellowReport: return { reportYellow_png, reportYellow_pngSize, 2, 24, 64 };
        case JobCellPainter::redReport: return { reportRed_png, reportRed_pngSize, 2, 24, 64 };
        case JobCellPainter::warningTriangle: return { warningTriangle_png, warningTriangle_pngSize, 3, 48, 132 };
        case JobCellPainter::numStrips: break;
    }
    // Reached for numStrips and any value outside the enum: an empty source with zero frames.
    return { nullptr, 0, 0, 0, 0 };
}

// Indexed by bit position in the channel mask, so bit 0 is FL and bit 3 is LFE.
const char* const channelLabels[] = { "FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC",
                                      "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR" };

/** The value and compliance keys of a measurement column, input side then output side. */
struct SideKeys
{
    int inputValue, outputValue, inputCompliance, outputCompliance;
};

// Columns 3 to 7 and 9 are the column ids paintCell passes on. Column 7 carries only compliance
// keys because its value is computed from the true peak arrays, and column 9 carries channel-mask
// keys in its compliance slots. Any other column gets all zeros.
SideKeys keysOf (int column)
{
    using namespace ResultField;
    switch (column)
    {
        case 3: return { inputIntegrated, outputIntegrated, inputIntegratedCompliant, outputIntegratedCompliant };
        case 4: return { inputMaxMomentary, outputMaxMomentary, inputMaxMomentaryCompliant, outputMaxMomentaryCompliant };
        case 5: return { inputMaxShortTerm, outputMaxShortTerm, inputMaxShortTermCompliant, outputMaxShortTermCompliant };
        case 6: return { inputLoudnessRange, outputLoudnessRange, inputLoudnessRangeCompliant, outputLoudnessRangeCompliant };
        case 7: return { 0, 0, inputTruePeakCompliant, outputTruePeakCompliant };
        case 9: return { 0, 0, inputTruePeakChannelMask, outputTruePeakChannelMask };
        default: return { 0, 0, 0, 0 };
    }
}

// A void (absent) field reads as 0.0; any other value goes through the var's double conversion.
double numberField (const JobView& job, int key)
{
    const auto v = job.getResultField (key);
    return v.isVoid() ? 0.0 : (double) v;
}

/** A compliance flag; absent reads as compliant. */
bool flagField (const JobView& job, int key, bool absent = true)
{
    // Callers pass absent = false for flags that must be present to count, such as multiMono,
    // normalised and limiterUsed.
    const auto v = job.getResultField (key);
    return v.isVoid() ? absent : (bool) v;
}

int numChannelsOf (const JobView& job)
{
    // Counts the set bits in the low 16 bits of the mask; with none set it still reports one
    // channel, so the per-line heights computed from it never divide by zero. For example, mask
    // 0x3 gives 2.
    return juce::jmax (1, juce::countNumberOfBits ((juce::uint32) (job.channelMask & 0xffff)));
}

/** The bit index of the i-th set bit of the mask, or -1. */
int nthSetBit (int mask, int i)
{
    // i counts down on each set bit: for mask 0b1011 and i = 2, bits 0 and 1 take i to 0, bit 2 is
    // clear, and bit 3 is returned.
    for (int bit = 0; bit < 16; ++bit)
        if ((mask & (1 << bit)) != 0 && i-- == 0)
            return bit;
    return -1;
}

// Only '/' counts as a separator; a path without one comes back whole.
juce::String fileNameOf (const juce::String& path) { return path.fromLastOccurrenceOf ("/", false, false); }

// Rounds up, so a text placed right after one measured this way never overlaps it by a fraction of
// a pixel.
int textWidth (const juce::Font& f, const juce::String& t) { return (int) std::ceil (f.getStringWidthFloat (t)); }

void drawCentred (juce::Graphics& g, const juce::String& text, const TextStyle& style, juce::Rectangle<int> area)
{
    g.setFont (fontForTextStyle (style));
    g.setColour (style.colour);
    g.drawText (text, area, juce::Justification::centred, false);
}

const float halfScale = 0.5f;

/** One frame of a strip, fully opaque: the framework draws images at the opacity of the last
    colour set, and that may be the busy row's faint tint. */
void drawFrame (juce::Graphics& g, const quorix::ImageStrip& strip, int frame, juce::Rectangle<int> area)
{
    g.setOpacity (1.0f);
    quorix::drawIndexedImage (strip.frames, g, frame, area.toFloat());
}
} // namespace

//==============================================================================
JobCellPainter::JobCellPainter()
{
    // Each strip is loaded once at construction; the assertion checks the loaded frame count and
    // frame height against the table in sourceOf.
    for (int i = 0; i < numStrips; ++i)
    {
        const auto src = sourceOf ((Strip) i);
        strips[(size_t) i] = quorix::loadImageStripFromMemory (src.data, src.size, src.frames);
        // A strip that does not have its frames draws nothing rather than a wrong frame.
        jassert (strips[(size_t) i]->frames.size() == src.frames
                 && strips[(size_t) i]->frameBounds.getHeight() == src.height / src.frames);
    }
    // -1 marks a header width not yet measured; valueAreaWidth fills it on first use.
    titleWidths.fill (-1);
}

JobCellPainter::~JobCellPainter() = default;

int JobCellPainter::getChannelLabelFrameHeight() const
{
    return strips[channelLabelPill]->frameBounds.getHeight();
}

juce::Rectangle<int> JobCellPainter::getReportIconSize() const
{
    // Report icons are drawn at half their stored size: a 24 x 32 frame gives a 12 x 16 icon.
    const auto b = strips[greyReport]->frameBounds;
    return { 0, 0, b.getWidth() / 2, b.getHeight() / 2 };
}

int JobCellPainter::valueAreaWidth (const TableModel& model, int column, int innerWidth)
{
    // A column outside the table gets half the inner width.
    if (! juce::isPositiveAndBelow (column, TableModel::numColumns))
        return juce::jmax (0, innerWidth / 2);
    auto& w = titleWidths[(size_t) column];
    // Measured once per column and kept, so a header text that changes later keeps its first
    // width.
    if (w < 0)
        w = textWidth (fontForTextStyle (textLight16OffWhite), model.getColumnHeaderText (column, false));
    // Ends the value area where a title of width w centred in the inner width ends: inner width
    // 200 and title 60 give 130, so values right-align under the end of the title.
    return juce::jmax (0, (innerWidth + w) / 2);
}

juce::StringArray JobCellPainter::channelLabelsOf (const JobView& job)
{
    // One channel, including an empty mask that numChannelsOf counts as one, is labelled M.
    const int n = numChannelsOf (job);
    if (n == 1)
        return { "M" };
    juce::StringArray labels;
    for (int i = 0; i < n; ++i)
    {
        const int bit = nthSetBit (job.channelMask & 0xffff, i);
        // Each line takes the label of its own set bit, in ascending bit order.
        labels.add (juce::isPositiveAndBelow (bit, (int) juce::numElementsInArray (channelLabels)) ? channelLabels[bit] : "");
    }
    return labels;
}

juce::String JobCellPainter::valueText (double value)
{
    // NaN and anything at or below -120 show the minus infinity text; -119.96 is not caught here
    // and prints as -120.0.
    if (std::isnan (value) || value <= -120.0)
        return minusInfinityText;
    if (std::isinf (value))
        return juce::String::fromUTF8 ("\xe2\x88\x9e");
    const double rounded = std::round (value * 10.0) / 10.0 + 0.0; // + 0.0: no "-0.0"
    return juce::String (rounded, 1);
}

void JobCellPainter::drawSplitValue (juce::Graphics& g, juce::Rectangle<int> area, double value, bool compliant, bool compact)
{
    // The text is split at its first '.', so the integer part uses the large font and the point
    // with its decimals the small one: -23.4 becomes "-23" and ".4". A text without a point is
    // drawn whole in the large font.
    const auto text = valueText (value);
    const auto integerPart = text.upToFirstOccurrenceOf (".", false, false);
    const auto decimals = text.contains (".") ? text.fromFirstOccurrenceOf (".", true, false) : juce::String();

    const auto& largeStyle = compact ? (compliant ? textLight13Green : textLight13Red)
                                     : (compliant ? textLight18Green : textLight18Red);
    const auto& smallStyle = compact ? (compliant ? textLight11Green : textLight11Red)
                                     : (compliant ? textLight14Green : textLight14Red);
    const auto large = fontForTextStyle (largeStyle);
    const auto small = fontForTextStyle (smallStyle);

    const int i = textWidth (large, integerPart);
    const int f = decimals.isEmpty() ? 0 : textWidth (small, decimals);
    const int a = (int) large.getAscent();
    // Centres the large font's ascent vertically: area height 40 and ascent 14 put the baseline 14
    // + 13 = 27 below the top.
    const int baseline = area.getY() + a + (area.getHeight() - a) / 2;
    // Both parts are right-aligned together by starting at the right edge minus both widths.
    const int x = area.getX() + area.getWidth() - i - f;

    g.setColour (largeStyle.colour);
    g.setFont (large);
    g.drawSingleLineText (integerPart, x, baseline);
    if (decimals.isNotEmpty())
    {
        g.setFont (small);
        g.drawSingleLineText (decimals, x + i, baseline);
    }
}

void JobCellPainter::drawNegativeInfinityRightAligned (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto font = fontForTextStyle (textLight18OffWhite);
    const int a = (int) font.getAscent();
    g.setFont (font);
    g.setColour (textLight18OffWhite.colour);
    // The baseline centres the ascent as drawSplitValue does, but the text is right-justified at
    // the area's right edge.
    g.drawSingleLineText (minusInfinityText, area.getRight(), area.getY() + (area.getHeight() - a) / 2 + a,
                          juce::Justification::right);
}

//==============================================================================
void JobCellPainter::paintCell (juce::Graphics& g, TableModel& model, TableModel::Row& row, int columnId, int width, int height)
{
    // An empty cell paints nothing.
    if (width <= 0 || height <= 0)
        return;
    const auto& job = row.job;
    // Inner size inside a 4 pixel margin on each side; cells under 8 pixels get 0.
    const int W = juce::jmax (width, 8) - 8;
    const int H = juce::jmax (height, 8) - 8;

    if (job.inProcess)
    {
        // The tint goes under everything the column painter draws next.
        g.setColour (busyRowTintColour);
        g.fillRect (0, 0, width, height);
    }

    switch (columnId)
    {
        case TableModel::fileColumn: paintFileColumn (g, row, W, H); break;
        case TableModel::scanStatusColumn: paintScanStatus (g, job, width, W, H); break;
        case TableModel::normalisationStatusColumn: paintNormalisationStatus (g, model, job, width, W, H); break;
        // Ids 3 to 7 are the measurement columns described by keysOf.
        case 3:
        case 4:
        case 5:
        case 6:
        case 7: paintValueColumn (g, model, job, columnId, W, H); break;
        case TableModel::detailsColumn: paintDetails (g, model, job, W, H); break;
        case TableModel::truePeakPerChannelColumn: paintTruePeakPerChannel (g, model, job, W, H); break;
        default: break;
    }
}

// Lays out from left to right: an optional warning triangle, the format pill, the channel banner,
// then the file name. slot clamps each wanted width to what is left before right, so in a narrow
// cell the later items shrink to zero width.
void JobCellPainter::paintFileColumn (juce::Graphics& g, TableModel::Row& row, int W, int H)
{
    const auto& job = row.job;
    const int right = 4 + W;
    int x = 4 + juce::jmin (16, W);
    // For example, right 100, x 90 and a wanted 34 give a 10 pixel slot.
    auto slot = [&] (int wanted) { const int s = juce::jlimit (0, juce::jmax (0, right - x), wanted); return s; };
    // Centres a drawn height in the inner height and adds the 4 pixel top margin.
    auto imageY = [&] (int drawnHeight) { return (H - drawnHeight) / 2 + 4; };

    // The warning shows when the input is missing or has changed, or when its channel layout was
    // not recognised; a missing recognition field counts as recognised.
    if (! job.inputAvailable || (job.jobState & JobState::inputChanged) != 0
        || ! flagField (job, ResultField::channelLayoutRecognised))
    {
        const int s = slot (24);
        // Only the first of the triangle's three frames is used, at 20 x 18 centred in a 24 wide
        // slot, followed by a 4 pixel gap.
        drawFrame (g, *strips[warningTriangle], 0, { x + (s - 20) / 2, imageY (18), 20, 18 });
        x += s;
        x += slot (4);
    }

    const bool multiMono = flagField (job, ResultField::multiMono, false);
    {
        const int s = slot (34);
        const auto pill = juce::Rectangle<int> (x + (s - 30) / 2, imageY (12), 30, 12);
        drawFrame (g, *strips[formatPill], 0, pill);
        // Dark on the light pill whatever the job: light text there could not be read. The
        // channel banner beside it tells a multi-mono job.
        drawCentred (g, job.getResultField (ResultField::formatName).toString(), textLight13Black, pill);
        x += s;
    }
    {
        const int s = slot (28);
        const auto banner = juce::Rectangle<int> (x + (s - 24) / 2, imageY (16), 24, 16);
        // Frame 0 is the outlined banner, for multi-mono jobs; frame 1 is the filled grey one.
        drawFrame (g, *strips[channelBanner], multiMono ? 0 : 1, banner);
        const auto& style = multiMono ? textLight13Pale : textLight13Black;
        const int channels = (int) job.getResultField (ResultField::numChannels);
        // More than two channels show the configuration text. Exactly one shows one circle. Any
        // other count, including 0 from a missing field, shows two overlapping circles.
        if (channels > 2)
            drawCentred (g, job.getResultField (ResultField::channelConfiguration).toString(), style, banner);
        else
        {
            // The diameter is half the banner height rounded, 8 for a 16 tall banner, and the two
            // circles sit d / 3 either side of the centre.
            const float d = (float) juce::roundToInt (banner.getHeight() * 0.5f);
            const auto centre = banner.toFloat().getCentre();
            g.setColour (style.colour);
            auto circle = [&] (float dx) { g.drawEllipse (centre.x + dx - d / 2, centre.y - d / 2, d, d, 1.0f); };
            if (channels == 1)
                circle (0.0f);
            else
            {
                circle (-d / 3.0f);
                circle (d / 3.0f);
            }
        }
        x += s;
    }

    const auto fileName = fileNameOf (job.getResultField (ResultField::inputFile).toString());
    // The name runs up to the last '.', and the extension is everything from it, point included; a
    // name without a point has an empty extension.
    const auto name = fileName.upToLastOccurrenceOf (".", false, false);
    const auto extension = fileName.contains (".") ? fileName.fromLastOccurrenceOf (".", true, false) : juce::String();
    const auto nameFont = fontForTextStyle (textLight15Pale);
    const auto extensionFont = fontForTextStyle (textLight13Pale);
    // 0 means not measured, so an empty name is measured again on every paint.
    if (row.nameWidth == 0)
        row.nameWidth = textWidth (nameFont, name);
    if (row.extensionWidth == 0)
        row.extensionWidth = textWidth (extensionFont, extension);

    const int a = (int) nameFont.getAscent();
    // Centres the ascent less one pixel in the inner height, then adds the 4 pixel margin.
    const int baseline = (H - (a - 1)) / 2 + 4 + (a - 1);
    g.setColour (textLight15Pale.colour);
    g.setFont (nameFont);
    g.drawSingleLineText (name, x, baseline);
    // The extension is drawn only when name and extension fit together; the name itself is always
    // drawn and may run past right.
    if (row.nameWidth + row.extensionWidth <= right - x)
    {
        g.setFont (extensionFont);
        g.drawSingleLineText (extension, x + row.nameWidth, baseline);
    }
}

void JobCellPainter::paintStatusIcons (juce::Graphics& g, Strip report, Strip pie, int pieFrame, int width, int H)
{
    const auto icon = getReportIconSize();
    // The report icon is always frame 0, at the left margin and at half size; the 24 x 24 pie sits
    // 4 pixels in from the full cell width. Both are centred in the inner height.
    drawFrame (g, *strips[report], 0, { 4, (H - icon.getHeight()) / 2 + 4, icon.getWidth(), icon.getHeight() });
    drawFrame (g, *strips[pie], pieFrame, { width - 4 - 24, (H - 24) / 2 + 4, 24, 24 });
}

void JobCellPainter::paintScanStatus (juce::Graphics& g, const JobView& job, int width, int W, int H)
{
    // The text sits between the icons: it starts at x 20 and is 44 pixels narrower than the inner
    // width.
    const auto textArea = juce::Rectangle<int> (20, 4, juce::jmax (0, W - 44), H);
    // jobState 0 is a job not yet started: grey report, empty ring and a dash.
    if (job.jobState == 0)
    {
        paintStatusIcons (g, greyReport, idleRing, 0, width, H);
        drawCentred (g, "-", textLight14Pale, textArea);
        return;
    }

    const bool scanned = (job.jobState & JobState::scanned) != 0;
    // Progress is clamped to 0..1; NaN or infinite progress counts as 0, and a scanned job counts
    // as 1.
    const float p = scanned ? 1.0f : juce::jlimit (0.0f, 1.0f, std::isfinite (job.inputProgress) ? job.inputProgress : 0.0f);
    const bool compliant = flagField (job, ResultField::inputCompliant);
    const int frames = strips[greenPie]->frames.size();
    // Scales progress to the strip: with 28 frames, p 0.5 gives roundToInt (13.5), which is 14.
    paintStatusIcons (g, compliant ? greenReport : redReport, compliant ? greenPie : redPie,
                      juce::roundToInt ((float) (frames - 1) * p), width, H);

    const auto& style = compliant ? textLight14Green : textLight14Red;
    g.setFont (fontForTextStyle (style));
    g.setColour (style.colour);
    // While a report is being written, its message replaces the scan text.
    if ((job.jobState & JobState::writingReport) != 0)
    {
        g.drawText ("Generating Report", textArea, juce::Justification::centredLeft, false);
        return;
    }
    auto left = textArea;
    // The label takes the left half; "Done!" or the percentage goes right-aligned in the right
    // half.
    auto rightHalf = left.removeFromRight (textArea.getWidth() / 2);
    g.drawText ("Scan:", left, juce::Justification::centredLeft, false);
    g.drawText (scanned ? juce::String ("Done!") : juce::String (juce::roundToInt (p * 100.0f)) + "%", rightHalf,
                juce::Justification::centredRight, false);
}

void JobCellPainter::paintNormalisationStatus (juce::Graphics& g, TableModel& model, const JobView& job, int width, int W, int H)
{
    const auto textArea = juce::Rectangle<int> (20, 4, juce::jmax (0, W - 44), H);
    const int state = job.jobState;
    const bool normalised = (state & JobState::normalised) != 0;
    // A job counts as pending unless it is normalising, is scanned with normalisation off, or is
    // already normalised and meant to be.
    const bool pending = (state & JobState::normalising) == 0 && ! ((state & JobState::scanned) != 0 && ! job.normalise)
        && ! (normalised && job.normalise);
    const bool scanPhase = state == 0 || (state & (JobState::scanning | JobState::scanned)) != 0;
    const auto flags = model.getCore().getRunFlags();
    const bool userRun = (flags & CoreView::userRunActive) != 0;
    const bool watchRun = (flags & CoreView::watchfolderRunActive) != 0;

    auto idle = [&] (const juce::String& text) {
        paintStatusIcons (g, greyReport, idleRing, 0, width, H);
        drawCentred (g, text, textLight14Pale, textArea);
    };

    // During a user run a pending job still in the scan phase shows the waiting text unless it is
    // in process; during a watch folder run the two texts swap.
    if (userRun && pending && scanPhase)
        return idle (job.inProcess ? "-" : "...waiting...");
    if (watchRun && pending && scanPhase)
        return idle (job.inProcess ? "...waiting..." : "-");
    // With no run active, a job that is neither normalised nor past the scan phase stays idle with
    // a dash.
    if (! (normalised || ! scanPhase || userRun || watchRun))
        return idle ("-");

    const float progress = std::isfinite (job.outputProgress) ? job.outputProgress : 0.0f;
    const float p = normalised ? 1.0f : juce::jlimit (0.0f, 1.0f, progress);
    const bool inputCompliant = flagField (job, ResultField::inputCompliant);
    const bool outputCompliant = flagField (job, ResultField::outputCompliant);
    const bool normalisedOk = flagField (job, ResultField::normalised, false);
    const bool limiter = flagField (job, ResultField::limiterUsed, false);

    Strip report = greenReport, pie = greenPie;
    const TextStyle* style = &textLight14Green;
    // Red when the input fails and the output has not both complied and been normalised. Yellow
    // when the input failed and the output complies with a limiter used. Green otherwise,
    // including every compliant input.
    if (! inputCompliant && ! (outputCompliant && normalisedOk))
    {
        report = redReport;
        pie = redPie;
        style = &textLight14Red;
    }
    else if (! inputCompliant && outputCompliant && limiter)
    {
        report = yellowReport;
        pie = yellowPie;
        style = &textLight14Yellow;
    }
    const int frames = strips[pie]->frames.size();
    paintStatusIcons (g, report, pie, juce::roundToInt ((float) (frames - 1) * p), width, H);

    // The label takes two thirds of the text area and the result the last third.
    const auto firstTwoThirds = textArea.withWidth (textArea.getWidth() * 2 / 3);
    const auto lastThird = textArea.withTrimmedLeft (textArea.getWidth() * 2 / 3);
    juce::String result;
    // A compliant input reads "Done!". Once normalised, the normalised field picks "Done!" or
    // "Error!". Before that, the text is the percentage.
    if (inputCompliant)
        result = "Done!";
    else if (normalised)
        result = normalisedOk ? "Done!" : "Error!";
    else
        result = juce::String (juce::roundToInt (p * 100.0f)) + "%";

    g.setFont (fontForTextStyle (*style));
    g.setColour (style->colour);
    g.drawText ("Normalizing:", firstTwoThirds, juce::Justification::centredLeft, false);
    g.drawText (result, lastThird, juce::Justification::centredRight, false);
}

void JobCellPainter::paintValueColumn (juce::Graphics& g, TableModel& model, const JobView& job, int column, int W, int H)
{
    // The area ends under the end of the column title; see valueAreaWidth.
    const auto area = juce::Rectangle<int> (4, 4, valueAreaWidth (model, column, W), H);
    const bool input = model.getBoolProperty (TableModel::showInputValues);
    // An output not measured yet has no value: drawn as an unscanned row draws it, not as a
    // reading of minus infinity judged against the profile.
    if (job.jobState == 0 || (! input && job.outputResultChannels < 0))
        return drawNegativeInfinityRightAligned (g, area);

    const auto keys = keysOf (column);
    const bool compliant = flagField (job, input ? keys.inputCompliance : keys.outputCompliance);

    double value = 0.0;
    // The highest linear peak over the chosen side's channels, in dB: 0.5 gives about -6.02. With
    // no peaks above 0 the log is minus infinity, which valueText shows as the minus infinity
    // text.
    if (column == TableModel::maxTruePeakColumn)
    {
        float peak = 0.0f;
        for (auto p : input ? job.inputTruePeaks : job.outputTruePeaks)
            if (p > peak)
                peak = p;
        value = 20.0 * std::log10 ((double) peak);
    }
    else
    {
        value = numberField (job, input ? keys.inputValue : keys.outputValue);
        // Except for loudness range, values are shown relative to the target when full-scale
        // values are off and a target is known: -20 against a target of -23 shows 3.0.
        if (column != TableModel::loudnessRangeColumn && ! model.getBoolProperty (TableModel::showFullScaleValues))
        {
            double target = 0.0;
            juce::String unit, toleranceUnit;
            if (model.getTargetLoudness (target, unit, toleranceUnit))
                value -= target;
        }
    }
    // Colour follows the chosen side's compliance flag; an absent flag counts as compliant.
    drawSplitValue (g, area, value, compliant, false);
}

void JobCellPainter::paintDetails (juce::Graphics& g, TableModel& model, const JobView& job, int W, int H)
{
    const int n = numChannelsOf (job);
    // One line per channel, each H / n rounded: H 40 with 3 channels gives 13.
    const int L = juce::roundToInt ((float) H / (float) n);
    const bool input = model.getBoolProperty (TableModel::showInputValues);

    const auto sideFont = fontForTextStyle (textLight15Pale);
    const juce::String side = input ? "In" : "Out";
    // The In or Out label is its text width plus 4, capped at the inner width.
    const int w = juce::jmin (W, textWidth (sideFont, side) + 4);
    drawCentred (g, side, textLight15Pale, { 4, 4, w, H });

    const int right = 4 + W;
    int x = 4 + w;
    const int slot = juce::jlimit (0, juce::jmax (0, right - x), 18);
    const auto pillFont = fontForTextStyle (textLight10Black);
    const auto folderFont = fontForTextStyle (textLight13Pale);
    const auto nameFont = fontForTextStyle (textMedium13Pale);
    const auto& files = input ? job.inputFiles : job.outputFiles;
    // Multi-mono jobs give each channel line its own file; otherwise every line shows the first
    // file.
    const bool multiMono = job.multiMonoStream || ! job.discriminators.isEmpty();
    const int a = (int) folderFont.getAscent();
    const auto labels = channelLabelsOf (job);

    for (int i = 0; i < n; ++i)
    {
        const int lineTop = 4 + i * L;
        // A 14 x 10 pill is centred in an 18 wide slot on each line.
        const auto pill = juce::Rectangle<int> (x + (slot - 14) / 2, lineTop + (L - 10) / 2, 14, 10);
        drawFrame (g, *strips[channelLabelPill], 0, pill);
        g.setFont (pillFont);
        g.setColour (textLight10Black.colour);
        g.drawText (labels[i], pill, juce::Justification::centred, false);

        const int fileIndex = multiMono ? i : 0;
        if (! juce::isPositiveAndBelow (fileIndex, files.size()))
            continue; // a side without files (not measured, not written) shows no name
        const auto& file = files.getReference (fileIndex);
        // The folder in the lighter font is followed by the file name in the medium font, which
        // starts where the folder's measured width ends.
        const auto folder = file.getParentDirectory().getFullPathName() + "/";
        const int baseline = lineTop + (L - a) / 2 + a;
        g.setColour (textLight13Pale.colour);
        g.setFont (folderFont);
        const int textX = x + slot;
        g.drawSingleLineText (folder, textX, baseline);
        g.setFont (nameFont);
        g.drawSingleLineText (file.getFileName(), textX + textWidth (folderFont, folder), baseline);
    }
}

void JobCellPainter::paintTruePeakPerChannel (juce::Graphics& g, TableModel& model, const JobView& job, int W, int H)
{
    const int n = numChannelsOf (job);
    // Same per-channel line height as paintDetails.
    const int L = juce::roundToInt ((float) H / (float) n);
    const auto area = juce::Rectangle<int> (4, 4, valueAreaWidth (model, TableModel::truePeakPerChannelColumn, W), H);
    const bool input = model.getBoolProperty (TableModel::showInputValues);
    const auto& peaks = input ? job.inputTruePeaks : job.outputTruePeaks;
    const auto keys = keysOf (TableModel::truePeakPerChannelColumn);
    const auto maskField = job.getResultField (input ? keys.inputCompliance : keys.outputCompliance);
    // A missing mask reads as -1, all bits set, so every channel counts as compliant.
    const juce::int64 mask = maskField.isVoid() ? -1 : (juce::int64) maskField;

    int bottom = area.getBottom();
    // Lines are filled from the bottom up, last channel lowest, each at most L tall; H 44 with 3
    // channels gives L 15 and lines of 15, 15 and 14, and lines with no height left are skipped.
    for (int c = n - 1; c >= 0; --c)
    {
        const int h = juce::jmin (L, bottom - area.getY());
        if (h <= 0)
            break;
        const auto line = juce::Rectangle<int> (area.getX(), bottom - h, area.getWidth(), h);
        bottom -= h;
        // Unstarted jobs and channels without a peak show the minus infinity text.
        if (job.jobState == 0 || ! juce::isPositiveAndBelow (c, peaks.size()))
        {
            drawNegativeInfinityRightAligned (g, line);
            continue;
        }
        // Channels from 63 up have no bit checked and count as compliant.
        const bool compliant = c < 63 ? ((mask >> c) & 1) != 0 : true;
        drawSplitValue (g, line, 20.0 * std::log10 ((double) peaks[c]), compliant, true);
    }
}
