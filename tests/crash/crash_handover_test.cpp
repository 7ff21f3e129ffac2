// Real crashes: a helper program sets crash reporting up as the application does and
// crashes; the record it leaves and what the sibling program received are checked.
//
// The helper's handler replaces the address sanitizer's own SEGV/BUS/FPE handlers, which
// the sanitizer allows (allow_user_segv_handler), so the same crashes are tested in the
// sanitizer build; the crashed helper never reaches the leak check, the sibling does.
#include "crash/CrashReporter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
const std::string crashingChild = KELVANE_CRASHING_CHILD;
const std::string siblingProgram = KELVANE_CRASH_REPORTER;

struct ChildResult
{
    int status = 0;
    std::string output;
    bool diedOf (int sig) const { return WIFSIGNALED (status) && WTERMSIG (status) == sig; }
};

/** Runs the helper with an argument list in `cwd`, with XDG_CONFIG_HOME and TZ set. */
ChildResult runChild (const std::vector<std::string>& args, const std::string& configHome,
                      const std::string& cwd, const char* tz = "UTC")
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp (*e, "XDG_CONFIG_HOME=", 16) != 0 && strncmp (*e, "TZ=", 3) != 0)
            env.emplace_back (*e);
    // Under the address sanitizer the helper's handler must be allowed to replace the
    // sanitizer's SEGV handler (its default; made explicit against other settings).
    for (auto& e : env)
        if (e.rfind ("ASAN_OPTIONS=", 0) == 0)
            e += ":allow_user_segv_handler=1";
    env.push_back ("XDG_CONFIG_HOME=" + configHome);
    env.push_back (std::string ("TZ=") + tz);

    std::vector<std::string> all { crashingChild };
    all.insert (all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    int out[2];
    EXPECT_EQ (pipe2 (out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np (&actions, cwd.c_str());

    ChildResult result;
    pid_t pid = -1;
    const int rc = posix_spawn (&pid, crashingChild.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    close (out[1]);
    EXPECT_EQ (rc, 0) << crashingChild;
    if (rc == 0)
    {
        EXPECT_EQ (waitpid (pid, &result.status, 0), pid);
    }

    // Every sibling the helper started (at its crash, or offering an older record at its
    // start) holds the pipe as its output: the end of the output is the end of all of them,
    // so that none is still at work in the folder when the test looks at it.
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    char buffer[512];
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        pollfd p { out[0], POLLIN, 0 };
        if (now >= end || poll (&p, 1, (int) (end - now)) <= 0)
        {
            ADD_FAILURE() << "a sibling of the helper is still running after 60 s";
            break;
        }
        const ssize_t n = read (out[0], buffer, sizeof (buffer));
        if (n > 0)
            result.output.append (buffer, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close (out[0]);
    return result;
}

juce::Array<juce::File> filesIn (const juce::File& folder, const juce::String& pattern)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, pattern);
    files.sort();
    return files;
}

/** Waits for the sibling, which runs on after the crashed process, to leave `count`
    receipts; returns the first. */
juce::File waitForReceipt (const juce::File& pending, int count = 1)
{
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        const auto receipts = filesIn (pending, "*.received");
        if (receipts.size() >= count)
            return receipts[0];
        juce::Thread::sleep (20);
    }
    return {};
}

/** The arguments a receipt lists, unescaped. */
std::vector<std::string> receivedArguments (const juce::File& receipt)
{
    juce::StringArray lines;
    receipt.readLines (lines);
    std::vector<std::string> args;
    const int headerLines = 3;
    for (int i = headerLines; i < lines.size(); ++i)
    {
        if (i == lines.size() - 1 && lines[i].isEmpty())
            break; // after the final line break
        std::string a;
        const std::string line = lines[i].toStdString();
        for (size_t c = 0; c < line.size(); ++c)
        {
            if (line[c] == '\\' && c + 1 < line.size())
                a += line[++c] == 'n' ? '\n' : line[c];
            else
                a += line[c];
        }
        args.push_back (a);
    }
    return args;
}

class CrashHandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        temp = juce::File (kelvane::test::makeFreshTempDir ("handover"));
        // Blanks, quotes, parentheses and "$(...)" in the folder: a shell would split or run them.
        configHome = temp.getChildFile ("config \"q\" 'a' (1) $(touch injected) `touch injected`; x");
        base = configHome.getChildFile ("quorix/kelvane/Crash Reports");
        pending = base.getChildFile ("Pending");
    }

    void TearDown() override { quorix::CrashReporter::stopOffers(); } // as the application's shutdown does

    ChildResult crash (std::vector<std::string> args, const char* tz = "UTC")
    {
        return runChild (args, configHome.getFullPathName().toStdString(), temp.getFullPathName().toStdString(), tz);
    }

    juce::String onlyRecordText()
    {
        const auto records = filesIn (pending, "*.crash");
        EXPECT_EQ (records.size(), 1);
        return records.isEmpty() ? juce::String() : records[0].loadFileAsString();
    }

    /** Nothing outside the crash folder was created: no shell ran the odd texts. */
    void expectNothingInjected()
    {
        EXPECT_FALSE (temp.getChildFile ("injected").exists());
        EXPECT_FALSE (configHome.getChildFile ("injected").exists());
    }

    juce::File temp, configHome, base, pending;
};
} // namespace

