/*
 * Builds the editor rows for a processing profile: heading rules, "In"/"Out" column captions, and
 * one parameter row per shown value. A parameter row has scan and normalise switches, a bounded
 * number editor, and either a tolerance editor or a linked switch. appendRowsFor walks the
 * profile's values in order and skips hidden names and values whose unit is "OnOff". A parameter
 * row adds its widgets straight onto the page and registers its pending values there as entries.
 * Its destructor takes those entries back, so a row must go before the page it refers to.
 */
#include "preferences/ProfileEditorRows.h"

#include "style/StyleConstants.h"

#include <cmath>

namespace
{
namespace style = kelvane::style;

// Every row's text, captions and headings alike, uses this one font.
juce::Font rowFont()
{
    return style::fontForTextStyle (style::textLight14LightGrey);
}

/** Values the user never edits here: the limiter's own settings, the heads to skip and the
    gates of the measurement. */
bool isHiddenValueName (const juce::String& name)
{
    // Built once; contains() matches the exact, case-sensitive name.
    static const juce::StringArray hidden { "Limiter Threshold", "Limiter AttackTime", "Limiter ReleaseTime",
                                            "Ignore Heads", "AbsoluteLoudnessThreshold", "RelativeLoudnessThreshold",
                                            "RelativeLRAThreshold" };
    return hidden.contains (name);
}

using ValueRecordSource = quorix::RemoteValue<float, ProcessingValue::Value>;

// Lets a pending value read and write the record through its getter and setter. Every caller hands
// the new object straight to the value it builds.
ValueRecordSource* recordSource (ProcessingValue::Value& record)
{
    return new ValueRecordSource (&record, &ProcessingValue::Value::getValue, &ProcessingValue::Value::setValue);
}
} // namespace

