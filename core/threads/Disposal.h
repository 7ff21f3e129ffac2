#pragma once
// What the program lets go of on a thread of its own, where no turn of the message loop
// waits for it: what is too large to delete in a turn (a whole job list at the quit, a long
// table's rows), and the quit's removal of the process's lock files. What is handed over must
// be owned by nothing else and used by no other thread: only the disposal touches it again.
// One thread takes the hand-overs in turn. It is made by prepare() (the engine's start) or by
// the first hand-over, so that no turn of the quit pays for making a thread, and ends at
// end() (the process's end).
//
//   Disposal::hand ([records = std::move (records)] { records->clear(); });
//   while (! Disposal::waitUntilIdle (0)) ...   // a look per turn
#include <functional>

namespace Disposal
{
/** Makes the thread now, if it is not there. Any thread. */
void prepare();

/** Runs `remains` (then deletes it) on the disposal's thread, after what was handed before;
    on the calling thread when no thread can be had. Any thread. */
void hand (std::function<void()> remains);

/** Waits up to timeoutMs (-1: no limit, 0: a look) until everything handed over is done;
    true when it is. Any thread but the disposal's. */
bool waitUntilIdle (int timeoutMs);

/** Hand-overs not yet done. */
int getNumPending();

/** Once everything handed over is done, the thread ends and is waited for (a hand-over still
    running, the lock files' removal on a share that stopped answering, is waited for up to
    timeoutMs; false when the thread did not end). A later hand-over makes a thread again. */
bool end (int timeoutMs);
} // namespace Disposal
