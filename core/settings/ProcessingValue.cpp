/*
 * Implements a processing value's XML form and its comparison. createXml writes the name, the
 * description and two flags as attributes, and the value and tolerance records as "Value" and
 * "Tolerance" children through writeProcessingValueValueToXml. The element constructor reads them
 * back through readProcessingValueValueFromXml, so clone is a round trip through that XML. isEqual
 * compares texts and flags exactly, and the records' numbers within a fixed float tolerance.
 */
#include "core/settings/ProcessingValue.h"

#include "core/settings/InternalStateModul.h"

#include <cmath>

namespace
{
constexpr const char* valueTag = "ProcessingValue";
constexpr const char* valueChildTag = "Value";
constexpr const char* toleranceChildTag = "Tolerance";

// A missing child gives the default record: value, min and max 0 and an empty unit.
ProcessingValue::Value readChildRecord (const juce::XmlElement& element, const juce::String& tag)
{
    if (auto* e = findChildElementIgnoringCase (element, tag))
        return readProcessingValueValueFromXml (*e);

    return {};
}

// The editors compare in single precision; the difference is taken as a float too.
bool nearlyEqual (float a, float b) noexcept
{
    // Example: 1.00005 and 1.0 differ by about 0.00005 and are equal, while 1.0002 and 1.0 are
    // not. A NaN difference fails the test.
    const float diff = std::abs (a - b);
    return diff < 0.0001f;
}

// The unit is compared exactly, including case.
bool recordsEqual (const ProcessingValue::Value& a, const ProcessingValue::Value& b) noexcept
{
    return nearlyEqual (a.value, b.value)
        && a.unit == b.unit
        && nearlyEqual (a.min, b.min)
        && nearlyEqual (a.max, b.max);
}
} // namespace

ProcessingValue::ProcessingValue (const juce::String& n, const juce::String& d, const Value& v)
    : name (n)
    , description (d)
    , value (v)
{
}

ProcessingValue::ProcessingValue (const juce::String& n, const juce::String& d, const Value& v, const Value& t)
    : name (n)
    , description (d)
    , value (v)
    , tolerance (t)
{
}

// Flags missing from the element read as false here, while values built by the other constructors
// start with both flags true.
ProcessingValue::ProcessingValue (const juce::XmlElement& element)
    : name (element.getStringAttribute ("name"))
    , description (element.getStringAttribute ("description"))
    , value (readChildRecord (element, valueChildTag))
    , tolerance (readChildRecord (element, toleranceChildTag))
    , activOnScanning (element.getBoolAttribute ("isActivOnScanning", false))
    , activOnNormalizing (element.getBoolAttribute ("isActivOnNormalizing", false))
{
}

std::unique_ptr<ProcessingValue> ProcessingValue::clone() const
{
    // A clone carries only what createXml writes and the element constructor reads back, and its
    // numbers pass through their text form.
    if (auto xml = createXml())
        return std::make_unique<ProcessingValue> (*xml);

    return nullptr;
}

bool ProcessingValue::isEqual (const ProcessingValue& other) const
{
    return name == other.name
        && description == other.description
        && recordsEqual (value, other.value)
        && recordsEqual (tolerance, other.tolerance)
        && activOnScanning == other.activOnScanning
        && activOnNormalizing == other.activOnNormalizing;
}

std::unique_ptr<juce::XmlElement> ProcessingValue::createXml() const
{
    auto e = std::make_unique<juce::XmlElement> (valueTag);
    e->setAttribute ("name", name);
    e->setAttribute ("description", description);
    // The flags are written as "1" or "0", which getBoolAttribute reads back as true or false.
    e->setAttribute ("isActivOnScanning", activOnScanning ? "1" : "0");
    e->setAttribute ("isActivOnNormalizing", activOnNormalizing ? "1" : "0");
    e->addChildElement (writeProcessingValueValueToXml (value, valueChildTag).release());
    e->addChildElement (writeProcessingValueValueToXml (tolerance, toleranceChildTag).release());
    return e;
}

juce::String ProcessingValue::toString() const
{
    juce::String text;
    auto xml = createXml();

    auto appendAttributes = [&text] (const juce::XmlElement& e) {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            text << e.getAttributeName (i) << " (" << e.getAttributeValue (i) << ");";
    };

    // Lists the element's attributes and then those of its first child only, the value record; the
    // tolerance record is left out. Each entry reads as name (value); with only the semicolon
    // between entries.
    appendAttributes (*xml);

    if (auto* first = xml->getFirstChildElement())
        appendAttributes (*first);

    return text;
}

std::unique_ptr<juce::XmlElement> writeProcessingValueValueToXml (const ProcessingValue::Value& v,
                                                                  const juce::String& tag)
{
    auto e = std::make_unique<juce::XmlElement> (tag);
    e->setAttribute ("value", (double) v.value);
    e->setAttribute ("unit", v.unit);
    // min and max are each written with 20 decimal places and joined by ";", the form
    // readProcessingValueValueFromXml splits again.
    e->setAttribute ("range", juce::String ((double) v.min, 20) + ";" + juce::String ((double) v.max, 20));
    return e;
}

ProcessingValue::Value readProcessingValueValueFromXml (const juce::XmlElement& element)
{
    ProcessingValue::Value v;
    // An absent or non-numeric "value" reads as 0, since getDoubleValue gives 0 for text it cannot
    // parse.
    v.value = (float) element.getStringAttribute ("value").getDoubleValue();
    v.unit = element.getStringAttribute ("unit");

    const auto range = element.getStringAttribute ("range");

    // Without a "range" attribute, min and max keep their default 0.
    if (range.isNotEmpty())
    {
        juce::StringArray tokens;
        // "0.5;2" splits into the tokens "0.5" and "2"; any token after the second is ignored.
        tokens.addTokens (range, ";", "");
        v.min = (float) tokens[0].getDoubleValue();
        v.max = (float) tokens[1].getDoubleValue(); // a missing token is an empty text: 0
    }

    return v;
}
