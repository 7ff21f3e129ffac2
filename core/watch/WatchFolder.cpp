#include "core/watch/WatchFolder.h"

#include "core/files/FileNames.h"
#include "core/settings/IOProvider.h"
#include "core/files/FileRemoval.h"
#include "core/files/FolderTemporaryFiles.h"
#include "core/files/FolderWriteEvents.h"
#include "core/files/InputHold.h"
#include "core/files/OpenForWriting.h"
#include "core/threads/ThreadReaper.h"
#include "core/watch/UnreadableFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <set>

namespace
{
juce::int64 steadyMs()
{
    return FileModTime::steadyNowMs();
}

bool isAbsoluteFolder (const juce::File& f)
{
    return f != juce::File() && f.getFullPathName().startsWithChar ('/');
}

/** Moves a file of the watch folder that the program cannot take, named by its entry's
    bytes, into "Unreadable" inside the output folder. Scan thread. */
void moveToUnreadable (const std::string& name, const juce::File& watchFolder, const juce::File& output)
{
    if (isAbsoluteFolder (output))
        UnreadableFiles::moveInto (watchFolder, name, output.getChildFile (WatchFolder::unreadableFolderName),
                                   [] { return juce::Thread::currentThreadShouldExit(); });
}
} // namespace

//==============================================================================
//==============================================================================
/** The scan threads' way to the host: a thread retired by stop() may still be in an import
    when the watch folder goes, so the host is reached under a lock that the watch folder's
    deletion takes to close the gate. */
struct WatchFolder::HostGate
{
    /** The host's import; -1 once the gate is closed. */
    int importFile (const juce::File& file, const juce::File& listedIn)
    {
        const std::lock_guard<std::mutex> l (mutex);
        return host != nullptr ? host->importFile (file, listedIn) : -1;
    }

    void close()
    {
        const std::lock_guard<std::mutex> l (mutex);
        host = nullptr;
    }

    std::mutex mutex;
    Host* host = nullptr;
};

/** What an import pass made on the scan thread sends back. */
struct WatchFolder::PassOutcome
{
    size_t numOffered = 0, numRefused = 0;
    std::vector<std::pair<SignatureEntry, juce::String>> madeJobs; // imported, with the path offered
    std::vector<SignatureEntry> existing;                          // refused as "file exist already"
    std::vector<FileKey> offered, heldOpen;                        // all offered; not offered: open for writing
};

//==============================================================================
/** Where the scan thread leaves its latest listing for the message thread. Shared by the
    scanner and by each message announcing a listing, so it outlives a scanner deleted (on the
    reaper's thread) while such a message is still queued. */
struct WatchFolder::Mailbox : std::enable_shared_from_this<WatchFolder::Mailbox>
{
    struct Listing
    {
        juce::uint64 generation = 0;
        juce::uint64 checkSerial = 0; // the setDirectory whose folders were checked
        juce::String refusal;         // the check's outcome: empty when the folders are fine
        juce::int64 scanTimeMs = 0;   // steady clock, when the scan began
        bool readable = false;
        std::vector<FileModTime::FolderEntry> entries;
        std::vector<FileModTime::FolderEntry> notUtf8; // by the bytes of their names
    };

    void put (Listing listing)
    {
        {
            const juce::ScopedLock sl (lock);
            latest = std::move (listing);
            hasListing = true;
        }
        // One message at a time: listings published before it is delivered replace each other.
        if (announced.exchange (true))
            return;
        const bool queued = juce::MessageManager::callAsync ([self = shared_from_this()] {
            self->announced = false;
            if (self->reader != nullptr)
                self->reader->listingArrived (*self);
        });
        if (! queued)
            announced = false;
    }

    bool take (Listing& out)
    {
        const juce::ScopedLock sl (lock);
        if (! hasListing)
            return false;
        out = std::move (latest);
        hasListing = false;
        return true;
    }

    void clear()
    {
        const juce::ScopedLock sl (lock);
        hasListing = false;
        latest = {};
    }

    /** The watch folder that reads the listings, or null: set and cleared on the message
        thread, and only read there. */
    WatchFolder* reader = nullptr;

private:
    juce::CriticalSection lock;
    Listing latest;
    bool hasListing = false;
    std::atomic<bool> announced { false };
};

