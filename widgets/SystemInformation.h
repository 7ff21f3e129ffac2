#pragma once
// The system-information document that the About panel copies to the clipboard: one
// empty "SystemInfo" element whose attributes describe the framework, the system, the
// processor and the product, always in the same order.
#include <juce_core/juce_core.h>

namespace SystemInformation
{
struct Facts
{
    juce::String juceVersion;  // "JUCE v" and the linked framework's version
    juce::String osType;       // "Linux"
    juce::String osBuild;      // the system's processor family ("x64", "arm64", ...)
    juce::String cpuVendor;    // at most 12 characters
    int numCpus = 0;           // logical processors
    int cpuSpeed = 0;          // MHz, 0 when the system does not tell
    juce::String productBuild; // the processor family the product was built for
    juce::String productName;
    juce::String productVersion;
    juce::String productWrapper; // "Standalone"
};

/** The product word and release text from the generated version header. */
juce::String getDefaultProductName();
juce::String getDefaultProductVersion();

/** Reads the facts of the running system; the product word and version text are the
    About panel's. */
Facts collect (const juce::String& productName = getDefaultProductName(),
               const juce::String& productVersion = getDefaultProductVersion());

/** The document text: the XML declaration, an empty line, the element with its
    attributes in the fixed order ("\r\n" line ends, wrap at 60, values escaped). */
juce::String createDocumentText (const Facts& facts);
} // namespace SystemInformation
