/*
 * Draws panels, dialogs, alert windows and tooltips for the look-and-feel, and computes where a
 * dialog's icon and title and a tooltip go. Panel background and outline get their shape from
 * lf.getPanelPath, and dialog and alert backgrounds are drawn through lf's panel overrides, so
 * overriding those changes every panel drawn here. Dialog icons are drawn at half their pixel
 * size: placeDialogTitle does the geometry as a pure function, and drawDialogTitle lays out the
 * title, asks it for positions and draws. The tooltip functions share one text layout, so the size
 * computed for a tooltip fits the text drawn in it.
 */
#include "style/PanelDrawing.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"

namespace kelvane::panelDrawing
{
using namespace kelvane::style;

juce::Path panelPath (juce::Rectangle<float> area)
{
    juce::Path p;
    p.addRoundedRectangle (area, 6.0f);
    p.setUsingNonZeroWinding (true);
    return p;
}

void drawPanelBackground (KelvaneLookAndFeel& lf, juce::Graphics& g, juce::Rectangle<int> area)
{
    // The gradient runs from y = 0 over the area's height, whatever the area's y.
    g.setGradientFill (juce::ColourGradient (panelTopColour, 0.0f, 0.0f, panelBottomColour, 0.0f, (float) area.getHeight(), false));
    g.fillPath (lf.getPanelPath (area.toFloat()));
}

void drawPanelOutline (KelvaneLookAndFeel& lf, juce::Graphics& g, juce::Rectangle<int> area)
{
    // The gradient has the same vertical run as the background, with the top colour at brightness
    // 0.5 and the bottom at 0.1.
    g.setGradientFill (juce::ColourGradient (panelTopColour.toColour().withBrightness (0.5f), 0.0f, 0.0f,
                                             panelBottomColour.toColour().withBrightness (0.1f), 0.0f, (float) area.getHeight(), false));
    // The rim sits half a pixel in and is 1 px smaller, so the 0.5 px stroke stays inside the
    // area.
    const juce::Rectangle<float> rim ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f,
                                      (float) juce::jmax (area.getWidth() - 1, 0), (float) juce::jmax (area.getHeight() - 1, 0));
    g.strokePath (lf.getPanelPath (rim), juce::PathStrokeType (0.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

void drawDialogBackground (KelvaneLookAndFeel& lf, juce::Graphics& g, juce::Component& dialog)
{
    // Background and outline are drawn through lf's overrides, so changing either there changes
    // dialogs too.
    const juce::Rectangle<int> r (0, 0, juce::jmax (dialog.getWidth() - 3, 0), juce::jmax (dialog.getHeight() - 3, 0));
    lf.drawPanelBackground (g, r);
    lf.drawPanelOutline (g, r);
}

//==============================================================================
juce::Rectangle<int> dialogIconArea (const juce::Image& icon)
{
    return { 10, 5, (int) std::ceil ((float) icon.getWidth() * 0.5f), (int) std::ceil ((float) icon.getHeight() * 0.5f) };
}

juce::Rectangle<int> dialogTitleArea (const juce::Image& icon, int dialogWidth, int dialogHeight)
{
    // E.g. a 64 px wide icon gives m = 37, so the title starts at x = 57 and is dialogWidth - 77
    // wide, with 10 px left above and below it.
    const int m = (int) ((float) icon.getWidth() * 0.5f + 5.0f);
    return { m + 20, 10, juce::jmax (juce::jmax (dialogWidth - 40, 0) - m, 0), juce::jmax (dialogHeight - 20, 0) };
}

// E.g. a 64 x 64 icon (drawn 32 x 32) in a 400 x 200 dialog: a 20 px title gives off = round (|16
// - 10|) = 6, so the icon stays at (20, 10) and the title moves down to y = 16; a 50 px title
// gives off = 9, so the icon moves to (20, 19) and the title stays at y = 10, up to 180 high. In
// both cases the title area starts at x = 52 and is 328 wide.
DialogTitlePlacement placeDialogTitle (int iconWidth, int iconHeight, float titleLayoutHeight, int dialogWidth, int dialogHeight)
{
    // Dialogs under 20 px high count as 20, which leaves the title no height.
    const int availableHeight = juce::jmax (dialogHeight, 20) - 20;
    const int iw = (int) std::ceil ((float) iconWidth * 0.5f), ih = (int) std::ceil ((float) iconHeight * 0.5f);
    const int textWidth = juce::jmax (dialogWidth - 40, 0) - iw;
    const float lh = titleLayoutHeight;
    const int off = juce::roundToInt (std::abs ((float) ih * 0.5f - lh * 0.5f));

    DialogTitlePlacement p;
    int titleY = 10, titleHeight = 0;
    if (lh > (float) ih)
    {
        p.iconTopLeft = { 20, off + 10 };
        titleHeight = juce::jmin (availableHeight, (int) lh);
    }
    else
    {
        p.iconTopLeft = { 20, 10 };
        titleY = off + 10;
        titleHeight = juce::jmin (juce::jmax (availableHeight - off, 0), (int) lh);
    }
    p.titleArea = { (float) (iw + 20), (float) titleY, (float) juce::jmax (textWidth, 0), (float) titleHeight };
    return p;
}

juce::Rectangle<float> drawDialogTitle (juce::Graphics& g, const juce::Image& icon, const juce::AttributedString& title,
                                        int dialogWidth, int dialogHeight)
{
    const int iw = (int) std::ceil ((float) icon.getWidth() * 0.5f);
    const int textWidth = juce::jmax (dialogWidth - 40, 0) - iw;

    juce::TextLayout layout;
    // The title is wrapped 10 px narrower than its area and is not limited in height, so its full
    // height decides the placement.
    layout.createLayout (title, (float) juce::jmax (textWidth - 10, 0), 10000000.0f);
    const auto placement = placeDialogTitle (icon.getWidth(), icon.getHeight(), layout.getHeight(), dialogWidth, dialogHeight);

    // An invalid image reports 0 x 0, so the title is placed as if there were no icon; the icon is
    // halved before it is moved, so iconTopLeft is in dialog pixels.
    if (icon.isValid())
        g.drawImageTransformed (icon, juce::AffineTransform::scale (0.5f).translated ((float) placement.iconTopLeft.x, (float) placement.iconTopLeft.y));
    layout.draw (g, placement.titleArea);
    return placement.titleArea;
}

//==============================================================================
void drawAlertBox (KelvaneLookAndFeel& lf, juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                   juce::TextLayout& textLayout, const juce::Image& errorIcon)
{
    lf.drawPanelBackground (g, { 0, 0, alert.getWidth(), alert.getHeight() });

    auto area = textArea.toFloat();
    // E.g. a 48 x 48 icon is drawn at full size at (24, 24), and the text loses 96 px on the left
    // and 12 at the top, each trim capped at the text area's size.
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon && errorIcon.isValid())
    {
        // Every icon type shows the one error picture.
        const float iw = (float) errorIcon.getWidth(), ih = (float) errorIcon.getHeight();
        g.drawImageAt (errorIcon, (int) (iw * 0.5f), (int) (ih * 0.5f));
        area = area.withTrimmedLeft (juce::jmin (2.0f * iw, area.getWidth()))
                   .withTrimmedTop (juce::jmin (ih * 0.25f, area.getHeight()));
    }
    textLayout.draw (g, area);
}

//==============================================================================
namespace
{
// The framework's own tooltip layout (bold 13, centred, balanced lines, at most 400 wide).
juce::TextLayout layoutTooltip (const juce::String& text, juce::Colour colour, juce::Justification justification)
{
    juce::AttributedString s;
    s.setJustification (justification);
    s.append (text, juce::Font (13.0f, juce::Font::bold), colour);
    juce::TextLayout layout;
    // Lines are balanced within 400 px; the bounds and the drawing both use this same layout.
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    return layout;
}
} // namespace

juce::Rectangle<int> placeTooltip (float layoutWidth, float layoutHeight, juce::Point<int> screenPos, juce::Rectangle<int> parentArea)
{
    // The box is the layout plus 14 x 6 and sits 24 px right of the pointer in the parent's left
    // half or to its left otherwise, and below it in the top half or above otherwise. E.g. a 100 x
    // 30 layout at (900, 100) in a 1000 x 800 parent gives {774, 106, 114, 36}, which grows to 124
    // x 41 after the constraint.
    const int w = (int) (layoutWidth + 14.0f), h = (int) (layoutHeight + 6.0f);
    const juce::Rectangle<int> r (screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                  screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h);
    const auto inside = r.constrainedWithin (parentArea);
    return inside.withSize (juce::jmax (0, inside.getWidth() + 10), juce::jmax (0, inside.getHeight() + 5));
}

juce::Rectangle<int> tooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltip (tipText, blackColour, juce::Justification::centred);
    return placeTooltip (layout.getWidth(), layout.getHeight(), screenPos, parentArea);
}

void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height, juce::Colour background, juce::Colour textColour)
{
    // The text is inset 10 px at the sides and 5 px at top and bottom, laid out with the same font
    // and 400 px balancing that tooltipBounds measures.
    g.fillAll (background);
    layoutTooltip (text, textColour, juce::Justification::centredLeft)
        .draw (g, { 10.0f, 5.0f, (float) juce::jmax (width - 20, 0), (float) juce::jmax (height - 10, 0) });
}
} // namespace kelvane::panelDrawing
