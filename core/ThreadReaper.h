#pragma once
// Where a thread that was asked to stop, and what it still uses, go when their owner moves
// on without waiting (the watch folder switched off while its listing hangs on a share that
// stopped answering). The reaper deletes them on a thread of its own once the thread has
// ended; the owner's thread never waits for it, and no thread is ever killed.
#include <juce_core/juce_core.h>

#include <functional>

namespace ThreadReaper
{
/** Takes over `remains` (which owns `thread` or is owned along with it) and runs it (its
    destruction, typically) once `thread` has ended. The thread must have been asked to
    stop. Any thread. */
void retire (juce::Thread& thread, std::function<void()> remains);

/** Waits up to timeoutMs (-1: no limit) until everything retired has been deleted; true
    when nothing is left. */
bool waitUntilIdle (int timeoutMs);

/** What was retired and is not deleted yet. */
int getNumRetired();
} // namespace ThreadReaper
