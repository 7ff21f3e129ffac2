#pragma once
// The input-file integrity watch: a low-priority thread that, while no run is active, keeps
// every job's marks in step with its input files. A job whose files have gone becomes
// unavailable, a job whose files were modified since they were measured gets state bit 32,
// and a job whose files are back (and unchanged) becomes available again.
//
// A job is looked at when something says its files may have changed, so that a list nobody
// touches costs nothing however long it is:
// - the kernel's watch of the inputs' folders, of files with other names, of links on the
//   way and of the mount table (core/watch/InputFileWatch.h), which names the jobs concerned;
// - the core, for changes of its own records that no file tells (a job added, joined to a
//   group, reset or removed).
// Inputs whose folder cannot be watched are checked every two seconds instead, and every job
// is when there is no notification at all. So is every job found unavailable: its files may
// come back where nothing tells. Lost notifications (a queue overflow) cost one check of
// every job.
//
// Threads: its own thread ("IntegrityCheck"), which alone makes, uses and deletes the kernel
// watch. It writes only the atomic fields inputAvailable, jobState bit 32 and lastUpdateTime,
// reads file locations and the watched-file record under the job's own lock, and holds each
// job (JobSource::holdJob) for the duration of its check so that it cannot be deleted
// meanwhile. Other threads hand it requests under a lock of its own (requestLock), which is
// taken after the core lock and never held around a call into the core or the watch. The job
// source (the core) is called from its thread alone (or checkJobs' caller while the thread is
// not running); checkJob takes only the job's own lock and calls only the file system.
#include <juce_core/juce_core.h>

#include "core/watch/InputFileWatch.h"
#include "core/jobs/Job.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>


class IntegrityCheck : public juce::Thread,
                       private juce::Thread::Listener
{
public:
    static constexpr const char* threadName = "IntegrityCheck";
    /** How often inputs that cannot be watched are checked. */
    static constexpr int checkIntervalMs = 2000;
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

    /** Watches a job source of its own (the core's: core/CoreHosts.h); the thread is not
        started (the core starts it with low priority). */
    explicit IntegrityCheck (std::unique_ptr<JobSource> source);
    /** Watches any job source (not owned; it must outlive the watch). */
    explicit IntegrityCheck (JobSource& source);

    /** Asks the thread to stop and waits until it has ended, without a time limit: it is woken
        from its wait and looks at the request between any two job checks. */
    ~IntegrityCheck() override;

    void run() override;

    /** One check of every job of the list, as the thread makes at its start, after lost
        notifications and, without notification, every interval; returns early when the
        thread is told to stop or a run starts meanwhile. Not while the thread runs. */
    void checkJobs();

    /** Checks one job (see the .cpp); true when its availability or bit 32 changed. The
        job must be held by the caller. */
    static bool checkJob (Job& job);

    /** The interval of the checks of inputs that cannot be watched (tests shorten it). */
    void setCheckIntervalMs (int ms);

    // Requests: any thread, cheap, never waiting for the watch =======================
    /** A job entered the list, or its files changed (a member joined its group): its files
        are followed from now on. The job itself is looked at (held and checked) only when
        lookAtIt is set or one of the files is missing: a job that is available, unmeasured
        and unmarked keeps its marks while its files are there. */
    void jobListed (JobIdentifier id, const juce::Array<juce::File>& inputFiles, bool lookAtIt);
    /** These jobs left the list: their files are no longer followed. */
    void jobsRemoved (const juce::Array<JobIdentifier>& ids);
    /** Every job is looked at again (a reset of many). */
    void checkAllJobs();

    // Test seams: before startThread ====================================================
    /** false: no file-system notification, every job is checked every interval. */
    void setFileNotificationForTesting (bool enabled) noexcept { fileNotification = enabled; }
    /** Folders for which this answers true are treated as folders no watch can be set for
        at the moment (as at the system's watch limit): asked again each interval. */
    void setWatchRefusalForTesting (std::function<bool (const juce::String& folder)> refuses) { watchRefusal = std::move (refuses); }
    /** false: changes of the mount table are not followed (only the interval's checks then
        see a file system mounted again). */
    void setMountTableWatchForTesting (bool enabled) noexcept { mountTableWatch = enabled; }
    /** As if notifications had been lost: one check of every job follows. Any time. */
    void simulateLostNotificationsForTesting();

    // What tests observe =================================================================
    /** Job checks made so far, and file-system notifications read. */
    juce::uint64 getNumChecks() const noexcept { return numChecks.load(); }
    juce::uint64 getNumNotifications() const noexcept { return watchCounts.notifications.load(); }
    /** Whether the running thread has the file system's notification (false without it, or
        when the system would not give one more instance: every job is then polled). */
    bool usesNotification() const noexcept { return notificationInUse.load(); }
    /** Folders watched through notification, and folders whose inputs are checked each
        interval instead. */
    int getNumWatchedFolders() const noexcept { return watchCounts.watchedFolders.load(); }
    int getNumPolledFolders() const noexcept { return watchCounts.polledFolders.load(); }

private:
    void exitSignalSent() override;
    /** Wakes the thread from its wait. */
    void wake();
    bool runActive() const;
    /** Checks the job (following its files first when watching); true when its marks changed. */
    bool checkOne (JobIdentifier id);
    /** A check of every listed job; false when cut short. */
    bool checkAll();
    /** Checks the jobs named since the last round; false when cut short. */
    bool checkDirtyJobs();
    /** Waits until woken, a notification comes (when fd >= 0) or the time is up (-1: none). */
    void waitForActivity (int fd, int timeoutMs);

    std::unique_ptr<JobSource> ownedSource; // the adapter onto the core, when watching one
    JobSource& source;
    std::atomic<int> intervalMs { checkIntervalMs };
    int wakeFd = -1;

    /** What the core told, in its order. */
    struct Request
    {
        int id = -1;
        bool listed = false; // else removed: the jobs of removedIds
        bool lookAtIt = false;
        juce::Array<juce::File> files;
        std::vector<int> removedIds; // one request for a whole removal
    };

    /** Follows a job the core listed (or forgets one it removed). */
    void apply (Request& request);

    std::mutex requestLock; // guards the requests below
    std::vector<Request> requests;
    bool allRequested = false, lossSimulated = false;

    // The watch thread's own.
    DirtyJobs dirty;
    InputFileWatch* watcher = nullptr; // while run() has one

    bool fileNotification = true, mountTableWatch = true;
    std::function<bool (const juce::String&)> watchRefusal;
    std::atomic<juce::uint64> numChecks { 0 };
    InputFileWatch::Counts watchCounts;
    std::atomic<bool> notificationInUse { false };

    JUCE_DECLARE_NON_COPYABLE (IntegrityCheck)
};
