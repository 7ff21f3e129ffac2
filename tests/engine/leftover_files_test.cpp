// Temporary files that a process leaves in the user's folders when it ends before they are
// complete (killed, crashed, or leaving with a thread stuck on a share): a copy's
// ".kelvane-…part" beside its output and a report's ".<name>.kelvTemp…" beside the report.
// The next process that uses the folder removes those of processes that have ended, and
// nothing else: not those of a process still running, nor links, folders, other users'
// files or names that only look like ours.
//
// The leftovers are real: child processes run the engine until a copy and a report hang at
// their last step (the planted file access), then one leaves the process at once and one
// stays. This process then copies and reports into the same folders.
#include "core/files/FileModTime.h"
#include "core/files/FolderTemporaryFiles.h"
#include "engine/KelvaneEngine.h"
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/CoreTestSupport.h"
#include "workers/TemporaryFiles.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace coretest;

namespace
{
juce::File outFolder (const juce::File& dir) { return dir.getChildFile ("out"); }
juce::File reportFolder (const juce::File& dir) { return dir.getChildFile ("reports"); }
juce::File readyMark (const juce::File& dir, const juce::String& role) { return dir.getChildFile ("ready-" + role); }

/** An engine that copies a take at the target loudness into "out" and writes every job's
    report into "reports". */
KelvaneEngine* makeEngine (const juce::File& dir, const juce::String& role)
{
    IOProvider::resetToDefaults();
    auto* engine = new KelvaneEngine (KelvaneEngine::Options { dir.getChildFile ("config-" + role), {} });
    engine->startUp();
    engine->getIOProvider().setOutputDir (outFolder (dir));
    auto& reports = engine->getReportManager();
    reports.setCreateReportPerFile (true);
    reports.setUseReportPerFileCollectionPath (true);
    reports.setReportPerFileCollectionPath (reportFolder (dir));
    reports.setCreateSummaryReport (false);
    return engine;
}

/** Imports a take at -23 LUFS (compliant: copied to "out") and, with `quiet`, a quiet take
    (only its report is written). */
void importTakes (Core& core, const juce::File& dir, const juce::String& role, bool quiet)
{
    const auto in = dir.getChildFile ("in-" + role);
    ASSERT_EQ (core.importFiles (writeWav (in.getChildFile ("take-" + role + ".wav"), 1.0, 2, 48000.0, -26.0f), false, false).getErrorCode(), 0);
    if (quiet)
    {
        ASSERT_EQ (core.importFiles (writeWav (in.getChildFile ("quiet-" + role + ".wav"), 1.0, 2, 48000.0, -40.0f), false, false).getErrorCode(), 0);
    }
}

/** The child's part. "dead" and "live": a run whose copy hangs at its flush and whose report
    hangs at the look at its size, both under their temporary names; "dead" then leaves the
    process at once, "live" stays until it is killed. "sweep": a run that ends normally. */
void runChild (const juce::String& role, const juce::File& dir)
{
    if (role == "sweep")
    {
        std::unique_ptr<KelvaneEngine> engine (makeEngine (dir, role));
        auto& core = engine->getCore();
        importTakes (core, dir, role, false);
        core.startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return (core.getRunFlags() & 6) == 0; }, 60000));
        engine->shutdown();
        return;
    }

    // A child left running ends with this test, however the test ends.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    std::mutex mutex;
    std::condition_variable changed;
    int hanging = 0;
    FileModTime::setAccessHookForTesting ([&] (const juce::String& path) {
        if (! path.endsWith (FolderTemporaryFiles::copySuffix) && ! path.contains (FolderTemporaryFiles::reportMark))
            return;
        std::unique_lock<std::mutex> l (mutex);
        ++hanging;
        changed.notify_all();
        changed.wait (l, [] { return false; }); // until the process ends
    });

    // Never destroyed: its threads hang until the process ends.
    auto* engine = makeEngine (dir, role);
    auto& core = engine->getCore();
    importTakes (core, dir, role, true);
    core.startProcessing (true);
    ASSERT_TRUE (pumpUntil ([&] { const std::lock_guard<std::mutex> l (mutex); return hanging == 2; }, 60000))
        << "the copy and the report did not both reach their last step";
    ASSERT_TRUE (readyMark (dir, role).create().wasOk());
    if (role == "dead")
        std::_Exit (::testing::Test::HasFailure() ? 1 : 0);
    for (;;)
        ::pause();
}

/** Entries of the folder whose names match the wildcard (links and folders included). */
juce::StringArray namesIn (const juce::File& folder, const juce::String& wildcard)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, wildcard,
                                                juce::File::FollowSymlinks::no))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

