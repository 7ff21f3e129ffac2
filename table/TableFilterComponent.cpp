/*
 * Keeps a text field in step with the model's filterText property: each edit is written into the
 * model, showing or hiding the component reloads the field from it, and Escape or a press on the
 * round cancel button hides the component and empties the field, whose change notification then
 * empties the filter. The model is held by weak reference and checked before each use; destruction
 * also clears the filter.
 */
#include "table/TableFilterComponent.h"

#include "style/StyleConstants.h"

using namespace kelvane::style;

void TableFilterComponent::CircualCancleButton::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto circle = juce::Rectangle<int> (2, 2, juce::jmax (w - 4, 0), juce::jmax (h - 4, 0)).toFloat();
    g.setColour (headerStripColour);
    g.fillEllipse (circle);
    g.setColour (lightGreyColour);
    g.drawEllipse (circle, 1.0f);
    // Example: a 20 by 20 button draws its cross from (5, 5) to (15, 15) and from (15, 5) to (5,
    // 15); a smaller one keeps end points of at least 5.
    const float x2 = (float) juce::jmax (w - 5, 5), y2 = (float) (h >= 11 ? h - 5 : 5);
    g.drawLine (5.0f, 5.0f, x2, y2, 1.0f);
    g.drawLine (x2, 5.0f, 5.0f, y2, 1.0f);
}

TableFilterComponent::TableFilterComponent (TableModel* m)
    : model (m)
{
    setName ("TableFilterComponent");
    setOpaque (false);
    editor.setOpaque (false);
    editor.setWantsKeyboardFocus (true);
    editor.setFont (fontForTextStyle (textLight14OffWhite));
    editor.addListener (this);
    addAndMakeVisible (editor);
    // Presses on the cancel button arrive in this component's mouseDown.
    cancelButton.addMouseListener (this, false);
    addAndMakeVisible (cancelButton);
}

TableFilterComponent::~TableFilterComponent()
{
    editor.removeListener (this);
    cancelButton.removeMouseListener (this);
    if (auto* m = model.get())
        m->setStringProperty (TableModel::filterText, {});
}

void TableFilterComponent::hideAndClear()
{
    setVisible (false);
    // Passing true makes the editor notify, so textEditorTextChanged clears the model's filter
    // too.
    editor.setText ({}, true);
}

void TableFilterComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == &cancelButton)
        hideAndClear();
}

void TableFilterComponent::visibilityChanged()
{
    auto* m = model.get();
    editor.setText (m != nullptr ? m->getStringProperty (TableModel::filterText) : juce::String(), true);
}

void TableFilterComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // Example: a 14 px font gives an editor 18 high, centred, and a 14 by 14 cancel button at x =
    // w - 36, 2 px below the editor's top.
    const int e = (int) (editor.getFont().getHeight() * 1.3f);
    const int y = (h - e) / 2;
    editor.setBounds (20, y, w - 40, e);
    const int s = e > 4 ? e - 4 : 0;
    cancelButton.setBounds (w - e - 18, y + 2, s, s);
}

void TableFilterComponent::textEditorTextChanged (juce::TextEditor&)
{
    // The model applies a new filter to its rows at once.
    if (auto* m = model.get())
        m->setStringProperty (TableModel::filterText, editor.getText());
}

void TableFilterComponent::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    hideAndClear();
}
