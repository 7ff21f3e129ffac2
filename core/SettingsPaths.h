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
} // namespace SettingsPaths