bool entryExists (const juce::File& f)
{
    struct stat st
    {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0;
}

/** A child that runs until this test ends it (or ends itself). */
struct RunningChild
{
    explicit RunningChild (pid_t p) : pid (p) {}
    ~RunningChild() { end(); }

    bool isRunning()
    {
        int status = 0;
        if (pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
            pid = 0;
        return pid > 0;
    }

    void end()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = 0;
    }

    pid_t pid;
};

/** The name with one character of it replaced. */
juce::String withCharacter (const juce::String& name, int index, juce::juce_wchar c)
{
    return name.substring (0, index) + juce::String::charToString (c) + name.substring (index + 1);
}

/** What stays in a folder although it resembles the leftover `ended` (a temporary file of a
    process that has ended, named `ended`, whose token ends the name or comes before `tail`). */
struct Planted
{
    juce::String name;
    enum Kind
    {
        file,
        link,
        folder,
        otherUsersFile
    } kind;
};

/** Whether the name holds a token (just before `tail`). */
bool hasToken (const juce::String& name, const juce::String& tail)
{
    const int tokenEnd = name.length() - tail.length();
    return tokenEnd >= FolderTemporaryFiles::tokenLength
        && name.substring (tokenEnd - FolderTemporaryFiles::tokenLength, tokenEnd).containsOnly ("0123456789abcdef");
}

std::vector<Planted> resembling (const juce::String& ended, const juce::String& tail)
{
    if (! hasToken (ended, tail))
        return {};
    const int tokenEnd = ended.length() - tail.length();
    const int tokenStart = tokenEnd - FolderTemporaryFiles::tokenLength;
    const auto token = ended.substring (tokenStart, tokenEnd);
    const auto otherFile = withCharacter (ended, tokenEnd - 1, token.getLastCharacter() == '0' ? '1' : '0');
    const auto otherSystem = withCharacter (ended, tokenStart, token[0] == '0' ? '1' : '0');
    return {
        { otherFile, Planted::link },                                                          // a link, named as ours
        { withCharacter (otherFile, tokenEnd - 2, token[46] == '0' ? '1' : '0'), Planted::folder }, // a folder, named as ours
        { withCharacter (otherFile, tokenEnd - 3, token[45] == '0' ? '1' : '0'), Planted::otherUsersFile },
        { otherSystem, Planted::file },                                                        // another machine's, on a share
        { ended.substring (0, tokenStart) + token.toUpperCase() + tail, Planted::file },       // look-alikes
        { ended.substring (0, tokenStart) + token.dropLastCharacters (1) + tail, Planted::file },
        { ended + ".bak", Planted::file },
        { ended.substring (1), Planted::file },
    };
}

void plant (const juce::File& folder, const Planted& p, const juce::File& linkTarget)
{
    const auto f = folder.getChildFile (p.name);
    switch (p.kind)
    {
        case Planted::link:
            ASSERT_TRUE (linkTarget.createSymbolicLink (f, false));
            break;
        case Planted::folder:
            ASSERT_TRUE (f.createDirectory().wasOk());
            break;
        case Planted::file:
        case Planted::otherUsersFile:
            ASSERT_TRUE (f.replaceWithText ("the user's"));
            if (p.kind == Planted::otherUsersFile)
            {
                ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0);
            }
            break;
    }
}
} // namespace

TEST (LeftoverFilesChild, Run)
{
    const auto arguments = juce::String (childtest::currentCase());
    if (! arguments.startsWith ("leftover|"))
        GTEST_SKIP() << "runs only as a child of the leftover tests";
    const auto parts = juce::StringArray::fromTokens (arguments, "|", "");
    runChild (parts[1], juce::File (parts[2]));
}

