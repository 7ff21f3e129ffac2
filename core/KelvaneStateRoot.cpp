/*
 * Supplies the root module's version test and its own attributes: saving writes the main window
 * state and this version, and restoring applies a stored window state only when the tree has one.
 */
#include "core/KelvaneStateRoot.h"

#include "KelvaneVersion.h"

KelvaneStateRoot::KelvaneStateRoot (ApplicationSettings* settingsStore)
    : InternalStateMasterModul (rootName, settingsStore)
{
}

KelvaneStateRoot::~KelvaneStateRoot() = default;

juce::String KelvaneStateRoot::getApplicationVersion()
{
    return KELVANE_VERSION_STRING;
}

bool KelvaneStateRoot::isStateFromThisVersion (const juce::XmlElement& root)
{
    // A stored tree from another version fails this test, and the master module then stores a
    // fresh state before restoring.
    return root.getStringAttribute (versionAttribute).equalsIgnoreCase (getApplicationVersion());
}

void KelvaneStateRoot::saveState (juce::XmlElement& element)
{
    element.setAttribute (mainWindowStateAttribute, getMainWindowState());
    element.setAttribute (versionAttribute, getApplicationVersion());
}

void KelvaneStateRoot::restoreState (const juce::XmlElement& element)
{
    // An element without the attribute leaves lastMainWindowState unchanged, so the next save
    // writes the previous text again.
    if (! element.hasAttribute (mainWindowStateAttribute))
        return;

    lastMainWindowState = element.getStringAttribute (mainWindowStateAttribute);
    applyMainWindowState (lastMainWindowState);
}
