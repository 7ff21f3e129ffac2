#pragma once
// A job's result fields (keys "1000" to "1042", core/jobs/ResultFields.h), shared by the job and
// every copy of its view. The fields are never changed in place: a change makes a new set, so
// a view keeps what it was given while the job moves on, and a view costs no copy of them.
// With 100,000 listed jobs the table's copies alone held about 1.5 KB a job.
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class ResultFieldSet
{
public:
    using Field = juce::NamedValueSet::NamedValue;

    int size() const noexcept;
    bool isEmpty() const noexcept { return size() == 0; }
    const Field* begin() const noexcept;
    const Field* end() const noexcept;

    /** The field's value, or null when it is absent. */
    const juce::var* getVarPointer (const juce::Identifier& name) const noexcept;
    bool contains (const juce::Identifier& name) const noexcept { return getVarPointer (name) != nullptr; }
    /** The field's value, or a void var when it is absent. */
    const juce::var& operator[] (const juce::Identifier& name) const noexcept;

    /** Sets one field (added at the end when new); false when it already held this value. */
    bool set (const juce::Identifier& name, const juce::var& value);
    void clear() noexcept { fields.reset(); }

    /** A copy to change several fields at once; assign() puts it back. */
    juce::NamedValueSet toNamedValueSet() const;
    /** Every field of the set, in its order. */
    void assign (const juce::NamedValueSet& newFields);

private:
    std::shared_ptr<const std::vector<Field>> fields; // null: no field
};
