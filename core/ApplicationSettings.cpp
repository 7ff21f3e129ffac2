/*
 * Keeps the application's settings in one compressed binary properties file per user, and hands
 * out that same file for both user and common settings. The constructor first moves a settings
 * file from the older folder into the current one, then sets the storage options. SettingsFile is
 * created on first use by getUserSettings and saves after every property change. Each save builds
 * the whole content in memory, writes it to a temporary file, reads it back and compares it, and
 * only then moves it over the target. closeFiles destroys it, which saves any pending change,
 * before the base closes its files.
 */
#include "core/ApplicationSettings.h"

// JUCE's own writer flushes its last bytes in stream destructors and ignores a
// failure there, so a full disk can leave a truncated file under the final name.
// This one builds the whole file in memory, writes it to a temporary file, checks
// what landed on disk and only then replaces the old file. The format is the same.
class ApplicationSettings::SettingsFile : public juce::PropertiesFile
{
public:
    SettingsFile (const juce::File& f, const Options& o)
        : juce::PropertiesFile (f, o), target (f)
    {
    }

    ~SettingsFile() override
    {
        saveSafelyIfNeeded();
        // This flag is cleared even when the save above failed, so a change that could not be
        // saved is dropped here.
        setNeedsToBeSaved (false); // never let the base's unchecked writer run
    }

    bool saveSafelyIfNeeded()
    {
        // Returns true when nothing is pending; otherwise it returns the result of a checked save.
        return ! needsToBeSaved() || saveSafely();
    }

private:
    void propertyChanged() override
    {
        sendChangeMessage();
        // The flag is set before saving, so a failed save leaves the change pending for
        // saveSafelyIfNeeded or the destructor.
        setNeedsToBeSaved (true);
        saveSafely();
    }

    juce::MemoryBlock createFileContent()
    {
        juce::MemoryOutputStream out;
        // This header is written uncompressed, ahead of the compressed property count and
        // key/value pairs.
        out.writeInt ((int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));

        {
            // The compressor lives in an inner scope so that its destruction pushes its last
            // compressed bytes into `out` before getMemoryBlock reads it.
            juce::GZIPCompressorOutputStream zipped (out, 9);
            // Holding the lock makes the count and the pairs one consistent snapshot.
            const juce::ScopedLock sl (getLock());
            auto& props = getAllProperties();
            zipped.writeInt (props.size());

            for (int i = 0; i < props.size(); ++i)
            {
                zipped.writeString (props.getAllKeys()[i]);
                zipped.writeString (props.getAllValues()[i]);
            }
        }

        return out.getMemoryBlock();
    }

    bool saveSafely()
    {
        // An unset target, a directory, or a parent folder that cannot be created refuses the
        // save, and the change stays pending.
        if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().createDirectory())
            return false;

        const auto content = createFileContent();
        juce::TemporaryFile temp (target);

        {
            // The stream is scoped so it is closed before the file is read back and moved.
            juce::FileOutputStream out (temp.getFile());

            if (! out.openedOk() || ! out.write (content.getData(), content.getSize()))
                return false;

            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        juce::MemoryBlock written;

        // Reading the file back catches a short write that the stream status did not report.
        if (! temp.getFile().loadFileAsData (written) || written != content)
            return false;

        if (! temp.overwriteTargetFileWithTemporary())
            return false;

        // The change counts as saved only once the whole file is in place under its final name.
        setNeedsToBeSaved (false);
        return true;
    }

    juce::File target;
};

ApplicationSettings::ApplicationSettings()
    : ApplicationSettings (SettingsPaths::getConfigBase())
{
}

ApplicationSettings::ApplicationSettings (const juce::File& configBase)
{
    // This runs before the file path is chosen, so a moved file is the one that gets loaded.
    moveOlderSettingsFile (configBase);

    const auto folder = SettingsPaths::getSettingsFolder (configBase);
    settingsFile = SettingsPaths::getSettingsFileIn (folder);
    setStorageParameters (getStorageOptions (folder));
}

ApplicationSettings::~ApplicationSettings()
{
    closeFiles();
}

juce::PropertiesFile::Options ApplicationSettings::getStorageOptions()
{
    return getStorageOptions (SettingsPaths::getSettingsFolder());
}

juce::PropertiesFile::Options ApplicationSettings::getStorageOptions (const juce::File& settingsFolder)
{
    juce::PropertiesFile::Options o;
    o.applicationName = SettingsPaths::applicationName;
    o.filenameSuffix = SettingsPaths::fileSuffix;
    o.folderName = settingsFolder.getFullPathName();
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = true;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 0;
    o.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    o.processLock = nullptr;
    return o;
}

void ApplicationSettings::moveOlderSettingsFile (const juce::File& configBase)
{
    const auto olderFile = SettingsPaths::getSettingsFileIn (SettingsPaths::getOlderSettingsFolder (configBase));
    const auto currentFile = SettingsPaths::getSettingsFileIn (SettingsPaths::getSettingsFolder (configBase));

    if (! olderFile.existsAsFile())
        return;

    // An existing current file wins; the older one then stays, and so does its folder.
    if (! currentFile.exists() && currentFile.getParentDirectory().createDirectory())
        olderFile.moveFileTo (currentFile);

    // Only an empty folder is removed; one that still holds files stays.
    const auto olderFolder = olderFile.getParentDirectory();

    if (olderFolder.isDirectory() && olderFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        olderFolder.deleteFile();
}

juce::PropertiesFile* ApplicationSettings::getUserSettings()
{
    if (userFile == nullptr)
        userFile = std::make_unique<SettingsFile> (settingsFile, getStorageParameters());

    return userFile.get();
}

// The flag is ignored, because common and user settings share one file.
juce::PropertiesFile* ApplicationSettings::getCommonSettings (bool)
{
    return getUserSettings();
}

bool ApplicationSettings::saveIfNeeded()
{
    // With no file created yet, nothing can have changed.
    return userFile == nullptr || userFile->saveSafelyIfNeeded();
}

void ApplicationSettings::closeFiles()
{
    userFile.reset(); // saves a pending change, as the base does
    juce::ApplicationProperties::closeFiles();
}
