/*
 * Finds or makes a folder that only the current user can enter, and creates empty files with
 * unique names in it. getPrivateFolder lists the base folders from the environment, with the cache
 * base first and the runtime folder second. It hands each candidate to makePrivate, which creates
 * the folder and then checks it with lstat, and the first that passes is used. createExclusive
 * calls getPrivateFolder again on every call and then creates the file with O_EXCL, retrying only
 * when a name clashes.
 */
#include "pipeline/TemporaryFiles.h"

#include "core/AudioFileLocationSet.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace TemporaryFiles
{
namespace
{
constexpr const char* folderName = "kelvane-tmp";

juce::String errnoText() { return juce::String (std::strerror (errno)); }

/** An absolute folder named by an environment variable, or none. */
juce::File folderFromEnvironment (const char* name)
{
    // A relative or empty value counts as unset, so a path taken from the working directory is
    // never used.
    const char* value = std::getenv (name);
    if (value == nullptr || value[0] != '/')
        return {};
    return juce::File (juce::String (juce::CharPointer_UTF8 (value)));
}

juce::Result makePrivate (const juce::File& dir)
{
    const auto path = dir.getFullPathName();
    // mkdir below creates only the last folder, so every parent must already exist.
    if (auto r = createFolderWithParents (dir.getParentDirectory()); r.failed())
        return r;

    // EEXIST is no failure: whatever already has the name is examined below instead.
    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return juce::Result::fail ("Cannot create the temporary folder " + path + ": " + errnoText());

    struct stat st {};
    // lstat rather than stat: a symlink is reported as a link and fails the S_ISDIR test instead
    // of being followed.
    if (::lstat (path.toRawUTF8(), &st) != 0)
        return juce::Result::fail ("Cannot examine the temporary folder " + path + ": " + errnoText());
    if (! S_ISDIR (st.st_mode))
        return juce::Result::fail ("The temporary folder " + path + " is not a plain folder");
    if (st.st_uid != ::geteuid())
        return juce::Result::fail ("The temporary folder " + path + " belongs to another user");
    // chmod runs only when group or others hold some bit; for example 0755 & 0077 = 0055, so the
    // folder is narrowed to 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return juce::Result::fail ("Cannot protect the temporary folder " + path + ": " + errnoText());
    return juce::Result::ok();
}
} // namespace

juce::Result getPrivateFolder (juce::File& folder)
{
    juce::Array<juce::File> bases;
    // The folder under HOME is tried only when XDG_CACHE_HOME is unset; the runtime folder is
    // tried last in either case.
    if (auto cache = folderFromEnvironment ("XDG_CACHE_HOME"); cache != juce::File())
        bases.add (cache);
    else if (auto home = folderFromEnvironment ("HOME"); home != juce::File())
        bases.add (home.getChildFile (".cache"));
    if (auto runtime = folderFromEnvironment ("XDG_RUNTIME_DIR"); runtime != juce::File())
        bases.add (runtime);

    // This message comes back only when no base was found; otherwise the result for the last base
    // tried is returned.
    auto result = juce::Result::fail ("No folder for temporary files (neither a cache nor a runtime folder is set)");
    for (auto& base : bases)
    {
        const auto dir = base.getChildFile (folderName);
        result = makePrivate (dir);
        if (result.wasOk())
        {
            folder = dir;
            return result;
        }
    }
    return result;
}

juce::Result createExclusive (const juce::String& suffix, juce::File& created)
{
    juce::File folder;
    if (auto r = getPrivateFolder (folder); r.failed())
        return r;

    // juce::Random's shared generator is not safe to use from several threads at once.
    thread_local std::mt19937_64 random { std::random_device {}() };

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // The shift leaves 63 bits, so the int64 is never negative.
        const auto name = "temp_" + juce::String::toHexString ((juce::int64) (random() >> 1)) + suffix;
        const auto file = folder.getChildFile (name);
        // O_EXCL fails with EEXIST when any entry has this name, and O_NOFOLLOW refuses a symlink
        // as the last part, so nothing that exists is opened. The descriptor is closed at once,
        // because the caller gets only the path.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::close (fd);
            created = file;
            return juce::Result::ok();
        }
        // Only a name clash leads to another attempt; any other error ends the search at once.
        if (errno != EEXIST)
            return juce::Result::fail ("Cannot create a temporary file in " + folder.getFullPathName() + ": " + errnoText());
    }
    // Reached after 100 clashes in a row.
    return juce::Result::fail ("Cannot find a free temporary file name in " + folder.getFullPathName());
}
} // namespace TemporaryFiles
