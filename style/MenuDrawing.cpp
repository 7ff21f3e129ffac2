/*
 * Draws combo boxes, the combo drop-down and popup menus from the skin images that lf, the
 * look-and-feel passed in, holds. Each combo-box skin image is read as rows of states, the
 * released one at the top and the pressed one below it, each a third of the first image's height.
 * drawComboBox clips one row from each of three images and hands them to lf's three-part painter.
 * comboBoxPreferredBounds and positionComboBoxText size the box and its label from the same images
 * at half their pixel size. drawComboBoxMenuBackground redraws the owning box pressed through lf
 * and lays the body and lower-edge skins under it, while the popup menu functions draw plain
 * shapes and text and use a skin only for a separator's height.
 */
#include "style/MenuDrawing.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"

namespace kelvane::menuDrawing
{
using namespace kelvane::style;

// E.g. three slices 20, 100 and 40 px wide with a first slice 90 px high give 80 x 15: half the
// summed width, and half of one third of the height, where the third is taken with integer
// division first.
juce::Rectangle<int> comboBoxPreferredBounds (const KelvaneLookAndFeel& lf)
{
    const auto& comboBoxImages = lf.getComboBoxImages();
    int widths = 0;
    for (auto& image : comboBoxImages)
        widths += image.getWidth();
    const int firstHeight = comboBoxImages.isEmpty() ? 0 : comboBoxImages.getReference (0).getHeight();
    return { 0, 0, (int) std::ceil ((float) widths * 0.5f), (int) std::ceil ((float) (firstHeight / 3) * 0.5f) };
}

void drawComboBox (KelvaneLookAndFeel& lf, juce::Graphics& g, int width, int height, bool isButtonDown, juce::ComboBox& box)
{
    const auto& comboBoxImages = lf.getComboBoxImages();
    const int firstHeight = comboBoxImages.isEmpty() ? 0 : comboBoxImages.getReference (0).getHeight();
    // One state row's height, e.g. 90 px gives roundToInt (29.7) = 30; the pressed row starts
    // where the released one ends.
    const int stateHeight = juce::jmax (0, juce::roundToInt ((float) firstHeight * 0.33f));
    juce::Image slices[3];
    for (int i = 0; i < 3; ++i)
    {
        // Indexing past the end of a juce::Array yields an empty image, so with fewer than three
        // skins the missing slices come out empty.
        const auto image = comboBoxImages[i];
        slices[i] = image.getClippedImage ({ 0, isButtonDown ? stateHeight : 0, image.getWidth(), stateHeight });
    }

    lf.drawThreePartImage (g, slices[0], slices[1], slices[2], 0.5f, { 0.0f, 0.0f, (float) width, (float) height },
                           box.isMouseOver (false) ? translucentWhiteColour : transparentBlackColour);

    if (! box.isEnabled())
    {
        g.setColour (translucentWhiteColour);
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f);
    }
}

void positionComboBoxText (KelvaneLookAndFeel& lf, juce::ComboBox& box, juce::Label& label)
{
    const auto& comboBoxImages = lf.getComboBoxImages();
    // The arrow keeps a square on the right as wide as the box is tall minus one; e.g. a 120 x 24
    // box with a 20 px first slice gives h = 23, available = 97, inset = 10 and label bounds {10,
    // 1, 87, 23}.
    const int h = juce::jmax (box.getHeight() - 1, 0);
    const int available = juce::jmax (box.getWidth() - h, 0);
    const int inset = comboBoxImages.isEmpty() ? 0 : juce::jmin ((int) ((float) comboBoxImages.getReference (0).getWidth() * 0.5f), available);
    label.setBounds (inset, 1, available - inset, h);
    label.setFont (lf.getComboBoxFont (box));
    // The text colour comes from the look-and-feel's label colour, not from the box.
    label.setColour (juce::Label::textColourId, lf.findColour (juce::Label::textColourId));
}