//==============================================================================
/** On the scan thread: checks the folders and lists the watched folder, leaving each complete
    listing in its mailbox, and makes the import passes the message thread asks for. Holds
    nothing the message thread uses, so it may be deleted on any thread. */
class WatchFolder::Scanner : public juce::TimeSliceClient
{
public:
    using Listing = Mailbox::Listing;

    /** An import pass: every settled file offered, in order; or a follow-up of a few. */
    struct Pass
    {
        juce::uint64 generation = 0;
        std::vector<juce::String> paths;
        std::vector<SignatureEntry> files;  // which file each path was when listed, its size and time
        std::vector<juce::int64> sinceMs;   // steady clock: since when each has had that size and time
        std::vector<std::string> notUtf8;   // names no path can hold: moved aside by their bytes
        juce::File watchFolder, outputFolder;
        bool followUp = false;              // only a few files: never stands for a whole pass
    };

    Scanner (std::shared_ptr<HostGate> gate, std::shared_ptr<WatchFolder*> owner)
        : mailbox (std::make_shared<Mailbox>())
        , hostGate (std::move (gate))
        , aliveToken (std::move (owner))
    {}

    void setFolder (const juce::File& folder, juce::uint64 generation)
    {
        const juce::ScopedLock sl (lock);
        folderPath = folder.getFullPathName();
        folderGeneration = generation;
        pass.reset(); // a pass of another folder is no longer due
        mailbox->clear();
    }

    /** The folders the check compares with the watch folder, and the setDirectory they came with. */
    void setCheckedFolders (const juce::File& output, const juce::File& userOutput, juce::uint64 serial)
    {
        const juce::ScopedLock sl (lock);
        outputFolder = output;
        userOutputFolder = userOutput;
        checkSerial = serial;
    }

    void setScanStartHook (std::function<void()> hook)
    {
        const juce::ScopedLock sl (lock);
        scanStartHook = std::move (hook);
    }

    void dropPass()
    {
        const juce::ScopedLock sl (lock);
        pass.reset();
    }

    /** Replaces a pass not yet begun: each pass offers every settled file (a whole pass not
        yet begun offers what a follow-up would). */
    void setPass (Pass p)
    {
        const juce::ScopedLock sl (lock);
        if (p.followUp && pass != nullptr && ! pass->followUp)
            return;
        pass = std::make_unique<Pass> (std::move (p));
    }

    int useTimeSlice() override
    {
        std::unique_ptr<Pass> due;
        {
            const juce::ScopedLock sl (lock);
            due = std::move (pass);
        }
        if (due != nullptr)
            makePass (*due);
        if (juce::Thread::currentThreadShouldExit())
            return -1;

        if (rescanRequested.exchange (false))
            scan();
        if (juce::Thread::currentThreadShouldExit())
            return -1;

        // A rescan or a pass asked for meanwhile runs at once; otherwise the client leaves the
        // thread until the next request.
        const juce::ScopedLock sl (lock);
        return rescanRequested.load() || pass != nullptr ? 0 : -1;
    }

    std::atomic<bool> rescanRequested { false };
    std::atomic<int> numScans { 0 };
    const std::shared_ptr<Mailbox> mailbox;

private:
    void scan()
    {
        Listing listing;
        juce::String path;
        juce::File output, userOutput;
        std::function<void()> hook;
        {
            const juce::ScopedLock sl (lock);
            path = folderPath;
            listing.generation = folderGeneration;
            listing.checkSerial = checkSerial;
            output = outputFolder;
            userOutput = userOutputFolder;
            hook = scanStartHook;
        }
        if (hook)
            hook();
        listing.scanTimeMs = steadyMs();

        // The folder settings may have changed since the folder was set, some without telling
        // anyone: they are checked before every listing, and nothing is listed while refused.
        listing.refusal = checkFolders (juce::File (path), output, userOutput).getErrorMessage();
        if (juce::Thread::currentThreadShouldExit())
            return;

        if (listing.refusal.isEmpty())
        {
            const auto shouldExit = [] { return juce::Thread::currentThreadShouldExit(); };
            // What a process that ended while removing one of its inputs left here is settled
            // before the folder is first listed (once per folder and process).
            FolderTemporaryFiles::sweepOnce (juce::File (path), shouldExit);
            followWrites (path);
            // The inputs held for writers nothing can see, whatever process held them: a take
            // that changed comes back to be listed now, one whose hold ended goes.
            const auto holds = InputHold::review (FileModTime::resolvePath (path), juce::Time::currentTimeMillis(), shouldExit);
            // Every listing is used, however busy the folder was while it was read: files are
            // followed by which file they are, so a rename under way loses nothing.
            listing.readable = FileModTime::listTopLevelFiles (path, listing.entries, shouldExit, &listing.notUtf8);
            passOver (listing.entries, holds.stayingInPlace);
        }
        if (juce::Thread::currentThreadShouldExit())
            return;
        ++numScans;

        mailbox->put (std::move (listing));
    }

