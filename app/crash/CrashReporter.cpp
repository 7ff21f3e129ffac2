/*
 * Sets up crash reporting. setUp stamps the start time, picks a folder beside the settings,
 * records system annotations and then, on the message thread, clears records the sibling program
 * has already taken, creates owner-only folders, builds a hand-over and installs the crash
 * handler. The hand-over holds ready argv and envp arrays for the sibling, with room reserved
 * inside the uptime and crash-time arguments. Each annotation change made after installation
 * rebuilds and republishes it. The statics baseFolder, annotations, crashReporterApp and
 * startTimeMs are shared by all of these steps.
 */
#include "app/crash/CrashReporter.h"

#include "app/crash/CrashHandler.h"
#include "core/SettingsPaths.h"

#include <juce_events/juce_events.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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

// lstat does not follow links, so a symbolic link to a folder, or a missing path, gives false.
bool isRealFolder (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR (st.st_mode);
}

bool isRegularFile (const juce::File& f)
{
    struct stat st {};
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
        const auto name = f.getFileName();
        // Links and subfolders are skipped, so nothing is ever deleted through a link.
        if (! isRegularFile (f))
            continue;

        if (name.endsWith (CrashReporter::receiptSuffix))
        {
            // The record shares the receipt's stem: the receipt suffix is dropped and the record
            // suffix appended.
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

/** Creates a missing folder readable by its owner only (crash records name files and
    folders of the user); an existing one is left as it is. */
void createPrivateFolder (const juce::File& folder)
{
    // An mkdir failure is ignored; only the folder's absence is tested, not its mode.
    if (! folder.isDirectory())
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
}

std::string utf8 (const juce::String& s)
{
    return s.toStdString();
}
} // namespace

// Before installation the pair is only stored; prepareHandOver later picks it up with the others.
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

    const auto pending = baseFolder.getChildFile ("Pending");
    // A "Pending" that is a link could lead the records anywhere: then none are written.
    if (baseFolder != juce::File() && isRealFolder (pending))
        h->pendingFolder = utf8 (pending.getFullPathName());

    h->arguments.push_back (utf8 (crashReporterApp.getFullPathName()));
    h->arguments.push_back ("--dir=" + utf8 (baseFolder.getFullPathName()));
    // Annotation arguments start here, after the program path and the --dir argument.
    h->firstAnnotation = h->arguments.size();

    // The crash-time values get room reserved in place: at their key's position when the
    // key was set before, else appended in the order processUptime, crashTime.
    auto addAnnotation = [&h] (const juce::String& key, const juce::String& value)
    {
        h->arguments.push_back ("--annotation=" + utf8 (key) + "=" + utf8 (value));
        const bool isUptime = key.equalsIgnoreCase (uptimeKey);
        if (isUptime || key.equalsIgnoreCase (crashTimeKey))
        {
            auto& arg = h->arguments.back();
            // Cuts the argument back to the prefix, the key and one more byte, so any value set
            // earlier is dropped. The recorded offset points just past that byte, where the
            // reserved NUL bytes begin.
            arg.resize (crashhandler::annotationPrefixLength + (size_t) key.getNumBytesAsUTF8() + 1);
            (isUptime ? h->uptimeValueOffset : h->crashTimeValueOffset) = arg.size();
            (isUptime ? h->uptimeArgument : h->crashTimeArgument) = h->arguments.size() - 1;
            arg.append (crashhandler::crashValueCapacity, '\0');
        }
    };

    const auto& pairs = annotations.getAll();
    // The value (size_t) -1 means not yet reserved; the checks after the loop append any key that
    // is still missing.
    h->uptimeArgument = h->crashTimeArgument = (size_t) -1;
    for (int i = 0; i < pairs.size(); ++i)
        addAnnotation (pairs.getAllKeys()[i], pairs.getAllValues()[i]);
    if (h->uptimeArgument == (size_t) -1)
        addAnnotation (uptimeKey, {});
    if (h->crashTimeArgument == (size_t) -1)
        addAnnotation (crashTimeKey, {});

    // Pointers are taken only after every argument exists, since growing the arguments vector may
    // move the strings' buffers.
    for (auto& a : h->arguments)
        h->argv.push_back (a.data());
    h->argv.push_back (nullptr);

    // The sibling gets the environment as it is now; reading it during a crash is unsafe.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        h->environment.emplace_back (*e);
    // Built after the copy is complete, for the same reason as argv.
    for (auto& e : h->environment)
        h->envp.push_back (e.data());
    h->envp.push_back (nullptr);

    h->startMs = startTimeMs;
    h->utcOffsets = crashtext::findUtcOffsets ((int64_t) ::time (nullptr));
    const long openMax = sysconf (_SC_OPEN_MAX);
    // sysconf returns -1 when it has no limit; that case, or any value of 65536 or more, becomes
    // 65536.
    h->highestFd = openMax > 0 && openMax < 65536 ? (int) openMax : 65536;

    crashhandler::publish (std::move (h));
}

void CrashReporter::initializeImpl()
{
    // Off the message thread the work is re-posted to the message thread. With no message manager
    // it runs here directly.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        mm != nullptr && ! mm->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync ([] { initializeImpl(); });
        return;
    }

    // A sibling program path set earlier is kept; otherwise the program next to the executable is
    // used.
    if (crashReporterApp == juce::File())
        crashReporterApp = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                               .getSiblingFile (siblingProgramName);

    // Nothing here is reported: crash reporting must never keep the application from starting.
    if (baseFolder != juce::File())
    {
        baseFolder.getParentDirectory().createDirectory();
        createPrivateFolder (baseFolder);
        const auto pending = baseFolder.getChildFile ("Pending");
        // Old records are cleared before Pending is created, so a fresh folder is never scanned
        // needlessly.
        removeHandedOverRecords (pending);
        createPrivateFolder (pending);
    }

    // The hand-over is published before installing, so the handler has one from its first moment.
    prepareHandOver();
    crashhandler::install();
}

void CrashReporter::setUp (const juce::String& productWord, const juce::String& releaseText,
                           const juce::String& revisionText, bool debuggerAttached)
{
    // With a debugger no folder is chosen and no handler is installed, yet the product annotations
    // below are still stored.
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

    // If initializeImpl was deferred, these only store their values, and the deferred
    // prepareHandOver includes them.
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

// Example: "TracerPid:\t1234" gives substr(10) = "\t1234", and stol skips the tab to give 1234. A
// missing line, or text stol cannot parse, gives 0.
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
    // An unreadable status file leaves the text empty, which counts as no debugger.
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
    // Empty before anything is published; argv's closing nullptr is skipped.
    if (const auto* h = crashhandler::current())
        for (const char* a : h->argv)
            if (a != nullptr)
                result.emplace_back (a);
    return result;
}
} // namespace quorix