TEST_F (CrashHandOver, SegmentationFaultLeavesRecordAndSiblingGetsArgumentsWhole)
{
    const std::vector<std::pair<std::string, std::string>> extra {
        { "blanks", "two  blanks and a tab\there" },
        { "quotes", "say \"hi\" and 'bye'" },
        { "cpuLike", "Intel(R) Core(TM) i7 (x)" },
        { "command", "$(touch injected)" },
        { "ticks", "`touch injected`; echo $HOME \\" },
        { "lines", "line one\nline two" },
    };
    std::vector<std::string> args { "--mode=segv", "--reporter=" + siblingProgram };
    for (const auto& [k, v] : extra)
        args.push_back ("--annotation=" + k + "=" + v);

    const auto result = crash (args);
    EXPECT_TRUE (result.diedOf (SIGSEGV)) << "status " << result.status;

    const auto record = onlyRecordText();
    EXPECT_TRUE (record.startsWith ("kelvane crash record\nsignal: 11 SIGSEGV\ncode: "));
    const auto faultAddress = juce::String (result.output).fromFirstOccurrenceOf ("fault address: 0x", false, false).trim();
    ASSERT_TRUE (faultAddress.isNotEmpty()) << result.output;
    EXPECT_TRUE (record.contains ("\naddress: 0x" + faultAddress.paddedLeft ('0', 16) + "\n")) << record;
    for (const char* line : { "\nannotations:\nos=", "\nprod=kelvane\n", "\nprodVersion=1.0.0+test\n", "\nprodRevision=test\n",
                              "\ncommand=$(touch injected)\n", "\nlines=line one line two\n", "\nbacktrace:\n" })
        EXPECT_TRUE (record.contains (line)) << line << "\n"
                                             << record;
    EXPECT_TRUE (record.endsWith ("\nend of record\n"));
    // The record is whole under its final name. The sibling may be writing its receipt's
    // temporary file beside it at this moment: that one is gone once the receipt is there.
    EXPECT_TRUE (filesIn (pending, "*.crash.part").isEmpty());

    const auto receipt = waitForReceipt (pending);
    ASSERT_TRUE (receipt.existsAsFile());
    EXPECT_TRUE (filesIn (pending, "*.part").isEmpty());
    const auto received = receivedArguments (receipt);

    std::vector<std::string> expected {
        siblingProgram,
        "--dir=" + base.getFullPathName().toStdString(),
        "--annotation=os=" + juce::SystemStats::getOperatingSystemName().toStdString(),
        "--annotation=cpu=" + juce::SystemStats::getCpuModel().toStdString(),
        "--annotation=memory=" + std::to_string (juce::SystemStats::getMemorySizeInMegabytes()) + " MB",
        "--annotation=JUCE=" + juce::SystemStats::getJUCEVersion().toStdString(),
        "--annotation=is64Bit=true",
        "--annotation=prod=kelvane",
        "--annotation=prodVersion=1.0.0+test",
        "--annotation=prodRevision=test",
    };
    for (const auto& [k, v] : extra)
        expected.push_back ("--annotation=" + k + "=" + v);
    // The receipt lists the arguments after the program path; the crash-time pair last.
    ASSERT_EQ (received.size(), expected.size() + 1) << receipt.loadFileAsString();
    for (size_t i = 1; i < expected.size(); ++i)
        EXPECT_EQ (received[i - 1], expected[i]) << i;

    // Crash-time values last: whole seconds, and local time in UTC ending in Z.
    EXPECT_TRUE (juce::String (received[expected.size() - 1]).matchesWildcard ("--annotation=processUptime=* sec", false))
        << received[expected.size() - 1];
    const juce::String crashTime (received[expected.size()]);
    EXPECT_TRUE (crashTime.startsWith ("--annotation=crashTime=20")) << crashTime;
    EXPECT_TRUE (crashTime.endsWith ("Z")) << crashTime;
    EXPECT_EQ (crashTime.length(), juce::String ("--annotation=crashTime=2024-01-01T00:00:00.000Z").length());
    EXPECT_TRUE (record.contains ("\n" + crashTime.fromFirstOccurrenceOf ("--annotation=", false, false) + "\n"));

    expectNothingInjected();
}

