// Image strips of the job table's cells: badges, progress pies, report icons, warning triangle.
#include "style/artwork/Artwork.h"

#include "style/StyleConstants.h"

namespace kelvane::artwork
{
namespace
{
using namespace kelvane::style;

constexpr ArgbColour channelBlue { 0xFF7FB2E5 };
constexpr ArgbColour warningRed { 0xFFE04A3F };
constexpr ArgbColour warningRedDark { 0xFF9E2A22 };

/** A round progress pie: an empty ring at frame 0, a full disc at the last frame. */
void paintPie (juce::Graphics& g, ArgbColour colour, float progress, int w, int h)
{
    auto r = juce::Rectangle<float> ((float) w, (float) h).reduced (4.0f);
    g.setColour (colour);
    g.drawEllipse (r, 3.0f);
    if (progress <= 0.0f)
        return;
    auto inner = r.reduced (6.0f);
    juce::Path pie;
    if (progress >= 1.0f)
        pie.addEllipse (inner);
    else
        pie.addPieSegment (inner, 0.0f, juce::MathConstants<float>::twoPi * progress, 0.0f);
    g.fillPath (pie);
}

/** A sheet of paper with a folded corner and text lines. */
void paintReport (juce::Graphics& g, juce::Colour colour, int w, int h)
{
    const float left = 3.0f, top = 2.0f, dw = (float) w - 6.0f, dh = (float) h - 4.0f, fold = 6.0f;
    juce::Path sheet;
    sheet.startNewSubPath (left, top);
    sheet.lineTo (left + dw - fold, top);
    sheet.lineTo (left + dw, top + fold);
    sheet.lineTo (left + dw, top + dh);
    sheet.lineTo (left, top + dh);
    sheet.closeSubPath();
    g.setColour (colour);
    g.fillPath (sheet);
    g.setColour (colour.darker (0.8f));
    for (int i = 0; i < 4; ++i)
        g.fillRect (left + 3.0f, top + 9.0f + (float) i * 5.0f, dw - 6.0f - (i == 3 ? 5.0f : 0.0f), 2.0f);
}

Artwork pieStrip (const juce::String& fileName, ArgbColour colour)
{
    return strip (fileName, 48, 48, 28, [colour] (juce::Graphics& g, int frame, int w, int h) { paintPie (g, colour, (float) frame / 27.0f, w, h); });
}

Artwork reportStrip (const juce::String& fileName, ArgbColour colour)
{
    // Frame 0 light, frame 1 dark.
    return strip (fileName, 24, 32, 2, [colour] (juce::Graphics& g, int frame, int w, int h) { paintReport (g, frame == 0 ? colour.toColour() : colour.toColour().darker (0.5f), w, h); });
}
} // namespace

void addTableArtwork (ArtworkList& list)
{
    // Format name badge: grey, red (60 x 24 per frame).
    list.push_back (strip ("formatPill.png", 60, 24, 2, [] (juce::Graphics& g, int frame, int w, int h) {
        g.setColour (frame == 0 ? lightGreyColour : notCompliantRedColour);
        g.fillRoundedRectangle (juce::Rectangle<float> ((float) w, (float) h).reduced (1.0f), (float) h * 0.5f - 1.0f);
    }));
    // Channel layout banner: outlined, filled grey, outlined red (48 x 32 per frame).
    list.push_back (strip ("channelBanner.png", 48, 32, 3, [] (juce::Graphics& g, int frame, int w, int h) {
        auto r = juce::Rectangle<float> ((float) w, (float) h).reduced (2.0f);
        if (frame == 1)
        {
            g.setColour (greyColour);
            g.fillRoundedRectangle (r, 5.0f);
        }
        else
        {
            g.setColour (frame == 0 ? greyColour : notCompliantRedColour);
            g.drawRoundedRectangle (r, 5.0f, 2.5f);
        }
    }));
    // Channel label badge: grey, blue (28 x 20 per frame).
    list.push_back (strip ("channelLabelPill.png", 28, 20, 2, [] (juce::Graphics& g, int frame, int w, int h) {
        g.setColour (frame == 0 ? greyColour : channelBlue);
        g.fillRoundedRectangle (juce::Rectangle<float> ((float) w, (float) h).reduced (1.0f), 6.0f);
    }));

    list.push_back (picture ("idleRing.png", 48, 48, [] (juce::Graphics& g, int w, int h) { paintPie (g, greyColour, 0.0f, w, h); }));
    list.push_back (pieStrip ("pieGreen.png", compliantGreenColour));
    list.push_back (pieStrip ("pieYellow.png", limiterYellowColour));
    list.push_back (pieStrip ("pieRed.png", notCompliantRedColour));

    list.push_back (reportStrip ("reportGrey.png", greyColour));
    list.push_back (reportStrip ("reportGreen.png", compliantGreenColour));
    list.push_back (reportStrip ("reportYellow.png", limiterYellowColour));
    list.push_back (reportStrip ("reportRed.png", notCompliantRedColour));

    // Problem with the input: a red triangle with "!" in three shades (48 x 44 per frame).
    list.push_back (strip ("warningTriangle.png", 48, 44, 3, [] (juce::Graphics& g, int frame, int w, int h) {
        juce::Path triangle;
        triangle.addTriangle ((float) w * 0.5f, 3.0f, (float) w - 3.0f, (float) h - 3.0f, 3.0f, (float) h - 3.0f);
        triangle = triangle.createPathWithRoundedCorners (4.0f);
        const juce::Colour fills[] = { warningRed, warningRedDark, warningRed.toColour().brighter (0.3f) };
        g.setColour (fills[frame]);
        g.fillPath (triangle);
        g.setColour (warningRedDark);
        g.strokePath (triangle, juce::PathStrokeType (2.0f));
        g.setColour (offWhiteColour);
        g.fillPath (exclamationPath ({ (float) w * 0.5f - 4.0f, 15.0f, 8.0f, (float) h - 23.0f }));
    }));
}
} // namespace kelvane::artwork
