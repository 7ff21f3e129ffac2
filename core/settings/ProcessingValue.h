#pragma once
// One named processing value of a profile (target, limit or setting) with its
// tolerance, and its XML form ("ProcessingValue" with "Value" and "Tolerance").
#include <juce_core/juce_core.h>

#include <memory>

class ProcessingValue
{
public:
    struct Value
    {
        float value = 0.0f;
        juce::String unit;
        float min = 0.0f;
        float max = 0.0f;

        /** The number alone, for editors bound to it. */
        float getValue() const noexcept { return value; }
        void setValue (float v) noexcept { value = v; }
    };

    ProcessingValue (const juce::String& name, const juce::String& description, const Value& value);
    ProcessingValue (const juce::String& name, const juce::String& description,
                     const Value& value, const Value& tolerance);
    /** Reads a "ProcessingValue" element (its own tag plays no part); missing numbers
        read as 0, missing texts as empty, missing children as the default record. */
    explicit ProcessingValue (const juce::XmlElement& element);

    virtual ~ProcessingValue() = default;

    /** A separate copy made through the XML form; null when none could be made. */
    virtual std::unique_ptr<ProcessingValue> clone() const;
    virtual Value& getTolerance() noexcept { return tolerance; }
    virtual Value& getValue() noexcept { return value; }
    virtual bool isActivOnScanning() const noexcept { return activOnScanning; }
    virtual bool isActivOnNormalizing() const noexcept { return activOnNormalizing; }
    /** Texts exact, numbers within 0.0001 (so NaN is never equal), flags equal. */
    virtual bool isEqual (const ProcessingValue& other) const;
    virtual std::unique_ptr<juce::XmlElement> createXml() const;
    virtual juce::String toString() const;

    const Value& getValue() const noexcept { return value; }
    const Value& getTolerance() const noexcept { return tolerance; }
    void setActivOnScanning (bool b) noexcept { activOnScanning = b; }
    void setActivOnNormalizing (bool b) noexcept { activOnNormalizing = b; }

    const juce::String& getName() const noexcept { return name; }
    const juce::String& getDescription() const noexcept { return description; }

private:
    juce::String name;
    juce::String description;
    Value value;
    Value tolerance;
    bool activOnScanning = true;
    bool activOnNormalizing = true;

    JUCE_LEAK_DETECTOR (ProcessingValue)
};

/** A new element tagged `tag` with "value", "unit" and "range" ("min;max", 20 decimals each). */
std::unique_ptr<juce::XmlElement> writeProcessingValueValueToXml (const ProcessingValue::Value& value,
                                                                  const juce::String& tag);
/** Missing or unreadable numbers read as 0; a "range" with one token gives max 0. */
ProcessingValue::Value readProcessingValueValueFromXml (const juce::XmlElement& element);