    /** Leaves out of the listing the processed takes held under their own names. */
    static void passOver (std::vector<FileModTime::FolderEntry>& entries, const std::vector<InputHold::TakeKey>& done)
    {
        if (done.empty())
            return;
        entries.erase (std::remove_if (entries.begin(), entries.end(),
                                       [&done] (const FileModTime::FolderEntry& e) {
                                           return std::any_of (done.begin(), done.end(), [&e] (const InputHold::TakeKey& k) {
                                               return k.device == e.device && k.inode == e.inode && k.size == e.size
                                                   && k.modTimeMs == e.modTimeMs;
                                           });
                                       }),
                       entries.end());
    }

    /** Has the kernel report the writes to the folder's files from now on, whoever makes them
        (core/files/FolderWriteEvents.h): set again when the folder is another one. */
    void followWrites (const juce::String& path)
    {
        const auto resolved = FileModTime::resolvePath (path);
        const auto info = FileModTime::getInfo (resolved);
        if (! info.isDirectory)
            return;
        if (following != nullptr && info.device == followedDevice && info.inode == followedInode)
            return;
        following = FolderWriteEvents::follow (resolved);
        followedDevice = info.device;
        followedInode = info.inode;
    }

    void makePass (const Pass& p)
    {
        PassOutcome outcome;
        OpenForWriting writers; // one look at the open files for the whole pass
        const auto quietMs = IOProvider::getWatchfolderQuietTimeMs();
        for (size_t i = 0; i < p.paths.size(); ++i)
        {
            const auto& path = p.paths[i];
            // A stop, or another folder, ends the pass between two files.
            {
                const juce::ScopedLock sl (lock);
                if (p.generation != folderGeneration)
                    break;
            }
            if (juce::Thread::currentThreadShouldExit())
                break;

            const auto listed = i < p.files.size() ? p.files[i] : SignatureEntry();
            const auto& key = listed.key;
            // Settled, yet its writer may only have paused: never offered while held open; and
            // where nothing can tell whether a writer holds it, only once it has stayed unchanged
            // for the quiet time (a share's client flushing late, a recorder's pause).
            const auto answer = writers.check (AT_FDCWD, path.toRawUTF8());
            const auto since = i < p.sinceMs.size() ? p.sinceMs[i] : steadyMs();
            if (answer == OpenForWriting::Answer::open
                || (answer == OpenForWriting::Answer::cannotTell && steadyMs() - since < quietMs))
            {
                outcome.heldOpen.push_back (key);
                continue;
            }

            const juce::File file (path);
            const int code = hostGate->importFile (file, p.watchFolder);
            if (code < 0)
                break; // the watch folder is being deleted
            ++outcome.numOffered;
            outcome.offered.push_back (key);

            if (code == importedCode)
            {
                outcome.madeJobs.emplace_back (listed, path);
            }
            else if (code == fileExistsAlreadyCode)
            {
                ++outcome.numRefused;
                outcome.existing.push_back (listed);
            }
            else if (code == unsupportedFileTypeCode)
            {
                ++outcome.numRefused;
                moveToUnreadable (path.fromLastOccurrenceOf ("/", false, false).toStdString(), p.watchFolder, p.outputFolder);
            }
        }

        // A name that is not exact UTF-8 cannot be offered to the import (no path holds it
        // faithfully): refused, like an unsupported type, and moved aside by its bytes.
        for (auto& name : p.notUtf8)
        {
            {
                const juce::ScopedLock sl (lock);
                if (p.generation != folderGeneration)
                    break;
            }
            if (juce::Thread::currentThreadShouldExit())
                break;
            ++outcome.numOffered;
            ++outcome.numRefused;
            moveToUnreadable (name, p.watchFolder, p.outputFolder);
        }

        juce::MessageManager::callAsync ([owner = aliveToken, outcome] {
            if (auto* watch = *owner)
                watch->passEnded (outcome);
        });
    }

