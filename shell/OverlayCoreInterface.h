#pragma once
// What the core shows, shown by the main window: its dialogs as overlays of the main window
// and its written reports opened through the desktop's opener, never through a shell.
#include "core/CoreUserInterface.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Peer;

class OverlayCoreInterface : public CoreUserInterface
{
public:
    /** Dialogs go over this main component, or (null) over the main window's. */
    explicit OverlayCoreInterface (Peer* peer = nullptr);

    void showDialog (int kind, const juce::String& title, const juce::String& message) override;
    void openFile (const juce::File& file) override;

private:
    juce::Component::SafePointer<juce::Component> peer;
};
