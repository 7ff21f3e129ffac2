#include "core/settings/SettingsPaths.h"
#include "core/files/FolderCreation.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

juce::Result createPrivateFolder (const juce::File& folder)
{
    // The umask may take bits from the owner too: the mode is set again on what was made.
    return FolderCreation::createWithParents (folder, privateFolderMode, true);
}

void narrowToOwner (const juce::File& fileOrFolder, int mode)
{
    // Opened without following a link and changed through the descriptor, so that what is
    // examined is what is changed.
    const int fd = ::open (fileOrFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st
    {};
    if (::fstat (fd, &st) == 0 && st.st_uid == ::geteuid() && (S_ISREG (st.st_mode) || S_ISDIR (st.st_mode))
        && (st.st_mode & 0777 & ~(mode_t) mode) != 0)
        ::fchmod (fd, (mode_t) mode);
    ::close (fd);
}
} // namespace SettingsPaths
