#include "core/files/AudioFileLocationSet.h"
#include "core/files/FileModTime.h"
#include "core/files/FolderCreation.h"
#include "core/files/FolderTemporaryFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

AudioFileLocationSet::~AudioFileLocationSet()
{
    deleteTemporaryOutputFiles();
}

AudioFileLocationSet::AudioFileLocationSet (AudioFileLocationSet&& other) noexcept
    : inputFile (std::move (other.inputFile))
    , temporaryOutputFiles (std::move (other.temporaryOutputFiles))
    , outputFile (std::move (other.outputFile))
    , discriminators (std::move (other.discriminators))
{
    other.temporaryOutputFiles.clear();
}

AudioFileLocationSet& AudioFileLocationSet::operator= (AudioFileLocationSet&& other) noexcept
{
    if (this != &other)
    {
        deleteTemporaryOutputFiles();
        inputFile = std::move (other.inputFile);
        temporaryOutputFiles = std::move (other.temporaryOutputFiles);
        other.temporaryOutputFiles.clear();
        outputFile = std::move (other.outputFile);
        discriminators = std::move (other.discriminators);
    }
    return *this;
}

void AudioFileLocationSet::deleteTemporaryOutputFiles()
{
    for (auto& f : temporaryOutputFiles)
        if (f != juce::File())
            f.deleteFile(); // a file, an empty folder or the link itself; failures ignored
    temporaryOutputFiles.clear();
}

void toGroupPath (const AudioFileLocationSet& set, juce::String& path)
{
    const auto parts = FilePathParts::split (path);
    if (parts.name.endsWithChar ('~') || set.discriminators.isEmpty())
        return;

    for (auto& ending : set.discriminators)
    {
        if (parts.name.endsWith (ending)) // with case; a name equal to the ending counts
        {
            path = parts.withName (parts.name.dropLastCharacters (ending.length()) + "~");
            return;
        }
    }
}

static juce::String withoutTrailingTildes (juce::String name)
{
    while (name.endsWithChar ('~'))
        name = name.dropLastCharacters (1);
    return name;
}

juce::File getGroupBaseFile (const juce::String& path, bool asIs)
{
    if (path.isEmpty())
        return {};
    if (asIs)
        return juce::File (path);
    const auto parts = FilePathParts::split (path);
    return juce::File (parts.withName (withoutTrailingTildes (parts.name)));
}

juce::Array<juce::File> expandGroupedFilePaths (const AudioFileLocationSet& set, const juce::String& path)
{
    juce::Array<juce::File> files;
    if (set.discriminators.isEmpty())
        return files;

    const auto parts = FilePathParts::split (path);
    const auto stem = withoutTrailingTildes (parts.name);
    for (auto& ending : set.discriminators)
        files.add (juce::File (parts.withName (stem + ending)));
    return files;
}

static juce::Array<juce::File> singleOrExpanded (const AudioFileLocationSet& set, const juce::String& path)
{
    if (set.discriminators.isEmpty())
        return { path.isEmpty() ? juce::File() : juce::File (path) };
    return expandGroupedFilePaths (set, path);
}

juce::Array<juce::File> getInputFilePaths (const AudioFileLocationSet& set)
{
    return singleOrExpanded (set, set.inputFile);
}

juce::Array<juce::File> getOutputFilePaths (const AudioFileLocationSet& set)
{
    return singleOrExpanded (set, set.outputFile);
}

bool containsInputFile (const AudioFileLocationSet& set, const juce::File& file)
{
    for (auto& f : getInputFilePaths (set))
        if (f.getFullPathName() == file.getFullPathName())
            return true;
    return false;
}

bool copyInputFilesToOutputFiles (const AudioFileLocationSet& set)
{
    const auto inputs = getInputFilePaths (set);
    const auto outputs = getOutputFilePaths (set);
    bool allCopied = true;
    for (int i = 0; i < juce::jmax (1, set.discriminators.size()); ++i)
    {
        const auto in = inputs[i], out = outputs[i]; // a missing entry is an empty path
        if (in == juce::File() || out == juce::File())
            continue;
        allCopied = copyFileSafely (in, out).wasOk() && allCopied;
    }
    return allCopied;
}