    juce::CriticalSection lock;
    juce::String folderPath;
    juce::uint64 folderGeneration = 0, checkSerial = 0;
    juce::File outputFolder, userOutputFolder;
    std::function<void()> scanStartHook;
    std::unique_ptr<Pass> pass;
    std::unique_ptr<FolderWriteEvents::Following> following; // scan thread only
    juce::uint64 followedDevice = 0, followedInode = 0;
    const std::shared_ptr<HostGate> hostGate;
    const std::shared_ptr<WatchFolder*> aliveToken; // read on the message thread only
};

//==============================================================================
WatchFolder::WatchFolder (std::unique_ptr<Host> owned)
    : ownedHost (std::move (owned))
    , host (*ownedHost)
    , hostGate (std::make_shared<HostGate>())
    , aliveToken (std::make_shared<WatchFolder*> (this))
{
    hostGate->host = &host;
    makeScanThread();
}

WatchFolder::WatchFolder (Host& h)
    : host (h)
    , hostGate (std::make_shared<HostGate>())
    , aliveToken (std::make_shared<WatchFolder*> (this))
{
    hostGate->host = &host;
    makeScanThread();
}

void WatchFolder::makeScanThread()
{
    scanner = std::make_unique<Scanner> (hostGate, aliveToken);
    scanner->setScanStartHook (scanStartHook);
    if (directory != juce::File())
        scanner->setFolder (directory, acceptedGeneration);
    directoryWatchThread = std::make_unique<ThreadReaper::Reapable<juce::TimeSliceThread>> (threadName);
}

WatchFolder::~WatchFolder()
{
    stop();
    *aliveToken = nullptr;
    hostGate->close(); // waits for an import under way on a retired thread: it uses the host
}

juce::Result WatchFolder::checkFolders (const juce::File& watchFolder, const juce::File& outputFolder,
                                        const juce::File& userOutputFolder)
{
    if (! isAbsoluteFolder (watchFolder))
        return juce::Result::ok();

    const auto in = FileModTime::resolvePath (watchFolder.getFullPathName());

    if (isAbsoluteFolder (outputFolder))
    {
        const auto out = FileModTime::resolvePath (outputFolder.getFullPathName());

        if (FileModTime::isSameOrInside (out, in))
            return juce::Result::fail (outputInsideInputMessage);

        const auto outWithSlash = out.endsWithChar ('/') ? out : out + "/";
        if (FileModTime::isSameOrInside (in, outWithSlash + nonCompliantFolderName)
            || FileModTime::isSameOrInside (in, outWithSlash + unreadableFolderName))
            return juce::Result::fail (inputInsideOutputMessage);
    }

    // A user run's outputs written into the watch folder would be imported, processed
    // again, and then removed as watch-folder inputs.
    if (isAbsoluteFolder (userOutputFolder)
        && FileModTime::isSameOrInside (FileModTime::resolvePath (userOutputFolder.getFullPathName()), in))
        return juce::Result::fail (userOutputInsideInputMessage);

    return juce::Result::ok();
}

juce::Result WatchFolder::setDirectory (const juce::String& path)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::File dir = path.startsWithChar ('/') ? juce::File (path) : juce::File();
    if (dir == juce::File())
    {
        stop(); // nothing to watch is no refusal
        return juce::Result::ok();
    }

    if (! dir.getFullPathName().equalsIgnoreCase (directory.getFullPathName()))
    {
        // Another folder: a new thread looks at it, since the old one may hang on the old
        // folder's share; and what was imported from the old one says nothing about the new one.
        if (watching)
            stopWatching();
        directory = dir;
        ++acceptedGeneration;
        scanner->setFolder (directory, acceptedGeneration);
        previousScan.clear();
        lastFiles.clear();
        lastTotalSize = 0;
        lastSignature.clear();
        becameJobs.clear();
        waitingOnName.clear();
        heldOpen.clear();
        keptForTheirWriters.clear();
    }

    // The folders are checked on the scan thread before its next listing; until that answers,
    // the listings of earlier settings are ignored, and a refusal switches the watch off.
    ++checkSerial;
    refusalStops = true;
    passFoldersToScanner();

    watching = true;
    requestScan();
    startTimer (intervalMs);

    scanner->mailbox->reader = this;

    return juce::Result::ok();
}

