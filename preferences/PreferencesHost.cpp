#include "preferences/PreferencesHost.h"

juce::File PreferencesHost::chooseFolder (const juce::String& title)
{
    // The framework's own chooser (drawn by the look-and-feel), folders only.
    juce::FileChooser chooser (title, juce::File::getSpecialLocation (juce::File::userHomeDirectory), {}, false);
    if (! chooser.showDialog (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories, nullptr))
        return {};
    return chooser.getResult();
}
