/*
 * A numeric field: an editable label with two small triangle buttons on its right that step the
 * value up or down. A click parses the label text, changes the value by step and writes it back
 * through updateText. Editing opens the label's editor, which editorShown restyles with a private
 * look-and-feel and guards with CustomInputFilter. In plusMinus mode every value carries the sign
 * prefix from plusMinusSign, the minus is refused, and stepping down stops at 0. Each text change
 * reaches the registered listeners through notifyListeners.
 */
#include "widgets/IncrementValueEditor.h"

#include "style/KelvaneLookAndFeel.h"
#include "style/StyleConstants.h"

#include <cmath>

using namespace kelvane::style;

namespace
{
juce::String plusMinusSign()
{
    // Used both as the displayed prefix and as the input filter's prefix.
    return juce::String::fromUTF8 (plusMinusSignUtf8);
}
} // namespace

//==============================================================================
IncrementValueEditor::TriangleButton::TriangleButton (int d)
    : juce::Button ("TriangleButton")
    , direction (d)
{
    // Paths in a unit square: 0 points up, 1 right, 2 down. Any other value leaves the path empty,
    // and the button then draws nothing.
    switch (direction)
    {
        case 0:
            triangle.startNewSubPath (0.5f, 0.0f);
            triangle.lineTo (1.0f, 1.0f);
            triangle.lineTo (0.0f, 1.0f);
            triangle.closeSubPath();
            break;
        case 1:
            triangle.startNewSubPath (0.0f, 0.0f);
            triangle.lineTo (1.0f, 0.5f);
            triangle.lineTo (0.0f, 1.0f);
            triangle.closeSubPath();
            break;
        case 2:
            triangle.startNewSubPath (0.0f, 0.0f);
            triangle.lineTo (1.0f, 0.0f);
            triangle.lineTo (0.5f, 1.0f);
            triangle.closeSubPath();
            break;
        default:
            break;
    }
}

IncrementValueEditor::TriangleButton::~TriangleButton() = default;

juce::Colour IncrementValueEditor::TriangleButton::getFillColour (bool highlighted, bool down) const
{
    if (! isEnabled()) // also inside a disabled parent
        return dimTriangleColour;
    // Hover and press both use the light colour; an enabled button otherwise uses grey.
    return highlighted || down ? lightGreyColour : greyColour;
}

void IncrementValueEditor::TriangleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (getFillColour (highlighted, down));
    const auto area = getLocalBounds().reduced (margin).toFloat();
    if (triangle.isEmpty() || area.isEmpty())
        return;
    auto shape = triangle;
    // Scaled with its proportions kept and centred inside the margin, so a 20 x 10 area holds a 10
    // x 10 triangle.
    shape.applyTransform (shape.getTransformToScaleToFit (area, true, juce::Justification::centred));
    g.fillPath (shape);
}

//==============================================================================
IncrementValueEditor::LookAndFeel::LookAndFeel()
{
    setColour (juce::Label::textColourId, lightGreyColour);
    setColour (juce::TextEditor::highlightedTextColourId, lightGreyColour);
    setColour (juce::TextEditor::highlightColourId, fieldSelectionColour);
    setColour (juce::CaretComponent::caretColourId, greyColour);
}

IncrementValueEditor::LookAndFeel::~LookAndFeel() = default;

void IncrementValueEditor::LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (panelGreyColour);
    // The fill is inset 3 px on each side. Sizes under 6 fill nothing rather than giving a
    // negative width.
    g.fillRect (3, 3, juce::jmax (width, 6) - 6, juce::jmax (height, 6) - 6);
}

// Left empty, so the editor is drawn without an outline.
void IncrementValueEditor::LookAndFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) {}

//==============================================================================
IncrementValueEditor::CustomInputFilter::CustomInputFilter (bool minus, int length, const juce::String& p)
    : allowMinus (minus)
    , maxLength (length)
    , prefix (p)
{
}

IncrementValueEditor::CustomInputFilter::~CustomInputFilter() = default;

