/*
 * Builds the three menu-bar sections. Each constructor loads the button artwork, sets both
 * tooltips, adds the buttons as children and sums the section's preferred size, where the first
 * button adds its own width and each further one adds its width plus a 6-pixel gap. A click writes
 * a table-model property. A change message writes the button states back without notification, so
 * the two directions never call each other. Listeners are added in the constructors and removed in
 * the destructors, so the model and core must outlive the sections.
 */
#include "shell/ViewSections.h"

#include "KelvaneArtwork.h"
#include "shell/Peer.h"

namespace
{
// One entry per column button, in child order: the label, the tooltip while the column is shown
// (toggle on) and the tooltip while it is hidden.
struct ColumnButtonTexts
{
    const char* text;
    const char* tooltipWhenShown;
    const char* tooltipWhenHidden;
};

// The two blanks in the second "show" text are the product's own.
const ColumnButtonTexts columnButtonTexts[MeasurandSection::numButtons] = {
    { "I", "hide Integrated Loudness column", "show Integrated Loudness column" },
    { "M", "hide Max. Momentary Loudness column", "show Max. Momentary Loudness  column" },
    { "S", "hide Max. Short-Term loudness column", "show Max. Short-Term loudness column" },
    { "LR", "hide Loudness Range column", "show Loudness Range column" },
    { "TP", "hide Max. True Peak column", "show Max. True Peak column" },
};

void loadColumnImage (CustomizedImageButton& b)
{
    b.setImagesFromMemory (KelvaneArtwork::columnButton_png, KelvaneArtwork::columnButton_pngSize);
}
} // namespace

//==============================================================================
MeasurandSection::MeasurandSection (Peer* p)
    : MenuSection (name)
    , peer (p)
{
    // The buttons must exist before the direct callback below sets their toggle states.
    for (int i = 0; i < numButtons; ++i)
        columnButtons[(size_t) i] = std::make_unique<LabeledImageButton> (columnButtonTexts[i].text, juce::String());

    peer->tableModel.addChangeListener (this);
    // Shows the current mask at once, before the model sends any message.
    changeListenerCallback (&peer->tableModel);

    for (int i = 0; i < numButtons; ++i)
    {
        auto& b = *columnButtons[(size_t) i];
        b.tooltipWhenOn = columnButtonTexts[i].tooltipWhenShown;
        b.tooltipWhenOff = columnButtonTexts[i].tooltipWhenHidden;
    }

    for (int i = 0; i < numButtons; ++i)
    {
        auto& b = *columnButtons[(size_t) i];
        loadColumnImage (b);
        b.addListener (this);
        addAndMakeVisible (b);
        if (i == 0)
        {
            // Example: five buttons 30 pixels wide give a height of 30 and a width of 30 + 4 × 36
            // = 174.
            preferredHeight = (float) b.getHeight();
            preferredWidth += (float) b.getWidth();
        }
        else
        {
            preferredWidth += (float) b.getWidth() + 6.0f;
        }
    }
}

MeasurandSection::~MeasurandSection()
{
    peer->tableModel.removeChangeListener (this);
}

void MeasurandSection::resized()
{
    const int w = (int) preferredWidth, h = (int) preferredHeight;
    int x = 0, rest = w;
    // Lays the buttons left to right inside the preferred width, with the last button taking what
    // is left. With the example widths, x runs 0, 36, 72, 108 and the last button gets x = 144 and
    // a width of 30. The jmin calls keep every bound inside the width.
    for (int i = 0; i < numButtons - 1; ++i)
    {
        auto& b = *columnButtons[(size_t) i];
        const int bw = juce::jmin (rest, b.getWidth());
        b.setBounds (x, 0, bw, h);
        rest -= bw;
        const int gap = juce::jmin (rest, 6);
        x += bw + gap;
        rest -= gap;
    }
    columnButtons[numButtons - 1]->setBounds (x, 0, rest, h);
}

void MeasurandSection::buttonClicked (juce::Button* b)
{
    // This relies on the buttons being children 0 to 4 in the order they were added. Index 0 gives
    // 1 << 3 = 8, and index 4 gives 128.
    const int bit = maskBitFor (getIndexOfChildComponent (b));
    const bool on = b->getToggleState();
    auto& model = peer->tableModel;
    const int mask = model.getIntProperty (TableModel::columnMask);

    // A button out of step with the mask does nothing.
    if (((mask & bit) != 0) != on)
        return;
    // A shown column (on) has its bit cleared and a hidden one has it set. Example: mask 24 and a
    // click on index 1 (bit 16, on) write 8. The model's change message then updates the button.
    model.setColumnsVisibility (on ? (mask & ~bit) : (mask | bit));
}

void MeasurandSection::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &peer->tableModel)
        return;
    const int mask = peer->tableModel.getIntProperty (TableModel::columnMask);
    // Turning a button on means its column is shown.
    for (int i = 0; i < numButtons; ++i)
        columnButtons[(size_t) i]->setToggleState ((mask & maskBitFor (i)) != 0, juce::dontSendNotification);
}

