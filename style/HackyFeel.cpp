/*
 * Counts live instances on the message thread and paints without outlines: editor fields as one
 * strip of colour, labels on one line. It listens to the component it dresses, and when that
 * component is deleted it detaches and deletes itself.
 */
#include "style/HackyFeel.h"

#include "style/StyleConstants.h"

namespace kelvane
{
using namespace kelvane::style;

HackyFeel::HackyFeel()
{
    JUCE_ASSERT_MESSAGE_THREAD

    ++liveInstances;
}

HackyFeel::~HackyFeel()
{
    JUCE_ASSERT_MESSAGE_THREAD

    --liveInstances;
}

void HackyFeel::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    const int w = editor.getWidth(), h = editor.getHeight();
    g.setColour (headerStripColour);
    // The strip is inset 1 pixel on the left and right and starts 5 pixels down: a 100×20 editor
    // gets a 98×14 strip at (1, 5).
    g.fillRect (1, 5, juce::jmax (w - 2, 0), juce::jmax (juce::jmax (h - 2, 0) - 4, 0));
}

void HackyFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&)
{
}

void HackyFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    g.setFont (label.getFont());
    auto colour = label.findColour (juce::Label::textColourId);
    g.setColour (label.isEnabled() ? colour : colour.darker (0.4f));
    g.drawText (label.getText(), label.getBorderSize().subtractedFrom (label.getLocalBounds()),
                label.getJustificationType(), true);
}

void HackyFeel::componentBeingDeleted (juce::Component& component)
{
    // Clears the box's reference (and tells it) only when the box still uses this look-and-feel.
    if (&component.getLookAndFeel() == this)
        component.setLookAndFeel (nullptr);
    component.removeComponentListener (this);
    // The listener is removed first, so the component holds no pointer to the deleted object; no
    // member may be used after this line.
    delete this;
}
} // namespace kelvane
