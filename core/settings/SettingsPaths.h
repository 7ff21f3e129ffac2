#pragma once
// Where the per-user settings live on Linux: $XDG_CONFIG_HOME/quorix/kelvane
// (default ~/.config/quorix/kelvane), file kelvane.settings. Settings never go
// straight under the home folder nor, for root, into a common file under /var.
#include <juce_core/juce_core.h>

namespace SettingsPaths
{
inline constexpr const char* applicationName = "kelvane";
inline constexpr const char* fileSuffix = "settings";
inline constexpr const char* makerFolderName = "quorix";

/** $XDG_CONFIG_HOME when it is an absolute path, otherwise $HOME/.config. */
juce::File getConfigBase();

/** base/quorix/kelvane */
juce::File getSettingsFolder (const juce::File& configBase = getConfigBase());
/** base/kelvane: the older folder, without the maker folder. */
juce::File getOlderSettingsFolder (const juce::File& configBase = getConfigBase());

/** folder/kelvane.settings */
juce::File getSettingsFileIn (const juce::File& folder);

/** The mode of every folder the program makes for itself (settings, crash records,
    temporary files, the instance lock). */
inline constexpr int privateFolderMode = 0700;

/** Creates the folder and each missing parent with privateFolderMode, whatever the umask:
    a folder others could write to would let them put files in place of ours. Folders that
    exist are left as they are. Fails, saying why, when the folder is not there afterwards. */
juce::Result createPrivateFolder (const juce::File& folder);

/** Narrows the permissions of an existing file or folder of this user to `mode` when they
    are wider (a link is never followed); anything else is left alone. */
void narrowToOwner (const juce::File& fileOrFolder, int mode);
} // namespace SettingsPaths