TEST_F (CrashHandOver, EverySignalEndsTheProcessAfterItsRecord)
{
    struct Case
    {
        const char* mode;
        int sig;
        const char* line;
    };
    const Case cases[] = {
        { "abort", SIGABRT, "signal: 6 SIGABRT\n" },
        { "fpe", SIGFPE, "signal: 8 SIGFPE\n" },
        { "bus", SIGBUS, "signal: 7 SIGBUS\n" },
        { "ill", SIGILL, "signal: 4 SIGILL\n" },
        { "worker", SIGSEGV, "signal: 11 SIGSEGV\n" },  // on a thread other than the main one
        { "threads", SIGSEGV, "signal: 11 SIGSEGV\n" }, // several at once: one record
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        pending.deleteRecursively();
        const auto result = crash ({ std::string ("--mode=") + c.mode, "--reporter=" + siblingProgram });
        EXPECT_TRUE (result.diedOf (c.sig)) << "status " << result.status;
        EXPECT_TRUE (onlyRecordText().contains (c.line));
        EXPECT_TRUE (waitForReceipt (pending).existsAsFile());
    }
}

TEST_F (CrashHandOver, CrashTimeCarriesTheLocalOffset)
{
    const auto result = crash ({ "--mode=segv", "--reporter=" + siblingProgram }, "IST-5:30");
    EXPECT_TRUE (result.diedOf (SIGSEGV));
    EXPECT_TRUE (onlyRecordText().fromFirstOccurrenceOf ("\ncrashTime=", false, false).upToFirstOccurrenceOf ("\n", false, false).endsWith ("+05:30"));
}

TEST_F (CrashHandOver, MissingSiblingKeepsTheRecordForLater)
{
    const auto missing = temp.getChildFile ("no such reporter").getFullPathName().toStdString();
    const auto result = crash ({ "--mode=segv", "--reporter=" + missing });
    EXPECT_TRUE (result.diedOf (SIGSEGV)) << "status " << result.status;
    EXPECT_TRUE (onlyRecordText().contains ("signal: 11 SIGSEGV"));
    EXPECT_TRUE (filesIn (pending, "*.received").isEmpty());

    // The next start keeps the record that never reached the sibling...
    quorix::CrashReporter::baseFolder = base;
    quorix::CrashReporter::crashReporterApp = juce::File (missing);
    quorix::CrashReporter::initializeImpl();
    quorix::CrashReporter::uninstall();
    EXPECT_EQ (filesIn (pending, "*").size(), 1);

    // ...and removes one that did, with its receipt.
    const auto handed = crash ({ "--mode=segv", "--reporter=" + siblingProgram });
    EXPECT_TRUE (handed.diedOf (SIGSEGV));
    // The sibling receives every record that has no receipt yet, the older one too.
    ASSERT_TRUE (waitForReceipt (pending, 2).existsAsFile());
    EXPECT_EQ (filesIn (pending, "*.crash").size(), 2);
    quorix::CrashReporter::initializeImpl();
    quorix::CrashReporter::uninstall();
    EXPECT_TRUE (filesIn (pending, "*").isEmpty());
}