juce::String IncrementValueEditor::CustomInputFilter::filterNewText (juce::TextEditor& editor, const juce::String& newInput)
{
    // Only digits and points survive from typed or pasted text, plus the minus when it is allowed.
    // With no minus allowed, "a1-2" gives "12".
    auto t = newInput.retainCharacters (allowMinus ? "-0123456789." : "0123456789.");

    const int total = editor.getTotalNumChars();
    const auto selection = editor.getHighlightedRegion();
    // Selected characters will be replaced, so they count as free room.
    const int selected = juce::jlimit (0, total, selection.getLength());

    if (maxLength > 0)
    {
        // Example: maxLength 5, a text of 5 characters and nothing selected leave room 0, so
        // nothing is inserted; with all 5 selected, the room is 5.
        const int room = maxLength - (total - selected);
        t = room <= 0 ? juce::String() : t.substring (0, room);
    }

    if (total > 0 && selected < total)
    {
        // Inserted into text that stays: at most one point, and a minus only at the start.
        const auto whole = editor.getText();
        // The text that survives the edit: everything outside the selection.
        const auto rest = whole.substring (0, selection.getStart()) + whole.substring (selection.getEnd());
        if (rest.containsChar ('.'))
            t = t.removeCharacters (".");
        // A minus is kept only when the caret is at the start and the remaining text has none.
        if (rest.containsChar ('-') || editor.getCaretPosition() != 0)
            t = t.removeCharacters ("-");
        const auto last = whole.getLastCharacter();
        // When the whole text ends in the prefix's first character or a minus, a leading point
        // gets a 0 in front: ".5" becomes "0.5".
        if (((prefix.isNotEmpty() && last == prefix[0]) || last == '-') && t.startsWithChar ('.'))
            t = "0" + t;
        return t;
    }

    // Replaces everything: a minus only in front, never a bare point in front.
    const auto first = t.isEmpty() ? juce::String() : juce::String::charToString (t[0]);
    auto body = t.substring (1).removeCharacters ("-");
    if (body.startsWithChar ('.'))
        body = "0" + body;
    t = first + body;
    if (first == ".")
        t = "0" + t;
    // When the minus is refused (plusMinus mode), the sign prefix goes in front, so typing "2"
    // over everything gives the prefix followed by 2.
    if (! allowMinus)
        t = prefix + t;
    return t;
}

//==============================================================================
IncrementValueEditor::IncrementValueEditor (bool pm)
    : plusMinus (pm)
{
    setOpaque (false);
    label.setOpaque (false);
    label.setWantsKeyboardFocus (true);
    label.setJustificationType (juce::Justification::centredRight);
    label.addListener (this);
    addAndMakeVisible (label);

    upButton.addListener (this);
    downButton.addListener (this);
    // Mouse listeners on the children send their moves and exits to mouseMove and mouseExit, which
    // repaint the hover background that paint draws.
    upButton.addMouseListener (this, false);
    downButton.addMouseListener (this, false);
    label.addMouseListener (this, false);
    addAndMakeVisible (upButton);
    addAndMakeVisible (downButton);

    // Editing starts on a single or a double click. Losing focus keeps what was typed rather than
    // discarding it.
    label.setEditable (true, true, false);
    upButton.setEnabled (true);
    downButton.setEnabled (true);
}

IncrementValueEditor::~IncrementValueEditor()
{
    // The look-and-feel, the listeners and the label listener are all removed before hideEditor.
    // Discarding an open editor (true) therefore reaches neither labelTextChanged nor any
    // listener.
    setLookAndFeel (nullptr);
    listeners.clear();
    label.removeListener (this);
    label.hideEditor (true);
    upButton.removeMouseListener (this);
    downButton.removeMouseListener (this);
    label.removeMouseListener (this);
}

void IncrementValueEditor::updateText (juce::NotificationType notification, float value)
{
    // Two decimals: 1.5 shows as "1.50", with the sign prefix in front in plusMinus mode.
    const juce::String number (value, 2);
    label.setText (plusMinus ? plusMinusSign() + number : number, notification);
    // Listeners are called here whatever the notification argument. With sendNotification the
    // label's change also reaches labelTextChanged.
    notifyListeners();
}

void IncrementValueEditor::mouseMove (const juce::MouseEvent&)
{
    repaint();
}

