// The test programs' file-system guard (tests/support/fsguard/), seen from outside: this
// program runs itself as a child with one planted case and reads how the child ended and
// what it printed. Program code that touches a file while the message thread handles an
// event fails the test it runs in, naming the call, the path and our function; the same
// inside an allowed scope passes, and so does what the test does itself and what other
// threads do. On a path still to move the record is printed and the test passes while the
// path is listed; in the report mode every record is.
#include "core/FileModTime.h"
#include "core/FileSystemGuard.h"
#include "core/ProfileExchangeFile.h"
#include "tests/core/ChildProcessSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/fsguard/PathsToMove.h"

#include <juce_events/juce_events.h>

#include <algorithm>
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
             // outside the event loop, and in a handler of the test's own
             FileModTime::exists (plantedFile().getFullPathName());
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
    };
    return cases;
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
    EXPECT_NE (run.output.find ("(core/FileModTime.cpp:"), std::string::npos) << run.output;
}

TEST (FileSystemGuard, AllowedScopesTheTestsOwnFilesAndOtherThreadsPass)
{
    for (auto* name : { "program code in an allowed scope", "the test's own files" })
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