void drawComboBoxMenuBackground (KelvaneLookAndFeel& lf, juce::Graphics& g, int width, int height, juce::Component& owner)
{
    const auto& comboMenuEdgeImages = lf.getComboMenuEdgeImages();
    const auto& comboMenuBodyImages = lf.getComboMenuBodyImages();
    g.setColour (windowBackgroundColour);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (width - 2, 0), (float) juce::jmax (height - 2, 0), 3.0f);

    // Only a ComboBox owner gets its pressed box drawn at the top; the four zeros fill the
    // framework's arrow-button position arguments.
    if (auto* box = dynamic_cast<juce::ComboBox*> (&owner))
        lf.drawComboBox (g, box->getWidth(), box->getHeight(), true, 0, 0, 0, 0, *box);

    const int ownerHeight = owner.getHeight();
    // E.g. height 200, an owner 24 high and an edge skin 20 px high give rest = 176 and e = 10, so
    // the edge covers y 190 to 200 and the body y 24 to 190; with the edge capped at rest, a very
    // short menu shows only edge.
    const int rest = juce::jmax (height - ownerHeight, 0);
    const int edgeHeight = comboMenuEdgeImages.isEmpty() ? 0 : (int) ((float) comboMenuEdgeImages.getReference (0).getHeight() * 0.5f);
    const int e = juce::jmin (rest, edgeHeight);

    lf.drawThreePartImage (g, comboMenuEdgeImages[0], comboMenuEdgeImages[1], comboMenuEdgeImages[2], 0.5f,
                           { 0.0f, (float) (ownerHeight + rest - e), (float) width, (float) e }, transparentBlackColour);
    lf.drawThreePartImage (g, comboMenuBodyImages[0], comboMenuBodyImages[1], comboMenuBodyImages[2], 0.5f,
                           { 0.0f, (float) ownerHeight, (float) width, (float) (rest - e) }, transparentBlackColour);
}

//==============================================================================
void drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (headerStripColour);
    juce::Path face;
    face.addRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f);
    g.fillPath (face);
}

void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isHighlighted, bool isTicked,
                        const juce::String& text, const juce::Drawable* icon)
{
    const int w = juce::jmax (area.getWidth(), 8), h = juce::jmax (area.getHeight(), 8);
    int x = area.getX() + 4;
    const int y = area.getY() + 4;
    int iw = w - 8;
    const int ih = h - 8;

    g.setFont (fontForTextStyle (textLight14LightGrey));
    // Highlighted and ticked items differ from others only in text colour: no highlight fill and
    // no tick mark are drawn.
    g.setColour (isHighlighted || isTicked ? offWhiteColour : popupItemColour);

    if (icon != nullptr)
    {
        // The icon is as wide as the inner width when the item is narrower than tall, otherwise as
        // wide as the inner height; the text then moves right past it and a gap of up to 4 px.
        const int iconWidth = w < h ? iw : ih;
        icon->drawWithin (g, juce::Rectangle<int> (x, y, iconWidth, ih).toFloat(), juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        const int gap = juce::jmin (4, iw - iconWidth);
        x += iconWidth + gap;
        iw -= iconWidth + gap;
    }

    if (isSeparator)
    {
        if (iw > x)
            g.fillRect (x, (int) ((float) ih * 0.5f), iw - x, 1);
        return;
    }
    g.drawText (text, x, y, iw, ih, juce::Justification::centredLeft, false);
}

void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    g.fillAll (lightGreyColour);
    // Section names use the light 14 style's face at 12 px, black on light grey.
    g.setFont (fontForTextStyle (textLight14LightGrey).withHeight (12.0f));
    g.setColour (blackColour);
    g.drawText (sectionName, area, juce::Justification::centred, true);
}

void getIdealPopupMenuItemSize (const KelvaneLookAndFeel& lf, const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        const auto& comboMenuEdgeImages = lf.getComboMenuEdgeImages();
        // A separator is as high as the second edge skin's full pixel height, and idealWidth keeps
        // whatever the caller had set.
        idealHeight = comboMenuEdgeImages.size() > 1 ? comboMenuEdgeImages.getReference (1).getHeight() : 0;
        return;
    }
    const auto font = fontForTextStyle (textLight14LightGrey);
    // E.g. a font 14 high gives an item 22 high; the width is the text plus 8, never less than the
    // standard item height.
    idealHeight = (int) (font.getHeight() + 8.0f);
    idealWidth = juce::jmax ((int) std::ceil (font.getStringWidthFloat (text)) + 8, standardMenuItemHeight);
}
} // namespace kelvane::menuDrawing