//==============================================================================
UnitSection::UnitSection (Peer* p)
    : MenuSection (name)
    , peer (p)
    , unitButton ("LU", "LUFS", "Unit")
{
    unitButton.setImagesFromMemory (KelvaneArtwork::switch_png, KelvaneArtwork::switch_pngSize);
    // The click flips the toggle state before buttonClicked reads it.
    unitButton.setClickingTogglesState (true);
    unitButton.tooltipWhenOn = "switch to LU";
    unitButton.tooltipWhenOff = "switch to LUFS";
    unitButton.addListener (this);
    addAndMakeVisible (unitButton);
    preferredHeight = (float) unitButton.getHeight();
    preferredWidth += (float) unitButton.getWidth();

    // No update yet: the texts above stay until the model's first change message.
    peer->tableModel.addChangeListener (this);
}

UnitSection::~UnitSection()
{
    peer->tableModel.removeChangeListener (this);
}

void UnitSection::resized()
{
    unitButton.centreWithSize (unitButton.getWidth(), unitButton.getHeight());
}

void UnitSection::buttonClicked (juce::Button*)
{
    peer->tableModel.setBoolProperty (TableModel::showFullScaleValues, unitButton.getToggleState(), true);
}

void UnitSection::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto& model = peer->tableModel;
    // Sending no notification keeps this update from calling buttonClicked and writing the model
    // back.
    unitButton.setToggleState (model.getBoolProperty (TableModel::showFullScaleValues), juce::dontSendNotification);
    unitButton.upperText = model.getStringProperty (TableModel::relativeScaleUnit);
    unitButton.lowerText = model.getStringProperty (TableModel::absoluteScaleUnit);
    unitButton.repaint();

    juce::String reference;
    double target = 0.0;
    juce::String unit, toleranceUnit;
    // The reference line appears only when the model reports a target. The cast through float
    // drops digits beyond float precision before the value is formatted.
    if (model.getTargetLoudness (target, unit, toleranceUnit))
        reference = "\nReference: " + juce::String ((double) (float) target) + unit;

    unitButton.tooltipWhenOn = "switch to LU" + reference;
    unitButton.tooltipWhenOff = "switch to LUFS";
}

//==============================================================================
InOutSection::InOutSection (Peer* p)
    : MenuSection (name)
    , peer (p)
    , inputButton ("In", {})
    , outputButton ("Out", {})
{
    loadColumnImage (inputButton);
    inputButton.setClickingTogglesState (true);
    // The In button starts on and Out starts off. The model's value replaces this below.
    inputButton.setToggleState (true, juce::dontSendNotification);
    inputButton.tooltipWhenOn = "show output information";
    inputButton.tooltipWhenOff = "show input information";
    inputButton.addListener (this);
    addAndMakeVisible (inputButton);
    preferredHeight = (float) inputButton.getHeight();
    preferredWidth += (float) inputButton.getWidth();

    loadColumnImage (outputButton);
    outputButton.setClickingTogglesState (true);
    outputButton.tooltipWhenOn = "show input information";
    outputButton.tooltipWhenOff = "show output information";
    outputButton.addListener (this);
    addAndMakeVisible (outputButton);
    preferredWidth += (float) outputButton.getWidth() + 6.0f;

    peer->tableModel.addChangeListener (this);
    peer->core->addChangeListener (this);
    // The buttons start from the model's value: the first type-2 change may arrive before the
    // model's first message, and must then find the buttons in step with the model.
    changeListenerCallback (&peer->tableModel);
}

InOutSection::~InOutSection()
{
    peer->tableModel.removeChangeListener (this);
    peer->core->removeChangeListener (this);
}

void InOutSection::resized()
{
    const int w = (int) preferredWidth, h = (int) preferredHeight;
    const int a = juce::jmin (w, inputButton.getWidth());
    inputButton.setBounds (0, 0, a, h);
    const int rest = w - a;
    const int gap = juce::jmin (rest, 6);
    // The Out button's width is limited both by what remains after the gap and by its own width.
    outputButton.setBounds (a + gap, 0, juce::jmin (rest - gap, outputButton.getWidth()), h);
}

void InOutSection::buttonClicked (juce::Button* b)
{
    // Keeps the two buttons opposite. The model then follows the In button alone.
    if (b == &inputButton)
        outputButton.setToggleState (! inputButton.getToggleState(), juce::dontSendNotification);
    else
        inputButton.setToggleState (! outputButton.getToggleState(), juce::dontSendNotification);

    peer->tableModel.setBoolProperty (TableModel::showInputValues, inputButton.getToggleState(), true);
}

void InOutSection::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const int v = peer->tableModel.getIntProperty (TableModel::showInputValues);
    inputButton.setToggleState (v != 0, juce::dontSendNotification);
    // A disabled Out keeps the state it already has.
    if (outputButton.isEnabled())
        outputButton.setToggleState (v == 0, juce::dontSendNotification);
}

void InOutSection::coreChanged (int changeType)
{
    if (changeType != 2)
        return;

    const bool normalising = peer->core->isProcessingWithNormalizing();
    // Scan-only mode found both buttons already disabled, so In is turned on with notification.
    // Through buttonClicked, that turns Out off and makes the model show input values.
    if (! inputButton.isEnabled() && ! outputButton.isEnabled() && ! normalising)
    {
        inputButton.setToggleState (true, juce::sendNotification);
        outputButton.setToggleState (false, juce::dontSendNotification);
    }
    else if (inputButton.getToggleState() == normalising && outputButton.isEnabled())
    {
        inputButton.setToggleState (! normalising, juce::sendNotification);
    }

    // Enabling comes last, so the checks above see the states from before this change.
    inputButton.setEnabled (normalising);
    outputButton.setEnabled (normalising);
}
