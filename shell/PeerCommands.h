#pragma once
// The main window's commands: which the window lists, each one's texts, keys and state, and
// what each does (the open command with its chooser and remembered folder, the summary report
// of the rows, the rest acting on the core and the job table). The Peer owns it and answers
// the command manager through it. Message thread only.
#include "core/settings/ApplicationSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Peer;

class PeerCommands
{
public:
    /** The Peer owns this and outlives it. */
    explicit PeerCommands (Peer& peer);
    ~PeerCommands();

    void getAllCommands (juce::Array<juce::CommandID>& commands) const;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) const;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info);

    //==============================================================================
    // What the commands reach outside the window
    static constexpr const char* lastFileChooserRootPathKey = "lastFileChooserRootPath";
    /** The settings store of "lastFileChooserRootPath"; none: the open command stores nothing. */
    void setSettingsStore (ApplicationSettings* store) noexcept { settingsStore = store; }
    ApplicationSettings* getSettingsStore() const noexcept { return settingsStore; }
    /** How the open command asks for files and folders, starting in the given folder: false
        when cancelled. Default: the framework's own file browser, modal. */
    using FileChooserFunction = std::function<bool (const juce::File& startFolder, juce::Array<juce::File>& chosen)>;
    void setFileChooserFunction (FileChooserFunction f) { chooseFiles = std::move (f); }
    /** The open command's start folder: the stored "lastFileChooserRootPath" when it still
        exists, else the desktop (the home folder without one). */
    static juce::File getFileChooserStartFolder (juce::PropertiesFile* settings);
    /** The same from the stored text; touches the disk: the open command finds it on a thread. */
    static juce::File getFileChooserStartFolder (const juce::String& remembered);

private:
    /** Finds the start folder on a thread, then (by message) runs the chooser. */
    void openFilesWithChooser();
    void chooseFilesToOpen (const juce::File& start);
    void createSummaryReportOfRows();

    Peer& peer;
    ApplicationSettings* settingsStore = nullptr;
    FileChooserFunction chooseFiles;
    bool choosingFiles = false; // between the open command and its chooser's end

    JUCE_DECLARE_WEAK_REFERENCEABLE (PeerCommands)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeerCommands)
};
