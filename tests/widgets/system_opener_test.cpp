// The desktop opener: the target reaches the opener program as one argument, unchanged,
// without a shell; success only when the program started and ended well; targets that the
// opener would read as options, or addresses of other kinds, never reach it.
#include "widgets/SystemOpener.h"
#include "uikit/DiskCall.h"
#include "tests/core/HungFileSystem.h"
#include "tests/gui_support/WindowDriving.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

using kelvane::SystemOpener;
using kelvane::test::HungFileSystem;

namespace
{
struct Opener : ::testing::Test
{
    void SetUp() override { folder = juce::File (kelvane::test::makeFreshTempDir ("opener")); }

    /** A stand-in for the desktop opener: records its arguments, then exits with status. */
    juce::File makeProgram (int status, int sleepSeconds = 0)
    {
        auto program = folder.getChildFile ("opener-" + juce::String (status) + "-" + juce::String (sleepSeconds));
        program.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + record().getFullPathName() + "'\nprintf '%s' \"$1\" >> '"
                                     + record().getFullPathName() + "'\nsleep " + juce::String (sleepSeconds) + "\nexit "
                                     + juce::String (status) + "\n",
                                 false, false, "\n");
        program.setExecutePermission (true);
        return program;
    }

    juce::File record() const { return folder.getChildFile ("arguments.txt"); }

    juce::File folder;
};
} // namespace

TEST_F (Opener, TheTargetIsOneArgumentAndNoShellReadsIt)
{
    const auto program = makeProgram (0);
    const auto marker = folder.getChildFile ("ran");
    const juce::String targets[] = {
        folder.getChildFile ("a file with spaces & 'quotes' \"too\".pdf").getFullPathName(),
        "/tmp/x; touch " + marker.getFullPathName(),
        "/tmp/$(touch " + marker.getFullPathName() + ")`touch " + marker.getFullPathName() + "`",
        "https://example.org/?q=1&r=$HOME|cat",
        "/tmp/line\nbreak",
    };

    for (auto& target : targets)
    {
        record().deleteFile();
        EXPECT_TRUE (SystemOpener::runOpener (program.getFullPathName(), target, 5000)) << target;
        const auto lines = record().loadFileAsString();
        EXPECT_EQ (lines.upToFirstOccurrenceOf ("\n", false, false), "1") << "one argument";
        EXPECT_EQ (lines.fromFirstOccurrenceOf ("\n", false, false), target);
        EXPECT_FALSE (marker.exists()) << "a shell read " << target;
    }
}

TEST_F (Opener, SuccessOnlyWhenItStartedAndEndedWell)
{
    EXPECT_FALSE (SystemOpener::runOpener (makeProgram (3).getFullPathName(), "/tmp/x", 5000));
    EXPECT_FALSE (SystemOpener::runOpener (folder.getChildFile ("missing-opener").getFullPathName(), "/tmp/x", 5000));
    EXPECT_FALSE (SystemOpener::runOpener ("kelvane-no-such-opener-on-path", "/tmp/x", 5000));

    // One that stays (it shows what it opened) counts as opened after the wait.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (SystemOpener::runOpener (makeProgram (0, 5).getFullPathName(), "/tmp/x", 200));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 4000.0);
}

TEST_F (Opener, OnlyExistingFilesAndWebAddressesReachTheOpener)
{
    juce::StringArray seen;
    SystemOpener::ScopedReplacement recorder ([&] (const juce::String& t) { seen.add (t); return true; });

    const auto existing = folder.getChildFile ("-looks like an option.pdf");
    existing.replaceWithText ("x");
    EXPECT_TRUE (SystemOpener::openFile (existing));
    EXPECT_FALSE (SystemOpener::openFile (folder.getChildFile ("missing.pdf")));
    EXPECT_FALSE (SystemOpener::openFile ({}));

    struct Case
    {
        const char* address;
        bool passes;
    };
    for (auto c : { Case { "https://example.org/products/kelvane", true }, Case { "http://example.org", true },
                    Case { "mailto:someone@example.org", true }, Case { "HTTPS://EXAMPLE.ORG", true },
                    Case { "file:///etc/passwd", false }, Case { "javascript:alert(1)", false }, Case { "--help", false },
                    Case { "example.org", false }, Case { "https://a b", false }, Case { "", false } })
        EXPECT_EQ (SystemOpener::openUrl (c.address), c.passes) << c.address;

    ASSERT_EQ (seen.size(), 5);
    EXPECT_EQ (seen[0], existing.getFullPathName()); // a full path: never read as an option
    EXPECT_EQ (seen[1], "https://example.org/products/kelvane");

    // The recorder's answer is the answer.
    SystemOpener::ScopedReplacement refusing ([] (const juce::String&) { return false; });
    EXPECT_FALSE (SystemOpener::openUrl ("https://example.org"));
}

