/*
 * Keeps every folder and watch-folder setting in one process-wide record behind a mutex, built
 * with its defaults on first use. readSettings and writeSettings lock the mutex and hand the
 * record to a lambda, which lets the static getters work without an IOProvider object. The module
 * object copies the record into and out of its state-tree element and calls its listeners after a
 * restore and after a changed watch folder. Setters report through stateChanged, while
 * updateRootDir and resetToDefaults report nothing. The effective getters turn unset folders and
 * out-of-range types into values the output rules can use.
 */
#include "core/settings/IOProvider.h"

#include "core/files/FileModTime.h"

#include <cstdlib>
#include <mutex>
#include <optional>

//==============================================================================
// Process-wide folder settings.
namespace
{
// The settings record; rootDir and both watch folders start as juce::File(), meaning unset.
struct FolderSettings
{
    juce::File rootDir;
    juce::File outputDir;
    juce::File scanResultDir;
    juce::File normalizeResultDir;
    juce::String normalizedFileNameAddition;
    int outputPathGenerationType = OutputPathGenerationType::customNormalizedFolderWithModifiedFileName;
    juce::File watchfolderInputDir;
    juce::File watchfolderOutputDir;
    double watchfolderQuietTimeSeconds = IOProvider::defaultWatchfolderQuietTimeSeconds;
    double watchfolderHoldTimeSeconds = IOProvider::defaultWatchfolderHoldTimeSeconds;

    // The three result folders share the default output folder; the root and watch folders stay
    // unset.
    static FolderSettings defaults()
    {
        FolderSettings s;
        s.outputDir = s.scanResultDir = s.normalizeResultDir = IOProvider::getDefaultOutputDir();
        s.normalizedFileNameAddition = "_Compliant";
        return s;
    }
};

// Guards settingsValues for every thread that reads or writes a setting.
std::mutex settingsMutex;
std::optional<FolderSettings> settingsValues; // made on first use: the defaults depend on HOME

// Builds the defaults on the first locked access instead of at static initialisation.
FolderSettings& settingsLocked() // call with settingsMutex held
{
    if (! settingsValues)
        settingsValues = FolderSettings::defaults();
    return *settingsValues;
}

// The lambda runs under the lock and its result is returned by value, so a returned field or
// record is a copy made while locked.
template <typename Fn>
auto readSettings (Fn&& fn)
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    return fn (settingsLocked());
}

// std::mutex is not recursive: fn must not call any getter or setter of this file, or the thread
// blocks on its own lock.
template <typename Fn>
void writeSettings (Fn&& fn)
{
    std::lock_guard<std::mutex> lock (settingsMutex);
    fn (settingsLocked());
}

// Only text starting with "/" or "~" counts as absolute; "out/x" or "C:\x" does not.
bool isAbsolutePathText (const juce::String& text)
{
    return text.startsWithChar ('/') || text.startsWithChar ('~');
}

/** A stored folder: absolute (or "~") paths as the framework reads them; anything else,
    relative text included, counts as unset rather than as a path in the current folder. */
juce::File folderFromText (const juce::String& text)
{
    return isAbsolutePathText (text) ? juce::File (text) : juce::File();
}

// juce::File() has an empty path and fails here, as does any path not starting with "/".
bool isUsableFolder (const juce::File& f)
{
    return f != juce::File() && f.getFullPathName().startsWithChar ('/');
}

/** A stored time in seconds: a number of at least 0 (other text keeps the value it had). */
void readSeconds (const juce::XmlElement& e, const char* key, double& target)
{
    // An absent key leaves target unchanged. "12.5" and " 7 " (trimmed) are taken; "-3" and "1e3"
    // contain other characters and keep the old value.
    if (! e.hasAttribute (key))
        return;
    const auto text = e.getStringAttribute (key).trim();
    const auto value = text.getDoubleValue();
    if (text.containsOnly ("0123456789.") && text.isNotEmpty() && value >= 0.0)
        target = value;
}

} // namespace

//==============================================================================
IOProvider::IOProvider()
    : InternalStateModul (modulName)
{}

IOProvider::~IOProvider()
{
    listeners.clear();
}

void IOProvider::addListener (Listener* l) { listeners.add (l); }
void IOProvider::removeListener (Listener* l) { listeners.remove (l); }

