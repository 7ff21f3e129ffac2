#pragma once
// What the preferences panel and its pages need of the window that shows them: showing a
// dialog in front of the panel, closing the panel, letting the user pick a folder, and the
// write test of the folder fields. The application's main component answers these (through
// Peer::findPeer, so the panel keeps no pointer to it); tests answer them with an overlay
// host of their own and scripted folder choices.
#include "widgets/Overlay.h"
#include "uikit/ValueSyncronizers.h"

#include <memory>

class PreferencesHost
{
public:
    virtual ~PreferencesHost() = default;

    /** Shows a dialog (or any overlay) in front of the panel. */
    virtual void showOverlay (std::unique_ptr<OverlayContainer::Content> content) = 0;

    /** Deletes the panel. Called from inside the panel's own button handler, which touches
        nothing of the panel afterwards. */
    virtual void closePreferencesPanel() = 0;

    /** Lets the user pick a folder, starting in the home folder; an empty file when the user
        chose none. The default runs the framework's own folder chooser modally. */
    virtual juce::File chooseFolder (const juce::String& title);

    /** How the folder fields test whether a folder can be written; empty means the file
        system's answer (tests run as root, for whom everything is writable). */
    virtual quorix::DirectoryPathEditorValueSyncronizer::WritabilityProbe getWritabilityProbe() const { return {}; }
};
