#include "core/settings/ApplicationSettings.h"

#include "core/files/AudioFileLocationSet.h"
#include "chain/formats/GuardedXml.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A settings file is read with limits (the stored job list at the end of the tree may be
// large, but nothing reads it back, so it is passed over; its writer keeps it within what
// these let through, see maxStreamedContentBytes).
constexpr juce::int64 maxInflatedBytes = ApplicationSettings::maxInflatedBytes;
constexpr size_t maxKeptBytes = ApplicationSettings::maxKeptBytes;
constexpr size_t maxKeyBytes = 4096;
constexpr const char* storedJobListElement = "Session";

/** The inflated bytes of a settings file, one at a time, up to maxInflatedBytes. */
class ByteSource
{
public:
    explicit ByteSource (juce::InputStream& s)
        : in (s)
    {}

    int next()
    {
        if (pos == len)
        {
            const auto room = maxInflatedBytes - consumed;
            if (room <= 0)
            {
                overLimit = true;
                return -1;
            }
            len = in.read (buffer, (int) juce::jmin ((juce::int64) sizeof (buffer), room));
            pos = 0;
            if (len <= 0)
            {
                len = 0;
                return -1;
            }
            consumed += len;
        }
        return (unsigned char) buffer[pos++];
    }

    bool overLimit = false;

private:
    juce::InputStream& in;
    char buffer[65536];
    int pos = 0, len = 0;
    juce::int64 consumed = 0;
};

/** The state tree's text without the content of its stored job list (an element
    "Session" right under the root), which nothing reads back and which can be far larger
    than the rest. Works on the bytes as they arrive. */
class TreeTextFilter
{
public:
    void feed (char c)
    {
        if (! skipping)
            out += c;

        if (! inTag)
        {
            if (c == '<')
            {
                inTag = true;
                tagLength = 0;
                quote = 0;
                last = 0;
            }
            return;
        }

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '>')
        {
            inTag = false;
            endOfTag();
            return;
        }
        else if (tagLength < (int) sizeof (tag))
        {
            tag[tagLength++] = c;
        }
        last = c;
    }

    std::string out;

private:
    void endOfTag()
    {
        if (tagLength == 0 || tag[0] == '?' || tag[0] == '!')
            return;
        if (tag[0] == '/')
        {
            depth = juce::jmax (0, depth - 1);
            if (skipping && depth < 2)
            {
                skipping = false;
                out += "</";
                out += storedJobListElement;
                out += ">";
            }
            return;
        }
        if (last == '/')
            return; // an empty element
        if (++depth == 2 && ! skipping)
        {
            int nameLength = 0;
            while (nameLength < tagLength && juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) tag[nameLength]))
                ++nameLength;
            if (juce::String (tag, (size_t) nameLength).equalsIgnoreCase (storedJobListElement))
                skipping = true;
        }
    }

    bool inTag = false, skipping = false;
    char quote = 0, last = 0;
    char tag[64] {};
    int tagLength = 0;
    int depth = 0;
};

struct LoadedSettings
{
    juce::StringArray keys, values;
    juce::String damage; // empty when the file was read whole and sound
};

/** Reads the compressed (or plain) binary property format with limits. Every pair read
    completely is kept, also when the file turns out damaged further on. */
