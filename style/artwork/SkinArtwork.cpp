// Three-slice skins of the application look-and-feel: text buttons, text fields, combo
// boxes and their drop-down, table header and footer. Every face is drawn at its stored
// size; the middle slice is uniform along x so it can be stretched.
#include "style/artwork/Artwork.h"

#include "style/StyleConstants.h"

namespace kelvane::artwork
{
namespace
{
using namespace kelvane::style;

// Faces of raised widgets (buttons, combo boxes), per state: released, pressed, inactive.
// Button faces are translucent: the button skin is also the frame of the progress bar,
// whose fill must show through it.
constexpr ArgbColour raisedTop[] = { { 0xFF4B4B4B }, { 0xFF5E5E5E }, { 0xFF393939 } };
constexpr ArgbColour raisedBottom[] = { { 0xFF3B3B3B }, { 0xFF4C4C4C }, { 0xFF353535 } };
constexpr ArgbColour glassTop[] = { { 0x38FFFFFF }, { 0x58FFFFFF }, { 0x18FFFFFF } };
constexpr ArgbColour glassBottom[] = { { 0x14FFFFFF }, { 0x30FFFFFF }, { 0x0CFFFFFF } };
constexpr ArgbColour raisedOutline[] = { kitOutlineColour, kitOutlineHighlightedColour, { 0xFF4F4F4F } };
constexpr ArgbColour raisedMark[] = { lightGreyColour, offWhiteColour, greyColour };

// Sunken text fields, per state: normal, focused, inactive.
constexpr ArgbColour fieldFill[] = { headerStripColour, headerStripColour, panelGreyColour };
constexpr ArgbColour fieldOutline[] = { { 0xFF5A5A5A }, lightGreyColour, { 0xFF444444 } };
constexpr ArgbColour fieldShadow { 0x66000000 };

// Table header and footer bands.
constexpr ArgbColour headerBandTop { 0xFF3E3E3E };
constexpr ArgbColour footerBandBottom { 0xFF262626 };

void paintRaisedFace (juce::Graphics& g, int state, int w, int h, float radius, bool translucent = false)
{
    auto r = juce::Rectangle<float> (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f);
    juce::Path face;
    face.addRoundedRectangle (r, radius);
    g.setGradientFill (translucent ? verticalGradient (glassTop[state], glassBottom[state], r)
                                   : verticalGradient (raisedTop[state], raisedBottom[state], r));
    g.fillPath (face);
    g.setColour (raisedOutline[state]);
    g.strokePath (face, juce::PathStrokeType (2.0f));
}

void paintSunkenFace (juce::Graphics& g, int state, int w, int h)
{
    auto r = juce::Rectangle<float> (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f);
    juce::Path face;
    face.addRoundedRectangle (r, 6.0f);
    g.setColour (fieldFill[state]);
    g.fillPath (face);
    {
        juce::Graphics::ScopedSaveState s (g);
        g.reduceClipRegion (face);
        g.setGradientFill (verticalGradient (fieldShadow, transparentBlackColour, r.withHeight (8.0f)));
        g.fillRect (r.withHeight (8.0f));
    }
    g.setColour (fieldOutline[state]);
    g.strokePath (face, juce::PathStrokeType (2.0f));
}

void addButtonSkin (ArtworkList& list)
{
    // 3 states of 16 x 34 per slice: released, pressed or on, inactive.
    threePartSkin (list, { "buttonLeft.png", "buttonMiddle.png", "buttonRight.png" }, { 16, 16, 16 }, 34, 3,
                   [] (juce::Graphics& g, int state, int w, int h) { paintRaisedFace (g, state, w, h, 8.0f, true); });
}

void addTextFieldSkin (ArtworkList& list)
{
    threePartSkin (list, { "textFieldLeft.png", "textFieldMiddle.png", "textFieldRight.png" }, { 16, 16, 16 }, 32, 3,
                   [] (juce::Graphics& g, int state, int w, int h) { paintSunkenFace (g, state, w, h); });
}

void addComboBoxSkin (ArtworkList& list)
{
    // 36 x 126 per slice: released, pressed, inactive, 42 rows each. The right cap holds the arrow.
    threePartSkin (list, { "comboBoxLeft.png", "comboBoxMiddle.png", "comboBoxRight.png" }, { 36, 36, 36 }, 42, 3,
                   [] (juce::Graphics& g, int state, int w, int h) {
                       paintRaisedFace (g, state, w, h, 8.0f);
                       const float capX = (float) (w - 36);
                       g.setColour (headerStripColour);
                       g.fillRect (capX + 4.0f, 8.0f, 2.0f, (float) h - 16.0f);
                       juce::Path arrow;
                       const float cx = capX + 21.0f, cy = (float) h * 0.5f;
                       arrow.addTriangle (cx - 7.0f, cy - 4.0f, cx + 7.0f, cy - 4.0f, cx, cy + 5.0f);
                       g.setColour (raisedMark[state]);
                       g.fillPath (arrow);
                   });
}

void addComboMenuSkins (ArtworkList& list)
{
    // Body of the drop-down: side borders on the caps, the fill in the middle.
    threePartSkin (list, { "comboMenuBodyLeft.png", "comboMenuBodyMiddle.png", "comboMenuBodyRight.png" }, { 4, 4, 4 }, 4, 1,
                   [] (juce::Graphics& g, int, int w, int h) {
                       g.setColour (windowBackgroundColour);
                       g.fillRect (0, 0, w, h);
                       g.setColour (kitOutlineColour);
                       g.fillRect (0, 0, 2, h);
                       g.fillRect (w - 2, 0, 2, h);
                   });
    // Bottom edge of the drop-down: rounded lower corners.
    threePartSkin (list, { "comboMenuEdgeLeft.png", "comboMenuEdgeMiddle.png", "comboMenuEdgeRight.png" }, { 12, 2, 12 }, 12, 1,
                   [] (juce::Graphics& g, int, int w, int h) {
                       juce::Path edge;
                       edge.addRoundedRectangle (1.0f, -20.0f, (float) w - 2.0f, (float) h + 19.0f, 10.0f);
                       fillAndOutline (g, edge, windowBackgroundColour, kitOutlineColour);
                   });
}

void addTableSkins (ArtworkList& list)
{
    // Header band: rounded top corners, a rule along the bottom.
    threePartSkin (list, { "tableHeaderLeft.png", "tableHeaderMiddle.png", "tableHeaderRight.png" }, { 16, 2, 16 }, 72, 1,
                   [] (juce::Graphics& g, int, int w, int h) {
                       juce::Path band;
                       band.addRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h + 20.0f, 12.0f);
                       auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h);
                       g.setGradientFill (verticalGradient (headerBandTop, headerStripColour, area));
                       g.fillPath (band);
                       g.setColour (kitOutlineColour);
                       g.strokePath (band, juce::PathStrokeType (2.0f));
                       g.setColour (greyColour);
                       g.fillRect (0, h - 2, w, 2);
                   });
    // Footer band: a rule along the top, rounded bottom corners.
    threePartSkin (list, { "tableFooterLeft.png", "tableFooterMiddle.png", "tableFooterRight.png" }, { 32, 32, 32 }, 46, 1,
                   [] (juce::Graphics& g, int, int w, int h) {
                       juce::Path band;
                       band.addRoundedRectangle (1.0f, -20.0f, (float) w - 2.0f, (float) h + 19.0f, 12.0f);
                       auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h);
                       g.setGradientFill (verticalGradient (headerStripColour, footerBandBottom, area));
                       g.fillPath (band);
                       g.setColour (kitOutlineColour);
                       g.strokePath (band, juce::PathStrokeType (2.0f));
                       g.setColour (greyColour);
                       g.fillRect (0, 0, w, 2);
                   });
}
} // namespace

void addSkinArtwork (ArtworkList& list)
{
    addButtonSkin (list);
    addTextFieldSkin (list);
    addComboBoxSkin (list);
    addComboMenuSkins (list);
    addTableSkins (list);
}
} // namespace kelvane::artwork
