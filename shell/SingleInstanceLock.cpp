#include "shell/SingleInstanceLock.h"

#include "core/settings/SettingsPaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstanceLock::SingleInstanceLock (const juce::File& folder)
    : lockFile (folder.getChildFile (fileName))
{
    if (SettingsPaths::createPrivateFolder (folder).failed())
        return;

    // Close-on-exec: programs started by Kelvane (the crash reporter, a file opener) must not
    // keep the lock after Kelvane has gone.
    const int handle = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle < 0)
        return;

    if (::flock (handle, LOCK_EX | LOCK_NB) != 0)
    {
        heldElsewhere = (errno == EWOULDBLOCK);
        ::close (handle);
        return;
    }
    fd = handle;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd >= 0)
        ::close (fd); // releases the lock; the empty file stays, as a lock file may
}

juce::File SingleInstanceLock::getDefaultFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    {
        const juce::File folder { juce::String (juce::CharPointer_UTF8 (runtime)) };
        if (folder.isDirectory())
            return folder;
    }
    return SettingsPaths::getSettingsFolder();
}
