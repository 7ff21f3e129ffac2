#pragma once
// Binders of the profile editor: a numeric field (IncrementValueEditor) kept in step with a
// pending number that a constrainer keeps inside the number's range, and the profile choice
// of the "Scan & Normalize" page kept in step with its combo box. Like the kit's binders
// (uikit/ValueSyncronizers.h) each is made with new, belongs to nobody and deletes itself when
// its widget or its value goes. Message thread only.
#include "widgets/IncrementValueEditor.h"
#include "uikit/ValueSyncronizers.h"

#include <functional>
#include <memory>

/** The corrected form of a number typed or stepped into a field. */
class ValueConstrainer
{
public:
    virtual ~ValueConstrainer() = default;
    virtual float constrain (float value) const = 0;
};

/** Below the minimum gives the minimum, otherwise the smaller of the maximum and the number;
    a NaN comes back unchanged. */
class LimitConstrainer : public ValueConstrainer
{
public:
    LimitConstrainer (float minimumToUse, float maximumToUse)
        : minimum (minimumToUse)
        , maximum (maximumToUse)
    {}

    float constrain (float x) const override
    {
        if (x < minimum)
            return minimum;
        return x > maximum ? maximum : x; // a NaN compares false both times and passes
    }

    float getMinimum() const noexcept { return minimum; }
    float getMaximum() const noexcept { return maximum; }

private:
    float minimum, maximum;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimitConstrainer)
};

//==============================================================================
/** Shows the pending number in the field with two decimals and takes every committed edit or
    step of the field back as the pending number, corrected by the constrainer; the field then
    shows the corrected number. A stored number with more decimals or outside the range is
    therefore replaced by its shown form as soon as it is bound. */
class IncrementValueEditorValueSyncronizer : private IncrementValueEditor::IncrementValueEditorListener,
                                             private quorix::SaveAndCancelableValue<float>::Listener,
                                             private juce::ComponentListener
{
public:
    /** Takes ownership of the constrainer (made with new; null means no correction). */
    IncrementValueEditorValueSyncronizer (IncrementValueEditor& editor, quorix::SaveAndCancelableValue<float>& value,
                                          ValueConstrainer* constrainer);
    ~IncrementValueEditorValueSyncronizer() override;

    /** The number a field's text stands for: a tolerance field's first character (its sign)
        is dropped; text that is no number reads as 0. */
    static float parseEditorText (const IncrementValueEditor& editor);

private:
    void valueChanged (IncrementValueEditor*) override;
    void valueHasChanged (quorix::SaveAndCancelableValue<float>&) override;
    void valueBeingDeleted (quorix::SaveAndCancelableValue<float>&) override;
    void componentBeingDeleted (juce::Component&) override;

    IncrementValueEditor* editor;
    quorix::SaveAndCancelableValue<float>* value;
    std::unique_ptr<ValueConstrainer> constrainer;
    bool editorGone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IncrementValueEditorValueSyncronizer)
};

//==============================================================================
namespace quorix
{
/** The text form: the pending text is the text of the selected item. A change of the box
    sets it without telling the value's listeners (and not at all while `followsBox` answers
    false, which the page uses while it asks whether to keep unsaved edits); a change of the
    value selects, without notification, the first item of that text, else the first item. */
template <>
class ComboboxValueSyncronizer<juce::String> : public ComboboxValueBinder<juce::String>
{
public:
    ComboboxValueSyncronizer (juce::ComboBox& b, SaveAndCancelableValue<juce::String>& v, std::function<bool()> followsBoxToUse = {})
        : ComboboxValueBinder (b, v)
        , followsBox (std::move (followsBoxToUse))
    {
        attach();
    }

private:
    void comboBoxChanged (juce::ComboBox*) override
    {
        if (followsBox == nullptr || followsBox())
            value->setValueWithoutNotification (box->getSelectedId() != 0 ? box->getText() : juce::String());
    }

    void valueHasChanged (SaveAndCancelableValue<juce::String>&) override
    {
        int id = 0;
        for (int i = 0; i < box->getNumItems(); ++i)
        {
            if (box->getItemText (i) == value->getValue())
            {
                id = box->getItemId (i);
                break;
            }
        }
        if (id == 0 && box->getNumItems() > 0)
            id = box->getItemId (0);
        box->setSelectedId (id, juce::dontSendNotification);
    }

    std::function<bool()> followsBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboboxValueSyncronizer)
};
} // namespace quorix
