#pragma once
// The watch folder: a folder scanned every 3000 ms on the thread "DirectoryWatchThread".
// Whenever the set of its settled files changes, every one of them is offered to the import
// as a watch-folder job and a watch-folder run is started; files of an unsupported type, and
// files whose names are not exact UTF-8 (which no path can name faithfully), are moved into
// "Unreadable" inside the watch-folder output folder by the exact bytes of their names
// (core/watch/UnreadableFiles.h). Only an entry that lies directly in the watch folder (its folder
// resolved) is ever moved.
//
// Only settled files are offered: a top-level, non-hidden, non-empty regular file whose size
// and modification time were the same when looked at in two listings at least three quarters
// of a rescan period apart, so that a file still being copied in is never measured (and then
// deleted) half-written. Files are followed from listing to listing by which file they are
// (device and inode), not by name: a settled file that is renamed stays settled, and every
// listing is used however busy the folder is while it is read (another program adding files
// faster than a large folder can be listed would otherwise hold every file back). A file that
// a listing missed (renamed while the folder was read) keeps its state for one more listing.
// A pass is due when the settled files change (by which file they are, their sizes and times):
// a rename alone makes no pass, while a new file is offered even when it has the name or the
// size of a file that left. A file refused because its name was still that of a job ("file
// exist already") is offered again once a watch-folder job has left the list.
//
// A settled file is still not offered while any process on this machine holds it open for
// writing (core/files/OpenForWriting.h): a recorder or a copy that pauses changes neither size
// nor time. It is looked at again at every listing, and offered once its writer has closed it.
// Where nothing can tell (another user's writer older than the watch, a share, a FUSE mount,
// an overlay's layers), it is offered only once it has stayed unchanged for the quiet time (a
// setting, core/settings/IOProvider.h), and after its job it is held rather than removed
// (core/files/InputHold.h): the holds are reviewed on the scan thread before each listing,
// a take given back is listed as a new one, and a take held under its own name is left out of
// the listing while its hold lasts. The
// same few files are offered at the next listing, without a whole pass, when a file that
// became a job has been renamed since (under its new name), or when its job kept it because
// it was written to, or held open for writing, when it was to be removed.
//
// Threads: everything that asks the disk runs on the watch's own thread: the check of the
// folders (links resolved), the listing, and the import pass (each file offered to the
// import, unsupported ones moved into "Unreadable"). The thread publishes one complete
// listing at a time, with the check's outcome, under a lock; the message thread (timer,
// settling, the decision to make a pass, run start) only reads what it is sent. A share that
// stops answering therefore holds the thread, never the message thread: stop() asks the
// thread and moves on. A listing reaches the message thread through a mailbox shared with
// the message that announces it, so a scanner retired while its message is still queued can
// be deleted on any thread.
#include <juce_events/juce_events.h>

#include "core/files/FileModTime.h"
#include "core/threads/ThreadReaper.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>


class WatchFolder : private juce::Timer
{
public:
    static constexpr const char* threadName = "DirectoryWatchThread";
    static constexpr const char* unreadableFolderName = "Unreadable";
    static constexpr const char* nonCompliantFolderName = "non_compliant";
    static constexpr int rescanIntervalMs = 3000;

    /** Import codes the pass looks at. */
    static constexpr int importedCode = 0;
    static constexpr int unsupportedFileTypeCode = 2;
    static constexpr int fileExistsAlreadyCode = 9;

    /** Why a folder setting is refused; the watch folder stays off. */
    static constexpr const char* outputInsideInputMessage =
        "The watch folder was not switched on: its output folder is the watch folder itself or lies inside it, "
        "so processed files would be picked up again. Please choose an output folder outside the watch folder.";
    static constexpr const char* inputInsideOutputMessage =
        "The watch folder was not switched on: it is the \"non_compliant\" or \"Unreadable\" folder of the watch "
        "output folder (or lies inside one of them), so processed files would be picked up again. "
        "Please choose another watch folder.";
    static constexpr const char* userOutputInsideInputMessage =
        "The watch folder was not switched on: the output folder of your own runs is the watch folder itself or "
        "lies inside it, so your processed files would be picked up, processed again and removed. "
        "Please choose an output folder outside the watch folder.";

