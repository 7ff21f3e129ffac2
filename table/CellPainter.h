#pragma once
// Draws the content of the job table's cells from a row's copy of its job: the file column
// with its badges, the two status columns with report icon, progress pie and text, the
// measurement columns with their compliance colours and the per-channel detail columns.
#include "table/model/TableModel.h"
#include "style/ImageStrip.h"

#include <array>
#include <memory>

class JobCellPainter : public TableModel::CellPainter
{
public:
    /** The image strips of the cells, each cut into its frames and checked. */
    enum Strip
    {
        formatPill,
        channelBanner,
        channelLabelPill,
        idleRing,
        greenPie,
        yellowPie,
        redPie,
        greyReport,
        greenReport,
        yellowReport,
        redReport,
        warningTriangle,
        numStrips
    };

    JobCellPainter();
    ~JobCellPainter() override;

    void paintCell (juce::Graphics&, TableModel&, TableModel::Row&, int columnId, int width, int height) override;
    int getChannelLabelFrameHeight() const override;

    const quorix::ImageStrip& getStrip (Strip s) const { return *strips[(size_t) s]; }
    /** Half the frame size of the report icons: the clickable icon of the status cells. */
    juce::Rectangle<int> getReportIconSize() const;

    /** One measurement value right-aligned in area: integer part large, "." and decimals
        small; "-∞" for -120 and below (and for readings that are not numbers). */
    static void drawSplitValue (juce::Graphics&, juce::Rectangle<int> area, double value, bool compliant, bool compact);
    static void drawNegativeInfinityRightAligned (juce::Graphics&, juce::Rectangle<int> area);
    /** The text drawSplitValue shows for a value: "-23.0", "0.0", "-∞". */
    static juce::String valueText (double value);
    /** The channel labels of the detail lines: "M" for one channel, else the speaker names
        of the mask's set bits in bit order (FL FR FC LFE BL BR for 5.1). */
    static juce::StringArray channelLabelsOf (const JobView&);
    /** Width of a measurement column's value area: values end where the centred title ends. */
    int valueAreaWidth (const TableModel&, int column, int innerWidth);

private:
    void paintFileColumn (juce::Graphics&, TableModel::Row&, int W, int H);
    void paintScanStatus (juce::Graphics&, const JobView&, int width, int W, int H);
    void paintNormalisationStatus (juce::Graphics&, TableModel&, const JobView&, int width, int W, int H);
    void paintStatusIcons (juce::Graphics&, Strip report, Strip pie, int pieFrame, int width, int H);
    void paintValueColumn (juce::Graphics&, TableModel&, const JobView&, int column, int W, int H);
    void paintDetails (juce::Graphics&, TableModel&, const JobView&, int W, int H);
    void paintTruePeakPerChannel (juce::Graphics&, TableModel&, const JobView&, int W, int H);

    std::array<std::unique_ptr<quorix::ImageStrip>, numStrips> strips;
    std::array<int, TableModel::numColumns> titleWidths;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JobCellPainter)
};
