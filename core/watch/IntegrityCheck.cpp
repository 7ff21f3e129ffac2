#include "core/watch/IntegrityCheck.h"

#include "core/CoreView.h"
#include "core/files/FileModTime.h"

#include <climits>
#include <cstdio>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
constexpr juce::uint16 anyRun = CoreView::userRunActive | CoreView::watchfolderRunActive;

/** Checks of jobs named by notifications are at least this far apart, so that a file being
    written in many small steps is looked at a few times rather than once per step (the
    kernel merges the repeated events meanwhile). */
constexpr double minDirtyRoundGapMs = 50.0;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

//==============================================================================
IntegrityCheck::IntegrityCheck (std::unique_ptr<JobSource> owned)
    : juce::Thread (threadName)
    , ownedSource (std::move (owned))
    , source (*ownedSource)
    , wakeFd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    addListener (this);
}

IntegrityCheck::IntegrityCheck (JobSource& s)
    : juce::Thread (threadName)
    , source (s)
    , wakeFd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    addListener (this);
}

IntegrityCheck::~IntegrityCheck()
{
    // Asked, woken and waited for: never cancelled, since it may hold a job or the core lock.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
    removeListener (this);
    if (wakeFd >= 0)
        ::close (wakeFd);
}

void IntegrityCheck::exitSignalSent()
{
    wake();
}

