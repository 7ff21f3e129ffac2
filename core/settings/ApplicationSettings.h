#pragma once
// The per-user settings file: JUCE's compressed property format ("CPRP" + zlib of a
// count and NUL-terminated UTF-8 key/value pairs). Every change hands the whole content to
// the settings writer's thread (core/settings/SettingsWriter.h) and returns at once; the writer puts
// it in place through a temporary file that replaces the old one only once it is complete,
// with the folder flushed after the rename. Temporary files that a killed write left
// behind are removed when the settings are opened (which reads the file on the calling
// thread: the start).
#include <juce_data_structures/juce_data_structures.h>

#include "core/settings/SettingsPaths.h"
#include "core/settings/SettingsWriter.h"

#include <sys/types.h>

#include <functional>
#include <vector>

class ApplicationSettings : public juce::ApplicationProperties
{
public:
    /** Settings under the user's configuration folder (SettingsPaths::getConfigBase()). */
    ApplicationSettings();
    /** Settings under an explicit configuration base: base/quorix/kelvane/kelvane.settings,
        with the one-time move from base/kelvane. */
    explicit ApplicationSettings (const juce::File& configBase);
    virtual ~ApplicationSettings();

    /** The options with the folder of the default configuration base. */
    static juce::PropertiesFile::Options getStorageOptions();
    /** The options with an explicit settings folder (stored as an absolute folder name,
        so JUCE's Linux default of a folder under the home folder never applies). */
    static juce::PropertiesFile::Options getStorageOptions (const juce::File& settingsFolder);

    /** One-time move of base/kelvane/kelvane.settings to base/quorix/kelvane when only
        the older file exists; then the older folder is removed if empty. Failures are
        silent: the application starts with whatever the current location holds. */
    static void moveOlderSettingsFile (const juce::File& configBase);

    // These hide the base's versions: the base would also open a file "common to all
    // users" (under /var on Linux, or the very same file once the folder is absolute).
    // Only the user's file exists here; the common settings are the user's file.
    // Every change is handed to the writer: never call the file's own save functions, only
    // the writer checks what reached the disk before replacing the old file.
    juce::PropertiesFile* getUserSettings();
    juce::PropertiesFile* getCommonSettings (bool returnUserPropsIfReadOnly);
    /** Hands the settings to the writer again when its last write failed (a full disk, an
        unwritable folder); returns at once. */
    void saveIfNeeded();
    /** Waits up to timeoutMs (-1: no limit) until every change handed so far has been
        written or has failed; true when it has. The quit's bounded wait. */
    bool waitUntilWritten (int timeoutMs);
    /** Whether the file holds the settings as they are: nothing waits to be written and the
        last write succeeded. */
    bool isSaved() const;

    /** Content too large to keep as text in memory: in the file, the placeholder (which must
        occur in the value) is replaced by what `write` writes, streamed into the file's
        compression as it is made. */
    struct StreamedContent
    {
        juce::String placeholder;
        juce::String replacementInMemory; // what the value kept in memory holds instead
        std::function<void (juce::OutputStream&)> write;
    };
    /** Sets the value of `key` (in memory with each placeholder replaced by its
        replacementInMemory) and hands the writer the file with the streamed content in its
        place; returns at once. The file's bytes are made on the writer's thread, which calls
        the content's writers there: what they read must stay, unchanged, until
        waitUntilWritten says the content is written (or the process leaves). It is the last
        content: a value changed later stays in memory and is not handed to the writer (a
        write that failed is still handed again, without the streamed content). The quit's
        store of the job list. */
    void setValueWithStreamedContent (const juce::String& key, const juce::String& valueWithPlaceholders,
                                      std::vector<StreamedContent> contents);
    void closeFiles();

    /** The reader's limits: a small file can inflate to gigabytes. Every inflated byte counts
        against the first, what is kept in memory (everything but the stored job list's
        content, which nothing reads back) against the second. */
    static constexpr juce::int64 maxInflatedBytes = (juce::int64) 256 << 20;
    static constexpr size_t maxKeptBytes = (size_t) 8 << 20;
    /** What streamed content (the stored job list) may hold so that the reader still reads
        the whole file: the rest of it is kept, so within maxKeptBytes, plus its keys and
        separators, which the second maxKeptBytes leaves ample room for. */
    static constexpr juce::int64 maxStreamedContentBytes = maxInflatedBytes - 2 * (juce::int64) maxKeptBytes;

    juce::File getSettingsFile() const { return settingsFile; }

    /** Called on the writer's thread with the settings folder each time a write has put the
        file in place and flushed the folder's entry to disk. */
    void setFolderSyncedHookForTesting (std::function<void (const juce::File&)> hook);

    /** The settings hold password hashes: the file, its temporary files, its backups and the
        damaged files kept beside it are readable by their owner only (0600), from the
        moment they are created. */
    static constexpr mode_t privateFileMode = 0600;

    /** Creates `target`, which must not exist yet, with privateFileMode and the bytes given;
        a failure removes what was created. */
    static bool writeNewPrivateFile (const juce::File& target, const void* data, size_t numBytes);

    /** A copy of `source` at `target` (which must not exist yet), created private. */
    static bool copyToNewPrivateFile (const juce::File& source, const juce::File& target);

private:
    class SettingsFile;

    juce::File settingsFile;
    std::function<void (const juce::File&)> folderSyncedHook;
    std::unique_ptr<SettingsFile> userFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApplicationSettings)
};