//==============================================================================
ProfileHeadingRow::ProfileHeadingRow (const juce::String& text)
    : headingText (text)
{
    // Headings are only drawn; clicks pass through to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

ProfileHeadingRow::~ProfileHeadingRow() = default;

void ProfileHeadingRow::paint (juce::Graphics& g)
{
    const auto font = rowFont();
    const float w = (float) getWidth(), h = (float) getHeight();
    const float textWidth = std::ceil (font.getStringWidthFloat (headingText));
    // The rule sits about half an ascent above the bottom, plus one pixel: with h = 21 and ascent
    // 12, 21 - 6 = 15, rounded, plus 1 gives y = 16.
    const float ruleY = (float) juce::roundToInt (h - 0.5f * font.getAscent()) + 1.0f;

    g.setColour (style::tabRowColour);
    // Each rule stops 10 px short of the centred text: with w = 200 and textWidth 60, the left
    // rule is 55 wide and the right one starts at 140 and is 60 wide. Either rule is skipped when
    // it would have no room.
    const float leftWidth = (w - textWidth) * 0.5f - 10.0f;
    if (leftWidth > 0.0f)
        g.fillRect (juce::Rectangle<float> (0.0f, ruleY, leftWidth, 1.0f));
    const float rightStart = (w + textWidth) * 0.5f + 10.0f;
    if (rightStart < w)
        g.fillRect (juce::Rectangle<float> (rightStart, ruleY, w - rightStart, 1.0f));

    g.setFont (font);
    g.setColour (style::disabledTextColour);
    // The text is centred horizontally and drawn with its baseline on the row's bottom edge.
    g.drawSingleLineText (headingText, (int) ((w - textWidth) * 0.5f), getHeight(), juce::Justification::left);
}

//==============================================================================
ProfileColumnNameRow::ProfileColumnNameRow()
{
    setInterceptsMouseClicks (false, false);
}

ProfileColumnNameRow::~ProfileColumnNameRow() = default;

void ProfileColumnNameRow::paint (juce::Graphics& g)
{
    const auto font = rowFont();
    const int w = getWidth(), h = getHeight();
    // The layout uses ninths of the width: with w = 180, u = 20, firstColumn = 5 and gap = 5, so
    // "Out" starts at x = 8. The jmin calls keep both inside a very narrow row.
    const int u = w / 9;
    const int firstColumn = juce::jmin (w, (int) (u * 0.25));
    const int gap = juce::jmin (w - firstColumn, (int) (u * 0.25));
    const int baseline = (int) ((float) h + font.getAscent() - font.getHeight()); // the bottom less the descent

    g.setFont (font);
    g.setColour (style::disabledTextColour);
    g.drawSingleLineText ("In", 1, baseline, juce::Justification::left);
    g.drawSingleLineText ("Out", firstColumn + gap - 2, baseline, juce::Justification::left);
}

//==============================================================================
ProfileParameterRow::ProfileParameterRow (Page& p, ProcessingValue& value, ProcessingValue* linkedSwitchValue)
    : page (p)
    , parameterName (value.getName())
    , targetValue (parameterName, recordSource (value.getValue()))
    , activeOnScanning (parameterName + "OnOffScan",
                        new quorix::RemoteValue<bool, ProcessingValue> (&value, &ProcessingValue::isActivOnScanning,
                                                                        &ProcessingValue::setActivOnScanning))
    , activeOnNormalizing (parameterName + "OnOffNorm",
                           new quorix::RemoteValue<bool, ProcessingValue> (&value, &ProcessingValue::isActivOnNormalizing,
                                                                           &ProcessingValue::setActivOnNormalizing))
{
    const auto& target = value.getValue();
    const auto& tolerance = value.getTolerance();

    nameLabel.setName (parameterName);
    nameLabel.setText (parameterName, juce::dontSendNotification);
    unitLabel.setName (parameterName + ":" + target.unit);
    unitLabel.setText (target.unit, juce::dontSendNotification);
    nameLabel.setFont (rowFont());
    unitLabel.setFont (rowFont());

    page.addAndMakeVisible (scanSwitch);
    page.addAndMakeVisible (normSwitch);
    // These switches stay bound as entries even though they are hidden, so their values are still
    // saved and discarded with the rest.
    if (parameterName == ProfileEditorRows::integratedLoudnessValueName) // always measured and normalised
    {
        scanSwitch.setVisible (false);
        normSwitch.setVisible (false);
    }
    page.addAndMakeVisible (nameLabel);
    page.addAndMakeVisible (valueEditor);
    page.addAndMakeVisible (unitLabel);

    // Each value becomes a page entry before its binder attaches it to a widget. The target editor
    // is clamped to the target record's own min and max.
    page.addEntry (&targetValue);
    new IncrementValueEditorValueSyncronizer (valueEditor, targetValue, new LimitConstrainer (target.min, target.max));
    page.addEntry (&activeOnScanning);
    new quorix::ToogleButtonValueSyncronizer<bool> (scanSwitch, activeOnScanning);
    page.addEntry (&activeOnNormalizing);
    new quorix::ToogleButtonValueSyncronizer<bool> (normSwitch, activeOnNormalizing);

    // The row listens to every value it registers; the destructor removes each of these listeners.
    targetValue.addListener (this);
    activeOnScanning.addListener (this);
    activeOnNormalizing.addListener (this);

    // A linked switch takes precedence: the tolerance editor appears only for a row without one,
    // and only when the tolerance record is not empty.
    if (linkedSwitchValue == nullptr && hasTolerance (value))
    {
        secondValue = std::make_unique<FloatValue> (parameterName + "Tolerance", recordSource (value.getTolerance()));
        auto* toleranceEditor = new IncrementValueEditor (true);
        secondEditor.reset (toleranceEditor);

        page.addEntry (secondValue.get());
        // Bounded by the tolerance record's own range.
        new IncrementValueEditorValueSyncronizer (*toleranceEditor, *secondValue, new LimitConstrainer (tolerance.min, tolerance.max));
        secondValue->addListener (this);
        page.addAndMakeVisible (*toleranceEditor);

        toleranceUnitLabel = std::make_unique<juce::Label> (juce::String(), tolerance.unit);
        toleranceUnitLabel->setFont (rowFont());
        page.addAndMakeVisible (*toleranceUnitLabel);
    }
    else if (linkedSwitchValue != nullptr)
    {
        // The switch is a number of 1 (on) or 0 (off) in the linked value's target record.
        secondValue = std::make_unique<FloatValue> (linkedSwitchValue->getName(), recordSource (linkedSwitchValue->getValue()));
        // The switch is captioned with the linked value's name.
        auto* limiterSwitch = new LabeledImageCheckBoxButton (linkedSwitchValue->getName(), {});
        secondEditor.reset (limiterSwitch);

        page.addEntry (secondValue.get());
        new quorix::ToogleButtonValueSyncronizer<float> (*limiterSwitch, *secondValue);
        secondValue->addListener (this);
        page.addAndMakeVisible (*limiterSwitch);
    }
}

ProfileParameterRow::~ProfileParameterRow()
{
    // Entries and listeners are removed here, before any member is destroyed, so the page never
    // keeps a pointer to a value that is gone.
    page.removeEntry (&targetValue);
    targetValue.removeListener (this);
    for (auto* v : { &activeOnScanning, &activeOnNormalizing })
    {
        page.removeEntry (v);
        v->removeListener (this);
    }
    if (secondValue != nullptr)
    {
        page.removeEntry (secondValue.get());
        secondValue->removeListener (this);
    }
    // The members go in reverse order: the widgets leave the page (their binders delete
    // themselves), then the pending values.
}

bool ProfileParameterRow::hasTolerance (const ProcessingValue& value)
{
    const auto& t = value.getTolerance();
    // Tolerance counts as absent only when the value is exactly 0, the unit is empty, and both min
    // and max are within 0.0001 of zero. For example, value 0, unit "" and max 0.5 still counts as
    // a tolerance.
    return ! (t.value == 0.0f && t.unit.isEmpty() && std::abs (t.min) < 0.0001f && std::abs (t.max) < 0.0001f);
}

void ProfileParameterRow::setEditable (bool editable)
{
    // Only the editing widgets change; the name and unit labels keep their look.
    scanSwitch.setEnabled (editable);
    normSwitch.setEnabled (editable);
    valueEditor.setEnabled (editable);
    if (secondEditor != nullptr)
        secondEditor->setEnabled (editable);
}

void ProfileParameterRow::setRowBounds (const juce::Rectangle<int>& bounds)
{
    const int y = bounds.getY(), h = bounds.getHeight();
    // The fixed columns take 6.25 of the 8.5 units. With a width of 170, u = 20, the unit label
    // ends at x = 125 and 45 px remain for the second editor.
    const int u = (int) (bounds.getWidth() / 8.5);
    int left = bounds.getX();
    int remaining = bounds.getWidth();

    // Each column is clipped to what is left, so a narrow row never overflows. Calls whose result
    // is dropped only leave gaps.
    auto take = [&] (double units) {
        const int width = juce::jmin ((int) (u * units), remaining);
        const juce::Rectangle<int> column (left, y, width, h);
        left += width;
        remaining -= width;
        return column;
    };

    scanSwitch.setBounds (take (0.25));
    take (0.25);
    normSwitch.setBounds (take (0.25));
    take (0.25);
    nameLabel.setBounds (take (2.25));
    take (0.125);
    valueEditor.setBounds (take (1.75));
    take (0.125);
    unitLabel.setBounds (take (1.0));

    if (secondEditor == nullptr)
        return;

    if (toleranceUnitLabel != nullptr)
    {
        // The tolerance unit takes half a unit at the far right. In the 170 px example it is 10
        // wide at x = 160, and the editor gets x = 125 and width 35 - 2 = 33.
        const int width = juce::jmin ((int) (u * 0.5), remaining);
        toleranceUnitLabel->setBounds (left + remaining - width, y, width, h);
        remaining -= width;
    }
    // jmax keeps the width from going negative when almost nothing remains.
    secondEditor->setBounds (left, y, juce::jmax (0, remaining - (int) (u * 0.125)), h);
}

//==============================================================================
void ProfileEditorRows::appendRowsFor (ProcessingProfile& profile, ProfileParameterRow::Page& page,
                                       juce::OwnedArray<ProfileEditorRow>& rows)
{
    // Headings and captions are added to the page here. Parameter rows skip this step because
    // their constructor already puts their widgets on the page.
    auto addRow = [&page, &rows] (auto* row) {
        rows.add (row);
        page.addAndMakeVisible (row);
    };
    addRow (new ProfileHeadingRow (firstHeadingText));
    addRow (new ProfileColumnNameRow());

    int numParameterRows = 0;
    for (auto* value : profile.values)
    {
        // A value with unit "OnOff" gets no row of its own. It can still appear as the linked
        // switch inside the true-peak row.
        if (isHiddenValueName (value->getName()) || value->getValue().unit == "OnOff")
            continue;

        // findValue may return null; the true-peak row then falls back to a tolerance editor or to
        // no second editor.
        auto* linked = value->getName() == truePeakValueName ? profile.findValue (limiterSwitchValueName) : nullptr;
        rows.add (new ProfileParameterRow (page, *value, linked));

        // The second heading follows exactly the second shown parameter row. A profile with fewer
        // than two shown values gets no second heading.
        if (++numParameterRows == 2)
        {
            addRow (new ProfileHeadingRow (secondHeadingText));
            addRow (new ProfileColumnNameRow());
        }
    }
}
