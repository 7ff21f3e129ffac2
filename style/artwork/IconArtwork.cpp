// Dialog icons, the key of the password prompts, the maker's logo (SVG) and the title logo.
#include "style/artwork/Artwork.h"

#include "style/StyleConstants.h"

namespace kelvane::artwork
{
namespace
{
using namespace kelvane::style;

// Each dark colour is the rim or outline drawn around its matching fill.
constexpr ArgbColour infoGreen { 0xFF4DAF50 };
constexpr ArgbColour infoGreenDark { 0xFF2E7D32 };
constexpr ArgbColour warningYellow { 0xFFF2C230 };
constexpr ArgbColour warningYellowDark { 0xFFB8891A };
constexpr ArgbColour errorRed { 0xFFE04A3F };
constexpr ArgbColour errorRedDark { 0xFF9E2A22 };
constexpr ArgbColour keyRed { 0xFFD64541 };
constexpr ArgbColour keyRedDark { 0xFF8E2420 };

// Level bars of the title logo, left to right.
constexpr ArgbColour levelBarColours[] = { { 0xFF6CC24A }, { 0xFF9BD35A }, { 0xFFE9D95B }, logoRingsColour, notCompliantRedColour };

// The disc is inset 1.5 so its 2-wide rim stays inside the area. Its gradient runs from a slightly
// brighter fill at the top to the plain fill at the bottom.
void paintDisc (juce::Graphics& g, juce::Rectangle<float> area, ArgbColour fill, ArgbColour rim)
{
    juce::Path disc;
    disc.addEllipse (area.reduced (1.5f));
    g.setGradientFill (verticalGradient (fill.toColour().brighter (0.15f), fill, area));
    g.fillPath (disc);
    g.setColour (rim);
    g.strokePath (disc, juce::PathStrokeType (2.0f));
}

void paintInfoIcon (juce::Graphics& g, int w, int h)
{
    paintDisc (g, { 0.0f, 0.0f, (float) w, (float) h }, infoGreen, infoGreenDark);
    g.setColour (offWhiteColour);
    // The letter sits in a 12-wide box from y 9 to h - 9, centred across the disc.
    g.fillPath (infoLetterPath ({ (float) w * 0.5f - 6.0f, 9.0f, 12.0f, (float) h - 18.0f }));
}

void paintWarningIcon (juce::Graphics& g, int w, int h)
{
    juce::Path triangle;
    // The apex is at the top centre, and the base is 3 above the bottom and 2 in from each side.
    // All three corners are then rounded by 5.
    triangle.addTriangle ((float) w * 0.5f, 3.0f, (float) w - 2.0f, (float) h - 3.0f, 2.0f, (float) h - 3.0f);
    triangle = triangle.createPathWithRoundedCorners (5.0f);
    g.setGradientFill (verticalGradient (warningYellow.toColour().brighter (0.15f), warningYellow, { 0.0f, 0.0f, (float) w, (float) h }));
    g.fillPath (triangle);
    g.setColour (warningYellowDark);
    g.strokePath (triangle, juce::PathStrokeType (2.0f));
    g.setColour (headerStripColour);
    // The mark fills a 10-wide box from y 15 to h - 9, which is 15 to 39 on the 48-high icon.
    g.fillPath (exclamationPath ({ (float) w * 0.5f - 5.0f, 15.0f, 10.0f, (float) h - 24.0f }));
}

void paintErrorIcon (juce::Graphics& g, int w, int h)
{
    paintDisc (g, { 0.0f, 0.0f, (float) w, (float) h }, errorRed, errorRedDark);
    g.setColour (offWhiteColour);
    // A 26 x 8 bar centred on the disc.
    g.fillRoundedRectangle ((float) w * 0.5f - 13.0f, (float) h * 0.5f - 4.0f, 26.0f, 8.0f, 3.0f);
}

void paintKeyIcon (juce::Graphics& g, int, int h)
{
    // Bow (a ring), shaft and two bits, pointing right.
    const float cy = (float) h * 0.5f;
    juce::Path bow;
    // The outer circle is 76 across and the inner circle 40 across, both centred at (46, cy);
    // even-odd filling leaves the inner one open.
    bow.addEllipse (8.0f, cy - 38.0f, 76.0f, 76.0f);
    bow.addEllipse (26.0f, cy - 20.0f, 40.0f, 40.0f);
    bow.setUsingNonZeroWinding (false);
    juce::Path blade;
    // The shaft runs from x 80 to 210 and starts inside the bow's right edge at 84, so the two
    // join. The bits hang below it at x 160 and 188 and are 26 and 36 tall.
    blade.addRoundedRectangle (80.0f, cy - 9.0f, 130.0f, 18.0f, 5.0f);
    blade.addRectangle (160.0f, cy + 4.0f, 16.0f, 26.0f);
    blade.addRectangle (188.0f, cy + 4.0f, 16.0f, 36.0f);
    g.setGradientFill (verticalGradient (keyRed.toColour().brighter (0.2f), keyRed, { 0.0f, 0.0f, 220.0f, (float) h }));
    // The blade is filled first so the bow covers the joint, and only the bow gets the dark rim.
    g.fillPath (blade);
    g.fillPath (bow);
    g.setColour (keyRedDark);
    g.strokePath (bow, juce::PathStrokeType (2.0f));
}

//==============================================================================
// The maker's logo: an 800 x 800 SVG canvas holding the word mark ("quorix") and a mark of
// five rings ("bubbles") side by side, so the fitted logo stays wide and legible.

juce::String svgNumber (float v)
{
    // Each coordinate is written with two decimal places.
    return juce::String (v, 2);
}

juce::String svgPathData (const juce::Path& path)
{
    juce::StringArray parts;
    // Each path element becomes one SVG command in absolute coordinates: M starts a sub-path, L is
    // a line, Q and C are curves with their control points first, and Z closes. Unlisted element
    // types add nothing, and the commands are joined with single spaces.
    for (juce::Path::Iterator it (path); it.next();)
    {
        switch (it.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                parts.add ("M" + svgNumber (it.x1) + " " + svgNumber (it.y1));
                break;
            case juce::Path::Iterator::lineTo:
                parts.add ("L" + svgNumber (it.x1) + " " + svgNumber (it.y1));
                break;
            case juce::Path::Iterator::quadraticTo:
                parts.add ("Q" + svgNumber (it.x1) + " " + svgNumber (it.y1) + " " + svgNumber (it.x2) + " " + svgNumber (it.y2));
                break;
            case juce::Path::Iterator::cubicTo:
                parts.add ("C" + svgNumber (it.x1) + " " + svgNumber (it.y1) + " " + svgNumber (it.x2) + " "
                           + svgNumber (it.y2) + " " + svgNumber (it.x3) + " " + svgNumber (it.y3));
                break;
            case juce::Path::Iterator::closePath:
                parts.add ("Z");
                break;
            default:
                break;
        }
    }
    return parts.joinIntoString (" ");
}

juce::Path bubblesPath()
{
    struct Ring
    {
        float x, y, r;
    };
    // Centres and radii on the 800 x 800 canvas. The group spans x 546 to 756, to the right of the
    // word mark's box, which ends at 520.
    const Ring rings[] = { { 590, 380, 44 }, { 672, 352, 30 }, { 734, 392, 22 }, { 660, 436, 26 }, { 722, 452, 15 } };
    juce::Path p;
    for (auto& ring : rings)
    {
        p.addEllipse (ring.x - ring.r, ring.y - ring.r, ring.r * 2.0f, ring.r * 2.0f);
        // Each ring gets an inner circle at 55% of its radius (44 gives 24.2). The SVG's evenodd
        // fill rule turns each pair into a ring, because the path's own winding setting is not
        // written into the data.
        const float inner = ring.r * 0.55f;
        p.addEllipse (ring.x - inner, ring.y - inner, inner * 2.0f, inner * 2.0f);
    }
    return p;
}

juce::MemoryBlock renderLogoSvg (const Fonts& fonts)
{
    // The word is fitted into x 40 to 520 and y 330 to 470, against the left edge and centred
    // vertically, at whatever scale keeps its proportions.
    const auto wordMark = textPath ("quorix", fonts.mediumFont (200.0f), { 40.0f, 330.0f, 480.0f, 140.0f },
                                    juce::Justification::centredLeft);
    juce::String svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"800\" viewBox=\"0 0 800 800\">\n"
        << "  <path id=\"quorix\" fill=\"#808080\" d=\"" << svgPathData (wordMark) << "\"/>\n"
        << "  <path id=\"bubbles\" fill=\"#FFA500\" fill-rule=\"evenodd\" d=\"" << svgPathData (bubblesPath()) << "\"/>\n"
        << "</svg>\n";
    juce::MemoryBlock block;
    // The block holds the UTF-8 bytes without a terminating zero.
    block.append (svg.toRawUTF8(), svg.getNumBytesAsUTF8());
    return block;
}

//==============================================================================
// Title logo: a round level meter beside the product word, released above, pressed below.

void paintTitleLogo (juce::Graphics& g, const Fonts& fonts, bool pressed, int w, int h)
{
    // The pressed state brightens every colour by 0.35; the released state uses the colours as
    // they are.
    const float brighten = pressed ? 0.35f : 0.0f;
    auto tone = [brighten] (ArgbColour c) { return c.toColour().brighter (brighten); };

    // The meter ring is 88 across and starts 8 in from the left edge, so its centre is at x 52.
    const float cy = (float) h * 0.5f, radius = 44.0f, cx = 8.0f + radius;
    juce::Path ring;
    ring.addEllipse (cx - radius, cy - radius, radius * 2.0f, radius * 2.0f);
    g.setColour (tone (darkGreyColour));
    g.fillPath (ring);
    g.setColour (tone (greyColour));
    g.strokePath (ring, juce::PathStrokeType (4.0f));

    const float barWidth = 9.0f, gap = 5.0f;
    // Five 9-wide bars with 5-wide gaps span 65, so they start 32.5 left of the centre, at x 19.5.
    const float left = cx - (5.0f * barWidth + 4.0f * gap) * 0.5f;
    for (int i = 0; i < 5; ++i)
    {
        // Heights run from 18 to 58 in steps of 10, all standing on y cy + 26. The tallest reaches
        // cy - 32, which is inside the 44 radius.
        const float barHeight = 18.0f + 10.0f * (float) i;
        g.setColour (tone (levelBarColours[i]));
        g.fillRoundedRectangle (left + (float) i * (barWidth + gap), cy + 26.0f - barHeight, barWidth, barHeight, 2.0f);
    }

    // The word fills the space from 16 right of the ring (x 112) to 8 short of the right edge, in
    // a 60-tall band around the middle.
    const auto word = textPath ("kelvane", fonts.lightFont (80.0f), { cx + radius + 16.0f, cy - 30.0f, (float) w - (cx + radius + 24.0f), 60.0f },
                                juce::Justification::centredLeft);
    g.setColour (tone (greyColour));
    g.fillPath (word);
}
/** The round emblem of the title logo on its own, filling a square: the desktop's icon. */
void paintApplicationIcon (juce::Graphics& g, int w, int h)
{
    const float size = (float) juce::jmin (w, h);
    const float scale = size / 104.0f; // the emblem is 88 across with its ring; 8 free around it
    // Everything after this is drawn in the emblem's 104-unit space; a 256-pixel icon scales it by
    // 256 / 104, about 2.46.
    g.addTransform (juce::AffineTransform::scale (scale));

    // The same ring and bars as the title logo, without the pressed brightening, centred in the
    // 104-unit square.
    const float radius = 44.0f, cx = 52.0f, cy = 52.0f;
    juce::Path ring;
    ring.addEllipse (cx - radius, cy - radius, radius * 2.0f, radius * 2.0f);
    g.setColour (darkGreyColour);
    g.fillPath (ring);
    g.setColour (greyColour);
    g.strokePath (ring, juce::PathStrokeType (4.0f));

    const float barWidth = 9.0f, gap = 5.0f;
    const float left = cx - (5.0f * barWidth + 4.0f * gap) * 0.5f;
    for (int i = 0; i < 5; ++i)
    {
        const float barHeight = 18.0f + 10.0f * (float) i;
        g.setColour (levelBarColours[i]);
        g.fillRoundedRectangle (left + (float) i * (barWidth + gap), cy + 26.0f - barHeight, barWidth, barHeight, 2.0f);
    }
}
} // namespace

juce::MemoryBlock renderApplicationIcon (int size)
{
    const auto icon = picture ("kelvane.png", size, size, paintApplicationIcon);
    // The emblem sets no text, so a default-constructed Fonts is enough for render.
    return icon.render ({});
}

void addIconArtwork (ArtworkList& list)
{
    list.push_back (picture ("iconInformation.png", 48, 48, paintInfoIcon));
    list.push_back (picture ("iconWarning.png", 56, 48, paintWarningIcon));
    list.push_back (picture ("iconError.png", 48, 48, paintErrorIcon));
    list.push_back (picture ("iconKey.png", 220, 96, paintKeyIcon));
    // The logo is SVG text, not a raster image, so it is listed with its render function directly.
    list.push_back ({ "quorixLogo.svg", renderLogoSvg });
    list.push_back (pictureWithFonts ("titleLogo.png", 347, 214,
                                      [] (juce::Graphics& g, const Fonts& fonts, int w, int h) {
                                          // Odd height split in halves of 107 rows each.
                                          const int half = h / 2;
                                          // Each state gets its own clip and origin, as in
                                          // paintFrames, so it is painted at local y 0; the
                                          // pressed state is the lower half.
                                          for (int state = 0; state < 2; ++state)
                                          {
                                              juce::Graphics::ScopedSaveState s (g);
                                              g.reduceClipRegion (0, state * half, w, half);
                                              g.setOrigin (0, state * half);
                                              paintTitleLogo (g, fonts, state == 1, w, half);
                                          }
                                      }));
}
} // namespace kelvane::artwork