juce::Result createFolderWithParents (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty())
        return juce::Result::fail ("Cannot create a folder without a name");
    return FolderCreation::createWithParents (folder, 0777, false);
}

namespace
{
juce::String errnoText (int error) { return juce::String (std::strerror (error)); }

/** Flushes a file or folder to disk; 0 or the error. */
int syncToDisk (const juce::File& f, bool isFolder)
{
    FileModTime::beforeAccess (f.getFullPathName());
    const int fd = ::open (f.getFullPathName().toRawUTF8(), (isFolder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync (fd) == 0 ? 0 : errno;
    ::close (fd);
    // Some file systems cannot sync a folder; the file itself is what must be on disk.
    return isFolder && (result == EINVAL || result == EROFS) ? 0 : result;
}

/** Renames without ever replacing what is at `to`: renameat2 with RENAME_NOREPLACE, or
    where a file system lacks it, a hard link and an unlink; 0 or the error (EEXIST when
    something is there). */
int renameWithoutReplacing (const char* from, const char* to)
{
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;

    if (::link (from, to) == 0)
    {
        ::unlink (from); // the target is in place; a leftover would only be a temporary file
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;

    // No hard links either: claim the name exclusively, then rename onto the claim.
    const int fd = ::open (to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    ::close (fd);
    if (::rename (from, to) == 0)
        return 0;
    const int error = errno;
    ::unlink (to);
    return error;
}

/** Flushes `temp`, renames it onto `target` and flushes the target's folder, so that a
    power loss right after cannot lose the output (a watch-folder input may be deleted as
    soon as this returns). */
juce::Result commitIntoPlace (const juce::File& temp, const juce::File& target, bool mayReplace,
                              juce::StringArray* foldersToSync = nullptr)
{
    if (const int e = syncToDisk (temp, false); e != 0)
        return juce::Result::fail (errnoText (e));

    // What may allocate is done before the rename: an allocation failure after it would
    // leave the file under its final name while the caller thinks it was not placed.
    const auto folder = target.getParentDirectory();
    if (foldersToSync != nullptr)
        foldersToSync->addIfNotAlreadyThere (folder.getFullPathName());

    const auto from = temp.getFullPathName(), to = target.getFullPathName();
    const int renamed = mayReplace ? (std::rename (from.toRawUTF8(), to.toRawUTF8()) == 0 ? 0 : errno)
                                   : renameWithoutReplacing (from.toRawUTF8(), to.toRawUTF8());
    if (renamed == EEXIST)
        return juce::Result::fail ("a file of that name appeared meanwhile and is left as it is");
    if (renamed != 0)
        return juce::Result::fail (errnoText (renamed));

    if (foldersToSync != nullptr)
        return juce::Result::ok();
    if (const int e = syncToDisk (folder, true); e != 0)
        return juce::Result::fail (errnoText (e));
    return juce::Result::ok();
}

/** The mode a newly created file gets: 0666 less the process's umask (read from /proc,
    since asking umask() changes it for every thread for a moment). */
mode_t newFileMode()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("Umask:", 0) == 0)
            return (mode_t) (0666 & ~std::stoul (line.substr (6), nullptr, 8));
    return 0644;
}

/** What a move and a copy check first: a target and a source to take, and the target's folder
    made, with what copies of ended processes left there swept. */
juce::Result prepareTarget (const juce::File& source, const juce::File& target, const std::function<bool()>& shouldStop)
{
    if (target == juce::File())
        return juce::Result::fail ("No output file name");
    if (! source.existsAsFile())
        return juce::Result::fail ("Cannot read " + source.getFullPathName());

    const auto folder = target.getParentDirectory();
    if (auto made = createFolderWithParents (folder); made.failed())
        return made;
    FolderTemporaryFiles::sweepOnce (folder, shouldStop);
    return juce::Result::ok();
}
} // namespace

juce::Result syncFolder (const juce::String& folder)
{
    if (const int e = syncToDisk (juce::File (folder), true); e != 0)
        return juce::Result::fail ("Cannot flush the folder " + folder + " to disk: " + errnoText (e));
    return juce::Result::ok();
}

juce::Result syncFolders (const juce::StringArray& folders)
{
    // Every folder, even after one failed: the others' files are then safe all the same.
    auto result = juce::Result::ok();
    for (auto& f : folders)
        if (auto r = syncFolder (f); r.failed() && result.wasOk())
            result = r;
    return result;
}

juce::Result moveFileSafely (const juce::File& source, const juce::File& target,
                             std::function<bool()> shouldStop, bool mayReplace, juce::StringArray* foldersToSync)
{
    if (auto prepared = prepareTarget (source, target, shouldStop); prepared.failed())
        return prepared;
    const auto folder = target.getParentDirectory();

    struct stat from
    {
    }, to {};
    const bool sameFileSystem = ::stat (source.getFullPathName().toRawUTF8(), &from) == 0
        && ::stat (folder.getFullPathName().toRawUTF8(), &to) == 0
        && from.st_dev == to.st_dev;
    if (! sameFileSystem)
        return copyFileSafely (source, target, std::move (shouldStop), mayReplace);

    if (shouldStop && shouldStop())
        return juce::Result::fail ("Cannot write " + target.getFullPathName() + ": " + copyStoppedReason);

    // A temporary file is private (0600); under its final name it reads like any new file.
    ::chmod (source.getFullPathName().toRawUTF8(), newFileMode());
    if (auto r = commitIntoPlace (source, target, mayReplace, foldersToSync); r.failed())
        return juce::Result::fail ("Cannot write " + target.getFullPathName() + ": " + r.getErrorMessage());
    return juce::Result::ok();
}

juce::Result copyFileSafely (const juce::File& source, const juce::File& target, std::function<bool()> shouldStop,
                             bool mayReplace)
{
    if (auto prepared = prepareTarget (source, target, shouldStop); prepared.failed())
        return prepared;
    const auto folder = target.getParentDirectory();

    // A short hidden name of our own: the copy never shows under the output name until it
    // is complete, a very long output name does not make the temporary name too long, and
    // a copy left by a process that ended is known as such (core/files/FolderTemporaryFiles.h).
    juce::File temp;
    if (auto made = FolderTemporaryFiles::createCopyFile (folder, temp); made.failed())
        return juce::Result::fail ("Cannot write " + target.getFullPathName() + ": " + made.getErrorMessage());
    auto fail = [&] (const juce::String& why) {
        temp.deleteFile();
        return juce::Result::fail ("Cannot write " + target.getFullPathName() + ": " + why);
    };

    {
        juce::FileInputStream in (source);
        if (in.failedToOpen())
            return juce::Result::fail ("Cannot read " + source.getFullPathName() + ": " + in.getStatus().getErrorMessage());

        juce::FileOutputStream out (temp);
        if (out.failedToOpen())
            return fail (out.getStatus().getErrorMessage());

        // Copied in chunks so that a stop request is honoured within one chunk rather than
        // only at the end of a long copy.
        constexpr int chunkSize = 2 * 1024 * 1024;
        juce::HeapBlock<char> chunk ((size_t) chunkSize);
        const auto expected = source.getSize();
        juce::int64 written = 0;
        bool stopped = false;
        for (;;)
        {
            if (shouldStop && shouldStop())
            {
                stopped = true;
                break;
            }
            const int got = in.read (chunk.get(), chunkSize);
            if (got <= 0)
                break;
            if (! out.write (chunk.get(), (size_t) got))
                return fail (out.getStatus().failed() ? out.getStatus().getErrorMessage()
                                                      : juce::String ("the copy is incomplete (disk full?)"));
            written += got;
        }
        if (stopped)
            return fail (juce::String (copyStoppedReason));
        out.flush();
        if (out.getStatus().failed())
            return fail (out.getStatus().getErrorMessage());
        if (written != expected)
            return fail ("the copy is incomplete (disk full?)");
    }

    if (auto r = commitIntoPlace (temp, target, mayReplace); r.failed())
        return fail (r.getErrorMessage());
    return juce::Result::ok();
}
