#include "preferences/ProfileValueBindings.h"

#include <cmath>

namespace
{
/** Equal numbers, or two NaNs: a NaN the field shows and reads back must not count as a new
    number each time, or showing it would never end. */
bool isSameNumber (float a, float b)
{
    return a == b || (std::isnan (a) && std::isnan (b));
}
} // namespace

IncrementValueEditorValueSyncronizer::IncrementValueEditorValueSyncronizer (IncrementValueEditor& e,
                                                                            quorix::SaveAndCancelableValue<float>& v,
                                                                            ValueConstrainer* c)
    : editor (&e)
    , value (&v)
    , constrainer (c)
{
    JUCE_ASSERT_MESSAGE_THREAD

    editor->addListener (this); // a listener list holds each listener once
    editor->addComponentListener (this);
    value->addListener (this); // tells every listener, so the field shows the pending number now
}

IncrementValueEditorValueSyncronizer::~IncrementValueEditorValueSyncronizer()
{
    if (! editorGone) // in its last moments only the component part of the field is left
        editor->removeListener (this);
    editor->removeComponentListener (this);
    value->removeListener (this);
}

float IncrementValueEditorValueSyncronizer::parseEditorText (const IncrementValueEditor& e)
{
    auto text = e.getText();
    if (e.isPlusMinus())
        text = text.substring (1);
    return (float) text.getDoubleValue();
}

void IncrementValueEditorValueSyncronizer::valueChanged (IncrementValueEditor*)
{
    const float typed = parseEditorText (*editor);
    const float corrected = constrainer != nullptr ? constrainer->constrain (typed) : typed;

    if (! isSameNumber (corrected, value->getValue()))
    {
        value->setValueWithoutNotification (corrected);
        value->sendValueChanged(); // this binder too: the field shows the number again
    }

    if (! isSameNumber (corrected, typed))
        editor->updateText (juce::dontSendNotification, corrected);
}

void IncrementValueEditorValueSyncronizer::valueHasChanged (quorix::SaveAndCancelableValue<float>&)
{
    editor->updateText (juce::sendNotification, value->getValue());
}

void IncrementValueEditorValueSyncronizer::valueBeingDeleted (quorix::SaveAndCancelableValue<float>&)
{
    delete this;
}

void IncrementValueEditorValueSyncronizer::componentBeingDeleted (juce::Component&)
{
    editorGone = true;
    delete this;
}