void WatchFolder::passFoldersToScanner()
{
    scanner->setCheckedFolders (host.getOutputFolder(), host.getUserOutputFolder(), checkSerial);
}

void WatchFolder::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stopWatching();
    refusalTold.clear(); // whoever stops the watch tells its own outcome
}

void WatchFolder::stopWatching()
{
    stopTimer();

    // Listings still announced in the queue reach no one from here on.
    scanner->mailbox->reader = nullptr;

    // Asked, never waited for, and never killed. A scan looks at the request after every
    // entry, a pass after every file, but a check, a listing or an import may hang inside the
    // file system for as long as a share does: a thread still running goes to the reaper with
    // the scanner it uses, and is deleted with it once it has ended (it holds nothing the
    // message thread uses). Its last listing, if any, reaches no one.
    if (directoryWatchThread->isThreadRunning())
    {
        directoryWatchThread->signalThreadShouldExit();
        directoryWatchThread->notify();
        scansOfRetiredThreads += scanner->numScans.load();
        auto* thread = directoryWatchThread.release();
        auto* oldScanner = scanner.release();
        makeScanThread();
        ThreadReaper::retire (*thread, [thread, oldScanner] {
            delete thread; // first: it lists the scanner as its client
            delete oldScanner;
        });
    }
    else
    {
        directoryWatchThread->removeTimeSliceClient (scanner.get());
        scanner->dropPass();
        scanner->mailbox->clear();
    }

    // Settling starts afresh when watching resumes; lastFiles is kept.
    previousScan.clear();
    refusalStops = false;
    watching = false;
}

int WatchFolder::getNumScans() const noexcept
{
    return scansOfRetiredThreads + scanner->numScans.load();
}

void WatchFolder::setScanStartHookForTesting (std::function<void()> hook)
{
    scanStartHook = std::move (hook);
    scanner->setScanStartHook (scanStartHook);
}

void WatchFolder::timerCallback()
{
    // Handling a listing of a large folder can take longer than a period on a slow machine.
    // The message loop drains every queued message before it returns, so listings arriving
    // faster than they are handled would keep it busy for ever: leave the message thread at
    // least half a period to itself after each listing.
    if (steadyMs() - lastListingHandledMs < intervalMs / 2)
        return;
    // Settings changed without telling anyone are found by the next check (the one that
    // setDirectory asked for checks the settings it was called with).
    if (! refusalStops)
        passFoldersToScanner();
    requestScan();
}

void WatchFolder::requestScan()
{
    if (! directoryWatchThread->isThreadRunning())
        directoryWatchThread->startThread (juce::Thread::Priority::normal);

    scanner->rescanRequested = true;
    directoryWatchThread->addTimeSliceClient (scanner.get());
}

