#pragma once
// The input-file integrity watch: a low-priority thread that, while no run is active, checks
// every job's input files every two seconds. A job whose files have gone becomes
// unavailable, a job whose files were modified since they were measured gets state bit 32,
// and a job whose files are back (and unchanged) becomes available again.
//
// Threads: its own thread ("IntegrityCheck"); it writes only the atomic fields inputAvailable,
// jobState bit 32 and lastUpdateTime, reads file locations and the watched-file record under
// the job's own lock, and holds each job (JobSource::holdJob) for the duration of its check so
// that it cannot be deleted meanwhile.
#include <juce_core/juce_core.h>

#include "core/Job.h"

#include <memory>

class Core;

class IntegrityCheck : public juce::Thread
{
public:
    static constexpr const char* threadName = "IntegrityCheck";
    static constexpr int checkIntervalMs = 2000;
    static constexpr int stopTimeoutMs = 200;
    static constexpr const char* lockedMessage = "File is locked. ";

    /** What the watch needs of the job list's owner. All functions are called on the
        watch's thread. */
    class JobSource
    {
    public:
        virtual ~JobSource() = default;
        /** The run flags: 2 a user run, 4 a watch-folder run. */
        virtual juce::uint16 getRunFlags() const = 0;
        /** The identifiers of the job list, in list order, taken under the list's lock. */
        virtual juce::Array<JobIdentifier> getJobIdentifiers() const = 0;
        /** The listed job of this identifier, kept from deletion until releaseJob; or null. */
        virtual Job* holdJob (JobIdentifier id) = 0;
        virtual void releaseJob (Job* job) = 0;
        /** A job's availability or bit 32 changed (change notification of type 4). */
        virtual void jobsChanged() = 0;
    };

    /** Watches the core's job list; the thread is not started (the core starts it with low
        priority). */
    explicit IntegrityCheck (Core& core);
    /** Watches any job source (not owned; it must outlive the watch). */
    explicit IntegrityCheck (JobSource& source);

    /** Tells the thread to stop, wakes it from its wait and stops it with a 200 ms timeout. */
    ~IntegrityCheck() override;

    void run() override;

    /** One pass over the job list, as the thread makes it every two seconds while no run is
        active: returns early when the thread is told to stop or a run starts meanwhile. */
    void checkJobs();

    /** Checks one job (see the .cpp); true when its availability or bit 32 changed. The
        job must be held by the caller. */
    static bool checkJob (Job& job);

    /** The interval between passes (tests shorten it). */
    void setCheckIntervalMs (int ms) noexcept { intervalMs = juce::jmax (1, ms); }

private:
    std::unique_ptr<JobSource> ownedSource; // the adapter onto the core, when watching one
    JobSource& source;
    std::atomic<int> intervalMs { checkIntervalMs };

    JUCE_DECLARE_NON_COPYABLE (IntegrityCheck)
};