LoadedSettings loadSettingsFile (const juce::File& file, const juce::String& treeKey)
{
    LoadedSettings result;
    auto damaged = [&result] (const juce::String& why) {
        if (result.damage.isEmpty())
            result.damage = why;
    };

    struct stat st
    {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return result; // no file yet
    if (! S_ISREG (st.st_mode))
    {
        damaged ("it is not a regular file");
        return result;
    }

    juce::FileInputStream raw (file);
    if (raw.failedToOpen())
    {
        damaged ("it cannot be read: " + raw.getStatus().getErrorMessage());
        return result;
    }

    char magic[4] = {};
    if (raw.read (magic, 4) != 4)
    {
        damaged ("it is too short");
        return result;
    }

    std::unique_ptr<juce::InputStream> inflated;
    juce::InputStream* body = &raw;
    if (std::memcmp (magic, "CPRP", 4) == 0)
    {
        inflated = std::make_unique<juce::GZIPDecompressorInputStream> (&raw, false, juce::GZIPDecompressorInputStream::zlibFormat);
        body = inflated.get();
    }
    else if (std::memcmp (magic, "PROP", 4) != 0)
    {
        damaged ("it is not a settings file");
        return result;
    }

    ByteSource in (*body);
    juce::uint32 count = 0;
    for (int b = 0; b < 4; ++b)
    {
        const int c = in.next();
        if (c < 0)
        {
            damaged ("it is cut short");
            return result;
        }
        count |= (juce::uint32) c << (8 * b);
    }

    size_t kept = 0;
    for (juce::uint32 pair = 0; pair < count; ++pair)
    {
        std::string key;
        int c;
        while ((c = in.next()) > 0 && key.size() <= maxKeyBytes)
            key += (char) c;
        if (c < 0)
        {
            damaged (in.overLimit ? "it is too large" : "it is cut short");
            break;
        }
        if (c != 0)
        {
            damaged ("a key is too long");
            break;
        }

        bool replaced = false;
        const auto keyText = GuardedXml::fromUtf8Leniently (key.data(), key.size(), &replaced);
        const bool isTree = keyText.equalsIgnoreCase (treeKey);

        TreeTextFilter tree;
        std::string value;
        auto& target = isTree ? tree.out : value;
        while ((c = in.next()) > 0 && kept + key.size() + target.size() <= maxKeptBytes)
        {
            if (isTree)
                tree.feed ((char) c);
            else
                value += (char) c;
        }
        if (c != 0)
        {
            damaged (c < 0 && ! in.overLimit ? "it is cut short" : "it is too large");
            break;
        }
        kept += key.size() + target.size();

        bool valueReplaced = false;
        auto valueText = GuardedXml::fromUtf8Leniently (target.data(), target.size(), &valueReplaced);
        if (replaced || valueReplaced)
            damaged ("it holds bytes that are not text");
        if (keyText.isEmpty())
            continue;

        if (isTree)
        {
            // The tree is checked here so that a damaged one is noticed and set aside once;
            // what can be read of it is kept.
            const auto parsed = GuardedXml::parse (valueText, GuardedXml::settingsTree);
            if (parsed.hadProblems())
            {
                damaged ("its state tree is damaged (" + parsed.problem + ")");
                if (parsed.root == nullptr)
                    continue;
                valueText = parsed.root->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
            }
        }

        result.keys.add (keyText);
        result.values.add (valueText);
    }
    return result;
}

/** Whether the name is one juce::TemporaryFile gives a temporary copy of the target:
    the target's name without extension + "_temp" + a hexadecimal number (to which a
    decimal one may be added when the first was taken) + the target's extension. */
bool isTemporaryNameOf (const juce::File& target, const std::string& name)
{
    // Compared as bytes: a name in the folder need not be valid UTF-8.
    const auto stem = (target.getFileNameWithoutExtension() + "_temp").toStdString();
    const auto extension = target.getFileExtension().toStdString();
    if (name.size() <= stem.size() + extension.size() || name.compare (0, stem.size(), stem) != 0
        || name.compare (name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    const auto number = name.substr (stem.size(), name.size() - stem.size() - extension.size());
    return number.size() <= 24 && number.find_first_not_of ("0123456789abcdef") == std::string::npos;
}

/** Removes the temporary files a write that was killed before its rename left beside the
    target: only names of that pattern, in the target's own folder, and only regular files
    of this user (a link is never followed: the entry itself is looked at, and unlinking
    removes an entry, never what a link points to). */
void removeStaleTemporaryFiles (const juce::File& target)
{
    const auto folder = target.getParentDirectory().getFullPathName();
    DIR* dir = ::opendir (folder.toRawUTF8());
    if (dir == nullptr)
        return;

    std::vector<std::string> stale;
    while (auto* entry = ::readdir (dir))
        if (isTemporaryNameOf (target, entry->d_name))
            stale.emplace_back (entry->d_name);
    ::closedir (dir);

    for (auto& name : stale)
    {
        const auto path = std::string (folder.toRawUTF8()) + "/" + name;
        struct stat st
        {};
        if (::lstat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == ::geteuid())
            ::unlink (path.c_str());
    }
}
} // namespace

// JUCE's own writer flushes its last bytes in stream destructors and ignores a failure
// there, so a full disk can leave a truncated file under the final name. This one builds the
// whole file in memory and hands it to the settings writer, which writes it to a temporary
// file, checks what landed on disk and only then replaces the old file. The format is the same.
class ApplicationSettings::SettingsFile : public juce::PropertiesFile
{
public:
    SettingsFile (const juce::File& f, const Options& o)
        : juce::PropertiesFile (juce::File(), o)
        , target (f) // the base must not read the file: it has no limits
        , writer (f)
    {
        const auto loaded = loadSettingsFile (f, SettingsPaths::applicationName);
        auto& props = getAllProperties();
        for (int i = 0; i < loaded.keys.size(); ++i)
            props.set (loaded.keys[i], loaded.values[i]);

        if (loaded.damage.isNotEmpty())
            setDamagedFileAside (loaded.damage);
    }

    ~SettingsFile() override
    {
        // A write that failed is tried once more; the writer then writes what waits.
        saveIfFailed();
        setNeedsToBeSaved (false); // never let the base's unchecked writer run
    }

    /** Hands the settings again when the last write failed. */
    void saveIfFailed()
    {
        if (writer.lastWriteFailed())
            handOver();
    }

    void saveWithStreamedContent (const juce::String& key, const juce::String& valueWithPlaceholders,
                                  const std::vector<StreamedContent>& contents)
    {
        auto inMemory = valueWithPlaceholders;
        for (auto& c : contents)
            inMemory = inMemory.replace (c.placeholder, c.replacementInMemory);

        juce::StringPairArray copy;
        {
            const juce::ScopedLock sl (getLock());
            getAllProperties().set (key, inMemory);
            copy = getAllProperties();
        }

        // The file's bytes, the streamed content's among them, are made on the writer's
        // thread: at a hundred thousand jobs that is a second of work. Nothing handed later
        // replaces this content: it is the last (see the header).
        final = true;
        writer.write ([copy, key, valueWithPlaceholders, contents] {
            const Streamed streamed { key, valueWithPlaceholders, contents };
            return createFileContent (copy, &streamed);
        });
        sendChangeMessage();
    }

    SettingsWriter& getWriter() noexcept { return writer; }

private:
    void propertyChanged() override
    {
        sendChangeMessage();
        // After the last content (the quit's), a change stays in memory: a content handed now
        // would replace the one with the stored job list before the writer took it.
        if (! final)
            handOver();
    }

    /** A copy of the properties goes to the writer, which makes the file from it. */
    void handOver()
    {
        juce::StringPairArray copy;
        {
            const juce::ScopedLock sl (getLock());
            copy = getAllProperties();
        }
        writer.write ([copy] { return createFileContent (copy, nullptr); });
    }

    /** The value of one key written with its placeholders replaced as it is written. */
    struct Streamed
    {
        const juce::String& key;
        const juce::String& valueWithPlaceholders;
        const std::vector<StreamedContent>& contents;
    };

    static juce::MemoryBlock createFileContent (const juce::StringPairArray& props, const Streamed* streamed)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));

        // The stored job list of a long run is hundreds of megabytes of repetitive text: the
        // strongest compression would take many seconds at quit, a light one hardly any and
        // compresses such text nearly as well.
        size_t textBytes = streamed == nullptr || streamed->contents.empty() ? 0 : largeContentBytes + 1;
        for (auto& value : props.getAllValues())
            textBytes += value.getNumBytesAsUTF8();

        {
            juce::GZIPCompressorOutputStream zipped (out, textBytes > largeContentBytes ? 3 : 9);
            zipped.writeInt (props.size());

            for (int i = 0; i < props.size(); ++i)
            {
                zipped.writeString (props.getAllKeys()[i]);
                if (streamed != nullptr && props.getAllKeys()[i].equalsIgnoreCase (streamed->key))
                    writeStreamedValue (zipped, *streamed);
                else
                    zipped.writeString (props.getAllValues()[i]);
            }
        }

        return out.getMemoryBlock();
    }

    /** The value with placeholders, each replaced by its content as it is written. */
    static void writeStreamedValue (juce::OutputStream& out, const Streamed& streamed)
    {
        const auto& value = streamed.valueWithPlaceholders;
        int done = 0;
        for (auto& c : streamed.contents)
        {
            const int at = value.indexOf (done, c.placeholder);
            if (at < 0)
                continue;
            out << value.substring (done, at);
            c.write (out);
            done = at + c.placeholder.length();
        }
        out << value.substring (done);
        out.writeByte (0);
    }

    static constexpr size_t largeContentBytes = (size_t) 16 << 20;

    /** Keeps the damaged file beside the new one (never deletes it) and writes what
        could be read; the application starts with defaults for the rest. */
    void setDamagedFileAside (const juce::String& why)
    {
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        const auto aside = target.getSiblingFile (target.getFileName() + ".damaged-" + stamp).getNonexistentSibling();
        // Narrowed before it moves: the kept file may still hold password hashes.
        ::chmod (target.getFullPathName().toRawUTF8(), privateFileMode);
        const bool moved = target.moveFileTo (aside);

        std::cerr << "kelvane: the settings file " << target.getFullPathName() << " is damaged (" << why << "); "
                  << (moved ? "it was kept as " + aside.getFullPathName() : juce::String ("it could not be set aside"))
                  << ". Settings that could not be read start from their defaults." << std::endl;

        if (moved)
            handOver();
    }

    juce::File target;
    bool final = false; // the content with streamed content was handed: it is the last
    // Last: it ends, writing what waits, before anything it was handed from goes.
    SettingsWriter writer;
};

