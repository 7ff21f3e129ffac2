// The settings are written on their writer's thread: a change returns at once, also while
// the settings folder hangs (a home folder on a share that stopped answering, planted in the
// file access), and the file ends with the last content, whole, after any number of quick
// changes.
#include <gtest/gtest.h>

#include "core/settings/ApplicationSettings.h"
#include "core/settings/KelvaneStateRoot.h"
#include "core/settings/SettingsWriter.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/HungFileSystem.h"
#include "tests/support/SettingsFileDecoding.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using kelvane::test::decodeSettingsFile;

namespace
{
// Only keeps a fault from hanging the test run: every wait is for an event.
constexpr int eventWaitMs = 30000;

struct ValueModul final : InternalStateModul
{
    ValueModul()
        : InternalStateModul ("Core")
    {}
    void restoreState (const juce::XmlElement& e) override { value = e.getStringAttribute ("value", value); }
    void saveState (juce::XmlElement& e) override { e.setAttribute ("value", value); }
    juce::String value { "default" };
};

struct SettingsWriterTest : ::testing::Test
{
    juce::File base { juce::String (kelvane::test::makeFreshTempDir ("settings-writer")) };
    juce::File settingsFile = base.getChildFile ("quorix/kelvane/kelvane.settings");
    juce::File folder = settingsFile.getParentDirectory();

    /** The value of `key` in the file on disk; empty when the file cannot be decoded. */
    std::string valueOnDisk (const char* key) const
    {
        const auto pairs = decodeSettingsFile (settingsFile);
        return pairs && pairs->count (key) != 0 ? pairs->at (key) : std::string();
    }

    bool hangs (const juce::String& path) const { return path.startsWith (folder.getFullPathName()); }
};
} // namespace

// A change of the state, made in a message as the interface makes it, while the settings
// folder hangs: the message thread goes on with the next message, the writer's thread is the
// one that waits, and once the folder answers the file holds the change.
TEST_F (SettingsWriterTest, AChangeWhileTheSettingsFolderHangsLeavesTheMessageThreadAnswering)
{
    ApplicationSettings settings (base);
    KelvaneStateRoot root (&settings);
    ValueModul core;
    root.addChildModul (&core);
    ASSERT_TRUE (root.restoreFromSettings());
    ASSERT_TRUE (settings.waitUntilWritten (eventWaitMs));

    kelvane::test::HungFileSystem share ([this] (const juce::String& path) { return hangs (path); });

    bool answered = false, answeredWhileHung = false;
    juce::MessageManager::callAsync ([&] {
        core.value = "changed while the folder hangs";
        core.stateChanged ({});
    });
    juce::MessageManager::callAsync ([&] {
        answered = true;
        answeredWhileHung = share.stillHeld();
    });
    ASSERT_TRUE (coretest::pumpUntil ([&] { return answered; }, eventWaitMs));
    EXPECT_TRUE (answeredWhileHung) << "the message thread waited for the hung settings folder";
    ASSERT_TRUE (share.waitUntilEntered (eventWaitMs));
    EXPECT_EQ (share.getHungThreadName(), SettingsWriter::threadName);
    EXPECT_FALSE (settings.waitUntilWritten (0)) << "the write counted as done while it hangs";

    share.release();
    ASSERT_TRUE (settings.waitUntilWritten (eventWaitMs));
    EXPECT_TRUE (settings.isSaved());
    const auto tree = juce::parseXML (juce::String::fromUTF8 (valueOnDisk (KelvaneStateRoot::rootName).c_str()));
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getChildByName ("Core")->getStringAttribute ("value"), "changed while the folder hangs");
    root.removeChildModul (&core);
}

