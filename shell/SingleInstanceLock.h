#pragma once
// One running Kelvane per user: a lock file held (flock) for the life of the process. It lives
// in $XDG_RUNTIME_DIR (private to the user, gone at log-out) or, without one, in the settings
// folder. Another user, or a test with its own folders, is not blocked, unlike a lock in a
// folder shared by the whole machine. The lock goes with the process, also when it crashes;
// a process that leaves with a thread still inside a call (stuck on a share) lets go of it
// first (destroying this), since the process may then stay until that call returns.
#include <juce_core/juce_core.h>

class SingleInstanceLock
{
public:
    static constexpr const char* fileName = "kelvane.lock";

    /** Tries to take the lock in the folder (created when missing). */
    explicit SingleInstanceLock (const juce::File& folder);
    ~SingleInstanceLock();

    /** True when this process holds the lock; false when another holds it, or when no lock
        file could be made (then nothing is known: the start goes on, see isHeldElsewhere). */
    bool isHeld() const noexcept { return fd >= 0; }
    /** True only when another process holds the lock. */
    bool isHeldElsewhere() const noexcept { return heldElsewhere; }

    juce::File getLockFile() const { return lockFile; }

    /** $XDG_RUNTIME_DIR when it is an absolute, existing folder, else the settings folder. */
    static juce::File getDefaultFolder();

private:
    juce::File lockFile;
    int fd = -1;
    bool heldElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (SingleInstanceLock)
};