void IOProvider::callListeners()
{
    // GCC 12 misreads juce::ListenerList's iterator bookkeeping (it unlinks the iterator
    // before returning) as a dangling pointer.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    listeners.call ([] (Listener& l) { l.outputSettingsChanged(); }); // last registered first
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

// An absent attribute keeps the value already held, so a partial element restores on top of the
// defaults or earlier settings.
void IOProvider::restoreState (const juce::XmlElement& e)
{
    auto folder = [&e] (const char* key, juce::File& target) {
        if (e.hasAttribute (key))
            target = folderFromText (e.getStringAttribute (key));
    };

    // All fields are set under one lock, so a reader on another thread sees either the old record
    // or the whole new one.
    writeSettings ([&] (FolderSettings& s) {
        folder (IOProviderKeys::rootDir, s.rootDir);
        folder (IOProviderKeys::outputDir, s.outputDir);
        folder (IOProviderKeys::scanResultDir, s.scanResultDir);
        folder (IOProviderKeys::normalizeResultDir, s.normalizeResultDir);
        if (e.hasAttribute (IOProviderKeys::normalizedFileNameAddition))
            s.normalizedFileNameAddition = e.getStringAttribute (IOProviderKeys::normalizedFileNameAddition);
        if (e.hasAttribute (IOProviderKeys::outputPathGenerationType))
            s.outputPathGenerationType = std::atoi (e.getStringAttribute (IOProviderKeys::outputPathGenerationType).toRawUTF8());
        folder (IOProviderKeys::watchfolderInputDir, s.watchfolderInputDir);
        folder (IOProviderKeys::watchfolderOutputDir, s.watchfolderOutputDir);
        readSeconds (e, IOProviderKeys::watchfolderQuietTime, s.watchfolderQuietTimeSeconds);
        readSeconds (e, IOProviderKeys::watchfolderHoldTime, s.watchfolderHoldTimeSeconds);
    });
    // The lock is already released here, so listeners may call the getters.
    callListeners();
}

void IOProvider::saveState (juce::XmlElement& e)
{
    // Copies the record under the lock, then writes the attributes without holding it.
    const auto s = readSettings ([] (FolderSettings& v) { return v; });
    // An unset folder is written as an empty string, which folderFromText reads back as unset.
    e.setAttribute (IOProviderKeys::rootDir, s.rootDir.getFullPathName());
    e.setAttribute (IOProviderKeys::outputDir, s.outputDir.getFullPathName());
    e.setAttribute (IOProviderKeys::scanResultDir, s.scanResultDir.getFullPathName());
    e.setAttribute (IOProviderKeys::normalizeResultDir, s.normalizeResultDir.getFullPathName());
    e.setAttribute (IOProviderKeys::normalizedFileNameAddition, s.normalizedFileNameAddition);
    e.setAttribute (IOProviderKeys::outputPathGenerationType, juce::String (s.outputPathGenerationType));
    e.setAttribute (IOProviderKeys::watchfolderInputDir, s.watchfolderInputDir.getFullPathName());
    e.setAttribute (IOProviderKeys::watchfolderOutputDir, s.watchfolderOutputDir.getFullPathName());
    e.setAttribute (IOProviderKeys::watchfolderQuietTime, s.watchfolderQuietTimeSeconds);
    e.setAttribute (IOProviderKeys::watchfolderHoldTime, s.watchfolderHoldTimeSeconds);
}

// Only builds the path; nothing creates the folder. It takes no lock, so defaults() may call it
// while the lock is held.
juce::File IOProvider::getDefaultOutputDir()
{
    // The documents folder is ~/Documents here.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Documents")
        .getChildFile ("kelvane")
        .getChildFile ("_Compliant");
}

juce::File IOProvider::getRootDir()
{
    return readSettings ([] (FolderSettings& s) { return s.rootDir; });
}

// For a root of /a/b/c and a checked /a/b/d, the walk tries /a/b/c, then /a/b, and stops at the
// first folder that isSameOrInside accepts as holding /a/b/d.
void IOProvider::updateRootDir (const juce::File& checkedPath)
{
    // Paths are made absolute where they enter; one that is not names no place to share.
    if (! checkedPath.getFullPathName().startsWithChar ('/'))
        return;
    // isDirectory checks the disk, so a path that does not exist yet is treated as a file and its
    // parent is used.
    const auto folder = checkedPath.isDirectory() ? checkedPath : checkedPath.getParentDirectory();
    writeSettings ([&] (FolderSettings& s) {
        // An unset root, or one that no longer exists, is replaced outright rather than widened.
        if (s.rootDir == juce::File() || ! s.rootDir.exists())
        {
            s.rootDir = folder;
            return;
        }
        // Each step is one folder up; a path with no folder above it (the root, or a relative
        // name whose parent is itself) ends the walk.
        auto common = s.rootDir;
        while (! FileModTime::isSameOrInside (folder.getFullPathName(), common.getFullPathName()))
        {
            const auto parent = common.getParentDirectory();
            // At "/" the parent equals the folder itself, so the walk ends there and the root
            // becomes "/".
            if (parent == common)
                break;
            common = parent;
        }
        s.rootDir = common;
    });
}

juce::File IOProvider::getOutputDir()
{
    return readSettings ([] (FolderSettings& s) { return s.outputDir; });
}

// The folder is stored unchecked; getEffectiveOutputDir decides whether it is used. The empty name
// makes stateChanged report the module's own name.
void IOProvider::setOutputDir (const juce::File& dir)
{
    writeSettings ([&] (FolderSettings& s) { s.outputDir = dir; });
    stateChanged ({});
}

juce::File IOProvider::getScanResultDir()
{
    return readSettings ([] (FolderSettings& s) { return s.scanResultDir; });
}
juce::File IOProvider::getNormalizeResultDir()
{
    return readSettings ([] (FolderSettings& s) { return s.normalizeResultDir; });
}
juce::String IOProvider::getNormalizedFileNameAddition()
{
    return readSettings ([] (FolderSettings& s) { return s.normalizedFileNameAddition; });
}
int IOProvider::getOutputPathGenerationType()
{
    return readSettings ([] (FolderSettings& s) { return s.outputPathGenerationType; });
}

bool IOProvider::isCustomFolderWithModifiedFileName() const
{
    // What the rules really apply: an out-of-range stored type works as type 1.
    return getEffectiveOutputPathGenerationType() == OutputPathGenerationType::customNormalizedFolderWithModifiedFileName;
}

// Switching off always writes 0, so a stored type 2 becomes 0 here; type 2 cannot be chosen
// through this switch.
void IOProvider::setCustomFolderWithModifiedFileName (bool on)
{
    writeSettings ([&] (FolderSettings& s) { s.outputPathGenerationType = on ? 1 : 0; });
    stateChanged ({});
}

juce::File IOProvider::getWatchfolderInputDir()
{
    return readSettings ([] (FolderSettings& s) { return s.watchfolderInputDir; });
}
juce::File IOProvider::getWatchfolderOutputDir()
{
    return readSettings ([] (FolderSettings& s) { return s.watchfolderOutputDir; });
}

namespace
{
/** Stores the folder unless it names the stored one (ignoring case); true when it changed. */
bool replaceFolderSetting (juce::File FolderSettings::*folder, const juce::File& dir)
{
    bool changed = false;
    writeSettings ([&] (FolderSettings& s) {
        changed = ! dir.getFullPathName().equalsIgnoreCase ((s.*folder).getFullPathName());
        if (changed)
            s.*folder = dir;
    });
    return changed;
}
} // namespace

void IOProvider::setWatchfolderInputDir (const juce::File& dir)
{
    // An unchanged folder neither persists nor calls the listeners.
    if (replaceFolderSetting (&FolderSettings::watchfolderInputDir, dir))
    {
        stateChanged ({});
        callListeners();
    }
}

void IOProvider::setWatchfolderOutputDir (const juce::File& dir)
{
    if (replaceFolderSetting (&FolderSettings::watchfolderOutputDir, dir))
    {
        stateChanged ({});
        callListeners();
    }
}

juce::int64 IOProvider::getWatchfolderQuietTimeMs()
{
    // Adding 0.5 before truncating rounds to the nearest millisecond for the non-negative values
    // stored: 0.0015 s gives 2 ms, 2.0004 s gives 2000 ms.
    return readSettings ([] (FolderSettings& s) { return (juce::int64) (s.watchfolderQuietTimeSeconds * 1000.0 + 0.5); });
}

juce::int64 IOProvider::getWatchfolderHoldTimeMs()
{
    return readSettings ([] (FolderSettings& s) { return (juce::int64) (s.watchfolderHoldTimeSeconds * 1000.0 + 0.5); });
}

void IOProvider::setWatchfolderQuietTime (double seconds)
{
    // A negative time is stored as 0, e.g. -5 becomes 0.
    writeSettings ([&] (FolderSettings& s) { s.watchfolderQuietTimeSeconds = juce::jmax (0.0, seconds); });
    stateChanged ({});
}

void IOProvider::setWatchfolderHoldTime (double seconds)
{
    writeSettings ([&] (FolderSettings& s) { s.watchfolderHoldTimeSeconds = juce::jmax (0.0, seconds); });
    stateChanged ({});
}

int IOProvider::getEffectiveOutputPathGenerationType()
{
    const int type = getOutputPathGenerationType();
    // Stored -1 or 7 gives 1; 0, 1 and 2 pass through.
    return type >= 0 && type <= 2 ? type : OutputPathGenerationType::customNormalizedFolderWithModifiedFileName;
}

// setOutputDir stores any path, so the check is made here: an empty or relative folder falls back
// to the default.
juce::File IOProvider::getEffectiveOutputDir()
{
    const auto dir = getOutputDir();
    return isUsableFolder (dir) ? dir : getDefaultOutputDir();
}

// The fallback chain is watch output folder, then output folder, then default folder.
juce::File IOProvider::getEffectiveWatchfolderOutputDir()
{
    const auto dir = getWatchfolderOutputDir();
    return isUsableFolder (dir) ? dir : getEffectiveOutputDir();
}

// Reports no change and calls no listener; the defaults are rebuilt from the current home folder.
void IOProvider::resetToDefaults()
{
    writeSettings ([] (FolderSettings& s) { s = FolderSettings::defaults(); });
}
