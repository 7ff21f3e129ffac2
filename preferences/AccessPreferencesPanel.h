#pragma once
// The guarded way into the preferences: the administrator lock's access object
// "AccessPreferencesPanel". Performing it (the settings button, Ctrl+P) opens the panel at
// once while administrator mode is off, else after the password. Opening builds a fresh panel
// in the main window's Peer; a panel already open goes with its unsaved edits (the user cannot
// ask for that: while a panel is open neither key nor button behind it reaches this).
//
// The one instance is a static of AccessPreferencesPanel.cpp that registers itself during
// static initialisation: link the object library kelvane_preferences_access, so that the
// program keeps it although nothing names it.
#include "widgets/AccessManager.h"

class AccessPreferencesPanel : public AccessManager::AccessObject
{
public:
    static constexpr const char* accessId = "AccessPreferencesPanel";
    static constexpr const char* accessDisplayName = "Access Preference Panel";

    AccessPreferencesPanel();
    ~AccessPreferencesPanel() override;

    /** The static instance. */
    static AccessPreferencesPanel& getInstance();

protected:
    /** Finds the main window's Peer and opens a new panel in it, in front of everything but
        the overlay; nothing without a Peer. */
    void runGuardedAction() override;

private:
    JUCE_DECLARE_NON_COPYABLE (AccessPreferencesPanel)
};
