#include "crash/CrashReporter.h"

#include "crash/CrashHandler.h"
#include "core/files/FileNames.h"
#include "core/settings/SettingsPaths.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace quorix
{
juce::File CrashReporter::baseFolder;
CrashReporter::Annotations CrashReporter::annotations;
juce::File CrashReporter::crashReporterApp;
juce::uint32 CrashReporter::startTimeMs = 0;

namespace
{
const char* const uptimeKey = "processUptime";
const char* const crashTimeKey = "crashTime";

bool isRealFolder (const juce::File& f)
{
    struct stat st
    {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR (st.st_mode);
}

bool isRegularFile (const juce::File& f)
{
    struct stat st
    {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

/** Removes the records the sibling has received (with their receipts) and partial
    files that an interrupted write left; records never handed over stay. */
void removeHandedOverRecords (const juce::File& pending)
{
    if (! isRealFolder (pending))
        return;

    for (const auto& f : pending.findChildFiles (juce::File::findFiles, false, "*"))
    {
        // None of ours has a name that is not exact UTF-8; decoded, such a name would
        // name another file (an overlong "/" ends the name early).
        if (! FileNames::isExactUtf8 (f.getFullPathName()))
            continue;
        const auto name = f.getFileName();
        if (! isRegularFile (f))
            continue;

        if (name.endsWith (CrashReporter::receiptSuffix))
        {
            const auto record = pending.getChildFile (name.dropLastCharacters ((int) strlen (CrashReporter::receiptSuffix))
                                                      + CrashReporter::recordSuffix);
            if (isRegularFile (record))
                record.deleteFile();
            f.deleteFile(); // the receipt last: a record is never left without one
        }
        else if (name.endsWith (CrashReporter::partialSuffix))
        {
            f.deleteFile();
        }
    }
}

std::string utf8 (const juce::String& s)
{
    return s.toStdString();
}

/** The records in "Pending" that have no receipt, oldest first (by modification time, then
    by name: the names carry the crash time). Links are never offered. */
juce::Array<juce::File> recordsNeverReceived (const juce::File& pending)
{
    juce::Array<juce::File> records;
    if (! isRealFolder (pending))
        return records;

    for (const auto& f : pending.findChildFiles (juce::File::findFiles, false, juce::String ("*") + CrashReporter::recordSuffix))
    {
        if (! FileNames::isExactUtf8 (f.getFullPathName()))
            continue; // never one of ours
        const auto stem = f.getFileName().dropLastCharacters ((int) strlen (CrashReporter::recordSuffix));
        if (isRegularFile (f) && stem.isNotEmpty() && ! pending.getChildFile (stem + CrashReporter::receiptSuffix).exists())
            records.add (f);
    }

    std::sort (records.begin(), records.end(), [] (const juce::File& a, const juce::File& b) {
        const auto ta = a.getLastModificationTime(), tb = b.getLastModificationTime();
        return ta != tb ? ta < tb : a.getFileName() < b.getFileName();
    });
    return records;
}

/** The annotations a record keeps ("key=value" lines between "annotations:" and
    "backtrace:"), as the sibling's arguments. */
std::vector<std::string> annotationArguments (const juce::File& record)
{
    std::vector<std::string> result;
    juce::StringArray lines;
    lines.addLines (record.loadFileAsString());
    bool inside = false;
    for (const auto& line : lines)
    {
        if (line == "annotations:")
            inside = true;
        else if (line == "backtrace:")
            break;
        else if (inside && line.containsChar ('='))
            result.push_back ("--annotation=" + utf8 (line));
    }
    return result;
}

/** The threads that offer records again: joined by stopOffers (at the application's
    shutdown) or by the next start of offers once they have finished. Never destroyed, so
    that nothing of it goes while a thread may still use it at the process's end. */
struct OfferThreads
{
    std::mutex mutex;
    std::condition_variable finishedOne; // a thread set its flag (under the mutex)
    std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, std::thread>> threads; // (finished, thread)
    std::atomic<bool> stopRequested { false };
    std::function<void()> beforeEachOffer; // test seam, set while no offer runs

    /** Joins and drops the threads that have set their flag (their last step is short); the
        others stay listed. The caller holds the mutex. */
    void joinFinished()
    {
        for (auto it = threads.begin(); it != threads.end();)
        {
            if (it->first->load())
            {
                it->second.join();
                it = threads.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
};

OfferThreads& offerThreads()
{
    static auto* threads = new OfferThreads();
    return *threads;
}

/** One start of the sibling with the arguments (argument 0 is the program), without a shell;
    waits for it to end, at most 10 s, or until a stop of the offers is asked for (the
    sibling then goes on by itself). */
void runSibling (const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    pid_t pid = 0;
    if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return;

    const auto end = juce::Time::getMillisecondCounter() + 10000;
    int status = 0;
    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (offerThreads().stopRequested.load())
            return;
        if (juce::Time::getMillisecondCounter() > end)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

std::atomic<int> offersRunning { 0 };

/** "Pending" as the set-up found it, where the records go; empty when there is none or it is
    a link, which could lead the records anywhere (then none are written). Looked at by the
    set-up on its calling thread; read and written on the message thread only. */
std::string& checkedPendingFolder()
{
    static std::string folder;
    return folder;
}

std::mutex& offerLock()
{
    static auto* lock = new std::mutex(); // never destroyed, as offerThreads()
    return *lock;
}

/** Offers every record that no sibling has received to the sibling once more, one record per
    start, oldest first, on a thread of its own: the application's start never waits for it. */
void offerRecordsAgain (const juce::File& base, const juce::File& sibling)
{
    const auto pending = base.getChildFile ("Pending");
    const auto records = recordsNeverReceived (pending);
    if (records.isEmpty() || sibling == juce::File())
        return;

    std::vector<std::vector<std::string>> offers;
    for (const auto& record : records)
    {
        std::vector<std::string> args { utf8 (sibling.getFullPathName()), "--dir=" + utf8 (base.getFullPathName()),
                                        "--record=" + utf8 (record.getFileName()) };
        for (auto& a : annotationArguments (record))
            args.push_back (std::move (a));
        offers.push_back (std::move (args));
    }

    // Taken here: the environment must not be read while another thread may change it.
    std::vector<std::string> environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        environment.emplace_back (*e);

    auto& threads = offerThreads();
    const std::lock_guard<std::mutex> listed (threads.mutex);
    // Those of an earlier start that have finished are joined now.
    threads.joinFinished();

    auto finished = std::make_shared<std::atomic<bool>> (false);
    ++offersRunning;
    threads.threads.emplace_back (finished, std::thread ([offers = std::move (offers), environment = std::move (environment), pendingPath = utf8 (pending.getFullPathName()), finished] {
                                      {
                                          const std::lock_guard<std::mutex> one (offerLock());
                                          for (const auto& args : offers)
                                          {
                                              if (offerThreads().stopRequested.load())
                                                  break;
                                              if (offerThreads().beforeEachOffer)
                                                  offerThreads().beforeEachOffer();
                                              // Received meanwhile (by an earlier round or a crash's own sibling): skipped.
                                              const auto name = args[2].substr (strlen ("--record="));
                                              const auto receipt = pendingPath + "/" + name.substr (0, name.size() - strlen (CrashReporter::recordSuffix))
                                                  + CrashReporter::receiptSuffix;
                                              struct stat st
                                              {};
                                              if (::lstat (receipt.c_str(), &st) == 0)
                                                  continue;
                                              runSibling (args, environment);
                                          }
                                      }
                                      --offersRunning;
                                      {
                                          const std::lock_guard<std::mutex> ended (offerThreads().mutex);
                                          finished->store (true);
                                      }
                                      offerThreads().finishedOne.notify_all();
                                  }));
}
} // namespace

void CrashReporter::Annotations::set (const juce::String& key, const juce::String& value)
{
    pairs.set (key, value);
    if (crashhandler::isInstalled())
        prepareHandOver();
}

void CrashReporter::Annotations::clear()
{
    pairs.clear();
    if (crashhandler::isInstalled())
        prepareHandOver();
}

void CrashReporter::prepareHandOver()
{
    auto h = std::make_unique<crashhandler::HandOver>();

    h->pendingFolder = checkedPendingFolder();

    h->arguments.push_back (utf8 (crashReporterApp.getFullPathName()));
    h->arguments.push_back ("--dir=" + utf8 (baseFolder.getFullPathName()));
    h->firstAnnotation = h->arguments.size();

    // The crash-time values get room reserved in place: at their key's position when the
    // key was set before, else appended in the order processUptime, crashTime.
    auto addAnnotation = [&h] (const juce::String& key, const juce::String& value) {
        h->arguments.push_back ("--annotation=" + utf8 (key) + "=" + utf8 (value));
        const bool isUptime = key.equalsIgnoreCase (uptimeKey);
        if (isUptime || key.equalsIgnoreCase (crashTimeKey))
        {
            auto& arg = h->arguments.back();
            arg.resize (crashhandler::annotationPrefixLength + (size_t) key.getNumBytesAsUTF8() + 1);
            (isUptime ? h->uptimeValueOffset : h->crashTimeValueOffset) = arg.size();
            (isUptime ? h->uptimeArgument : h->crashTimeArgument) = h->arguments.size() - 1;
            arg.append (crashhandler::crashValueCapacity, '\0');
        }
    };

    const auto& pairs = annotations.getAll();
    h->uptimeArgument = h->crashTimeArgument = (size_t) -1;
    for (int i = 0; i < pairs.size(); ++i)
        addAnnotation (pairs.getAllKeys()[i], pairs.getAllValues()[i]);
    if (h->uptimeArgument == (size_t) -1)
        addAnnotation (uptimeKey, {});
    if (h->crashTimeArgument == (size_t) -1)
        addAnnotation (crashTimeKey, {});

    for (auto& a : h->arguments)
        h->argv.push_back (a.data());
    h->argv.push_back (nullptr);

    // The sibling gets the environment as it is now; reading it during a crash is unsafe.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        h->environment.emplace_back (*e);
    for (auto& e : h->environment)
        h->envp.push_back (e.data());
    h->envp.push_back (nullptr);

    h->startMs = startTimeMs;
    h->utcOffsets = crashtext::findUtcOffsets ((int64_t)::time (nullptr));
    const long openMax = sysconf (_SC_OPEN_MAX);
    h->highestFd = openMax > 0 && openMax < 65536 ? (int) openMax : 65536;

    crashhandler::publish (std::move (h));
}

void CrashReporter::initializeImpl()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool offTheMessageThread = mm != nullptr && ! mm->isThisTheMessageThread();

    // Everything that touches the disk runs here, on the calling thread; off the message
    // thread only the hand-over's preparation and the handler's installation go there.
    const auto base = baseFolder;
    const auto sibling = crashReporterApp != juce::File()
                           ? crashReporterApp
                           : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (siblingProgramName);

    // Nothing here is reported: crash reporting must never keep the application from starting.
    std::string pendingFolder;
    if (base != juce::File())
    {
        // Readable by their owner only: crash records name files and folders of the user.
        SettingsPaths::createPrivateFolder (base);
        const auto pending = base.getChildFile ("Pending");
        removeHandedOverRecords (pending);
        SettingsPaths::createPrivateFolder (pending);
        if (isRealFolder (pending))
            pendingFolder = utf8 (pending.getFullPathName());
    }

    auto install = [sibling, pendingFolder] {
        if (crashReporterApp == juce::File())
            crashReporterApp = sibling;
        checkedPendingFolder() = pendingFolder;
        prepareHandOver();
        crashhandler::install();
    };
    if (offTheMessageThread)
        juce::MessageManager::callAsync (std::move (install));
    else
        install();

    if (base != juce::File())
        offerRecordsAgain (base, sibling);
}

bool CrashReporter::stopOffers (int timeoutMs)
{
    auto& threads = offerThreads();
    std::unique_lock<std::mutex> listed (threads.mutex);
    threads.stopRequested = true;

    const auto allFinished = [&threads] {
        return std::all_of (threads.threads.begin(), threads.threads.end(), [] (const auto& t) { return t.first->load(); });
    };
    bool ended = true;
    if (timeoutMs < 0)
        threads.finishedOne.wait (listed, allFinished);
    else
        ended = threads.finishedOne.wait_for (listed, std::chrono::milliseconds (timeoutMs), allFinished);

    // The finished ones are joined; one still inside a system call stays listed, asked to
    // stop, and is never killed.
    threads.joinFinished();
    if (ended)
        threads.stopRequested = false;
    return ended;
}

void CrashReporter::setOfferHookForTesting (std::function<void()> hook)
{
    auto& threads = offerThreads();
    const std::lock_guard<std::mutex> listed (threads.mutex);
    threads.beforeEachOffer = std::move (hook);
}

bool CrashReporter::waitForOffersToFinish (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    while (offersRunning.load() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // Every offering thread is past its last offer: each is joined, so that none outlives
    // the wait.
    auto& threads = offerThreads();
    const std::lock_guard<std::mutex> listed (threads.mutex);
    if (offersRunning.load() == 0)
    {
        for (auto& t : threads.threads)
            t.second.join();
        threads.threads.clear();
    }
    return true;
}

void CrashReporter::setUp (const juce::String& productWord, const juce::String& releaseText,
                           const juce::String& revisionText, bool debuggerAttached)
{
    if (debuggerAttached)
    {
        juce::Logger::outputDebugString ("While debugging no CrashReporter is available.");
    }
    else
    {
        startTimeMs = juce::Time::getMillisecondCounter();
        baseFolder = defaultBaseFolder();
        addSystemAnnotations();
        initializeImpl();
    }

    annotations.set ("prod", productWord);
    annotations.set ("prodVersion", releaseText);
    annotations.set ("prodRevision", revisionText);
}

void CrashReporter::addSystemAnnotations()
{
    annotations.set ("os", juce::SystemStats::getOperatingSystemName());
    annotations.set ("cpu", juce::SystemStats::getCpuModel());
    annotations.set ("memory", juce::String (juce::SystemStats::getMemorySizeInMegabytes()) + " MB");
    annotations.set ("JUCE", juce::SystemStats::getJUCEVersion());
    annotations.set ("is64Bit", juce::SystemStats::isOperatingSystem64Bit() ? "true" : "false");
}

juce::File CrashReporter::defaultBaseFolder()
{
    return SettingsPaths::getSettingsFolder().getChildFile ("Crash Reports");
}

long CrashReporter::tracerPidFrom (const std::string& statusText)
{
    std::istringstream lines (statusText);
    std::string line;
    while (std::getline (lines, line))
        if (line.rfind ("TracerPid:", 0) == 0)
        {
            try
            {
                return std::stol (line.substr (10));
            }
            catch (const std::exception&)
            {
                return 0;
            }
        }
    return 0;
}

bool CrashReporter::isDebuggerAttached()
{
    std::ifstream status ("/proc/self/status");
    std::stringstream text;
    text << status.rdbuf();
    return tracerPidFrom (text.str()) != 0;
}

bool CrashReporter::isInstalled()
{
    return crashhandler::isInstalled();
}

void CrashReporter::uninstall()
{
    crashhandler::uninstall();
}

std::vector<std::string> CrashReporter::currentArguments()
{
    std::vector<std::string> result;
    if (const auto* h = crashhandler::current())
        for (const char* a : h->argv)
            if (a != nullptr)
                result.emplace_back (a);
    return result;
}
} // namespace quorix
