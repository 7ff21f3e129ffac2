/*
 * Implements the root module's version rule and its own attributes. saveState writes the main
 * window state and the full version text into the root element, and restoreState reads the window
 * state back. isStateFromThisVersion compares only the release parts of the stored and the running
 * version. When the stored tree comes from another release, storedStateWillBeReplaced copies the
 * settings file to a backup named after the stored version before the defaults are written over
 * it.
 */
#include "core/settings/KelvaneStateRoot.h"

#include "KelvaneVersion.h"

#include <iostream>

KelvaneStateRoot::KelvaneStateRoot (ApplicationSettings* settingsStore)
    : InternalStateMasterModul (rootName, settingsStore)
{
}

KelvaneStateRoot::~KelvaneStateRoot() = default;

juce::String KelvaneStateRoot::getApplicationVersion()
{
    return juce::String (kelvaneReleaseText()) + "." + kelvaneRevision();
}

juce::String KelvaneStateRoot::getReleasePart (const juce::String& versionText)
{
    // Example: "1.0.0+5b2037d.5b2037d" gives "1.0.0"; a text without "+" is returned whole,
    // trimmed.
    return versionText.upToFirstOccurrenceOf ("+", false, false).trim();
}

bool KelvaneStateRoot::isStateFromThisVersion (const juce::XmlElement& root)
{
    const auto stored = getReleasePart (root.getStringAttribute (versionAttribute));
    // An empty stored release part never matches, even if the running one were empty, so a missing
    // attribute or one starting with "+" always counts as another version.
    return stored.isNotEmpty() && stored.equalsIgnoreCase (getReleasePart (getApplicationVersion()));
}

juce::File KelvaneStateRoot::getBackupFileFor (const juce::File& settingsFile, const juce::String& storedVersion)
{
    // The version comes from the file: only characters that are safe in a file name are kept.
    juce::String safe;
    // At most 64 characters are kept after trimming; for example "1.2/3 beta" becomes
    // "1.2_3_beta".
    for (auto c : storedVersion.trim().substring (0, 64))
        safe += juce::String::charToString (juce::CharacterFunctions::isLetterOrDigit (c) || c == '.' || c == '+' || c == '-' || c == '_'
                                                ? c
                                                : (juce::juce_wchar) '_');
    // An empty result, or one made only of dots such as "..", is replaced by "unversioned".
    if (safe.isEmpty() || safe.containsOnly ("."))
        safe = "unversioned";

    // getNonexistentSibling adds a number when the name is taken, so an earlier backup of the same
    // version stays untouched.
    return settingsFile.getSiblingFile (settingsFile.getFileNameWithoutExtension() + "-" + safe
                                        + settingsFile.getFileExtension())
        .getNonexistentSibling (false);
}

void KelvaneStateRoot::storedStateWillBeReplaced (const juce::XmlElement& storedRoot)
{
    auto* store = getSettings();
    // Without a store or an existing settings file there is nothing to keep, and nothing is
    // printed.
    if (store == nullptr)
        return;
    const auto file = store->getSettingsFile();
    if (! file.existsAsFile())
        return;

    const auto version = storedRoot.getStringAttribute (versionAttribute);
    const auto backup = getBackupFileFor (file, version);
    // A failed copy is only reported in the message; this method does not stop the replacement.
    const bool kept = ApplicationSettings::copyToNewPrivateFile (file, backup);

    std::cerr << "kelvane: the settings in " << file.getFullPathName() << " were written by "
              << (version.isEmpty() ? juce::String ("an unknown version") : "version " + version)
              << " and are replaced by the defaults; "
              << (kept ? "the old file was kept as " + backup.getFullPathName()
                       : juce::String ("the old file could not be kept"))
              << std::endl;
}

void KelvaneStateRoot::saveState (juce::XmlElement& element)
{
    element.setAttribute (mainWindowStateAttribute, getMainWindowState());
    element.setAttribute (versionAttribute, getApplicationVersion());
}

void KelvaneStateRoot::restoreState (const juce::XmlElement& element)
{
    // A tree without the attribute leaves both the remembered state and the window as they are.
    if (! element.hasAttribute (mainWindowStateAttribute))
        return;

    lastMainWindowState = element.getStringAttribute (mainWindowStateAttribute);
    // The text is remembered even when applying fails, so getMainWindowState can write it back in
    // a run without a window.
    applyMainWindowState (lastMainWindowState);
}
