// Image buttons: each holds its released state above its pressed state, and the
// animation strips of the start/stop button.
#include "style/artwork/Artwork.h"

#include "style/StyleConstants.h"

#include <cmath>

namespace kelvane::artwork
{
namespace
{
using namespace kelvane::style;

// Translucent layer filled inside a pressed round button, under its ring and mark.
constexpr ArgbColour pressedVeil { 0x22FFFFFF };
constexpr ArgbColour dimRing { 0xFF5A5A5A };
constexpr ArgbColour raisedFill { 0xFF5A5A5A };

// A pressed button lightens both colours: its mark from light grey to off-white and its ring from
// grey to light grey.
juce::Colour markColour (bool pressed) { return pressed ? offWhiteColour : lightGreyColour; }
juce::Colour ringColour (bool pressed) { return pressed ? lightGreyColour : greyColour; }

/** The round frame that the menu-bar buttons share. */
void paintRing (juce::Graphics& g, bool pressed, int w, int h)
{
    // On a 64 x 64 state the circle spans 5 to 59, and the 3-wide stroke is centred on that edge.
    auto r = juce::Rectangle<float> ((float) w, (float) h).reduced (5.0f);
    if (pressed)
    {
        g.setColour (pressedVeil);
        g.fillEllipse (r);
    }
    g.setColour (ringColour (pressed));
    g.drawEllipse (r, 3.0f);
}

void paintPlus (juce::Graphics& g, juce::Colour c, float cx, float cy, float length, float thickness)
{
    g.setColour (c);
    // Two rounded bars, length by thickness, crossed at (cx, cy) with fully rounded ends; the
    // add-files button uses 28 by 6.
    g.fillRoundedRectangle (cx - length * 0.5f, cy - thickness * 0.5f, length, thickness, thickness * 0.5f);
    g.fillRoundedRectangle (cx - thickness * 0.5f, cy - length * 0.5f, thickness, length, thickness * 0.5f);
}

juce::Path playTriangle (float cx, float cy, float size)
{
    juce::Path p;
    // The base is at cx - 0.38 size and the tip at cx + 0.5 size, so with size 24 the triangle
    // runs from cx - 9.12 to cx + 12. Both callers also shift cx right by 2.
    p.addTriangle (cx - size * 0.38f, cy - size * 0.5f, cx + size * 0.5f, cy, cx - size * 0.38f, cy + size * 0.5f);
    return p.createPathWithRoundedCorners (2.0f);
}

juce::Path gearPath (float cx, float cy, float outer, float inner, float hole, int teeth)
{
    juce::Path p;
    // Each tooth takes one step of the circle, so 8 teeth give 45 degrees each.
    const float step = juce::MathConstants<float>::twoPi / (float) teeth;
    for (int i = 0; i < teeth; ++i)
    {
        const float a = (float) i * step;
        // The four corners of a tooth: its base on the inner radius at plus and minus 0.30 step
        // around its centre angle, and its flat top on the outer radius at plus and minus 0.18
        // step. The straight line from one tooth's last corner to the next tooth's first corner
        // forms the root between them.
        const float pts[4][2] = { { a - step * 0.30f, inner }, { a - step * 0.18f, outer }, { a + step * 0.18f, outer }, { a + step * 0.30f, inner } };
        for (int k = 0; k < 4; ++k)
        {
            // Angle 0 points straight up because y uses minus cosine, and angles grow clockwise on
            // screen.
            const float x = cx + pts[k][1] * std::sin (pts[k][0]), y = cy - pts[k][1] * std::cos (pts[k][0]);
            if (i == 0 && k == 0)
                p.startNewSubPath (x, y);
            else
                p.lineTo (x, y);
        }
    }
    p.closeSubPath();
    p.addEllipse (cx - hole, cy - hole, hole * 2.0f, hole * 2.0f);
    // Even-odd filling turns the hole circle into a cut-out instead of filling it a second time.
    p.setUsingNonZeroWinding (false);
    return p;
}

// Every y position is fixed for a 64-high state, so the height argument is not used.
void paintBin (juce::Graphics& g, bool pressed, int w, int)
{
    const float cx = (float) w * 0.5f;
    g.setColour (markColour (pressed));
    // The lid is a 30-wide bar at y 14, with a 10 x 6 handle outline above it starting at y 9.
    g.fillRoundedRectangle (cx - 15.0f, 14.0f, 30.0f, 4.0f, 1.5f);
    g.drawRoundedRectangle (cx - 5.0f, 9.0f, 10.0f, 6.0f, 1.5f, 2.0f);
    juce::Path body;
    // The body is a trapezoid 24 wide at y 21, narrowing to 19 wide at y 52, stroked with rounded
    // corners.
    body.startNewSubPath (cx - 12.0f, 21.0f);
    body.lineTo (cx + 12.0f, 21.0f);
    body.lineTo (cx + 9.5f, 52.0f);
    body.lineTo (cx - 9.5f, 52.0f);
    body.closeSubPath();
    g.strokePath (body.createPathWithRoundedCorners (2.0f), juce::PathStrokeType (2.5f));
    // Three 2-wide slats centred at cx - 6, cx and cx + 6, running from y 26 to 47.
    for (int i = -1; i <= 1; ++i)
        g.fillRect (cx + (float) i * 6.0f - 1.0f, 26.0f, 2.0f, 21.0f);
}

void paintSummaryDocument (juce::Graphics& g, bool pressed, int w, int)
{
    // A 28 x 42 sheet centred across w, with its top-right corner cut by a 9 x 9 fold.
    const float left = (float) w * 0.5f - 14.0f, top = 8.0f, dw = 28.0f, dh = 42.0f, fold = 9.0f;
    juce::Path sheet;
    sheet.startNewSubPath (left, top);
    sheet.lineTo (left + dw - fold, top);
    sheet.lineTo (left + dw, top + fold);
    sheet.lineTo (left + dw, top + dh);
    sheet.lineTo (left, top + dh);
    sheet.closeSubPath();
    g.setColour (markColour (pressed));
    g.strokePath (sheet, juce::PathStrokeType (2.5f));
    const float bars[] = { 10.0f, 18.0f, 13.0f };
    // The bars are 5 wide at x offsets 5, 12 and 19 and stand on y 45 (top + dh - 5), with heights
    // 10, 18 and 13. The last one ends 4 short of the sheet's right edge.
    for (int i = 0; i < 3; ++i)
        g.fillRect (left + 5.0f + (float) i * 7.0f, top + dh - 5.0f - bars[i], 5.0f, bars[i]);
}
} // namespace

void addButtonArtwork (ArtworkList& list)
{
    // Menu bar: add files, start/stop, settings, information (64 x 64 per state).
    list.push_back (twoStateButton ("addFilesButton.png", 64, 64, [] (juce::Graphics& g, bool pressed, int w, int h) {
        paintRing (g, pressed, w, h);
        paintPlus (g, markColour (pressed), (float) w * 0.5f, (float) h * 0.5f, 28.0f, 6.0f);
    }));
    list.push_back (twoStateButton ("startStopButton.png", 64, 64, [] (juce::Graphics& g, bool pressed, int w, int h) {
        paintRing (g, pressed, w, h);
        g.setColour (markColour (pressed));
        g.fillPath (playTriangle ((float) w * 0.5f + 2.0f, (float) h * 0.5f, 24.0f));
    }));
    list.push_back (twoStateButton ("settingsButton.png", 64, 64, [] (juce::Graphics& g, bool pressed, int w, int h) {
        // The gear has no ring: only the pressed veil behind it, the same circle that paintRing
        // would fill.
        if (pressed)
        {
            g.setColour (pressedVeil);
            g.fillEllipse (juce::Rectangle<float> ((float) w, (float) h).reduced (5.0f));
        }
        g.setColour (markColour (pressed));
        // Outer radius 25, tooth roots at 18, hole radius 7 and 8 teeth, centred in the 64 x 64
        // state.
        g.fillPath (gearPath ((float) w * 0.5f, (float) h * 0.5f, 25.0f, 18.0f, 7.0f, 8));
    }));
    list.push_back (twoStateButton ("infoButton.png", 64, 64, [] (juce::Graphics& g, bool pressed, int w, int h) {
        paintRing (g, pressed, w, h);
        g.setColour (markColour (pressed));
        // The letter fills a 10-wide box from y 16 to h - 16, which is 32 rows on a 64-high state.
        g.fillPath (infoLetterPath ({ (float) w * 0.5f - 5.0f, 16.0f, 10.0f, (float) h - 32.0f }));
    }));

    // The start/stop animations: a pulsing play mark while idle (20 frames), a turning arc
    // around a stop square while a run is active (50 frames).
    list.push_back (strip ("processingIdleStrip.png", 64, 64, 20, [] (juce::Graphics& g, int frame, int w, int h) {
        // Frame 0 gives pulse 1 (off-white) and frame 10 gives 0 (grey). Frame 20 would equal
        // frame 0, so the 20 frames loop without a jump.
        const float pulse = 0.5f + 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) frame / 20.0f);
        const auto c = greyColour.toColour().interpolatedWith (offWhiteColour, pulse);
        g.setColour (c);
        g.drawEllipse (juce::Rectangle<float> ((float) w, (float) h).reduced (5.0f), 3.0f);
        g.fillPath (playTriangle ((float) w * 0.5f + 2.0f, (float) h * 0.5f, 24.0f));
    }));
    list.push_back (strip ("processingRunStrip.png", 64, 64, 50, [] (juce::Graphics& g, int frame, int w, int h) {
        auto r = juce::Rectangle<float> ((float) w, (float) h).reduced (5.0f);
        g.setColour (dimRing);
        g.drawEllipse (r, 3.0f);
        // Each frame turns the start of the quarter-turn arc by a fiftieth of a circle (7.2
        // degrees), so the last frame leads straight back into the first.
        const float start = juce::MathConstants<float>::twoPi * (float) frame / 50.0f;
        juce::Path arc;
        arc.addCentredArc (r.getCentreX(), r.getCentreY(), r.getWidth() * 0.5f, r.getHeight() * 0.5f, 0.0f,
                           start, start + juce::MathConstants<float>::halfPi, true);
        g.setColour (compliantGreenColour);
        g.strokePath (arc, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (offWhiteColour);
        // An 18 x 18 stop square centred in the ring.
        g.fillRoundedRectangle (r.getCentreX() - 9.0f, r.getCentreY() - 9.0f, 18.0f, 18.0f, 3.0f);
    }));

    // Scan / Scan & Normalize and LU / LUFS switch: the knob up (off) or down (on), 18 x 44 per state.
    list.push_back (twoStateButton ("switch.png", 18, 44, [] (juce::Graphics& g, bool on, int w, int h) {
        // The track is inset 3 at the sides and 2 at the top and bottom, which makes it 12 x 40 on
        // an 18 x 44 state.
        auto track = juce::Rectangle<float> (3.0f, 2.0f, (float) w - 6.0f, (float) h - 4.0f);
        g.setColour (on ? logoRingsColour.toColour().darker (0.6f) : darkGreyColour.toColour());
        g.fillRoundedRectangle (track, 6.0f);
        g.setColour (greyColour);
        g.drawRoundedRectangle (track, 6.0f, 1.5f);
        // The knob's centre is 11 from one end of the track: y 13 when off and y 31 when on.
        const float knobY = on ? track.getBottom() - 11.0f : track.getY() + 11.0f;
        g.setColour (on ? logoRingsColour.toColour() : lightGreyColour.toColour());
        g.fillEllipse (track.getCentreX() - 5.0f, knobY - 5.0f, 10.0f, 10.0f);
    }));

    // Background of the column and input/output buttons (52 x 42 per state).
    list.push_back (twoStateButton ("columnButton.png", 52, 42, [] (juce::Graphics& g, bool on, int w, int h) {
        auto r = juce::Rectangle<float> ((float) w, (float) h).reduced (1.0f);
        // The lower (on) image is raised and has a light grey edge; the upper (off) image stays
        // dark with a dim edge.
        g.setColour (on ? raisedFill : darkGreyColour);
        g.fillRoundedRectangle (r, 8.0f);
        g.setColour (on ? lightGreyColour : dimRing);
        g.drawRoundedRectangle (r, 8.0f, 2.0f);
    }));

    // Check box: empty above, ticked below (22 x 22 per state).
    list.push_back (twoStateButton ("checkBox.png", 22, 22, [] (juce::Graphics& g, bool ticked, int w, int h) {
        auto box = juce::Rectangle<float> ((float) w, (float) h).reduced (2.0f);
        g.setColour (ticked ? raisedFill : darkGreyColour);
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (greyColour);
        g.drawRoundedRectangle (box, 3.0f, 2.0f);
        if (ticked)
        {
            juce::Path tick;
            // The tick goes from (5.5, 11) down to (9.5, 15.5), then up to (16.5, 6.5), with
            // coordinates fixed for a 22 x 22 state.
            tick.startNewSubPath (5.5f, 11.0f);
            tick.lineTo (9.5f, 15.5f);
            tick.lineTo (16.5f, 6.5f);
            g.setColour (offWhiteColour);
            g.strokePath (tick, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }));

    // Row details: a triangle pointing right (collapsed) or down (expanded), 32 x 32 per state.
    list.push_back (twoStateButton ("rowDetailsButton.png", 32, 32, [] (juce::Graphics& g, bool expanded, int w, int h) {
        const float cx = (float) w * 0.5f, cy = (float) h * 0.5f;
        juce::Path t;
        // Expanded, the triangle is 18 wide with its apex down at cy + 7. Collapsed, it is the
        // same shape turned so the apex points right at cx + 7.
        if (expanded)
            t.addTriangle (cx - 9.0f, cy - 5.0f, cx + 9.0f, cy - 5.0f, cx, cy + 7.0f);
        else
            t.addTriangle (cx - 5.0f, cy - 9.0f, cx + 7.0f, cy, cx - 5.0f, cy + 9.0f);
        g.setColour (expanded ? offWhiteColour : greyColour);
        g.fillPath (t.createPathWithRoundedCorners (1.5f));
    }));

    // Tool frame: remove the selected rows, summary report of the selected rows (56 x 64 per state).
    list.push_back (twoStateButton ("removeRowsButton.png", 56, 64, paintBin));
    list.push_back (twoStateButton ("summaryReportButton.png", 56, 64, paintSummaryDocument));
}
} // namespace kelvane::artwork
