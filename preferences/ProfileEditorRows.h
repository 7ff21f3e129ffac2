#pragma once
// The rows of the profile editor on the page "Scan & Normalize": a heading between two rules,
// the captions over the switches, one row per value the user edits, and which rows a profile
// gets, in which order. A parameter row is no component: its widgets are children of the
// page, and its pending values are entries of the page for as long as the row lives.
#include "widgets/ImageButtons.h"
#include "widgets/IncrementValueEditor.h"
#include "core/settings/ProcessingProfile.h"
#include "preferences/CustomPreferencesPanel.h"
#include "preferences/ProfileValueBindings.h"

#include <memory>

/** One row of the profile editor; the page stacks the rows in list order. */
class ProfileEditorRow : public juce::ChangeBroadcaster
{
public:
    ~ProfileEditorRow() override = default;
    virtual void setEditable (bool editable) = 0;
    virtual void setRowBounds (const juce::Rectangle<int>& bounds) = 0;
};

/** A centred heading between two rules. */
class ProfileHeadingRow : public juce::Component,
                          public ProfileEditorRow
{
public:
    explicit ProfileHeadingRow (const juce::String& text);
    ~ProfileHeadingRow() override;

    void setEditable (bool) override {}
    void setRowBounds (const juce::Rectangle<int>& bounds) override { setBounds (bounds); }
    void paint (juce::Graphics&) override;

    const juce::String& getText() const noexcept { return headingText; }

private:
    juce::String headingText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProfileHeadingRow)
};

/** The captions "In" and "Out" above the scanning and the normalising switches. */
class ProfileColumnNameRow : public juce::Component,
                             public ProfileEditorRow
{
public:
    ProfileColumnNameRow();
    ~ProfileColumnNameRow() override;

    void setEditable (bool) override {}
    void setRowBounds (const juce::Rectangle<int>& bounds) override { setBounds (bounds); }
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProfileColumnNameRow)
};

/** One value of the profile: its switches, name, target field and unit, and either its
    tolerance field or (for "Max. True Peak") the limiter switch. */
class ProfileParameterRow : public ProfileEditorRow,
                            private quorix::SaveAndCancelableValue<float>::Listener,
                            private quorix::SaveAndCancelableValue<bool>::Listener
{
public:
    using FloatValue = quorix::SaveAndCancelableValue<float>;
    using BoolValue = quorix::SaveAndCancelableValue<bool>;
    using Page = CustomPreferencesPanel::SaveAndCancelableComponent;

    /** linkedSwitchValue: the limiter switch shown in the tolerance column, or null. */
    ProfileParameterRow (Page& page, ProcessingValue& value, ProcessingValue* linkedSwitchValue);
    ~ProfileParameterRow() override;

    /** Switches and fields follow; the labels keep their state. */
    void setEditable (bool editable) override;
    void setRowBounds (const juce::Rectangle<int>& bounds) override;

    /** A tolerance record with number 0, no unit and a range of 0 to 0 stands for none. */
    static bool hasTolerance (const ProcessingValue& value);

    const juce::String& getParameterName() const noexcept { return parameterName; }
    FloatValue& getTargetValue() noexcept { return targetValue; }
    BoolValue& getActiveOnScanning() noexcept { return activeOnScanning; }
    BoolValue& getActiveOnNormalizing() noexcept { return activeOnNormalizing; }
    FloatValue* getSecondValue() const noexcept { return secondValue.get(); }
    LabeledImageCheckBoxButton& getScanSwitch() noexcept { return scanSwitch; }
    LabeledImageCheckBoxButton& getNormSwitch() noexcept { return normSwitch; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    juce::Label& getUnitLabel() noexcept { return unitLabel; }
    IncrementValueEditor& getValueEditor() noexcept { return valueEditor; }
    juce::Component* getSecondEditor() const noexcept { return secondEditor.get(); }
    juce::Label* getToleranceUnitLabel() const noexcept { return toleranceUnitLabel.get(); }

private:
    void valueHasChanged (FloatValue&) override { sendChangeMessage(); }
    void valueBeingDeleted (FloatValue&) override {}
    void valueHasChanged (BoolValue&) override { sendChangeMessage(); }
    void valueBeingDeleted (BoolValue&) override {}

    Page& page;
    juce::String parameterName;
    FloatValue targetValue;
    BoolValue activeOnScanning;
    BoolValue activeOnNormalizing;
    std::unique_ptr<FloatValue> secondValue;
    LabeledImageCheckBoxButton scanSwitch { {}, {} };
    LabeledImageCheckBoxButton normSwitch { {}, {} };
    juce::Label nameLabel;
    juce::Label unitLabel;
    IncrementValueEditor valueEditor { false };
    std::unique_ptr<juce::Component> secondEditor;
    std::unique_ptr<juce::Label> toleranceUnitLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProfileParameterRow)
};

namespace ProfileEditorRows
{
constexpr const char* firstHeadingText = "thresholds for normalization and error indication";
constexpr const char* secondHeadingText = "thresholds for error indication";
constexpr const char* limiterSwitchValueName = "Use True Peak Limiter";
constexpr const char* truePeakValueName = "Max. True Peak";
constexpr const char* integratedLoudnessValueName = "Integrated Loudness";

/** Appends the profile's rows to `rows`, in order: a heading and the captions, the first two
    values, a second heading and the captions, the other values the user edits (the limiter's
    own settings, the heads to skip, the gates and the switches are left out; the limiter
    switch shares the "Max. True Peak" row). The headings and captions are added visible to
    the page, each parameter row adds its widgets itself. */
void appendRowsFor (ProcessingProfile& profile, ProfileParameterRow::Page& page, juce::OwnedArray<ProfileEditorRow>& rows);
} // namespace ProfileEditorRows
