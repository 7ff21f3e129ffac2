// The test programs' file-system guard (tests/support/fsguard/), seen from outside: this
// program runs itself as a child with one planted case and reads how the child ended and
// what it printed. Program code that touches a file while the message thread handles an
// event fails the test it runs in, naming the call, the path and our function, also through
// an open descriptor, syscall() or the C library's folder walks, and deep below the event
// loop; so does the program's code called outside the loop where that thread is the
// window's, unless declared as set-up. The same inside an allowed scope passes, and so does
// what the test does itself, pipes and the standard streams, and what other threads do. On a path still to move the record is printed and the test passes while the
// path is listed; in the report mode every record is.
#include "core/files/FileModTime.h"
#include "core/files/FileSystemGuard.h"
#include "core/settings/ProfileExchangeFile.h"
#include "tests/core/ChildProcessSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/fsguard/FileSystemGuard.h"
#include "tests/support/fsguard/PathsToMove.h"

#include <juce_events/juce_events.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <glob.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

namespace
{
const char* const pathVariable = "KELVANE_GUARD_TEST_PATH";

juce::File plantedFile()
{
    return juce::File (std::getenv (pathVariable));
}

/** Runs `f` as a message on the message thread and waits until it has run. */
void runAsMessage (std::function<void()> f)
{
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([f = std::move (f), done] {
        f();
        *done = true;
    });
    while (! *done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** Posts the call as a message of its own, with no code of the test's around it, and runs
    the events until it has been handled. */
void postBare (std::function<void()> call)
{
    juce::MessageManager::callAsync (std::move (call));
    runAsMessage ([] {}); // handled after it
}

char* byteBuffer()
{
    static char byte;
    return &byte;
}

struct statx& statxBuffer()
{
    static struct statx info;
    return info;
}

/** The planted file opened for reading in the test's set-up, and closed there. */
int setUpOpen()
{
    return kelvane::test::fileSystemGuard::asSetUp ("the planted file opened", [] { return open (plantedFile().getFullPathName().toRawUTF8(), O_RDONLY); });
}

void setUpClose (int fd)
{
    kelvane::test::fileSystemGuard::asSetUp ("the planted file closed", [fd] { return close (fd); });
}

const std::map<std::string, std::function<void()>>& childCases()
{
    static const std::map<std::string, std::function<void()>> cases {
        { "program code in a message", [] { runAsMessage ([] { FileModTime::exists (plantedFile().getFullPathName()); }); } },
        { "a path still to move in a message", [] {
             runAsMessage ([] { ProfileExchangeFile::targetNeedsConfirmation (plantedFile()); });
         } },
        { "program code in an allowed scope", [] {
             runAsMessage ([] {
                 FileSystemGuard::Allowed allowed ("a planted moment that may touch the disk");
                 FileModTime::exists (plantedFile().getFullPathName());
             });
         } },
        { "the test's own files", [] {
             // outside the event loop, declared as the test's set-up, and in a handler of the
             // test's own
             {
                 const kelvane::test::fileSystemGuard::SetUp setUp ("the planted file looked at before the events");
                 FileModTime::exists (plantedFile().getFullPathName());
             }
             runAsMessage ([] { plantedFile().getSiblingFile ("made by the test").replaceWithText ("x"); });
             // another thread, while the message thread handles events
             std::atomic<bool> done { false };
             std::thread other ([&] {
                 FileModTime::exists (plantedFile().getFullPathName());
                 done = true;
             });
             while (! done)
                 juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
             other.join();
         } },
        { "pipes, eventfds and the standard streams in a message", [] {
             int ends[2] = { -1, -1 };
             ASSERT_EQ (pipe (ends), 0);
             const int event = eventfd (0, 0);
             static const std::uint64_t one = 1;
             static struct stat info;
             postBare (std::bind (&::write, ends[1], "x", (size_t) 1));
             postBare (std::bind (&::read, ends[0], byteBuffer(), (size_t) 1));
             postBare (std::bind (&::fstat, ends[0], &info));
             postBare (std::bind (&::write, event, &one, sizeof one));
             postBare (std::bind (&::fputs, "", stdout));
             postBare (std::bind (&::fflush, stdout));
             for (int fd : { ends[0], ends[1], event })
                 postBare (std::bind (&::close, fd));
         } },
        // Program code outside the event loop, undeclared, in a program whose thread is the
        // window's (as in the interface tests): as if the window had called it.
        { "program code outside the event loop", [] {
             kelvane::test::fileSystemGuard::watchThisThread (kelvane::test::fileSystemGuard::OutsideTheLoop::judged);
             FileModTime::exists (plantedFile().getFullPathName());
         } },
        { "program code outside the event loop in a set-up scope", [] {
             kelvane::test::fileSystemGuard::watchThisThread (kelvane::test::fileSystemGuard::OutsideTheLoop::judged);
             const kelvane::test::fileSystemGuard::SetUp setUp ("the planted file looked at before the events");
             FileModTime::exists (plantedFile().getFullPathName());
         } },
        // Deeper below the event loop than the guard's stack of a record.
        { "program code deep below the event loop", [] {
             runAsMessage ([] {
                 std::function<void (int)> descend = [&descend] (int depth) {
                     if (depth == 0)
                         FileModTime::exists (plantedFile().getFullPathName());
                     else
                         descend (depth - 1);
                     juce::ignoreUnused (plantedFile()); // no tail call: each level keeps its frame
                 };
                 descend (300);
             });
         } },
    };
    // A call on an open descriptor, through syscall() and inside the C library, posted as a
    // message of its own (the C library's function itself, bound to its arguments: no code of
    // the test's between it and the event loop), on a descriptor or folder opened in the
    // test's set-up.
    static const std::map<std::string, std::function<void()>> hidden {
        { "read", [] {
             const int fd = setUpOpen();
             postBare (std::bind (&::read, fd, byteBuffer(), (size_t) 1));
             setUpClose (fd);
         } },
        { "pread", [] {
             const int fd = setUpOpen();
             postBare (std::bind (&::pread, fd, byteBuffer(), (size_t) 1, (off_t) 0));
             setUpClose (fd);
         } },
        { "fstat", [] {
             const int fd = setUpOpen();
             static struct stat info;
             postBare (std::bind (&::fstat, fd, &info));
             setUpClose (fd);
         } },
        { "close", [] { postBare (std::bind (&::close, setUpOpen())); } },
        { "readdir", [] {
             DIR* dir = kelvane::test::fileSystemGuard::asSetUp ("the folder opened", [] {
                 return opendir (plantedFile().getParentDirectory().getFullPathName().toRawUTF8());
             });
             postBare (std::bind (&::readdir, dir));
             kelvane::test::fileSystemGuard::asSetUp ("the folder closed", [dir] { return closedir (dir); });
         } },
        { "syscall(statx)", [] {
             static const std::string path = plantedFile().getFullPathName().toStdString();
             long (*call) (long, ...) = &::syscall;
             postBare (std::bind (call, (long) SYS_statx, (long) AT_FDCWD, path.c_str(), 0L, (long) STATX_TYPE, &statxBuffer()));
         } },
        { "glob", [] {
             static const std::string pattern = (plantedFile().getParentDirectory().getFullPathName() + "/*.wav").toStdString();
             static glob_t found {};
             postBare (std::bind (&::glob, pattern.c_str(), 0, nullptr, &found));
             globfree (&found);
         } },
        { "nftw", [] {
             static const std::string dir = plantedFile().getParentDirectory().getFullPathName().toStdString();
             using Visit = int (*) (const char*, const struct stat*, int, struct FTW*);
             const Visit visit = [] (const char*, const struct stat*, int, struct FTW*) { return 0; };
             postBare (std::bind (&::nftw, dir.c_str(), visit, 4, FTW_PHYS));
         } },
    };
    static std::map<std::string, std::function<void()>> all = [] {
        auto merged = cases;
        for (auto& [name, f] : hidden)
            merged["hidden " + name] = f;
        return merged;
    }();
    return all;
}

struct ChildRun
{
    childtest::Outcome outcome;
    std::string output;
    std::string planted; // the file the case touches
};

ChildRun runCase (const std::string& name, const std::string& mode)
{
    const juce::File dir (kelvane::test::makeFreshTempDir ("fs-guard"));
    const auto planted = dir.getChildFile ("planted.wav");
    EXPECT_TRUE (planted.replaceWithText ("x"));
    const auto output = dir.getChildFile ("output.txt");
    ChildRun run;
    run.planted = planted.getFullPathName().toStdString();
    run.outcome = childtest::runChild ("FileSystemGuardChild.Run", name, 120.0,
                                       { std::string (pathVariable) + "=" + run.planted,
                                         "KELVANE_FS_GUARD=" + mode },
                                       output.getFullPathName().toStdString());
    run.output = output.loadFileAsString().toStdString();
    EXPECT_TRUE (run.outcome.finishedInTime && run.outcome.exitedNormally) << run.output;
    return run;
}
} // namespace

TEST (FileSystemGuardChild, Run)
{
    const auto name = childtest::currentCase();
    if (name.empty())
        GTEST_SKIP() << "runs only as a child of the file-system guard's tests";
    childCases().at (name)();
}

TEST (FileSystemGuard, ProgramCodeTouchingAFileInAnEventFailsTheTestNamingCallPathAndFunction)
{
    const auto run = runCase ("program code in a message", "");
    EXPECT_EQ (run.outcome.exitCode, 1) << run.output;
    EXPECT_NE (run.output.find ("[  FAILED  ] FileSystemGuardChild.Run"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("while handling an event: access (\"" + run.planted + "\")"),
               std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("through access from FileModTime::exists <- "), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("(core/files/FileModTime.cpp:"), std::string::npos) << run.output;
}

TEST (FileSystemGuard, AllowedScopesTheTestsOwnFilesAndOtherThreadsPass)
{
    for (auto* name : { "program code in an allowed scope", "the test's own files", "program code outside the event loop in a set-up scope" })
    {
        SCOPED_TRACE (name);
        const auto run = runCase (name, "");
        EXPECT_EQ (run.outcome.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.find ("touched the file system"), std::string::npos) << run.output;
    }
}

TEST (FileSystemGuard, APathStillToMoveIsPrintedWhileListedAndFailsTheTestOnceTakenOutOrInTheFailMode)
{
    const auto listed = std::any_of (std::begin (kelvane::test::fileSystemGuard::pathsToMove), std::end (kelvane::test::fileSystemGuard::pathsToMove),
                                     [] (auto& p) { return std::string (p.function) == "ProfileExchangeFile::targetNeedsConfirmation"; });
    const auto standard = runCase ("a path still to move in a message", "");
    EXPECT_EQ (standard.outcome.exitCode, listed ? 0 : 1) << standard.output;
    EXPECT_NE (standard.output.find ("through juce::File::exists from ProfileExchangeFile::targetNeedsConfirmation <- "), std::string::npos) << standard.output;
    EXPECT_EQ (standard.output.find ("  still to move: ") != std::string::npos, listed) << standard.output;

    const auto failing = runCase ("a path still to move in a message", "fail");
    EXPECT_EQ (failing.outcome.exitCode, 1) << failing.output;
}

TEST (FileSystemGuard, TheReportModePrintsTheRecordAndPasses)
{
    const auto run = runCase ("program code in a message", "report");
    EXPECT_EQ (run.outcome.exitCode, 0) << run.output;
    EXPECT_NE (run.output.find ("[ FS GUARD ] FileSystemGuardChild.Run"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("through access from FileModTime::exists <- "), std::string::npos) << run.output;
}

// Calls the guard did not see before: on an open descriptor (a close flushes a file on a
// share, a read waits for it), through syscall(), and inside the C library (glob and nftw
// walk folders with calls of their own). Each fails the test, naming the call.
TEST (FileSystemGuard, CallsOnDescriptorsThroughSyscallAndInsideTheLibraryFailTheTest)
{
    for (auto* call : { "read", "pread", "fstat", "close", "readdir", "syscall(statx)", "glob", "nftw" })
    {
        SCOPED_TRACE (call);
        const auto run = runCase (std::string ("hidden ") + call, "");
        EXPECT_EQ (run.outcome.exitCode, 1) << run.output;
        EXPECT_NE (run.output.find (std::string ("while handling an event: ") + call + " ("), std::string::npos) << run.output;
    }
}

// The event loop's own descriptors and the test run's output are no file system.
TEST (FileSystemGuard, PipesEventfdsAndTheStandardStreamsPass)
{
    const auto run = runCase ("pipes, eventfds and the standard streams in a message", "");
    EXPECT_EQ (run.outcome.exitCode, 0) << run.output;
    EXPECT_EQ (run.output.find ("touched the file system"), std::string::npos) << run.output;
}

// A call made outside the event loop on the window's thread is no longer taken for the
// test's own: undeclared, the program's disk call fails the test (declared set-up passes, in
// the test above), as does one too deep below the loop for the guard's own record of it.
TEST (FileSystemGuard, UndeclaredCallsOutsideTheLoopAndDeepBelowItFailTheTest)
{
    const auto outside = runCase ("program code outside the event loop", "");
    EXPECT_EQ (outside.outcome.exitCode, 1) << outside.output;
    EXPECT_NE (outside.output.find ("outside the event loop, in no set-up the test declared"), std::string::npos) << outside.output;
    EXPECT_NE (outside.output.find ("through access from FileModTime::exists <- "), std::string::npos) << outside.output;

    const auto deep = runCase ("program code deep below the event loop", "");
    EXPECT_EQ (deep.outcome.exitCode, 1) << deep.output;
    EXPECT_NE (deep.output.find ("access (\"" + deep.planted + "\")"), std::string::npos) << deep.output;
}
