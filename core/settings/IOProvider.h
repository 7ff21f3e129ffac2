#pragma once
// Folder settings (output folder, file-name addition, output-path rule, watch folders,
// root folder).
//
// The settings are process-wide values behind one lock; the IOProvider module only
// persists them in the state tree and tells its listeners about watch-folder changes.
// Getters are static so that the import, workers and reports can read them without the
// module object. Where the outputs of a job go is core/jobs/OutputPlacement.h.
#include <juce_core/juce_core.h>

#include "core/settings/InternalStateModul.h"

/** Attribute names of the "IOProvider" element, in the order they are read and written. */
namespace IOProviderKeys
{
inline constexpr const char* rootDir = "RootDir";
inline constexpr const char* outputDir = "OutputDir";
inline constexpr const char* scanResultDir = "ScanResultDir";
inline constexpr const char* normalizeResultDir = "NormalizeResultDir";
inline constexpr const char* normalizedFileNameAddition = "normalizedFileNameAddition";
inline constexpr const char* outputPathGenerationType = "OutputPathGenerationType";
inline constexpr const char* watchfolderInputDir = "WatchfolderInputDir";
inline constexpr const char* watchfolderOutputDir = "WatchfolderOutputDir";
inline constexpr const char* watchfolderQuietTime = "WatchfolderQuietTime"; // seconds
inline constexpr const char* watchfolderHoldTime = "WatchfolderHoldTime";   // seconds
} // namespace IOProviderKeys

/** Values of "OutputPathGenerationType". */
namespace OutputPathGenerationType
{
inline constexpr int normalizedFolderNextToInputFile = 0;             // <input folder>/Compliant/<name>
inline constexpr int customNormalizedFolderWithModifiedFileName = 1;  // OutputDir/<name><addition> (default)
inline constexpr int customNormalizedFolderMirroringFileHierachy = 2; // OutputDir/<name> (<folder, "/" -> "_">)
} // namespace OutputPathGenerationType

class IOProvider final : public InternalStateModul
{
public:
    static constexpr const char* modulName = "IOProvider";

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** After a restore and after a change of either watch folder. */
        virtual void outputSettingsChanged() = 0;
    };

    IOProvider();
    ~IOProvider();

    /** Listeners are called last registered first; they are not owned. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Reads each present attribute (folders as absolute paths; a relative one counts as
        unset, the type through atoi), leaves absent ones unchanged, then calls the listeners. */
    void restoreState (const juce::XmlElement& element) override;
    /** Writes the ten attributes in order. */
    void saveState (juce::XmlElement& element) override;

    /** documents / kelvane / _Compliant, the documents folder being ~/Documents. */
    static juce::File getDefaultOutputDir();

    static juce::File getRootDir();
    /** Moves "RootDir" towards "/" until it contains the checked path's folder. Reports no change. */
    static void updateRootDir (const juce::File& checkedPath);

    static juce::File getOutputDir();
    void setOutputDir (const juce::File& dir);
    static juce::File getScanResultDir();
    static juce::File getNormalizeResultDir();
    static juce::String getNormalizedFileNameAddition();
    /** The stored value, which may be out of range. */
    static int getOutputPathGenerationType();

    /** The preferences switch: whether the effective type is 1; switching writes 1 or 0. */
    bool isCustomFolderWithModifiedFileName() const;
    void setCustomFolderWithModifiedFileName (bool on);

    static juce::File getWatchfolderInputDir();
    void setWatchfolderInputDir (const juce::File& dir);
    static juce::File getWatchfolderOutputDir();
    void setWatchfolderOutputDir (const juce::File& dir);

    /** How long a watch-folder file whose writer nothing here can see must stay unchanged
        before it is taken (doc/watch-folder.md). Any thread. */
    static constexpr double defaultWatchfolderQuietTimeSeconds = 30.0;
    static juce::int64 getWatchfolderQuietTimeMs();
    void setWatchfolderQuietTime (double seconds);
    /** How long such a file, once processed, is kept where its writer's later writes still
        land, and given back if it changes, before it goes. Any thread. */
    static constexpr double defaultWatchfolderHoldTimeSeconds = 3600.0;
    static juce::int64 getWatchfolderHoldTimeMs();
    void setWatchfolderHoldTime (double seconds);

    /** The rule the path generation really uses: a stored type outside 0 to 2 counts as 1. */
    static int getEffectiveOutputPathGenerationType();
    /** "OutputDir" when it is an absolute path, otherwise the default folder: a path
        relative to the process's current folder is never written to. */
    static juce::File getEffectiveOutputDir();
    /** Where watch-folder outputs and their reports go: "WatchfolderOutputDir" when it is an
        absolute path, otherwise the effective output folder (its "non_compliant" sub-folder
        would otherwise land in "/"). */
    static juce::File getEffectiveWatchfolderOutputDir();

    /** Back to the defaults of a fresh installation (for tests). */
    static void resetToDefaults();

private:
    void callListeners();

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (IOProvider)
};
