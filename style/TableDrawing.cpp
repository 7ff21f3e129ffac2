/*
 * Draws the parts of the job table. Header and footer backgrounds are three-part images taken from
 * the look-and-feel; the frame draws grey edge lines and a dark strip on the right; rows alternate
 * between two shades. A header caption can carry a unit after a ';', which is drawn smaller and
 * right-aligned under the title.
 */
#include "style/TableDrawing.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"

namespace kelvane::tableDrawing
{
using namespace kelvane::style;

void drawTableHeaderImage (KelvaneLookAndFeel& lf, juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto& images = lf.getTableHeaderImages();
    lf.drawThreePartImage (g, images[0], images[1], images[2], 0.5f, area.toFloat(), transparentBlackColour);
}

void drawTableFooterBackground (KelvaneLookAndFeel& lf, juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto& images = lf.getTableFooterImages();
    lf.drawThreePartImage (g, images[0], images[1], images[2], 0.5f, area.toFloat(), transparentBlackColour);
}

void drawTableFrame (juce::Graphics& g, int width, int height)
{
    // The dark strip covers x from width - 14 to width - 2. The grey lines below mark the left
    // edge, the right edge and the strip's left edge; e.g. width 300 gives lines at x 0, 299 and
    // 286.
    g.setColour (nearBlackColour);
    g.fillRect (width - 14, 0, 13, height);
    if (height <= 0)
        return;
    g.setColour (greyColour);
    g.fillRect (0, 0, 1, height);
    g.fillRect (width - 1, 0, 1, height);
    g.fillRect (width - 14, 0, 1, height);
}

void drawTableRowBackground (juce::Graphics& g, int width, int height, int rowIndex, bool isSelected)
{
    const bool odd = (rowIndex & 1) != 0; // -1 counts as odd
    // Odd rows are near-black unless they are selected; even rows and every selected row use the
    // dark grey. The fill starts one pixel in from the left.
    g.setColour (odd && ! isSelected ? nearBlackColour : darkGreyColour);
    g.fillRect (1, 0, width, height);
}

void drawTableHeaderColumn (juce::Graphics& g, const juce::String& columnName, int width, int height)
{
    const auto titleFont = fontForTextStyle (textLight16OffWhite);
    const int separator = columnName.indexOfChar (';');
    if (separator < 0)
    {
        g.setFont (titleFont);
        g.setColour (textLight16OffWhite.colour);
        g.drawText (columnName, 0, 0, width, height, juce::Justification::centred, false);
        return;
    }

    // "title;unit[;...]": the title centred on the middle baseline, the unit right-aligned
    // under it in the smaller grey font.
    const auto title = columnName.substring (0, separator);
    const auto afterTitle = columnName.substring (separator + 1);
    const int nextSeparator = afterTitle.indexOfChar (';');
    // Only the part between the first and second ';' is the unit, so "Level;dB;extra" shows "dB".
    const auto unit = nextSeparator < 0 ? afterTitle : afterTitle.substring (0, nextSeparator);

    const int titleWidth = (int) std::ceil (titleFont.getStringWidthFloat (title));
    // x0 centres the title; e.g. width 120 and a 40-pixel title give x0 40. The title's baseline
    // is the header's vertical middle.
    const int x0 = (int) ((float) (width - titleWidth) * 0.5f);
    g.setFont (titleFont);
    g.setColour (textLight16OffWhite.colour);
    g.drawSingleLineText (title, x0, (int) ((float) height * 0.5f), juce::Justification::left);

    const auto unitFont = fontForTextStyle (textLight13Grey);
    const int unitWidth = (int) std::ceil (unitFont.getStringWidthFloat (unit));
    g.setFont (unitFont);
    g.setColour (textLight13Grey.colour);
    // The unit ends where the title ends, and its baseline lies 13 pixels (the unit style's
    // height) below the title's baseline.
    g.drawSingleLineText (unit, x0 + titleWidth - unitWidth, (int) ((float) height * 0.5f + textLight13Grey.height),
                          juce::Justification::left);
}
} // namespace kelvane::tableDrawing