TEST (LeftoverFiles, ThoseOfEndedProcessesGoWhenTheFolderIsUsedAgainAndNothingElse)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("leftovers"));
    const auto out = outFolder (dir), reports = reportFolder (dir);
    const auto childCase = [&dir] (const char* role) { return ("leftover|" + juce::String (role) + "|" + dir.getFullPathName()).toStdString(); };
    const juce::String copies = juce::String (FolderTemporaryFiles::copyPrefix) + "*" + FolderTemporaryFiles::copySuffix;
    const juce::String reportTemps = juce::String (".*") + FolderTemporaryFiles::reportMark + "*";

    // A process that ended with a copy and a report half written.
    const auto dead = childtest::runChild ("LeftoverFilesChild.Run", childCase ("dead"), 120.0);
    ASSERT_TRUE (dead.passed()) << "the child did not leave its files";
    ASSERT_EQ (namesIn (out, copies).size(), 1);
    ASSERT_EQ (namesIn (reports, reportTemps).size(), 1);
    const auto deadCopy = namesIn (out, copies)[0], deadReport = namesIn (reports, reportTemps)[0];
    EXPECT_TRUE (hasToken (deadCopy, FolderTemporaryFiles::copySuffix)) << deadCopy << " does not say which process made it";
    EXPECT_TRUE (hasToken (deadReport, {})) << deadReport << " does not say which process made it";

    // One still running, with the same files half written.
    RunningChild live (childtest::startChild ("LeftoverFilesChild.Run", childCase ("live")));
    ASSERT_TRUE (live.pid > 0);
    for (int i = 0; i < 6000 && ! readyMark (dir, "live").exists() && live.isRunning(); ++i)
        juce::Thread::sleep (20);
    ASSERT_TRUE (readyMark (dir, "live").exists()) << "the running child did not leave its files";
    auto liveCopies = namesIn (out, copies), liveReports = namesIn (reports, reportTemps);
    liveCopies.removeString (deadCopy);
    liveReports.removeString (deadReport);
    ASSERT_EQ (liveCopies.size(), 1);
    ASSERT_EQ (liveReports.size(), 1);

    // Names and files that only resemble those of the ended process.
    const auto linkTarget = dir.getChildFile ("elsewhere.wav");
    ASSERT_TRUE (linkTarget.replaceWithText ("the user's"));
    auto planted = std::vector<std::pair<juce::File, Planted>>();
    for (const auto& p : resembling (deadCopy, FolderTemporaryFiles::copySuffix))
        planted.emplace_back (out, p);
    for (const auto& p : resembling (deadReport, {}))
        planted.emplace_back (reports, p);
    for (const auto& [folder, p] : planted)
    {
        if (p.kind == Planted::otherUsersFile && ::geteuid() != 0)
            continue; // only the administrator can give a file to another user
        SCOPED_TRACE (p.name.toStdString());
        plant (folder, p, linkTarget);
    }

    // This process copies a take into "out" and writes its report into "reports".
    {
        std::unique_ptr<KelvaneEngine> engine (makeEngine (dir, "here"));
        auto& core = engine->getCore();
        importTakes (core, dir, "here", false);
        core.startProcessing (true);
        ASSERT_TRUE (pumpUntil ([&] { return (core.getRunFlags() & 6) == 0; }, 60000));
        ASSERT_TRUE (flushMessages());
        engine->shutdown();
    }
    EXPECT_TRUE (out.getChildFile ("take-here_Compliant.wav").existsAsFile());
    EXPECT_TRUE (reports.getChildFile ("take-here.txt").existsAsFile());

    EXPECT_FALSE (entryExists (out.getChildFile (deadCopy))) << "the ended process's copy stayed";
    EXPECT_FALSE (entryExists (reports.getChildFile (deadReport))) << "the ended process's report stayed";
    EXPECT_TRUE (entryExists (out.getChildFile (liveCopies[0]))) << "the running process's copy went";
    EXPECT_TRUE (entryExists (reports.getChildFile (liveReports[0]))) << "the running process's report went";
    for (const auto& [folder, p] : planted)
    {
        if (p.kind != Planted::otherUsersFile || ::geteuid() == 0)
        {
            EXPECT_TRUE (entryExists (folder.getChildFile (p.name))) << p.name << " went";
        }
    }
    EXPECT_EQ (linkTarget.loadFileAsString(), "the user's");

    // Once that process has ended too, the next process to use the folders removes its files.
    live.end();
    ASSERT_TRUE (childtest::runChild ("LeftoverFilesChild.Run", childCase ("sweep"), 120.0).passed());
    EXPECT_TRUE (out.getChildFile ("take-sweep_Compliant.wav").existsAsFile());
    EXPECT_FALSE (entryExists (out.getChildFile (liveCopies[0])));
    EXPECT_FALSE (entryExists (reports.getChildFile (liveReports[0])));
    for (const auto& [folder, p] : planted)
    {
        if (p.kind != Planted::otherUsersFile || ::geteuid() == 0)
        {
            EXPECT_TRUE (entryExists (folder.getChildFile (p.name))) << p.name << " went";
        }
    }
}

// A clean quit takes this process's lock file of temporary files along: nothing of it is left
// for the next start to settle. A temporary file made afterwards (by another engine of this
// process) takes a new lock, which the next quit takes along again.
TEST (LeftoverFiles, ACleanQuitLeavesNoLockFile)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("quit-lock"));
    juce::File temporaryFolder;
    ASSERT_TRUE (TemporaryFiles::getPrivateFolder (temporaryFolder).wasOk());
    const auto lockFiles = [&temporaryFolder] { return namesIn (temporaryFolder, "lock-*"); };

    for (int quit = 0; quit < 2; ++quit)
    {
        SCOPED_TRACE (quit);
        std::unique_ptr<KelvaneEngine> engine (makeEngine (dir, "quit-" + juce::String (quit)));
        juce::File made;
        // As a normalising job makes its output, on a thread of the run.
        std::thread ([&made] { ASSERT_TRUE (TemporaryFiles::createExclusive (TemporaryFiles::normaliseSuffix, made).wasOk()); }).join();
        ASSERT_EQ (lockFiles().size(), 1) << "the temporary file was made without its process's lock";
        std::thread ([&made] { ASSERT_TRUE (made.deleteFile()); }).join(); // its job placed it

        ASSERT_TRUE (engine->shutdown()) << "a thread was left running";
        EXPECT_EQ (lockFiles().joinIntoString (" ").toStdString(), "") << "the quit left its lock file";
    }
}