ApplicationSettings::ApplicationSettings()
    : ApplicationSettings (SettingsPaths::getConfigBase())
{
}

ApplicationSettings::ApplicationSettings (const juce::File& configBase)
{
    moveOlderSettingsFile (configBase);

    const auto folder = SettingsPaths::getSettingsFolder (configBase);
    settingsFile = SettingsPaths::getSettingsFileIn (folder);
    // A write killed between its temporary file and the rename leaves that file behind;
    // nothing else would ever remove it. (A second Kelvane of this user builds no settings.)
    removeStaleTemporaryFiles (settingsFile);

    // An earlier release may have left them open to others, and a start that changes nothing
    // writes nothing: they are narrowed now rather than at the next change.
    SettingsPaths::narrowToOwner (folder, SettingsPaths::privateFolderMode);
    SettingsPaths::narrowToOwner (settingsFile, privateFileMode);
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

    if (! currentFile.exists() && SettingsPaths::createPrivateFolder (currentFile.getParentDirectory()).wasOk())
    {
        ::chmod (olderFile.getFullPathName().toRawUTF8(), privateFileMode);
        olderFile.moveFileTo (currentFile);
    }

    // Only an empty folder is removed; one that still holds files stays.
    const auto olderFolder = olderFile.getParentDirectory();

    if (olderFolder.isDirectory() && olderFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        olderFolder.deleteFile();
}

bool ApplicationSettings::writeNewPrivateFile (const juce::File& target, const void* data, size_t numBytes)
{
    const auto path = target.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, privateFileMode);

    if (fd < 0)
        return false;

    bool ok = true;
    size_t done = 0;

    while (ok && done < numBytes)
    {
        const ssize_t n = ::write (fd, static_cast<const char*> (data) + done, numBytes - done);

        if (n > 0)
            done += (size_t) n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }

    ok = ok && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;

    if (! ok)
        ::unlink (path.toRawUTF8());

    return ok;
}

