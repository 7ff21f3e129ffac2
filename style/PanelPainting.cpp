/*
 * Paints the shared panel face and its rim in the panel's own coordinates. A caller fills with
 * paintPanelBackground first and then strokes paintPanelOutline, so the rim lies on top of the
 * face.
 */
#include "style/PanelPainting.h"

#include "style/StyleConstants.h"

namespace quorix
{
using namespace kelvane::style;

void paintPanelBackground (juce::Graphics& g, int width, int height)
{
    // The gradient runs vertically from y 0 to y height, so panelTopColour sits on the top edge
    // and panelBottomColour on the bottom edge.
    g.setGradientFill (juce::ColourGradient (panelTopColour, 0.0f, 0.0f, panelBottomColour, 0.0f, (float) height, false));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
}

void paintPanelOutline (juce::Graphics& g, int width, int height)
{
    g.setGradientFill (juce::ColourGradient (panelTopColour.toColour().withAlpha (0.5f), 0.0f, 0.0f,
                                             panelBottomColour.toColour().withAlpha (0.1f), 0.0f, (float) height, false));
    juce::Path rim;
    // jmax clamps the size at zero, so a zero-wide or zero-high panel never yields a width or
    // height of -1.
    rim.addRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 6.0f);
    g.strokePath (rim, juce::PathStrokeType (0.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}
} // namespace quorix
