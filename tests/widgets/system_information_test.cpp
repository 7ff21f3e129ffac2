// The system-information document: attribute order, escaping and the formats of the
// facts of this machine (never their literal values).
#include <gtest/gtest.h>

#include "KelvaneVersion.h"
#include "widgets/SystemInformation.h"

#include <regex>
#include <string>

namespace
{
// The order the document must give its attributes in; both the text positions and the parsed
// attributes are checked against it.
const juce::StringArray attributeOrder { "JuceVersion", "OSType", "OSBuild", "CPUVendor", "NumCPUs", "CPUSpeed",
                                         "ProductBuild", "ProductName", "ProductVersion", "ProductWrapper" };

// Sample values hold characters that need XML escaping, an ampersand and quotes in the vendor and
// angle brackets in the name, plus a CPU speed of zero to show it is still written.
SystemInformation::Facts sampleFacts()
{
    SystemInformation::Facts f;
    f.juceVersion = "JUCE v9.8.7";
    f.osType = "Linux";
    f.osBuild = "x64";
    f.cpuVendor = "Tom & \"Jerry\"";
    f.numCpus = 16;
    f.cpuSpeed = 0;
    f.productBuild = "x64";
    f.productName = "k<el>vane";
    f.productVersion = "1.2.3+abc1234";
    f.productWrapper = "Standalone";
    return f;
}

bool matches (const juce::String& text, const char* pattern)
{
    // regex_match must match the whole string, not just part of it.
    return std::regex_match (text.toStdString(), std::regex (pattern));
}
} // namespace

TEST (SystemInformationDocument, OneEmptyElementWithTheAttributesInOrderAndEscaped)
{
    const auto text = SystemInformation::createDocumentText (sampleFacts());

    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SystemInfo JuceVersion=\"JUCE v9.8.7\""))
        << text;
    EXPECT_TRUE (text.endsWith ("/>\r\n")) << "an empty element";
    EXPECT_TRUE (text.contains ("CPUVendor=\"Tom &amp; &quot;Jerry&quot;\""));
    EXPECT_TRUE (text.contains ("ProductName=\"k&lt;el&gt;vane\""));
    EXPECT_TRUE (text.contains ("NumCPUs=\"16\""));
    EXPECT_TRUE (text.contains ("CPUSpeed=\"0\""));
    // Once every CR LF pair is removed, any line feed left would be a bare one.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n")) << "line ends are CR LF";

    // Attributes continue on new lines once a line passes 60 characters.
    juce::StringArray lines;
    lines.addLines (text);
    // More than four lines shows the attributes wrapped.
    EXPECT_GT (lines.size(), 4) << text;

    // indexOf gives -1 for a missing attribute, which fails the check against a start of -1; each
    // attribute found must come after the one before.
    int last = -1;

    for (const auto& name : attributeOrder)
    {
        const int at = text.indexOf (name + "=\"");
        EXPECT_GT (at, last) << name;
        last = at;
    }

    // Read back: exactly these attributes in this order, values unescaped.
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SystemInfo");
    EXPECT_EQ (xml->getNumChildElements(), 0);
    // Asserted so the loop below never asks for an attribute index the element lacks.
    ASSERT_EQ (xml->getNumAttributes(), attributeOrder.size());

    for (int i = 0; i < attributeOrder.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), attributeOrder[i]);

    EXPECT_EQ (xml->getStringAttribute ("CPUVendor"), "Tom & \"Jerry\"");
    EXPECT_EQ (xml->getStringAttribute ("ProductName"), "k<el>vane");
}

TEST (SystemInformationDocument, FactsOfThisSystemHaveTheirFormats)
{
    // Without arguments, collect reports the program's own name and version, checked below.
    const auto f = SystemInformation::collect();

    EXPECT_EQ (f.juceVersion, juce::String ("JUCE v") + juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "." + juce::String (JUCE_BUILDNUMBER));
    // Pins the major version at 7.
    EXPECT_TRUE (matches (f.juceVersion, R"(JUCE v7\.\d+\.\d+)")) << f.juceVersion;
    EXPECT_EQ (f.osType, "Linux");
    EXPECT_TRUE (f.osBuild.isNotEmpty());
    EXPECT_EQ (f.productBuild, KELVANE_ARCHITECTURE);
    EXPECT_LE (f.cpuVendor.length(), 12);
    EXPECT_EQ (f.numCpus, juce::SystemStats::getNumCpus());
    EXPECT_GE (f.numCpus, 1);
    EXPECT_GE (f.cpuSpeed, 0);
    EXPECT_EQ (f.productName, "kelvane");
    // Three dotted numbers, a plus, then 4 to 40 lowercase hex digits or the word unknown.
    EXPECT_TRUE (matches (f.productVersion, R"(\d+\.\d+\.\d+\+([0-9a-f]{4,40}|unknown))")) << f.productVersion;
    EXPECT_TRUE (f.productVersion.startsWith (juce::String (KELVANE_VERSION_STRING) + "+"));
    EXPECT_EQ (f.productWrapper, "Standalone");

    // The About panel's own words are passed through.
    const auto own = SystemInformation::collect ("word", "1.0.0+beef");
    EXPECT_EQ (own.productName, "word");
    EXPECT_EQ (own.productVersion, "1.0.0+beef");

    const auto text = SystemInformation::createDocumentText (f);
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("NumCPUs"), f.numCpus);
    // Digits only: the speed is written as a whole, non-negative number.
    EXPECT_TRUE (matches (xml->getStringAttribute ("CPUSpeed"), R"(\d+)"));
}
