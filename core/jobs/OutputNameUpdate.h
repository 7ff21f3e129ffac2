#pragma once
// The output names of the listed jobs worked out anew after the folder settings changed (OK
// or Apply on the folder settings): each name asks the disk whether it is free, and a share
// that stopped answering, or a long list, would hold the window for as long as that takes.
// So the names are worked out on a thread of their own, and each is set under its job's lock
// as its answer comes back.
//
// What the pass may meet meanwhile: a job removed is passed over (it is held while its name
// is worked out, so it is not deleted under the pass); a job a worker took keeps what its
// worker works out (right before writing, with the settings as they are then); a job added is
// named by its import. A newer update ends the pass still running before it sets another
// name, and runs over every job with the newest settings: no name worked out from older
// settings is set after a newer update was asked for.
//
// Threads: update() and the destructor on the message thread; the pass on its own thread,
// which the owner never waits for (its deletion leaves a pass still asking the disk to the
// reaper; once the owner has gone, that pass touches no job).
#include "core/files/DiskQuestionThread.h"
#include "core/jobs/JobList.h"

#include <atomic>
#include <functional>
#include <memory>

class OutputNameUpdate
{
public:
    /** namesChanged is called on the pass's thread, after names were set. */
    OutputNameUpdate (JobList& jobs, std::function<void()> namesChanged);
    /** Never waits for the disk: at most for a name being set under its job's lock. */
    ~OutputNameUpdate();

    /** A pass over every listed job that is not a watch-folder job and not taken by a worker,
        in list order; a pass still running stops before its next name. Message thread. */
    void update();

    /** From now on no pass touches a job or tells of names (the quit, before the jobs go):
        waits at most for a name being set under its job's lock. Later updates do nothing.
        Message thread. */
    void end();

    /** Passes asked for and not yet ended. */
    int getNumPending() const { return thread.getNumPending(); }

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
    DiskQuestionThread thread { "OutputNameThread" };

    JUCE_DECLARE_NON_COPYABLE (OutputNameUpdate)
};
