// Crash reporting set-up inside the running process: annotations, the prepared argument
// list, the folders and the start-up clean-up. The crashes themselves are in
// crash_handover_test.cpp.
#include "crash/CrashReporter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using quorix::CrashReporter;

namespace
{
class CrashReporterSetUp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reporter keeps its state in static members, so each test clears what an earlier test
        // left; leftover annotations would change the key order and counts that later checks
        // compare.
        CrashReporter::annotations.clear();
        CrashReporter::baseFolder = juce::File();
        CrashReporter::startTimeMs = 0;
        // Each test gets a new empty folder, so a folder found afterwards can only have been made
        // by the code under test.
        temp = juce::File (kelvane::test::makeFreshTempDir ("crash"));
        // The reporter program need not exist here: the tests only check that its path is the
        // first entry of the argument list.
        CrashReporter::crashReporterApp = temp.getChildFile ("reporter");
        const auto config = temp.getChildFile ("config");
        // The earlier value is kept so that TearDown can put it back for the tests that follow.
        savedXdg = std::getenv ("XDG_CONFIG_HOME") != nullptr ? std::getenv ("XDG_CONFIG_HOME") : "";
        // Pointing the configuration home into the temporary folder makes setUp build its folders
        // at temp/config/quorix/kelvane/Crash Reports, which the first test expects.
        setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        CrashReporter::stopOffers(); // as the application's shutdown does
        // Uninstalling after each test lets the next test's isInstalled checks start from false.
        CrashReporter::uninstall();
        setenv ("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    }

    // The keys come back in the order they were first set, so comparing them against a list checks
    // the order as well as the contents.
    static juce::StringArray keys() { return CrashReporter::annotations.getAll().getAllKeys(); }

    juce::File temp;
    std::string savedXdg;
};

juce::File pendingOf (const juce::File& base) { return base.getChildFile ("Pending"); }
} // namespace

