#pragma once
// Root of the state-module tree: writes the whole tree as one XML line under the
// key of its own name in the settings file, on every reported change, every 10 s
// and on request; restores it once at start-up.
#include <juce_events/juce_events.h>

#include "core/settings/ApplicationSettings.h"
#include "core/settings/InternalStateModul.h"

class InternalStateMasterModul : public InternalStateModul,
                                 private juce::Timer
{
public:
    static constexpr int autosavePeriodMs = 10000;

    /** Starts the autosave timer at once. The settings store is not owned. */
    InternalStateMasterModul (const juce::String& modulName, ApplicationSettings* settingsStore);
    ~InternalStateMasterModul() override;

    /** Any change reported into the root writes the whole tree (deferred while the
        start-up restore runs). */
    void stateChanged (const juce::String& name) override;
    void restoreState (const juce::XmlElement&) override {}
    void saveState (juce::XmlElement&) override {}

    /** Whether a stored tree may be restored; true here. */
    virtual bool isStateFromThisVersion (const juce::XmlElement& root);

    /** Called by the start-up restore just before a stored tree that may not be restored
        (another version, or no version) is overwritten by the defaults; nothing here. */
    virtual void storedStateWillBeReplaced (const juce::XmlElement& storedRoot) { juce::ignoreUnused (storedRoot); }

    /** Serialises the whole tree into the settings (key = root name), which hand it to their
        writer's thread: nothing here touches the disk. Nothing is stored without a settings
        file or while the start-up restore runs. */
    void storeState();

    /** The quit's store: storeState() once more, then never again (the autosave stops, and
        a change reported later is not written), so that nothing replaces what it handed to
        the settings writer. */
    void storeFinalState();
    bool hasStoredFinalState() const noexcept { return storedFinalState; }

    /** The start-up restore: reads the key, replaces a missing, unparsable or
        other-version tree by the current defaults, then restores the tree. Changes
        reported meanwhile are written once, after the restore. Returns false when
        there is no settings file (the modules keep their defaults). */
    bool restoreFromSettings();

    /** What the 10 s timer does: storeState() unless the application is still
        initialising or the start-up restore runs. */
    void autosave();

    bool isRestoring() const noexcept { return restoring; }
    bool hasFinishedStartupRestore() const noexcept { return startupRestoreFinished; }

    /** The single-line, header-less XML text of the whole tree. */
    juce::String createStateText();

    ApplicationSettings* getSettings() const noexcept { return settings; }

    /** True while the application object's initialise step has not returned; without
        an application object, until the start-up restore has finished. The autosave
        writes nothing meanwhile, and a shutdown neither stops nor stores. */
    virtual bool isApplicationInitialising() const;

private:
    void timerCallback() override;

    ApplicationSettings* settings = nullptr;
    bool restoring = false;
    bool changeDuringRestore = false;
    bool startupRestoreFinished = false;
    bool storedFinalState = false;
};
