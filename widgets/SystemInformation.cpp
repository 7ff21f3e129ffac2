/*
 * Gathers facts about the running system and the product into a Facts value, then writes them as
 * attributes of one SystemInfo XML element. collect takes the framework, OS and processor values
 * from juce::SystemStats and the processor family from uname. createDocumentText then turns a
 * Facts value into text with its attributes in a fixed order.
 */
#include "widgets/SystemInformation.h"

#include "KelvaneVersion.h"

#include <sys/utsname.h>

namespace SystemInformation
{
namespace
{
// The product's short names for processor families; others keep the kernel's name.
juce::String architectureName (const juce::String& machine)
{
    // The kernel reports "x86_64" on Linux and "amd64" on some other systems; both become "x64".
    if (machine == "x86_64" || machine == "amd64")
        return "x64";

    if (machine == "aarch64" || machine == "arm64")
        return "arm64";

    return machine;
}

juce::String getSystemArchitecture()
{
    struct utsname info
    {};

    // When uname fails, the family the product was built for is used, so osBuild then equals
    // productBuild.
    if (::uname (&info) != 0)
        return KELVANE_ARCHITECTURE;

    // An unlisted name such as "riscv64" passes through unchanged.
    return architectureName (juce::String::fromUTF8 (info.machine));
}
} // namespace

juce::String getDefaultProductName() { return KELVANE_PRODUCT_NAME; }
juce::String getDefaultProductVersion() { return kelvaneReleaseText(); }

Facts collect (const juce::String& productName, const juce::String& productVersion)
{
    Facts f;
    f.juceVersion = juce::SystemStats::getJUCEVersion();
    f.osType = juce::SystemStats::getOperatingSystemName();
    f.osBuild = getSystemArchitecture();
    // substring keeps shorter vendor names whole and cuts longer ones to 12 characters.
    f.cpuVendor = juce::SystemStats::getCpuVendor().substring (0, 12);
    f.numCpus = juce::SystemStats::getNumCpus();
    f.cpuSpeed = juce::SystemStats::getCpuSpeedInMegahertz();
    f.productBuild = KELVANE_ARCHITECTURE;
    f.productName = productName;
    f.productVersion = productVersion;
    f.productWrapper = "Standalone"; // the application always runs on its own
    return f;
}

juce::String createDocumentText (const Facts& f)
{
    // A NamedValueSet keeps insertion order, and so the attribute order.
    juce::NamedValueSet values;
    values.set ("JuceVersion", f.juceVersion);
    values.set ("OSType", f.osType);
    values.set ("OSBuild", f.osBuild);
    values.set ("CPUVendor", f.cpuVendor);
    values.set ("NumCPUs", f.numCpus);
    values.set ("CPUSpeed", f.cpuSpeed);
    values.set ("ProductBuild", f.productBuild);
    values.set ("ProductName", f.productName);
    values.set ("ProductVersion", f.productVersion);
    values.set ("ProductWrapper", f.productWrapper);

    juce::XmlElement element ("SystemInfo");
    // The two int fields become attribute text, for example 8 becomes "8".
    values.copyToXmlAttributes (element);
    return element.toString();
}
} // namespace SystemInformation