// Siblings at work on one folder at once (a crash's own and one offering an older record at
// the start just before it): each record is received once, and none of them fails for it.
TEST_F (CrashHandOver, SiblingsAtWorkTogetherReceiveEachRecordOnce)
{
    ASSERT_TRUE (pending.createDirectory());
    const int recordCount = 20, siblingCount = 8;
    for (int i = 0; i < recordCount; ++i)
        ASSERT_TRUE (pending.getChildFile ("crash-" + juce::String (i) + ".crash").replaceWithText ("kelvane crash record\n"));

    int errors[2];
    ASSERT_EQ (pipe2 (errors, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, errors[1], 2);
    std::string dirArgument = "--dir=" + base.getFullPathName().toStdString(), program = siblingProgram;
    char* argv[] = { program.data(), dirArgument.data(), nullptr };
    std::vector<pid_t> siblings;
    for (int i = 0; i < siblingCount; ++i)
    {
        pid_t pid = -1;
        ASSERT_EQ (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        siblings.push_back (pid);
    }
    posix_spawn_file_actions_destroy (&actions);
    close (errors[1]);

    std::string said;
    char buffer[4096];
    ssize_t n;
    while ((n = read (errors[0], buffer, sizeof (buffer))) != 0)
        if (n > 0)
            said.append (buffer, (size_t) n);
        else if (errno != EINTR)
            break;
    close (errors[0]);
    for (auto pid : siblings)
    {
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status << "\n"
                                                                      << said;
    }

    juce::StringArray lines;
    lines.addLines (juce::String (said).trim());
    EXPECT_EQ (lines.size(), recordCount) << said;
    for (int i = 0; i < recordCount; ++i)
    {
        const auto name = "crash-" + juce::String (i) + ".crash";
        const auto line = "kelvane-crash-reporter: received crash record " + pending.getFullPathName() + "/" + name;
        EXPECT_EQ (std::count (lines.begin(), lines.end(), line), 1) << name;
        EXPECT_TRUE (pending.getChildFile ("crash-" + juce::String (i) + ".received").existsAsFile());
    }
    EXPECT_TRUE (filesIn (pending, "*.part").isEmpty());
}

TEST_F (CrashHandOver, NoRoomForTheRecordMeansNoHandOver)
{
    // A full disk: the record cannot be written whole, so nothing is handed over and no
    // partial file is left.
    const auto full = crash ({ "--mode=segv", "--reporter=" + siblingProgram, "--file-size-limit=200" });
    EXPECT_TRUE (full.diedOf (SIGSEGV)) << "status " << full.status;
    EXPECT_TRUE (pending.isDirectory());
    juce::Thread::sleep (300); // a wrongly started sibling would need a moment
    EXPECT_TRUE (filesIn (pending, "*").isEmpty());

    // "Pending" is a file: the set-up and the crash go on without records.
    pending.deleteRecursively();
    ASSERT_TRUE (pending.replaceWithText ("in the way"));
    const auto blocked = crash ({ "--mode=segv", "--reporter=" + siblingProgram });
    EXPECT_TRUE (blocked.diedOf (SIGSEGV)) << "status " << blocked.status;
    EXPECT_EQ (pending.loadFileAsString(), "in the way");
    EXPECT_EQ (filesIn (base, "*").size(), 1);
    expectNothingInjected();
}

// A record the sibling never received (it was missing at the crash) is offered to it again
// at the next start: once, oldest first, each with the annotations of its own crash.
TEST_F (CrashHandOver, RecordsNeverReceivedAreOfferedAgainOnceEachOldestFirst)
{
    const auto missing = temp.getChildFile ("no such reporter").getFullPathName().toStdString();
    for (const char* value : { "first", "second" })
    {
        const auto result = crash ({ "--mode=segv", "--reporter=" + missing, std::string ("--annotation=which=") + value });
        ASSERT_TRUE (result.diedOf (SIGSEGV)) << "status " << result.status;
    }
    const auto records = filesIn (pending, "*.crash");
    ASSERT_EQ (records.size(), 2);

    // The record whose name sorts first is the newer one: the order is the age, not the name.
    const auto now = juce::Time::getCurrentTime();
    ASSERT_TRUE (records[0].setLastModificationTime (now - juce::RelativeTime::minutes (1)));
    ASSERT_TRUE (records[1].setLastModificationTime (now - juce::RelativeTime::minutes (2)));
    auto whichOf = [] (const juce::File& record) { return record.loadFileAsString().fromFirstOccurrenceOf ("which=", false, false).upToFirstOccurrenceOf ("\n", false, false); };
    const auto oldest = whichOf (records[1]);

    // A reporter that fails: it only logs what it was given.
    const auto log = temp.getChildFile ("offers.log");
    const auto failing = temp.getChildFile ("failing-reporter");
    ASSERT_TRUE (failing.replaceWithText ("#!/bin/sh\n{ echo offer; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '"
                                              + log.getFullPathName() + "'\nexit 1\n",
                                          false, false, "\n"));
    ASSERT_TRUE (failing.setExecutePermission (true));

    quorix::CrashReporter::baseFolder = base;
    quorix::CrashReporter::crashReporterApp = failing;
    quorix::CrashReporter::initializeImpl();
    ASSERT_TRUE (quorix::CrashReporter::waitForOffersToFinish (20000));
    quorix::CrashReporter::uninstall();

    juce::StringArray offers;
    offers.addTokens (log.loadFileAsString(), "\n", {});
    offers.removeEmptyStrings();
    juce::StringArray starts;
    for (int i = 0; i < offers.size(); ++i)
        if (offers[i] == "offer")
            starts.add (offers[i + 1] + " " + offers[i + 2]);
    ASSERT_EQ (starts.size(), 2) << log.loadFileAsString();
    EXPECT_EQ (starts[0], "--dir=" + base.getFullPathName() + " --record=" + records[1].getFileName());
    EXPECT_EQ (starts[1], "--dir=" + base.getFullPathName() + " --record=" + records[0].getFileName());
    EXPECT_TRUE (offers.contains ("--annotation=which=" + oldest));
    EXPECT_TRUE (offers.contains ("--annotation=prod=kelvane"));
    EXPECT_EQ (filesIn (pending, "*").size(), 2) << "a failed offer keeps the record";

    // With the sibling there, each record is received by an offer of its own.
    quorix::CrashReporter::crashReporterApp = juce::File (siblingProgram);
    quorix::CrashReporter::initializeImpl();
    ASSERT_TRUE (quorix::CrashReporter::waitForOffersToFinish (20000));
    quorix::CrashReporter::uninstall();
    for (const auto& record : records)
    {
        SCOPED_TRACE (record.getFileName());
        const auto receipt = record.withFileExtension ("received");
        ASSERT_TRUE (receipt.existsAsFile());
        const auto args = receivedArguments (receipt);
        EXPECT_NE (std::find (args.begin(), args.end(), "--record=" + record.getFileName().toStdString()), args.end());
        EXPECT_NE (std::find (args.begin(), args.end(), "--annotation=which=" + whichOf (record).toStdString()), args.end());
    }

    // The start after that removes them; nothing is left to offer.
    quorix::CrashReporter::crashReporterApp = failing;
    ASSERT_TRUE (log.deleteFile());
    quorix::CrashReporter::initializeImpl();
    ASSERT_TRUE (quorix::CrashReporter::waitForOffersToFinish (20000));
    quorix::CrashReporter::uninstall();
    EXPECT_TRUE (filesIn (pending, "*").isEmpty());
    EXPECT_FALSE (log.exists());
}

// The application's shutdown stops the offers: no further record is offered, the wait for a
// sibling that takes its time ends, and the offering thread is joined (none is left behind
// to run on while the program ends). The sibling goes on by itself.
TEST_F (CrashHandOver, StoppingTheOffersEndsTheirThreadWhileASiblingRuns)
{
    const auto missing = temp.getChildFile ("no such reporter").getFullPathName().toStdString();
    for (const char* value : { "first", "second" })
    {
        const auto result = crash ({ "--mode=segv", "--reporter=" + missing, std::string ("--annotation=which=") + value });
        ASSERT_TRUE (result.diedOf (SIGSEGV)) << "status " << result.status;
    }
    ASSERT_EQ (filesIn (pending, "*.crash").size(), 2);

    const auto started = temp.getChildFile ("slow-started");
    const auto slow = temp.getChildFile ("slow-reporter");
    ASSERT_TRUE (slow.replaceWithText ("#!/bin/sh\necho $$ >> '" + started.getFullPathName() + "'\nexec sleep 30\n", false, false, "\n"));
    ASSERT_TRUE (slow.setExecutePermission (true));

    quorix::CrashReporter::baseFolder = base;
    quorix::CrashReporter::crashReporterApp = slow;
    quorix::CrashReporter::initializeImpl();
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! started.existsAsFile() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);
    ASSERT_TRUE (started.existsAsFile());
    EXPECT_FALSE (quorix::CrashReporter::waitForOffersToFinish (0));

    quorix::CrashReporter::stopOffers();
    quorix::CrashReporter::uninstall();
    EXPECT_TRUE (quorix::CrashReporter::waitForOffersToFinish (0));
    juce::StringArray pids;
    pids.addLines (started.loadFileAsString().trim());
    EXPECT_EQ (pids.size(), 1) << "a record was offered after the stop";
    for (auto& pid : pids)
        ::kill ((pid_t) pid.getIntValue(), SIGKILL);
}

// An offering thread stuck before it can look at its record (a home folder on a share that
// stopped answering): the stop waits only as long as it is given, the thread is left running
// and is joined once it ends.
TEST_F (CrashHandOver, StoppingTheOffersWaitsNoLongerThanItIsGiven)
{
    const auto missing = temp.getChildFile ("no such reporter").getFullPathName().toStdString();
    ASSERT_TRUE (crash ({ "--mode=segv", "--reporter=" + missing }).diedOf (SIGSEGV));
    ASSERT_EQ (filesIn (pending, "*.crash").size(), 1);

    std::mutex m;
    std::condition_variable changed;
    bool entered = false, released = false;
    quorix::CrashReporter::setOfferHookForTesting ([&] {
        std::unique_lock<std::mutex> l (m);
        entered = true;
        changed.notify_all();
        changed.wait (l, [&] { return released; });
    });

    quorix::CrashReporter::baseFolder = base;
    quorix::CrashReporter::crashReporterApp = juce::File (juce::String (missing));
    quorix::CrashReporter::initializeImpl();
    {
        std::unique_lock<std::mutex> l (m);
        ASSERT_TRUE (changed.wait_for (l, std::chrono::seconds (30), [&] { return entered; })) << "no record was offered";
    }

    EXPECT_FALSE (quorix::CrashReporter::stopOffers (50)) << "the stuck thread was taken for ended";
    EXPECT_FALSE (quorix::CrashReporter::waitForOffersToFinish (0));

    {
        const std::lock_guard<std::mutex> l (m);
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE (quorix::CrashReporter::stopOffers());
    EXPECT_TRUE (quorix::CrashReporter::waitForOffersToFinish (0));
    quorix::CrashReporter::setOfferHookForTesting ({});
    quorix::CrashReporter::uninstall();
}