// The interface's form: the look at the file and the opener run on a thread of their own; the
// message thread gets the outcome by message, also while the file's share hangs.
TEST_F (Opener, InTheBackgroundTheMessageThreadNeverWaitsAndTheOutcomeComesByMessage)
{
    juce::StringArray seen; // written on the opening thread, read once it has ended
    SystemOpener::ScopedReplacement recorder ([&] (const juce::String& t) { seen.add (t); return true; });
    const auto existing = folder.getChildFile ("guide.pdf");
    existing.replaceWithText ("x");

    HungFileSystem hung ([&] (const juce::String& path) { return path == existing.getFullPathName(); });
    std::vector<SystemOpener::Outcome> outcomes;
    const auto record = [&] (SystemOpener::Outcome o) {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        outcomes.push_back (o);
    };
    SystemOpener::openFileInBackground (existing, record); // returns while the look hangs
    ASSERT_TRUE (hung.waitUntilEntered());
    EXPECT_TRUE (hung.stillHeld());
    EXPECT_TRUE (outcomes.empty());
    hung.release();
    ASSERT_TRUE (kelvane::test::settleDiskCalls());
    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_TRUE (outcomes[0].opened);
    EXPECT_EQ (seen, juce::StringArray (existing.getFullPathName()));

    // A missing file never reaches the opener; an address the opener refuses is a failure
    // with the opener present.
    SystemOpener::openFileInBackground (folder.getChildFile ("missing.pdf"), record);
    SystemOpener::openUrlInBackground ("file:///etc/passwd", record);
    ASSERT_TRUE (kelvane::test::settleDiskCalls());
    ASSERT_EQ (outcomes.size(), 3u);
    for (size_t i = 1; i < 3; ++i)
    {
        EXPECT_FALSE (outcomes[i].opened);
        EXPECT_TRUE (outcomes[i].openerAvailable);
    }
    EXPECT_EQ (seen.size(), 1);
}

TEST_F (Opener, TargetsThatAProgramWouldReadAsOptionsAreRefused)
{
    const auto program = makeProgram (0);
    for (auto* target : { "--help", "-", "" })
    {
        record().deleteFile();
        EXPECT_FALSE (SystemOpener::runOpener (program.getFullPathName(), target, 5000)) << target;
        EXPECT_FALSE (record().exists());
    }
}

TEST_F (Opener, TheOpenerIsFoundOnPathOrReportedMissing)
{
    const juce::String previousPath (std::getenv ("PATH"));
    auto availableWith = [&] (const juce::String& path) {
        ::setenv ("PATH", path.toRawUTF8(), 1);
        const bool available = SystemOpener::isOpenerAvailable();
        ::setenv ("PATH", previousPath.toRawUTF8(), 1);
        return available;
    };

    EXPECT_FALSE (availableWith (folder.getFullPathName()));
    folder.getChildFile ("xdg-open").createDirectory(); // a folder of that name is no program
    EXPECT_FALSE (availableWith (folder.getFullPathName()));

    const auto other = folder.getChildFile ("bin");
    other.createDirectory();
    const auto notExecutable = other.getChildFile ("xdg-open");
    notExecutable.replaceWithText ("#!/bin/sh\n");
    EXPECT_FALSE (availableWith (folder.getFullPathName() + ":" + other.getFullPathName()));
    notExecutable.setExecutePermission (true);
    EXPECT_TRUE (availableWith (folder.getFullPathName() + ":" + other.getFullPathName()));

    // Without it the real opener fails (nothing started), and a replacement counts as present.
    ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    EXPECT_FALSE (SystemOpener::openUrl ("https://example.org"));
    {
        SystemOpener::ScopedReplacement recorder ([] (const juce::String&) { return true; });
        EXPECT_TRUE (SystemOpener::isOpenerAvailable());
    }
    ::setenv ("PATH", previousPath.toRawUTF8(), 1);
}

namespace
{
/** This process's children started from the stand-in openers, as "pid state" pairs, from
    /proc. Others are not ours to count: the framework runs programs of its own (gsettings,
    to follow the desktop's theme), which it reaps in its own time. */
std::vector<std::pair<int, char>> childrenOfThisProcess()
{
    std::vector<std::pair<int, char>> children;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const auto rest = stat.fromLastOccurrenceOf (")", false, false).trim();
        juce::StringArray fields;
        fields.addTokens (rest, " ", {});
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        if (fields.size() > 1 && fields[1].getIntValue() == (int) ::getpid() && name.startsWith ("opener-"))
            children.emplace_back (entry.getFile().getFileName().getIntValue(), fields[0][0]);
    }
    return children;
}
} // namespace

// An opener that stays is not waited for by a thread (one that could be neither stopped nor
// joined while the viewer stays open): it is reaped by a later open once it has ended.
TEST_F (Opener, AnOpenerThatStaysLeavesNoThreadBehind)
{
    const auto threads = [] { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };
    const int before = threads();
    EXPECT_TRUE (SystemOpener::runOpener (makeProgram (0, 1).getFullPathName(), "/tmp/x", 50));
    EXPECT_EQ (threads(), before);

    const auto ended = [] {
        for (auto& c : childrenOfThisProcess())
            if (c.second != 'Z')
                return false;
        return true;
    };
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! ended() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);
    ASSERT_TRUE (ended());

    EXPECT_TRUE (SystemOpener::runOpener (makeProgram (0).getFullPathName(), "/tmp/x", 5000));
    EXPECT_TRUE (childrenOfThisProcess().empty());
}