bool ApplicationSettings::copyToNewPrivateFile (const juce::File& source, const juce::File& target)
{
    juce::MemoryBlock bytes;
    return source.loadFileAsData (bytes) && writeNewPrivateFile (target, bytes.getData(), bytes.getSize());
}

juce::PropertiesFile* ApplicationSettings::getUserSettings()
{
    if (userFile == nullptr)
    {
        userFile = std::make_unique<SettingsFile> (settingsFile, getStorageParameters());
        userFile->getWriter().setFolderSyncedHook (folderSyncedHook);
    }

    return userFile.get();
}

void ApplicationSettings::setFolderSyncedHookForTesting (std::function<void (const juce::File&)> hook)
{
    folderSyncedHook = std::move (hook);
    if (userFile != nullptr)
        userFile->getWriter().setFolderSyncedHook (folderSyncedHook);
}

juce::PropertiesFile* ApplicationSettings::getCommonSettings (bool)
{
    return getUserSettings();
}

void ApplicationSettings::saveIfNeeded()
{
    if (userFile != nullptr)
        userFile->saveIfFailed();
}

bool ApplicationSettings::waitUntilWritten (int timeoutMs)
{
    return userFile == nullptr || userFile->getWriter().waitUntilIdle (timeoutMs);
}

bool ApplicationSettings::isSaved() const
{
    return userFile == nullptr || userFile->getWriter().isSaved();
}

void ApplicationSettings::setValueWithStreamedContent (const juce::String& key, const juce::String& valueWithPlaceholders,
                                                       std::vector<StreamedContent> contents)
{
    getUserSettings();
    userFile->saveWithStreamedContent (key, valueWithPlaceholders, contents);
}

void ApplicationSettings::closeFiles()
{
    userFile.reset(); // writes what waits, as the base would
    juce::ApplicationProperties::closeFiles();
}