// Changes made while a write hangs wait, and only the latest is written next: no change is
// lost (each content is the whole file) and none is written after a newer one.
TEST_F (SettingsWriterTest, ChangesWhileAWriteRunsAreCoalescedToTheLatest)
{
    ApplicationSettings settings (base);
    auto* props = settings.getUserSettings();

    std::mutex recordLock;
    std::vector<std::string> written; // the value on disk after each write
    settings.setFolderSyncedHookForTesting ([&] (const juce::File&) {
        const auto value = valueOnDisk ("probe");
        const std::lock_guard<std::mutex> l (recordLock);
        written.push_back (value);
    });

    {
        kelvane::test::HungFileSystem share ([this] (const juce::String& path) { return hangs (path); });
        props->setValue ("probe", "0");
        ASSERT_TRUE (share.waitUntilEntered (eventWaitMs));
        for (int i = 1; i < 200; ++i)
            props->setValue ("probe", juce::String (i));
        ASSERT_TRUE (share.stillHeld()) << "the changes waited for the hung folder";
    }
    ASSERT_TRUE (settings.waitUntilWritten (eventWaitMs));

    const std::lock_guard<std::mutex> l (recordLock);
    EXPECT_EQ (written, (std::vector<std::string> { "0", "199" }));
    EXPECT_EQ (valueOnDisk ("probe"), "199");
}

// Many quick changes while another program reads the file: every read finds a whole file
// (never one half written under the final name) holding one of the values in the order they
// were set, the last read the last value, and no temporary file is left beside it.
TEST_F (SettingsWriterTest, ManyQuickChangesEndWithTheLastValueAndTheFileIsAlwaysWhole)
{
    ApplicationSettings settings (base);
    auto* props = settings.getUserSettings();
    props->setValue ("probe", "-1");
    ASSERT_TRUE (settings.waitUntilWritten (eventWaitMs));

    constexpr int numChanges = 2000;
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, broken { 0 }, backwards { 0 };
    std::mutex brokenLock;
    juce::String firstBroken; // what the first read that found no whole file saw
    const auto noteBroken = [&] (const juce::String& what) {
        const std::lock_guard<std::mutex> l (brokenLock);
        if (broken++ == 0)
            firstBroken = what;
    };
    std::thread reader ([&] {
        int last = -1;
        while (! stop.load())
        {
            // One open of the name, read to its end: the framework's streams look the name up
            // again for its length, and a rename in between looks like a short read.
            juce::MemoryBlock bytes;
            const int fd = ::open (settingsFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
            {
                if (errno != EINTR)
                    noteBroken ("the name could not be opened: " + juce::String (std::strerror (errno)));
                continue;
            }
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::read (fd, buffer, sizeof (buffer))) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    bytes.append (buffer, (size_t) n);
            ::close (fd);
            const auto pairs = kelvane::test::decodeSettingsBytes (bytes);
            if (! pairs.has_value() || pairs->count ("probe") == 0)
            {
                noteBroken (juce::String ((int) bytes.getSize()) + " bytes that do not decode");
                continue;
            }
            const int v = std::stoi (pairs->at ("probe"));
            if (v < last)
                ++backwards;
            last = v;
            ++reads;
        }
    });

    for (int i = 0; i < numChanges; ++i)
    {
        // A long value makes each write take a while, so that writes and reads overlap.
        props->setValue ("padding", juce::String::repeatedString (juce::String (i), 2000));
        props->setValue ("probe", juce::String (i));
    }
    const bool done = settings.waitUntilWritten (eventWaitMs);
    // The reader reads at least once after the last write.
    const int readsBefore = reads.load();
    ASSERT_TRUE (coretest::pumpUntil ([&] { return reads.load() > readsBefore + 1; }, eventWaitMs));
    stop = true;
    reader.join();

    ASSERT_TRUE (done);
    EXPECT_TRUE (settings.isSaved());
    EXPECT_EQ (broken.load(), 0) << "a read found a file that was not whole (" << firstBroken << ")";
    EXPECT_EQ (backwards.load(), 0) << "an older value was written after a newer one";
    EXPECT_EQ (valueOnDisk ("probe"), std::to_string (numChanges - 1));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Changes handed before the settings go are written by then: a restart finds the last one.
TEST_F (SettingsWriterTest, ClosingTheSettingsWritesWhatWaits)
{
    {
        ApplicationSettings settings (base);
        for (int i = 0; i < 100; ++i)
            settings.getUserSettings()->setValue ("probe", juce::String (i));
    }
    EXPECT_EQ (valueOnDisk ("probe"), "99");
    ApplicationSettings again (base);
    EXPECT_EQ (again.getUserSettings()->getValue ("probe"), "99");
}