void IncrementValueEditor::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void IncrementValueEditor::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<kelvane::KelvaneLookAndFeel*> (&getLookAndFeel()))
        lf->drawTextFieldBackground (g, getWidth(), getHeight(), isMouseOver (true) && isEnabled());
}

void IncrementValueEditor::paintOverChildren (juce::Graphics& g)
{
    const auto a = buttonArea;
    g.setColour (fieldSeparatorColour);
    // One vertical line at the buttons' left edge and one horizontal line between them, drawn over
    // the children so the buttons cannot hide them.
    g.drawVerticalLine (a.getX(), (float) (a.getY() + 1), (float) (a.getY() + a.getHeight() - 1));
    g.drawHorizontalLine (a.getY() + a.getHeight() / 2, (float) a.getX(), (float) (a.getX() + a.getWidth() - 1));
}

void IncrementValueEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    // The label's room is sized for "+100.00", not for the current text.
    const float widest = std::ceil (label.getFont().getStringWidthFloat ("+100.00"));
    // The buttons take a strip 0.75 times the height. Example: 80 x 20 puts the buttons at x 65,
    // 15 wide. If "+100.00" measures 42 px, the label starts at round(11.5) = 12 and is 65 - 24 =
    // 41 wide, centred to the left of the buttons. The up button covers y 0–10 and the down button
    // 10–20.
    const int bx = (int) ((float) w - 0.75f * (float) h);
    const int buttonsX = juce::jmin (w, bx);
    const int buttonsWidth = w - buttonsX;
    const int lx = juce::roundToInt (juce::jmax (0.0f, ((float) bx - widest) * 0.5f));

    label.setBounds (lx, 0, juce::jmax (buttonsX - 2 * lx, 0), juce::jmax (h, 0));
    const int half = h / 2;
    upButton.setBounds (buttonsX, 0, buttonsWidth, juce::jmax (h - half, 0));
    downButton.setBounds (buttonsX, half, buttonsWidth, juce::jmax (h - half, 0));
    buttonArea = { buttonsX, 0, buttonsWidth, h };
}

void IncrementValueEditor::buttonClicked (juce::Button* b)
{
    auto text = label.getText();
    if (text.isEmpty())
        return;
    // Drops the one-character sign prefix before parsing.
    if (plusMinus)
        text = text.substring (1);
    float v = (float) text.getDoubleValue(); // what is no number reads as 0

    // Any button other than the two arrows leaves the value and the listeners untouched.
    if (b == &upButton)
        v += step;
    else if (b == &downButton)
        v = plusMinus ? juce::jmax (0.0f, v - step) : v - step;
    else
        return;
    updateText (juce::sendNotification, v);
}

void IncrementValueEditor::notifyListeners()
{
    // GCC 12 misreads juce::ListenerList's iterator bookkeeping (it unlinks the iterator
    // before returning) as a dangling pointer.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    listeners.call ([this] (IncrementValueEditorListener& l) { l.valueChanged (this); }); // last registered first
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

void IncrementValueEditor::labelTextChanged (juce::Label*)
{
    notifyListeners();
}

void IncrementValueEditor::editorShown (juce::Label*, juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::textColourId, lightGreyColour);
    // Created once and reused for later edits; this editor owns it, so it lives as long as the
    // label's editors.
    if (privateLookAndFeel == nullptr)
        privateLookAndFeel = std::make_unique<LookAndFeel>();
    editor.setLookAndFeel (privateLookAndFeel.get());
    editor.applyFontToAllText (editor.getFont()); // the text there takes the new colour
    // In plusMinus mode the minus is refused, the text is limited to 5 characters and the sign
    // prefix is added. Otherwise maxTextLength applies, and the prefix is used only in the
    // leading-point rule. The editor takes ownership of the filter (true).
    editor.setInputFilter (new CustomInputFilter (! plusMinus, plusMinus ? 5 : maxTextLength, plusMinusSign()), true);
    editor.repaint();
}

void IncrementValueEditor::editorHidden (juce::Label*, juce::TextEditor&)
{
    // Redraws the field background once the editor is gone.
    repaint();
}
