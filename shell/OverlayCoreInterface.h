#pragma once
// What the core shows, shown by the main window: its dialogs as overlays of the main window
// and its written reports opened through the desktop's opener, never through a shell. The
// opened report is what tells the user it was written: a report the opener could not open,
// early or late, is named in a dialog of its own kind instead (the summary's, or a file
// report's).
#include "core/CoreUserInterface.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Peer;

class OverlayCoreInterface : public CoreUserInterface
{
public:
    /** Dialogs go over this main component, or (null) over the main window's. */
    explicit OverlayCoreInterface (Peer* peer = nullptr);

    void showDialog (int kind, const juce::String& title, const juce::String& message) override;
    /** Opens the written report; when that fails, a dialog titled openFailedTitle names the
        file (openFailedMessage), and says that the opener is missing when it is. */
    void openReport (const juce::File& file, Report which) override;

    static constexpr const char* summaryTitle = "Create summary report"; // the summary's own dialog title
    static constexpr const char* fileReportTitle = "Create file report"; // a per-file report's
    static juce::String openFailedTitle (Report which);
    static juce::String openFailedMessage (const juce::File& file, Report which, bool openerAvailable);

private:
    juce::Component::SafePointer<juce::Component> peer;
};