void WatchFolder::listingArrived (const Mailbox& from)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (&from != scanner->mailbox.get() || ! watching)
        return;

    struct MarkHandled
    {
        juce::int64& when;
        ~MarkHandled() { when = steadyMs(); }
    } markHandled { lastListingHandledMs };

    Scanner::Listing listing;
    if (! scanner->mailbox->take (listing) || listing.generation != acceptedGeneration || listing.checkSerial != checkSerial)
        return; // nothing new, a listing of a folder no longer watched, or checked with earlier settings

    // Nothing is imported while the folders are refused, and the host hears of each change of
    // the outcome. A refusal of the check that setDirectory asked for switches the watch off.
    if (listing.refusal.isNotEmpty() && refusalStops)
        stopWatching();
    refusalStops = false;
    if (listing.refusal != refusalTold)
    {
        refusalTold = listing.refusal;
        host.folderCheckChanged (refusalTold.isEmpty() ? juce::Result::ok() : juce::Result::fail (refusalTold));
    }
    if (listing.refusal.isNotEmpty())
        return;
    if (! watching)
        return; // the host switched it off meanwhile

    if (! listing.readable)
    {
        // Gone or unreadable: nothing is imported; settling starts afresh when it returns.
        previousScan.clear();
        return;
    }

    // A file has settled when its size and time are unchanged since it was looked at at least
    // three quarters of a period earlier: two looks that a busy machine made close together
    // prove nothing about a writer that is merely slow.
    const auto minSettleMs = (juce::int64) intervalMs * 3 / 4;

    // Each file by which file it is, whatever its name now: a rename keeps its settled state.
    // A file listed under two names (a hard link, or a rename while the folder was read) is
    // offered under both; the import refuses a name that has gone.
    std::map<FileKey, Seen> current;
    std::multimap<FileKey, const FileModTime::FolderEntry*> listed;
    const auto look = [&] (const FileModTime::FolderEntry& e) {
        const FileKey key { e.device, e.inode, e.birthTimeNs };
        Seen seen { e.size, e.modTimeMs, e.seenAtMs };
        if (const auto before = previousScan.find (key);
            before != previousScan.end() && before->second.size == e.size && before->second.modTimeMs == e.modTimeMs)
            seen.sinceMs = before->second.sinceMs;
        // An empty file is never audio, and may be a copy that has not started yet.
        seen.settled = e.size > 0 && e.seenAtMs - seen.sinceMs >= minSettleMs;
        current[key] = seen;
        listed.emplace (key, &e);
    };
    for (auto& e : listing.entries)
        look (e);
    for (auto& e : listing.notUtf8)
        look (e);

    // A file this listing missed (its names were read while it was renamed) keeps its state
    // for one more listing, so that it is neither gone nor new when it shows again.
    for (auto& [key, seen] : previousScan)
        if (! seen.missed && current.count (key) == 0)
        {
            auto kept = seen;
            kept.missed = true;
            current.emplace (key, kept);
        }
    previousScan = std::move (current);

    // What is remembered of passes is of files still here.
    const auto forget = [this] (std::set<FileKey>& keys) {
        for (auto it = keys.begin(); it != keys.end();)
            it = previousScan.count (*it) == 0 ? keys.erase (it) : std::next (it);
    };
    for (auto it = becameJobs.begin(); it != becameJobs.end();)
        it = previousScan.count (it->first) == 0 ? becameJobs.erase (it) : std::next (it);
    forget (waitingOnName);
    forget (heldOpen);
    forget (keptForTheirWriters);

    std::vector<SignatureEntry> signature; // in key order
    std::vector<const FileModTime::FolderEntry*> settled;
    for (auto& [key, seen] : previousScan)
    {
        if (! seen.settled)
            continue;
        signature.push_back ({ key, seen.size, seen.modTimeMs });
        for (auto [e, end] = listed.equal_range (key); e != end; ++e)
            settled.push_back (e->second);
    }

    if (previousScan.empty())
    {
        // An empty folder: whatever comes next is new.
        lastFiles.clear();
        lastTotalSize = 0;
        lastSignature.clear();
        return;
    }
    if (signature.empty())
        return; // nothing settled yet; what the last pass offered is kept

    // A pass is due when the settled files changed. Renamed files keep which file they are,
    // their sizes and times, so a rename makes no pass; a different file differs in one of
    // them, even under a name that was there before or with the size of a file that left.
    // A file held back because its name was a job's is offered again once a job has left.
    const bool offerAgain = watchJobLeftSinceListing && ! waitingOnName.empty();
    if (signature == lastSignature && ! offerAgain)
    {
        offerFollowUp (settled);
        return;
    }
    if (offerAgain)
        watchJobLeftSinceListing = false;
    keptForTheirWriters.clear(); // offered with every other settled file

    // Path order ignoring case; each key is made once, not once per comparison. Names that
    // are not exact UTF-8 are moved aside after the others, in byte order.
    std::vector<std::pair<juce::String, const FileModTime::FolderEntry*>> byPath;
    std::vector<std::string> notUtf8;
    for (auto* e : settled)
    {
        if (e->path.isNotEmpty())
            byPath.emplace_back (e->path.toUpperCase(), e);
        else
            notUtf8.push_back (e->rawName);
    }
    std::sort (byPath.begin(), byPath.end(), [] (const auto& a, const auto& b) {
        const int c = a.first.compare (b.first);
        return c != 0 ? c < 0 : a.second->path.compare (b.second->path) < 0;
    });
    std::sort (notUtf8.begin(), notUtf8.end());

    std::vector<juce::String> paths;
    std::vector<SignatureEntry> files;
    std::vector<juce::int64> since;
    juce::uint32 total = 0;
    for (auto& [upper, e] : byPath)
    {
        paths.push_back (e->path);
        const FileKey key { e->device, e->inode, e->birthTimeNs };
        files.push_back ({ key, e->size, e->modTimeMs });
        since.push_back (previousScan[key].sinceMs);
        total += (juce::uint32) (juce::uint64) e->size; // 32-bit total with wrap-around
    }

    lastFiles = paths;
    lastTotalSize = (juce::int64) (juce::int32) total;
    lastSignature = std::move (signature);

    // The imports and the moves ask the disk: the pass runs on the scan thread, and its end
    // comes back as a message.
    ++numImportPasses;
    scanner->setPass ({ acceptedGeneration, std::move (paths), std::move (files), std::move (since), std::move (notUtf8), directory,
                        host.getOutputFolder() });
    startPass();
}

