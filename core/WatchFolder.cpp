#include "core/WatchFolder.h"

#include "core/Core.h"
#include "core/FileNames.h"
#include "core/IOProvider.h"
#include "core/ThreadReaper.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

namespace
{
juce::int64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isAbsoluteFolder (const juce::File& f)
{
    return f != juce::File() && f.getFullPathName().startsWithChar ('/');
}

/** The watch folder's host for a real core. */
class CoreHost : public WatchFolder::Host
{
public:
    explicit CoreHost (Core& c)
        : core (c)
    {}

    // The core's import is made to run on any thread (dropped files import on one).
    int importFile (const juce::File& file, const juce::File& listedIn) override
    {
        return core.importFiles (file, true, true, listedIn).getErrorCode();
    }
    void startWatchfolderRun() override { core.startProcessing (false); }

    // The same folder the output paths of watch-folder jobs use.
    juce::File getOutputFolder() const override { return IOProvider::getEffectiveWatchfolderOutputDir(); }

    juce::File getUserOutputFolder() const override { return IOProvider::getEffectiveOutputDir(); }
    void folderCheckChanged (const juce::Result& result) override { core.watchfolderFoldersChecked (result); }

private:
    Core& core;
};

/** Moves an unsupported file of the watch folder into "Unreadable" inside the output
    folder. Scan thread. */
void moveToUnreadable (const juce::File& file, const juce::File& watchFolder, const juce::File& output)
{
    if (! isAbsoluteFolder (output))
        return;

    // Only an entry of the watch folder itself is ever moved, by the exact name it has there.
    const auto source = FileNames::resolvedEntryPath (file.getFullPathName());
    if (source.isEmpty() || ! FileNames::entryLiesIn (source, watchFolder.getFullPathName(), true))
        return;

    const auto folder = output.getChildFile (WatchFolder::unreadableFolderName);
    if (! folder.isDirectory() && ! folder.createDirectory())
        return; // stays where it is and is refused again later

    // A file of the same name already there is kept: the newcomer gets " (n)".
    const auto first = FileNames::resolvedEntryPath (folder.getFullPathName(), file.getFileName());
    if (first.isEmpty())
        return;
    const int n = firstFreeCopyNumber (first, [] (const juce::String& candidate) { return ! FileModTime::exists (candidate); });
    if (n < 0)
        return;
    const auto target = FileNames::resolvedEntryPath (withCopyNumber (first, n));
    if (target.isNotEmpty() && FileNames::entryLiesIn (target, folder.getFullPathName(), true))
        juce::File::createFileWithoutCheckingPath (source).moveFileTo (juce::File::createFileWithoutCheckingPath (target));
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

    /** An import pass: every settled file offered, in order. */
    struct Pass
    {
        juce::uint64 generation = 0;
        std::vector<juce::String> paths;
        juce::File watchFolder, outputFolder;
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

    /** Replaces a pass not yet begun: each pass offers every settled file. */
    void setPass (Pass p)
    {
        const juce::ScopedLock sl (lock);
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

        if (listing.refusal.isEmpty() && ! list (path, listing))
        {
            ++numScans; // the folder never held still: the next period lists it again
            return;
        }
        if (juce::Thread::currentThreadShouldExit())
            return;
        ++numScans;

        mailbox->put (std::move (listing));
    }

    /** Lists the folder into the listing; false when it changed during every try. A listing
        made while a file is renamed may hold it under neither name (the names are read
        before each is looked at, and the order is the file system's), and the file would
        then count as gone and new: a listing is kept only when the folder's change time is
        the same after it as before. */
    static bool list (const juce::String& path, Listing& listing)
    {
        constexpr int tries = 3;
        for (int i = 0; i < tries; ++i)
        {
            const auto before = FileModTime::getInfo (path);
            listing.readable = FileModTime::listTopLevelFiles (path, listing.entries,
                                                               [] { return juce::Thread::currentThreadShouldExit(); });
            if (! listing.readable || juce::Thread::currentThreadShouldExit()
                || FileModTime::isSameFile (before, FileModTime::getInfo (path)))
                return true;
        }
        return false;
    }

    void makePass (const Pass& p)
    {
        PassOutcome outcome;
        for (auto& path : p.paths)
        {
            // A stop, or another folder, ends the pass between two files.
            {
                const juce::ScopedLock sl (lock);
                if (p.generation != folderGeneration)
                    break;
            }
            if (juce::Thread::currentThreadShouldExit())
                break;

            const juce::File file (path);
            const int code = hostGate->importFile (file, p.watchFolder);
            if (code < 0)
                break; // the watch folder is being deleted
            ++outcome.numOffered;

            if (code == fileExistsAlreadyCode)
            {
                ++outcome.numRefused;
            }
            else if (code == unsupportedFileTypeCode)
            {
                ++outcome.numRefused;
                moveToUnreadable (file, p.watchFolder, p.outputFolder);
            }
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
    const std::shared_ptr<HostGate> hostGate;
    const std::shared_ptr<WatchFolder*> aliveToken; // read on the message thread only
};

//==============================================================================
WatchFolder::WatchFolder (Core& core)
    : ownedHost (std::make_unique<CoreHost> (core))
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

    if (listing.entries.empty())
    {
        previousScan.clear();
        lastFiles.clear();
        lastTotalSize = 0;
        lastSignature.clear();
        return;
    }

    // A file has settled when its size and time are unchanged since a scan at least three
    // quarters of a period earlier: two scans that a busy machine ran close together prove
    // nothing about a writer that is merely slow.
    const auto minSettleMs = (juce::int64) intervalMs * 3 / 4;

    // Files that left since the last listing, by size and time: a new name with the same
    // size and time is the same file renamed, and is as settled as it was before.
    std::multimap<std::pair<juce::int64, juce::int64>, juce::int64> vanished;
    {
        std::set<juce::String> present;
        for (auto& e : listing.entries)
            present.insert (e.path);
        for (auto& [path, seen] : previousScan)
            if (present.count (path) == 0)
                vanished.insert ({ { seen.size, seen.modTimeMs }, seen.sinceMs });
    }

    std::map<juce::String, Seen> current;
    std::vector<FileModTime::FolderEntry> settled;

    for (auto& e : listing.entries)
    {
        Seen seen { e.size, e.modTimeMs, listing.scanTimeMs };

        const auto before = previousScan.find (e.path);
        if (before != previousScan.end())
        {
            if (before->second.size == e.size && before->second.modTimeMs == e.modTimeMs)
                seen.sinceMs = before->second.sinceMs;
        }
        else if (auto renamed = vanished.find ({ e.size, e.modTimeMs }); renamed != vanished.end())
        {
            seen.sinceMs = renamed->second;
            vanished.erase (renamed);
        }

        current[e.path] = seen;

        // An empty file is never audio, and may be a copy that has not started yet.
        if (e.size > 0 && listing.scanTimeMs - seen.sinceMs >= minSettleMs)
            settled.push_back (e);
    }
    previousScan = std::move (current);

    if (settled.empty())
        return;

    // Path order ignoring case; each key is made once, not once per comparison.
    {
        std::vector<std::pair<juce::String, size_t>> keys;
        keys.reserve (settled.size());
        for (size_t i = 0; i < settled.size(); ++i)
            keys.emplace_back (settled[i].path.toUpperCase(), i);
        std::sort (keys.begin(), keys.end(), [] (const auto& a, const auto& b) { const int c = a.first.compare (b.first); return c != 0 ? c < 0 : a.second < b.second; });
        std::vector<FileModTime::FolderEntry> sorted;
        sorted.reserve (settled.size());
        for (auto& k : keys)
            sorted.push_back (std::move (settled[k.second]));
        settled = std::move (sorted);
    }

    std::vector<juce::String> paths;
    std::vector<std::pair<juce::int64, juce::int64>> signature;
    juce::uint32 total = 0;
    for (auto& e : settled)
    {
        paths.push_back (e.path);
        signature.emplace_back (e.size, e.modTimeMs);
        total += (juce::uint32) (juce::uint64) e.size; // 32-bit total with wrap-around
    }
    std::sort (signature.begin(), signature.end());

    // A pass is due when the settled files' sizes and times changed. Renamed files keep both,
    // so a rename makes no pass; a different file keeps neither, even under a name that was
    // there before or with the size of a file that left.
    if (signature == lastSignature)
        return;

    lastFiles = paths;
    lastTotalSize = (juce::int64) (juce::int32) total;
    lastSignature = std::move (signature);

    // The imports and the moves ask the disk: the pass runs on the scan thread, and its end
    // comes back as a message.
    ++numImportPasses;
    scanner->setPass ({ acceptedGeneration, std::move (paths), directory, host.getOutputFolder() });
    if (! directoryWatchThread->isThreadRunning())
        directoryWatchThread->startThread (juce::Thread::Priority::normal);
    directoryWatchThread->addTimeSliceClient (scanner.get());
}

void WatchFolder::passEnded (const PassOutcome& outcome)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The files made jobs are watch-folder jobs: a run takes them, even when the watch folder
    // was switched off while the pass went on.
    if (outcome.numRefused < outcome.numOffered)
        host.startWatchfolderRun();
}