// With the debugger flag false, setUp makes the folders, installs the handler, records a start
// time and sets eight annotations: five about the system, then three about the product.
TEST_F (CrashReporterSetUp, AnnotationsFolderAndArgumentsAtStart)
{
    CrashReporter::setUp ("kelvane", "1.2.3+abc1234", "abc1234", false);

    // The base folder is the configuration home, then "quorix", then the product name passed to
    // setUp, then "Crash Reports".
    const auto base = temp.getChildFile ("config/quorix/kelvane/Crash Reports");
    EXPECT_EQ (CrashReporter::baseFolder, base);
    ASSERT_TRUE (pendingOf (base).isDirectory());
    struct stat st
    {};
    ASSERT_EQ (::stat (pendingOf (base).getFullPathName().toRawUTF8(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0700 is read, write and search for the
    // owner only.
    EXPECT_EQ (st.st_mode & 0777, 0700u);
    EXPECT_TRUE (CrashReporter::isInstalled());
    // A nonzero value shows that setUp stamped the start time.
    EXPECT_NE (CrashReporter::startTimeMs, 0u);

    EXPECT_EQ (keys(), juce::StringArray ({ "os", "cpu", "memory", "JUCE", "is64Bit", "prod", "prodVersion", "prodRevision" }));
    const auto& a = CrashReporter::annotations;
    EXPECT_EQ (a["os"], juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (a["cpu"], juce::SystemStats::getCpuModel());
    EXPECT_EQ (a["memory"], juce::String (juce::SystemStats::getMemorySizeInMegabytes()) + " MB");
    EXPECT_EQ (a["JUCE"], juce::SystemStats::getJUCEVersion());
    EXPECT_EQ (a["is64Bit"], "true");
    EXPECT_EQ (a["prod"], "kelvane");
    EXPECT_EQ (a["prodVersion"], "1.2.3+abc1234");
    EXPECT_EQ (a["prodRevision"], "abc1234");

    // The annotations set after the handler went in are part of the hand-over as well;
    // the two crash-time values come last, empty until a crash.
    const std::vector<std::string> expected {
        CrashReporter::crashReporterApp.getFullPathName().toStdString(),
        "--dir=" + base.getFullPathName().toStdString(),
        "--annotation=os=" + a["os"].toStdString(),
        "--annotation=cpu=" + a["cpu"].toStdString(),
        "--annotation=memory=" + a["memory"].toStdString(),
        "--annotation=JUCE=" + a["JUCE"].toStdString(),
        "--annotation=is64Bit=true",
        "--annotation=prod=kelvane",
        "--annotation=prodVersion=1.2.3+abc1234",
        "--annotation=prodRevision=abc1234",
        "--annotation=processUptime=",
        "--annotation=crashTime=",
    };
    // The argument list is the reporter path, then --dir with the base folder, then one
    // --annotation per key in insertion order; processUptime and crashTime follow with empty
    // values.
    EXPECT_EQ (CrashReporter::currentArguments(), expected);
}

// The folders of the crash records, and the parents made for them, are the owner's alone
// whatever the umask: records name the user's files and folders.
TEST_F (CrashReporterSetUp, ItsFoldersAreOwnerOnlyWhateverTheUmask)
{
    // With umask 0, a folder created with the default mode would be open to everyone, so 0700 here
    // shows the modes are set explicitly; the old umask is restored at once so later tests are not
    // affected.
    const auto saved = ::umask (0);
    CrashReporter::setUp ("kelvane", "1.2.3+abc1234", "abc1234", false);
    ::umask (saved);

    // "config" is included because the fresh temporary folder has no such child, so setUp must
    // have created it, along with every folder below it.
    for (auto* folder : { "config", "config/quorix", "config/quorix/kelvane", "config/quorix/kelvane/Crash Reports",
                          "config/quorix/kelvane/Crash Reports/Pending" })
    {
        struct stat st
        {};
        ASSERT_EQ (::stat (temp.getChildFile (folder).getFullPathName().toRawUTF8(), &st), 0) << folder;
        EXPECT_EQ (st.st_mode & 0777, 0700u) << folder;
    }
}

// With the debugger flag true, setUp prints one line to standard error and stops after the product
// annotations: no system annotations, no folders, no handler.
TEST_F (CrashReporterSetUp, UnderADebuggerOnlyTheMessage)
{
    testing::internal::CaptureStderr();
    CrashReporter::setUp ("kelvane", "1.2.3+abc1234", "abc1234", true);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "While debugging no CrashReporter is available.\n");

    EXPECT_FALSE (CrashReporter::isInstalled());
    EXPECT_FALSE (temp.getChildFile ("config").exists()); // no folder touched
    EXPECT_EQ (CrashReporter::baseFolder, juce::File());
    // The three product annotations are still set, in the same order as in a normal start.
    EXPECT_EQ (keys(), juce::StringArray ({ "prod", "prodVersion", "prodRevision" }));
}

TEST (CrashReporterDebugger, TracerPidFromStatusText)
{
    struct Case
    {
        const char* text;
        long expected;
    };
    // A missing TracerPid line, a value that is not a number and an empty text all give 0, the
    // same as an untraced process.
    const Case cases[] = {
        { "Name:\tkelvane\nState:\tR (running)\nTracerPid:\t0\nUid:\t0\n", 0 },
        { "Name:\tkelvane\nTracerPid:\t4711\n", 4711 },
        { "Name:\tkelvane\n", 0 }, // no such line
        { "TracerPid:\tgarbage\n", 0 },
        { "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CrashReporter::tracerPidFrom (c.text), c.expected) << c.text;

    EXPECT_FALSE (CrashReporter::isDebuggerAttached()); // the tests do not run traced
}

// Calling initializeImpl directly skips setUp, so the only annotations are those set in this test,
// and their order can be traced exactly.
TEST_F (CrashReporterSetUp, ValuesPassVerbatimAndKeysIgnoreCase)
{
    // The blank in the folder name must survive as part of the single --dir argument.
    CrashReporter::baseFolder = temp.getChildFile ("with blank/Crash Reports");
    CrashReporter::annotations.set ("os", "first");
    CrashReporter::annotations.set ("crashTime", "set early"); // keeps its place, value made at the crash
    CrashReporter::initializeImpl();

    // Blanks, quotes, shell syntax and a newline all come through unchanged, which shows each
    // value travels as one argument element without quoting or escaping.
    const juce::String odd[] = { "two  blanks", "say \"hi\" 'there'", "Intel(R) Core(TM)", "$(touch injected)",
                                 "`id`; echo \\x", "line one\nline two" };
    for (int i = 0; i < 6; ++i)
        CrashReporter::annotations.set ("v" + juce::String (i), odd[i]);
    // "OS" matches the existing "os" key, so the value is replaced where it stands and the key
    // keeps its lower-case spelling.
    CrashReporter::annotations.set ("OS", "second"); // same key: replaced in place

    const auto args = CrashReporter::currentArguments();
    // Eleven entries: reporter path and --dir, then os and crashTime, then v0 to v5, then
    // processUptime.
    ASSERT_EQ (args.size(), 2u + 1 + 1 + 6 + 1);
    EXPECT_EQ (args[1], "--dir=" + temp.getChildFile ("with blank/Crash Reports").getFullPathName().toStdString());
    EXPECT_EQ (args[2], "--annotation=os=second");
    // The early value "set early" is dropped, leaving an empty value, but the key keeps its place
    // after os.
    EXPECT_EQ (args[3], "--annotation=crashTime=");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (args[4 + (size_t) i], "--annotation=v" + std::to_string (i) + "=" + odd[i].toStdString());
    // processUptime was never set, so it is added at the end.
    EXPECT_EQ (args.back(), "--annotation=processUptime=");
}

TEST_F (CrashReporterSetUp, StartRemovesOnlyRecordsThatWereReceived)
{
    CrashReporter::baseFolder = temp.getChildFile ("Crash Reports");
    const auto pending = pendingOf (CrashReporter::baseFolder);
    ASSERT_TRUE (pending.createDirectory());
    auto make = [&] (const char* name) { return pending.getChildFile (name).replaceWithText ("x"); };
    make ("crash-1.crash");
    make ("crash-1.received"); // handed over
    make ("crash-2.crash");    // never handed over
    make ("crash-3.crash.part");
    make ("crash-3.received.part");
    make ("notes.txt"); // not ours
    const auto outside = temp.getChildFile ("outside.crash");
    outside.replaceWithText ("x");
    // The link sits at Pending/crash-4.crash and points at a file outside the folder;
    // crash-4.received gives it a matching receipt.
    ASSERT_TRUE (outside.createSymbolicLink (pending.getChildFile ("crash-4.crash"), false));
    make ("crash-4.received");

    CrashReporter::initializeImpl();

    juce::StringArray left;
    for (const auto& f : pending.findChildFiles (juce::File::findFiles, false, "*"))
        left.add (f.getFileName());
    // Sorting with case counted gives a fixed order to compare against.
    left.sort (false);
    EXPECT_EQ (left, juce::StringArray ({ "crash-2.crash", "crash-4.crash", "notes.txt" }));
    EXPECT_TRUE (outside.existsAsFile()); // a link is never followed out of the folder
}

// "C0 AF" is an overlong "/": decoded, the planted receipt's name ends as "crash-2.received",
// the receipt of a record never handed over. The record stays, and so does the planted file.
TEST_F (CrashReporterSetUp, ANameThatIsNotExactUtf8IsNeverTakenForOneOfOurs)
{
    CrashReporter::baseFolder = temp.getChildFile ("Crash Reports");
    const auto pending = pendingOf (CrashReporter::baseFolder);
    ASSERT_TRUE (pending.createDirectory());
    const auto record = pending.getChildFile ("crash-2.crash");
    ASSERT_TRUE (record.replaceWithText ("x"));
    // The file is made with open so that the raw, invalid byte sequence reaches the file system
    // unchanged.
    const std::string planted = pending.getFullPathName().toStdString() + "/z\xc0\xaf" "crash-2.received";
    const int fd = ::open (planted.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE (fd, 0);
    ::close (fd);

    CrashReporter::initializeImpl();
    // Only a receipt whose name matches exactly pairs with a record, so the undecodable name
    // cannot make crash-2.crash count as received.
    EXPECT_TRUE (record.existsAsFile()) << "a record never handed over stays";
    EXPECT_EQ (::access (planted.c_str(), F_OK), 0);
}

TEST_F (CrashReporterSetUp, PendingThatIsALinkGetsNoRecords)
{
    CrashReporter::baseFolder = temp.getChildFile ("Crash Reports");
    ASSERT_TRUE (CrashReporter::baseFolder.createDirectory());
    const auto elsewhere = temp.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    // Pending is made a link to another folder, which holds a receipt-like file.
    ASSERT_TRUE (elsewhere.createSymbolicLink (pendingOf (CrashReporter::baseFolder), false));
    elsewhere.getChildFile ("a.received").replaceWithText ("x");

    CrashReporter::initializeImpl();
    // The cleanup does not reach through the link, so the file in the other folder stays.
    EXPECT_TRUE (elsewhere.getChildFile ("a.received").existsAsFile());
    // Installation still succeeds even though the records folder is a link.
    EXPECT_TRUE (CrashReporter::isInstalled());
}

// The folders are set up on the calling thread, never in a message; only the installation
// waits for the loop.
TEST_F (CrashReporterSetUp, CalledOffTheMessageThreadItSetsUpTheFoldersThereAndInstallsInTheLoop)
{
    CrashReporter::baseFolder = temp.getChildFile ("Crash Reports");
    // On a thread other than the message thread, initializeImpl makes the folders at once and
    // leaves the installation to the message loop.
    std::thread worker ([] { CrashReporter::initializeImpl(); });
    worker.join();
    // No loop has run yet, so nothing is installed.
    EXPECT_FALSE (CrashReporter::isInstalled());
    EXPECT_TRUE (pendingOf (CrashReporter::baseFolder).isDirectory()) << "the folders were left to a message";

    // The loop is pumped in slices of 5 ms for at most 10 s until the installation has run.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! CrashReporter::isInstalled() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_TRUE (CrashReporter::isInstalled());
    EXPECT_TRUE (pendingOf (CrashReporter::baseFolder).isDirectory());
}