    /** What the watch folder needs of its owner: importFile on the watch folder's thread,
        the rest on the message thread. */
    class Host
    {
    public:
        virtual ~Host() = default;
        /** Offers one file, listed in the watch folder `listedIn`, to the import as a
            watch-folder job (notifying the listeners); the import's error code. Called on the
            watch folder's thread, never while the watch folder is being deleted. */
        virtual int importFile (const juce::File& file, const juce::File& listedIn) = 0;
        /** Starts or extends the watch-folder run. */
        virtual void startWatchfolderRun() = 0;
        /** The folder that receives watch-folder outputs and "Unreadable". */
        virtual juce::File getOutputFolder() const = 0;
        /** The folder that receives the outputs of the user's own runs; none by default. */
        virtual juce::File getUserOutputFolder() const { return {}; }
        /** While watching, the folders became refused (or fine again) without a new
            setDirectory: called once per change of the check's outcome. */
        virtual void folderCheckChanged (const juce::Result& result) { juce::ignoreUnused (result); }
    };

    /** With a host of its own (the core's: core/CoreHosts.h, which imports through
        Core::importFiles with both flags true, runs through Core::startProcessing (false) and
        takes the output folder from the folder settings). */
    explicit WatchFolder (std::unique_ptr<Host> host);
    /** Any host (not owned; it must outlive the watch folder). */
    explicit WatchFolder (Host& host);
    /** Stops watching (timer, listener, scan thread). Waits only for a call of the host's
        importFile that is under way on a thread retired by stop(), since that call uses the
        host: its owner deletes the watch folder only once its threads have ended (the quit
        waits for them, and leaves the process without deleting anything when one hangs). */
    ~WatchFolder() override;

    /** Starts watching the folder, or keeps watching it when it is the folder already
        watched, and has its folders checked on the scan thread before its next listing;
        returns at once without asking the disk. Refused (and the watch folder stopped, once
        the check has answered) when the output folder or the user's output folder is the
        folder or lies inside it, or when the folder is or lies inside the output folder's
        "non_compliant" or "Unreadable": the host hears of the refusal through
        folderCheckChanged (unless it was the last outcome it heard of). An empty or relative
        path watches nothing and is no refusal: the result is always ok. */
    juce::Result setDirectory (const juce::String& path);

    /** Stops watching: the timer, the listener registration, the listing and the scan
        thread. The thread is asked to stop and never waited for (a listing on a share that
        stopped answering may not return for as long as the share hangs): while it still runs
        it goes with its scanner to the reaper (core/threads/ThreadReaper.h), which deletes them once
        it has ended, and a new thread scans from the next setDirectory on. What was imported
        last is kept, so watching the same folder again imports nothing until its files
        change. The host is taken to know of no refusal from here on. */
    void stop();

    /** Whether a folder is being watched. */
    bool isWatching() const noexcept { return watching; }
    juce::File getDirectory() const { return directory; }

    /** The refusal rule of setDirectory for the watch folder, its output folder and the
        output folder of the user's own runs (none: not checked). Asks the disk (links are
        resolved): any thread but the message thread. */
    static juce::Result checkFolders (const juce::File& watchFolder, const juce::File& outputFolder,
                                      const juce::File& userOutputFolder = {});

    /** The rescan period (tests shorten it); takes effect at the next setDirectory. */
    void setRescanIntervalMs (int ms) noexcept { intervalMs = juce::jmax (10, ms); }

    /** Paths of the last import pass, sorted ignoring case, and their sizes' total
        (added in 32 bits with wrap-around). */
    const std::vector<juce::String>& getLastFiles() const noexcept { return lastFiles; }
    juce::int64 getLastTotalSize() const noexcept { return lastTotalSize; }
    /** Number of import passes made (each offered every settled file). */
    int getNumImportPasses() const noexcept { return numImportPasses; }
    /** Number of listings the scan thread has made. */
    int getNumScans() const noexcept;

    /** Runs on the scan thread as each scan begins, before the folder is listed; null for
        none. Lets a test change the folder between scans however the machine times them. */
    void setScanStartHookForTesting (std::function<void()> hook);

    /** A watch-folder job has left the list: a file that a pass refused because its name was
        still a job's, and that never became a job itself, is offered again at the next
        listing, and so are the job's inputs `keptForTheirWriters` (paths as offered) that it
        did not remove because they were being written. Message thread. */
    void watchJobLeft (const juce::StringArray& keptForTheirWriters = {});

private:
    class Scanner;
    struct Mailbox;
    struct HostGate;
    struct PassOutcome;

