#pragma once
// Three menu-bar sections that change how the job table shows its values, never a job:
// the five measurand columns, LUFS or LU, and input or output values. Each writes a view
// property of the table model and shows what the model reports, so keyboard commands and
// restored settings show in the bar as well. The input/output section also follows the core:
// output values exist only in "Scan & Normalize" mode.
#include "widgets/ImageButtons.h"
#include "shell/MenuBar.h"
#include "core/CoreView.h"

#include <array>
#include <memory>

class Peer;

class MeasurandSection : public MenuBar::MenuSection,
                         public juce::ChangeListener,
                         public juce::Button::Listener
{
public:
    static constexpr const char* name = "MeasurandSection";
    static constexpr int numButtons = 5;

    explicit MeasurandSection (Peer* peer);
    ~MeasurandSection() override;

    void resized() override;
    /** Inverts the button's column in the model's column mask, when the button mirrors it. */
    void buttonClicked (juce::Button*) override;
    /** From the table model only: each button shows whether its column is shown. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    LabeledImageButton& getColumnButton (int index) noexcept { return *columnButtons[(size_t) index]; }

    /** The column-mask bit of the button with this child index. */
    static int maskBitFor (int childIndex) noexcept { return 1 << (childIndex + 3); }

private:
    Peer* peer;
    std::array<std::unique_ptr<LabeledImageButton>, numButtons> columnButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasurandSection)
};

//==============================================================================
class UnitSection : public MenuBar::MenuSection,
                    public juce::Button::Listener,
                    public juce::ChangeListener
{
public:
    static constexpr const char* name = "UnitSection";

    explicit UnitSection (Peer* peer);
    ~UnitSection() override;

    void resized() override;
    /** Writes "showFullScaleValues" from the switch. */
    void buttonClicked (juce::Button*) override;
    /** Any source: the switch state, its unit texts and the reference line of its tooltip. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    LabeledImageToogleButton& getUnitButton() noexcept { return unitButton; }

private:
    Peer* peer;
    LabeledImageToogleButton unitButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitSection)
};

//==============================================================================
class InOutSection : public MenuBar::MenuSection,
                     public juce::Button::Listener,
                     public juce::ChangeListener,
                     public CoreView::ChangeListener
{
public:
    static constexpr const char* name = "InOutSection";

    explicit InOutSection (Peer* peer);
    ~InOutSection() override;

    void resized() override;
    /** The other button takes the opposite state; "showInputValues" follows the "In" button. */
    void buttonClicked (juce::Button*) override;
    /** Any source: the buttons show "showInputValues" (a disabled "Out" is left alone). */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Type 2 only: scan-only mode shows input values and disables both buttons; in
        "Scan & Normalize" mode they are enabled and a second type-2 change shows output. */
    void coreChanged (int changeType) override;

    LabeledImageButton& getInputButton() noexcept { return inputButton; }
    LabeledImageButton& getOutputButton() noexcept { return outputButton; }

private:
    Peer* peer;
    LabeledImageButton inputButton;
    LabeledImageButton outputButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InOutSection)
};