void WatchFolder::startPass()
{
    if (! directoryWatchThread->isThreadRunning())
        directoryWatchThread->startThread (juce::Thread::Priority::normal);
    directoryWatchThread->addTimeSliceClient (scanner.get());
}

void WatchFolder::offerFollowUp (const std::vector<const FileModTime::FolderEntry*>& settled)
{
    // Settled files that no whole pass is due for, yet to be offered now: those held open for
    // writing when last offered, those whose jobs kept them for their writers, and those that
    // became jobs under a name they no longer have (under the name they have now).
    std::map<FileKey, std::vector<const FileModTime::FolderEntry*>> names;
    for (auto* e : settled)
        if (e->path.isNotEmpty())
            names[{ e->device, e->inode, e->birthTimeNs }].push_back (e);

    std::vector<juce::String> paths;
    std::vector<SignatureEntry> files;
    std::vector<juce::int64> since;
    for (auto& [key, entries] : names)
    {
        const bool kept = keptForTheirWriters.erase (key) != 0;
        bool due = kept || heldOpen.count (key) != 0;
        if (const auto job = becameJobs.find (key); job != becameJobs.end())
        {
            const bool renamed = std::none_of (entries.begin(), entries.end(), [&job] (auto* e) { return e->path == job->second.path; });
            if (renamed)
                job->second.path = entries.front()->path; // offered once under its new name, whatever the import says
            due = due || renamed;
        }
        if (! due)
            continue;
        for (auto* e : entries)
        {
            paths.push_back (e->path);
            files.push_back ({ key, e->size, e->modTimeMs });
            since.push_back (previousScan[key].sinceMs);
        }
    }
    if (paths.empty())
        return;

    Scanner::Pass pass { acceptedGeneration, std::move (paths), std::move (files), std::move (since), {}, directory, host.getOutputFolder() };
    pass.followUp = true;
    scanner->setPass (std::move (pass));
    startPass();
}

void WatchFolder::passEnded (const PassOutcome& outcome)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto& key : outcome.offered)
        heldOpen.erase (key);
    for (auto& key : outcome.heldOpen)
        heldOpen.insert (key);
    for (auto& [file, path] : outcome.madeJobs)
    {
        becameJobs[file.key] = { path, file.size, file.modTimeMs };
        waitingOnName.erase (file.key);
    }
    // A file refused for its name is the job's own file, unless it was written to since it
    // became that job (the job then keeps it): that one waits for the job to leave.
    for (auto& file : outcome.existing)
        if (const auto job = becameJobs.find (file.key);
            job == becameJobs.end() || job->second.size != file.size || job->second.modTimeMs != file.modTimeMs)
            waitingOnName.insert (file.key);

    // The files made jobs are watch-folder jobs: a run takes them, even when the watch folder
    // was switched off while the pass went on.
    if (outcome.numRefused < outcome.numOffered)
        host.startWatchfolderRun();
}

void WatchFolder::watchJobLeft (const juce::StringArray& keptInputs)
{
    JUCE_ASSERT_MESSAGE_THREAD

    watchJobLeftSinceListing = true;
    for (auto& path : keptInputs)
        for (auto& [key, job] : becameJobs)
            if (job.path == path)
                keptForTheirWriters.insert (key);
}