    void timerCallback() override;
    /** Settling, and the decision to make an import pass, on every listing the scan thread
        publishes. Message thread. */
    void listingArrived (const Mailbox& from);
    /** A pass of the few settled files due again although the settled files did not change
        (see above), if any. Message thread. */
    void offerFollowUp (const std::vector<const FileModTime::FolderEntry*>& settled);
    /** Has the scan thread make the pass handed to the scanner (the imports and moves ask the
        disk). Message thread. */
    void startPass();
    /** The end of an import pass made on the scan thread. Message thread. */
    void passEnded (const PassOutcome& outcome);
    void requestScan();
    /** Stops watching; the host keeps what it knows of the check. */
    void stopWatching();
    /** A new scanner and scan thread (not started) for the folder being watched. */
    void makeScanThread();
    /** Hands the folders the check compares to the scanner. */
    void passFoldersToScanner();

    std::unique_ptr<Host> ownedHost;
    Host& host;
    const std::shared_ptr<HostGate> hostGate;       // the scan threads' way to the host
    const std::shared_ptr<WatchFolder*> aliveToken; // null once the watch folder is deleted

    std::unique_ptr<Scanner> scanner; // declared before the thread: the thread stops first
    std::unique_ptr<ThreadReaper::Reapable<juce::TimeSliceThread>> directoryWatchThread;

    juce::File directory;
    bool watching = false;
    int intervalMs = rescanIntervalMs;
    juce::uint64 acceptedGeneration = 0; // listings of older folders are ignored
    juce::uint64 checkSerial = 0;        // listings checked before the last setDirectory are ignored
    bool refusalStops = false;           // the check asked for by setDirectory has not answered yet
    juce::String refusalTold;            // the refusal the host knows of; empty: none

    /** Which file an entry is, whatever its name: its device and inode, and its birth time
        where the file system tells it (a new file that took over the inode of one that went
        is born later). */
    struct FileKey
    {
        juce::uint64 device = 0, inode = 0;
        juce::int64 birthTimeNs = 0;
        bool operator< (const FileKey& o) const noexcept
        {
            if (device != o.device)
                return device < o.device;
            return inode != o.inode ? inode < o.inode : birthTimeNs < o.birthTimeNs;
        }
        bool operator== (const FileKey& o) const noexcept
        {
            return device == o.device && inode == o.inode && birthTimeNs == o.birthTimeNs;
        }
    };
    struct Seen
    {
        juce::int64 size = 0;
        juce::int64 modTimeMs = 0;
        juce::int64 sinceMs = 0; // steady clock: when this size and time were first looked at
        bool settled = false;
        bool missed = false; // carried over from an earlier listing that held it
    };
    /** Which settled files a pass was made for: each file with its size and time. */
    struct SignatureEntry
    {
        FileKey key;
        juce::int64 size = 0, modTimeMs = 0;
        bool operator== (const SignatureEntry& o) const noexcept
        {
            return key == o.key && size == o.size && modTimeMs == o.modTimeMs;
        }
    };
    std::map<FileKey, Seen> previousScan; // the last listing, for the settling rule
    juce::int64 lastTotalSize = 0;
    std::vector<juce::String> lastFiles;
    std::vector<SignatureEntry> lastSignature; // of the last pass, in key order
    /** A file a pass made a job of: the path it was offered under, its size and time then. */
    struct BecameJob
    {
        juce::String path;
        juce::int64 size = 0, modTimeMs = 0;
    };
    std::map<FileKey, BecameJob> becameJobs;
    std::set<FileKey> waitingOnName;            // refused as "file exist already", never a job
    std::set<FileKey> heldOpen;                 // held open for writing when last offered
    std::set<FileKey> keptForTheirWriters;      // their jobs kept them, being written: offered again
    bool watchJobLeftSinceListing = false;
    int numImportPasses = 0;
    int scansOfRetiredThreads = 0;
    std::function<void()> scanStartHook;
    juce::int64 lastListingHandledMs = 0; // steady clock, end of the last listing's handling

    JUCE_DECLARE_NON_COPYABLE (WatchFolder)
};
