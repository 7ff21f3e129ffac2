#include "core/import/FileImport.h"

#include "core/files/FileNames.h"
#include "chain/formats/FlacReader.h"
#include "chain/formats/MpegAudioReader.h"
#include "chain/formats/VorbisReader.h"

#include <cstring>
#include <dirent.h>
#include <iterator>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace FileImport
{
const juce::StringArray& getSupportedExtensions()
{
    static const juce::StringArray extensions = [] {
        juce::StringArray list;
        list.addTokens (juce::String (supportedFilePattern).removeCharacters ("*."), ",", {});
        return list;
    }();
    return extensions;
}

juce::String getExtensionOfPath (const juce::String& path)
{
    const auto name = path.substring (path.lastIndexOfChar ('/') + 1);
    const int dot = name.lastIndexOfChar ('.');
    return dot >= 0 ? name.substring (dot + 1) : juce::String();
}

bool hasSupportedExtension (const juce::String& path)
{
    const auto extension = getExtensionOfPath (path).toLowerCase();
    if (extension.isEmpty())
        return false;
    for (auto& e : getSupportedExtensions())
        if (extension.equalsIgnoreCase (e))
            return true;
    return false;
}

void registerImportFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    // FLAC, Ogg Vorbis and MP3 through readers that tell where a stream is damaged.
    formats.registerFormat (new FlacInputFormat(), false);
    formats.registerFormat (new OggVorbisInputFormat(), false);
    formats.registerFormat (new MpegAudioFormat(), false);
}

int defaultChannelMaskForCount (int numChannels)
{
    // The layouts ffmpeg takes for a file that names no speakers (4.0 with a back centre,
    // 5.0 and 5.1 with back surrounds, 6.1 with a back centre and side surrounds, 7.1 with
    // the side pair last), except three channels: L R C, as AIFF defines them, where ffmpeg's
    // guess of L R LFE would leave the third channel out of the loudness.
    static constexpr int byCount[] = { 0x1, 0x3, 0x7, 0x107, 0x37, 0x3f, 0x70f, 0x63f };
    if (numChannels < 1)
        return 0;
    if (numChannels <= (int) std::size (byCount))
        return byCount[numChannels - 1];
    if (numChannels >= 31)
        return 0x7fffffff;
    return (1 << numChannels) - 1;
}

bool isHiddenName (const juce::String& fileName)
{
    return fileName.startsWithChar ('.');
}

namespace
{
std::mutex hookMutex;
std::function<void (const juce::File&)> afterCheckHook;
} // namespace

void setAfterCheckHookForTesting (std::function<void (const juce::File&)> hook)
{
    std::lock_guard<std::mutex> g (hookMutex);
    afterCheckHook = std::move (hook);
}

void callAfterCheckHook (const juce::File& file)
{
    std::function<void (const juce::File&)> hook;
    {
        std::lock_guard<std::mutex> g (hookMutex);
        hook = afterCheckHook;
    }
    if (hook)
        hook (file);
}
} // namespace FileImport

//==============================================================================
namespace
{
using FolderId = std::pair<dev_t, ino_t>;

bool statFolder (const juce::String& path, FolderId& id)
{
    struct stat st
    {};
    if (::stat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return false;
    id = { st.st_dev, st.st_ino };
    return true;
}

/** A name refused where it was met: code 2 (the code the import gives a name it cannot
    take), the folder and the name's bytes shown escaped, and the reason. */
ImportError refusedName (const juce::String& folder, const char* name)
{
    ImportError error (2, juce::File());
    const auto shownFolder = FileNames::pathForDisplay (folder);
    error.detail = (shownFolder.endsWithChar ('/') ? shownFolder : shownFolder + "/")
                 + FileNames::escapedForDisplay (name, std::strlen (name)) + ": " + FileNames::notValidUtf8Reason;
    return error;
}

/** The non-hidden entries of a folder in the order the system lists them, read to the end
    and closed. A name is taken only as the exact bytes the listing gave: one that is not
    exact UTF-8 goes to `refused` (when given) and is neither searched nor returned. False
    when shouldStop answered true. */
bool listFolder (const juce::String& folder, juce::Array<juce::File>& entries, juce::Array<ImportError>* refused,
                 const std::function<bool()>& shouldStop)
{
    DIR* dir = ::opendir (folder.toRawUTF8());
    if (dir == nullptr)
        return true; // unreadable: nothing in it is offered

    const auto prefix = folder.endsWithChar ('/') ? folder : folder + "/";
    bool complete = true;
    while (const auto* e = ::readdir (dir))
    {
        if (shouldStop && shouldStop())
        {
            complete = false;
            break;
        }
        const char* name = e->d_name;
        if (name[0] == '.')
            continue; // hidden, "." and ".."

        if (const auto text = FileNames::textOfName (name))
            entries.add (juce::File::createFileWithoutCheckingPath (prefix + *text));
        else if (refused != nullptr)
            refused->add (refusedName (folder, name));
    }
    ::closedir (dir);
    return complete;
}

// Depth first, each folder's entries in the order the system lists them. Each folder (by
// device and inode) is entered once, so links that lead back up the tree end the descent.
// A stop is looked for after every entry: a large tree is never searched to its end after
// a cancel.
bool appendFilesBelow (const juce::File& folder, std::set<FolderId>& visited, juce::Array<juce::File>& result,
                       juce::Array<ImportError>* refused, const std::function<bool()>& shouldStop)
{
    // The folder is read to its end (and closed) before any subfolder is entered: a deep
    // tree never holds more than one folder open.
    juce::Array<juce::File> entries;
    if (! listFolder (folder.getFullPathName(), entries, refused, shouldStop))
        return false;

    for (auto& entry : entries)
    {
        if (shouldStop && shouldStop())
            return false;

        FolderId id;
        if (statFolder (entry.getFullPathName(), id))
        {
            if (visited.insert (id).second && ! appendFilesBelow (entry, visited, result, refused, shouldStop))
                return false;
        }
        else
        {
            result.add (entry);
        }
    }
    return true;
}
} // namespace

juce::Array<juce::File> collectDroppedFiles (const juce::StringArray& paths, const std::function<bool()>& shouldStop,
                                             juce::Array<ImportError>* refused)
{
    juce::Array<juce::File> result;
    for (auto& given : paths)
    {
        if (shouldStop && shouldStop())
            break;

        // A relative path is taken from the program's working folder, as a shell would: every
        // path past this point is absolute.
        const auto path = given.isEmpty() || given.startsWithChar ('/')
                            ? given
                            : juce::File::getCurrentWorkingDirectory().getFullPathName() + "/" + given;

        // A path given as text that is not exact UTF-8 would name another file once decoded.
        if (! FileNames::isExactUtf8 (path))
        {
            if (refused != nullptr)
            {
                ImportError error (2, juce::File());
                error.detail = FileNames::pathForDisplay (path) + ": " + FileNames::notValidUtf8Reason;
                refused->add (error);
            }
            continue;
        }

        FolderId id;
        if (path.isNotEmpty() && statFolder (path, id))
        {
            std::set<FolderId> visited { id };
            if (! appendFilesBelow (juce::File (path), visited, result, refused, shouldStop))
                break;
            continue;
        }

        const auto name = path.substring (path.lastIndexOfChar ('/') + 1);
        if (FileImport::isHiddenName (name))
            continue;
        result.add (path.startsWithChar ('/') ? juce::File (path) : juce::File::createFileWithoutCheckingPath (path));
    }
    return result;
}

//==============================================================================