void IntegrityCheck::wake()
{
    if (wakeFd >= 0)
    {
        const juce::uint64 one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
    notify(); // a wait without descriptors
}

void IntegrityCheck::setCheckIntervalMs (int ms)
{
    intervalMs = juce::jmax (1, ms);
    wake();
}

void IntegrityCheck::jobListed (JobIdentifier id, const juce::Array<juce::File>& inputFiles, bool lookAtIt)
{
    if (! id.isValid())
        return;
    bool wasIdle;
    {
        const std::lock_guard<std::mutex> g (requestLock);
        wasIdle = requests.empty() && ! allRequested;
        requests.push_back ({ id.get(), true, lookAtIt, inputFiles, {} });
    }
    // One wake-up for a burst of requests (an import of many files).
    if (wasIdle)
        wake();
}

void IntegrityCheck::jobsRemoved (const juce::Array<JobIdentifier>& ids)
{
    if (ids.isEmpty())
        return;
    bool wasIdle;
    {
        const std::lock_guard<std::mutex> g (requestLock);
        wasIdle = requests.empty() && ! allRequested;
        Request request;
        request.removedIds.reserve ((size_t) ids.size());
        for (auto id : ids)
            if (id.isValid())
                request.removedIds.push_back (id.get());
        requests.push_back (std::move (request));
    }
    if (wasIdle)
        wake();
}

void IntegrityCheck::checkAllJobs()
{
    {
        const std::lock_guard<std::mutex> g (requestLock);
        allRequested = true;
    }
    wake();
}

void IntegrityCheck::simulateLostNotificationsForTesting()
{
    {
        const std::lock_guard<std::mutex> g (requestLock);
        lossSimulated = true;
    }
    wake();
}

void IntegrityCheck::apply (Request& request)
{
    if (! request.listed)
    {
        if (watcher != nullptr)
            for (auto id : request.removedIds)
                watcher->forget (id);
        return;
    }

    // Followed first, then looked at: a file that goes after this is reported.
    if (watcher != nullptr)
        watcher->follow (request.id, request.files);

    bool allThere = ! request.files.isEmpty();
    for (auto& file : request.files)
        allThere = allThere && FileModTime::exists (file.getFullPathName());
    if (request.lookAtIt || ! allThere)
        dirty.add (request.id);
}

bool IntegrityCheck::runActive() const
{
    return (source.getRunFlags() & anyRun) != 0;
}

//==============================================================================
void IntegrityCheck::run()
{
    std::unique_ptr<InputFileWatch> notification;
    if (fileNotification)
        notification = InputFileWatch::create (mountTableWatch, watchRefusal, watchCounts);
    watcher = notification.get();
    notificationInUse = watcher != nullptr;

    bool wholeListDue = true; // at the start every job is looked at (and followed)
    auto nextPoll = nowMs();
    auto nextDirtyRound = nowMs();

    while (! threadShouldExit())
    {
        // What the core told.
        std::vector<Request> told;
        bool all = false, lost = false;
        {
            const std::lock_guard<std::mutex> g (requestLock);
            std::swap (told, requests);
            std::swap (all, allRequested);
            std::swap (lost, lossSimulated);
        }
        for (auto& request : told)
        {
            if (threadShouldExit())
                break;
            apply (request);
        }
        wholeListDue = wholeListDue || all;

        if (watcher != nullptr)
        {
            if (watcher->readNotifications (dirty) || lost)
            {
                watcher->renewAllWatches();
                wholeListDue = true;
            }
            watcher->revisitAfterMountChange();
            watcher->renewWatches (dirty);
        }
        else
        {
            wholeListDue = wholeListDue || lost;
        }

        // Nothing is checked while a run is active; what was named waits for its end.
        const bool running = runActive();
        auto now = nowMs();
        if (! running)
        {
            const bool pollDue = now >= nextPoll;
            if (watcher == nullptr && pollDue)
                wholeListDue = true;

            if (wholeListDue)
            {
                if (checkAll())
                {
                    wholeListDue = false;
                    dirty = {};
                }
                nextPoll = nowMs() + intervalMs.load();
            }
            else
            {
                if (watcher != nullptr && pollDue && watcher->hasPolledInputs())
                {
                    watcher->pollRound (dirty);
                    nextPoll = nowMs() + intervalMs.load();
                }
                if (! dirty.empty() && now >= nextDirtyRound)
                {
                    checkDirtyJobs();
                    nextDirtyRound = nowMs() + minDirtyRoundGapMs;
                }
            }
        }

        if (threadShouldExit())
            break;

        // The wait: until a notification, a request, the next round of what is polled, or
        // (while a run is active and something waits for its end) a look at the run flags.
        now = nowMs();
        const bool polling = watcher == nullptr || watcher->hasPolledInputs();
        int timeout = -1;
        if (running)
        {
            if (polling || wholeListDue || ! dirty.empty())
                timeout = intervalMs.load();
        }
        else
        {
            if (polling)
                timeout = (int) juce::jlimit (0.0, (double) INT_MAX, nextPoll - now);
            if (! dirty.empty())
            {
                // Named jobs wait for the gap between rounds, while notifications gather.
                const int gap = (int) juce::jlimit (0.0, minDirtyRoundGapMs, nextDirtyRound - now);
                timeout = timeout < 0 ? gap : juce::jmin (timeout, gap);
                if (timeout > 0)
                {
                    waitForActivity (-1, timeout);
                    continue;
                }
            }
        }
        if (watcher != nullptr && watcher->hasRenewals())
            timeout = 0;
        waitForActivity (watcher != nullptr ? watcher->getNotificationFd() : -1, timeout);
    }

    // What the core told and was not followed yet, and the jobs named: after an import a long
    // list's worth, let go of here rather than in the owner's deletion on the message thread.
    // A thread started again looks at every job anew.
    {
        std::vector<Request> left;
        {
            const std::lock_guard<std::mutex> g (requestLock);
            std::swap (left, requests);
        }
    }
    dirty = {};
    watcher = nullptr;
    notificationInUse = false;
}

void IntegrityCheck::waitForActivity (int fd, int timeoutMs)
{
    if (timeoutMs == 0)
        return;

    pollfd fds[3] {};
    int n = 0;
    if (wakeFd >= 0)
        fds[n++] = { wakeFd, POLLIN, 0 };
    if (fd >= 0)
        fds[n++] = { fd, POLLIN, 0 };
    // A change of the mount table is reported once, to the next poll that asks.
    const int mountFd = fd >= 0 && watcher != nullptr ? watcher->getMountTableFd() : -1;
    if (mountFd >= 0)
        fds[n++] = { mountFd, POLLPRI, 0 };

    if (n == 0)
    {
        wait (timeoutMs);
        return;
    }

    const int ready = ::poll (fds, (nfds_t) n, timeoutMs);
    if (ready <= 0)
        return;
    for (int i = 0; i < n; ++i)
    {
        if (fds[i].fd == wakeFd && (fds[i].revents & POLLIN) != 0)
        {
            juce::uint64 count = 0;
            [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof (count));
        }
        else if (fds[i].fd == mountFd && (fds[i].revents & (POLLPRI | POLLERR)) != 0)
        {
            watcher->noteMountChange();
        }
    }
}

void IntegrityCheck::checkJobs()
{
    checkAll();
}

bool IntegrityCheck::checkAll()
{
    bool anyChanged = false, complete = true;
    const auto ids = source.getJobIdentifiers();

    for (auto id : ids)
    {
        // Nothing is checked while a run is active, also when one starts during a pass.
        if (threadShouldExit() || runActive())
        {
            complete = false;
            break;
        }
        anyChanged = checkOne (id) || anyChanged;
    }

    if (complete && watcher != nullptr)
        watcher->forgetAllBut (ids);
    if (anyChanged)
        source.jobsChanged();
    return complete;
}

bool IntegrityCheck::checkDirtyJobs()
{
    auto named = std::move (dirty);
    dirty = {};

    bool anyChanged = false, complete = true;
    for (size_t i = 0; i < named.order.size(); ++i)
    {
        if (threadShouldExit() || runActive())
        {
            // The rest waits for the next round.
            for (size_t j = i; j < named.order.size(); ++j)
                dirty.add (named.order[j]);
            complete = false;
            break;
        }
        anyChanged = checkOne (JobIdentifier (named.order[i])) || anyChanged;
    }

    if (anyChanged)
        source.jobsChanged();
    return complete;
}

bool IntegrityCheck::checkOne (JobIdentifier id)
{
    auto* job = source.holdJob (id);
    if (job == nullptr)
    {
        // Removed since it was named: nothing of it is followed any more.
        if (watcher != nullptr)
            watcher->forget (id.get());
        return false;
    }

    if (watcher != nullptr)
    {
        juce::Array<juce::File> files;
        {
            const juce::ScopedLock sl (job->lock);
            files = getInputFilePaths (job->fileLocations);
        }
        watcher->follow (id.get(), files);
        watcher->setLocked (id.get(), job->inProcess.load());
    }

    const bool changed = checkJob (*job);
    if (watcher != nullptr)
        watcher->setUnavailable (id.get(), ! job->inputAvailable.load());
    source.releaseJob (job);
    ++numChecks;
    return changed;
}

bool IntegrityCheck::checkJob (Job& job)
{
    if (job.inProcess.load())
    {
        // Only a worker that outlived its stop leaves a job in process while no run is
        // active; its files are not looked at.
        juce::String name;
        {
            const juce::ScopedLock sl (job.lock);
            name = job.jobName;
        }
        const auto line = juce::String (lockedMessage) + name + "\n";
        std::fputs (line.toRawUTF8(), stderr);
        std::fflush (stderr);
        return false;
    }

    juce::Array<juce::File> files;
    juce::Array<AnalyzeBill::FileInfo> known;
    bool hasBill = false;
    {
        const juce::ScopedLock sl (job.lock);
        files = getInputFilePaths (job.fileLocations);
        if (job.analyzeBill != nullptr)
        {
            hasBill = true;
            known = job.analyzeBill->files;
        }
    }

    // changed: its time or size differs from the record's. replaced: time and size agree,
    // but it is another file (a copy keeping the times, a rename over it) or one written or
    // renamed since with its time set back; it is measured again, but as it may well be the
    // file itself brought back (from the wastebasket, a backup), it does not keep the job
    // unavailable.
    bool missing = false, changed = false, replaced = false;

    for (auto& file : files)
    {
        const auto path = file.getFullPathName();
        if (! FileModTime::exists (path))
        {
            missing = true;
            continue;
        }

        if (! hasBill || known.isEmpty())
            continue; // never measured: present counts as unchanged

        const AnalyzeBill::FileInfo* entry = nullptr;
        for (auto& k : known)
        {
            if (k.file.equalsIgnoreCase (path))
            {
                entry = &k;
                break;
            }
        }

        if (entry == nullptr)
        {
            missing = true;
            continue;
        }

        const auto info = FileModTime::getInfo (path); // a failed stat reads time 0
        if (info.modTimeMs != entry->modTime || (entry->size >= 0 && info.size != entry->size))
            changed = true;
        else if (entry->inode != 0
                 && (info.inode != entry->inode || info.device != entry->device || info.changeTimeNs != entry->changeTimeNs))
            replaced = true;
    }

    const bool wasAvailable = job.inputAvailable.load();
    const bool wasChanged = (job.jobState.load() & JobState::inputChanged) != 0;
    const auto now = juce::Time::currentTimeMillis();

    if (! missing && ! changed)
    {
        if (! wasAvailable)
        {
            job.inputAvailable = true;
            job.lastUpdateTime = now;
        }
        if (replaced && ! wasChanged)
        {
            job.jobState.fetch_or (JobState::inputChanged);
            job.lastUpdateTime = now;
        }
    }
    else
    {
        const bool available = wasAvailable && ! missing;
        if (available != wasAvailable)
        {
            job.inputAvailable = available;
            job.lastUpdateTime = now;
        }

        const bool marked = changed || replaced;
        if (marked != wasChanged)
        {
            if (marked)
                job.jobState.fetch_or (JobState::inputChanged);
            else
                job.jobState.fetch_and (~JobState::inputChanged);
            job.lastUpdateTime = now;
        }
    }

    return job.inputAvailable.load() != wasAvailable
        || ((job.jobState.load() & JobState::inputChanged) != 0) != wasChanged;
}
