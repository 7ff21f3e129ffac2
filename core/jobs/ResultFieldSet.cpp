/*
 * Keeps a job's fields in one shared vector that is never changed: readers search it by name, and
 * every change copies it into a NamedValueSet, edits that copy and builds a new vector through
 * assign, so holders of the old pointer keep their values.
 */
#include "core/jobs/ResultFieldSet.h"

int ResultFieldSet::size() const noexcept
{
    return fields != nullptr ? (int) fields->size() : 0;
}

const ResultFieldSet::Field* ResultFieldSet::begin() const noexcept
{
    return fields != nullptr ? fields->data() : nullptr;
}

const ResultFieldSet::Field* ResultFieldSet::end() const noexcept
{
    // With no vector, begin and end are both null, so a range-for over the set runs no step.
    return fields != nullptr ? fields->data() + fields->size() : nullptr;
}

const juce::var* ResultFieldSet::getVarPointer (const juce::Identifier& name) const noexcept
{
    for (auto& f : *this)
        if (f.name == name)
            return &f.value;
    return nullptr;
}

const juce::var& ResultFieldSet::operator[] (const juce::Identifier& name) const noexcept
{
    // A static void var, so an absent name still gets a reference.
    static const juce::var none;
    const auto* v = getVarPointer (name);
    return v != nullptr ? *v : none;
}

bool ResultFieldSet::set (const juce::Identifier& name, const juce::var& value)
{
    auto copy = toNamedValueSet();
    // An unchanged value returns here, before assign, so no new vector is made.
    if (! copy.set (name, value))
        return false;
    assign (copy);
    return true;
}

juce::NamedValueSet ResultFieldSet::toNamedValueSet() const
{
    juce::NamedValueSet copy;
    for (auto& f : *this)
        copy.set (f.name, f.value);
    return copy;
}

void ResultFieldSet::assign (const juce::NamedValueSet& newFields)
{
    if (newFields.isEmpty())
    {
        fields.reset();
        return;
    }
    // Exactly as many places as fields: the set is kept as long as its job is listed.
    auto made = std::make_shared<std::vector<Field>>();
    made->reserve ((size_t) newFields.size());
    for (auto& f : newFields)
        made->push_back (f);
    fields = std::move (made);
}
