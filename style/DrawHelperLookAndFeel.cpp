/*
 * Draws boxes for buttons and text editors from a stack of styles, always reading the last one,
 * and ties a look-and-feel's life to one component. drawBox fills a path rounded only where both
 * neighbouring edges are free, has drawEdgeShadow lay gradients along the free top, left and right
 * edges, then strokes an outline. The button painter pushes a per-call copy of the top style and
 * pops it afterwards, so the stack is the same between paints. giveComponentOwnLookAndFeel gives
 * the look-and-feel, plus a listener that detaches it, to a delete helper registered on the
 * component.
 */
#include "style/DrawHelperLookAndFeel.h"

#include "style/StyleConstants.h"

namespace quorix
{
DrawHelperLookAndFeel::DrawHelperLookAndFeel (const std::deque<Style>& s)
    : styles (s)
{
    jassert (! styles.empty());
    if (styles.empty())
        styles.push_back ({}); // a box is still drawn (transparent) rather than read past the end
}

DrawHelperLookAndFeel::~DrawHelperLookAndFeel() = default;

void DrawHelperLookAndFeel::drawBox (juce::Graphics& g, const juce::Rectangle<float>& bounds, bool isOn,
                                     bool isHighlighted, int connectedEdgeFlags)
{
    const auto& s = styles.back();
    const bool left = (connectedEdgeFlags & juce::Button::ConnectedOnLeft) != 0;
    const bool right = (connectedEdgeFlags & juce::Button::ConnectedOnRight) != 0;
    const bool top = (connectedEdgeFlags & juce::Button::ConnectedOnTop) != 0;
    const bool bottom = (connectedEdgeFlags & juce::Button::ConnectedOnBottom) != 0;

    juce::Path box;
    // A corner is rounded only when neither edge meeting there is connected: with ConnectedOnLeft
    // alone, both left corners are square and the right ones keep cornerRadius.
    box.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), s.cornerRadius,
                             s.cornerRadius, ! (left || top), ! (right || top), ! (left || bottom), ! (right || bottom));
    g.setColour (s.fillColour);
    g.fillPath (box);

    // The bottom edge never gets a shadow, connected or not; each shadow call fills the whole box
    // again with its own gradient, over the fill.
    if (! top)
        drawEdgeShadow (g, box, topEdge);
    if (! left)
        drawEdgeShadow (g, box, leftEdge);
    if (! right)
        drawEdgeShadow (g, box, rightEdge);

    auto outline = box;
    const auto b = box.getBounds();
    // The outline is mapped so the box's bounds shrink by half a pixel on every side: bounds 0,0
    // to 20×10 become 0.5,0.5 to 19.5,9.5. A side shorter than 1 collapses to a line, and empty
    // bounds skip the mapping.
    if (! b.isEmpty())
        outline.applyTransform (juce::AffineTransform::fromTargetPoints (
            b.getX(), b.getY(), b.getX() + 0.5f, b.getY() + 0.5f,
            b.getRight(), b.getY(), b.getX() + 0.5f + juce::jmax (b.getWidth() - 1.0f, 0.0f), b.getY() + 0.5f,
            b.getX(), b.getBottom(), b.getX() + 0.5f, b.getY() + 0.5f + juce::jmax (b.getHeight() - 1.0f, 0.0f)));
    g.setColour (isOn ? s.outlineColourOn : isHighlighted ? s.outlineColourHighlighted
                                                          : s.outlineColour);
    g.strokePath (outline, juce::PathStrokeType (s.outlineThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void DrawHelperLookAndFeel::drawEdgeShadow (juce::Graphics& g, const juce::Path& box, int edge)
{
    const auto& s = styles.back();
    const auto b = box.getBounds();
    const float d = s.shadowDepth;
    const auto clear = kelvane::style::transparentBlackColour.toColour();

    // Each gradient starts at coordinate 0 of the Graphics and becomes clear at the box's top or
    // left plus shadowDepth, or for the right edge at the box width minus shadowDepth. For a box
    // at the origin, as both painters pass, that is a fade over shadowDepth pixels. Any value
    // other than the three Edge constants paints nothing.
    if (edge == topEdge)
        g.setGradientFill (juce::ColourGradient (s.topShadowColour, 0.0f, 0.0f, clear, 0.0f, b.getY() + d, false));
    else if (edge == leftEdge)
        g.setGradientFill (juce::ColourGradient (s.sideShadowColour, 0.0f, 0.0f, clear, b.getX() + d, 0.0f, false));
    else if (edge == rightEdge)
        g.setGradientFill (juce::ColourGradient (s.sideShadowColour, b.getWidth(), 0.0f, clear, b.getWidth() - d, 0.0f, false));
    else
        return;
    g.fillPath (box);
}

//==============================================================================
ButtonLookAndFeel::ButtonLookAndFeel (const std::deque<Style>& s)
    : DrawHelperLookAndFeel (s)
{}
ButtonLookAndFeel::~ButtonLookAndFeel() = default;

void ButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool)
{
    // Copied so that replacing the fill never changes the stored style.
    auto pushed = styles.back();
    if (! useStyleFillColour)
        pushed.fillColour = backgroundColour;
    // drawBox reads only the last style, so pushing is how the per-button fill reaches it. The
    // unnamed last parameter means a pressed button is drawn like an unpressed one.
    styles.push_back (pushed);
    drawBox (g, { 0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight() }, button.getToggleState(),
             shouldDrawButtonAsHighlighted, button.getConnectedEdgeFlags());
    styles.pop_back();
}

//==============================================================================
TextEditorLookAndFeel::TextEditorLookAndFeel (const std::deque<Style>& s)
    : DrawHelperLookAndFeel (s)
{}
TextEditorLookAndFeel::~TextEditorLookAndFeel() = default;

void TextEditorLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Uses the editor's own size rather than width and height. The box is never on, is highlighted
    // while the mouse is over the editor or any child, and has no connected edges, so all four
    // corners are rounded.
    drawBox (g, { 0.0f, 0.0f, (float) editor.getWidth(), (float) editor.getHeight() }, false, editor.isMouseOver (true), 0);
    if (hintText.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state (g); // the editor's own drawing keeps its origin
    g.setColour (editor.findColour (juce::TextEditor::textColourId, false));
    // The text area moves by (4, 5) but keeps width and height, so it reaches past the right and
    // bottom edges; false turns off ellipsis shortening.
    g.setOrigin (4, 5);
    g.drawText (hintText, 0, 0, width, height, juce::Justification::topLeft, false);
}

//==============================================================================
void ComponentOwnedLookAndFeelDeleteHelper::objectWillBeDeleted (juce::Component& component, juce::LookAndFeel* object)
{
    // Only when the component still uses it: the component and its children must stop referring to it.
    if (object != nullptr && &component.getLookAndFeel() == object)
        component.setLookAndFeel (nullptr);
}

void giveComponentOwnLookAndFeel (juce::Component& component, std::unique_ptr<juce::LookAndFeel> lookAndFeel)
{
    // Set while the unique_ptr still holds the object; release then hands ownership to the helper.
    component.setLookAndFeel (lookAndFeel.get());
    // With deleteAsync true, when the component is deleted the listener first resets the
    // component's look-and-feel if it is still this one. Then the object goes to
    // AsyncDeleter::deleteLater instead of being deleted inside the callback.
    ComponentOwnedObjectDeleteHelper<juce::LookAndFeel>::attach (
        component, true, lookAndFeel.release(), (new ComponentOwnedLookAndFeelDeleteHelper())->asListener());
}
} // namespace quorix
