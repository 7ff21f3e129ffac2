#include "core/SettingsPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace SettingsPaths
{
juce::File getConfigBase()
{
    // The XDG rule: a relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (xdg));

    auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // An empty HOME would give a relative folder: take the account's home instead.
    if (! juce::File::isAbsolutePath (home.getFullPathName()))
        if (auto* pw = getpwuid (getuid()); pw != nullptr && pw->pw_dir != nullptr)
            home = juce::File (juce::CharPointer_UTF8 (pw->pw_dir));

    return home.getChildFile (".config");
}

juce::File getSettingsFolder (const juce::File& configBase)
{
    return configBase.getChildFile (makerFolderName).getChildFile (applicationName);
}

juce::File getOlderSettingsFolder (const juce::File& configBase)
{
    return configBase.getChildFile (applicationName);
}

juce::File getSettingsFileIn (const juce::File& folder)
{
    return folder.getChildFile (juce::String (applicationName) + "." + fileSuffix);
}
} // namespace SettingsPaths
