// A processed watch-folder input is removed by what was measured, not by its name: only
// while the name, reached from the watch folder without following a link, still leads to
// the file that was opened for the run. Whatever else is there then stays, and the job says
// why the input was not removed. Through the real engine and workers, with the change
// planted while the output is placed (the worker's step), between the check of the folder
// and the removal, or between the look at the entry and its removal (the file access); a
// file of the same name delivered meanwhile is processed in its turn and keeps its own
// report. Then the removal itself against another thread's renames, a process that ends
// between the removal's steps, and writers that are not done with the file.
#include "core/files/FileRemoval.h"
#include "core/files/FolderTemporaryFiles.h"
#include "core/watch/WatchFolder.h"
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/WatchFolderEngineTest.h"

#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace coretest;

namespace
{
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

struct WatchFolderRemoval : WatchFolderEngineTest
{
    WatchFolderRemoval()
        : WatchFolderEngineTest ("watch-removal")
    {}

    /** A take at -23 LUFS in the watch folder, processed as the watch folder has it
        processed; true once its run has ended. */
    bool processTake (const juce::File& input)
    {
        writeWav (input, 1.0, 2, 48000.0, -26.0f);
        if (core->importFiles (input, true, true).getErrorCode() != 0)
            return false;
        core->startProcessing (false);
        return pumpUntil ([this] { return (core->getRunFlags() & 6) == 0; }, 60000);
    }

    /** How many reports in the watch output folder hold the text. */
    int reportsHolding (const juce::String& text) const
    {
        int n = 0;
        for (auto& f : out.findChildFiles (juce::File::findFiles, true, "*.txt"))
            n += f.loadFileAsString().contains (text) ? 1 : 0;
        return n;
    }

    /** Every entry of the watch folder, hidden ones included. */
    juce::StringArray entriesOfWatchFolder() const
    {
        juce::StringArray names;
        for (auto& f : in.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                          juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }
};
} // namespace

// A file of the same name copied into the watch folder while the output was placed (the same
// audio delivered again, say) is not the file that was measured: it stays.
TEST_F (WatchFolderRemoval, AFileOfTheSameNameCopiedInDuringThePlacementStays)
{
    const auto input = in.getChildFile ("take.wav");
    const auto staged = root.getChildFile ("staging/take.wav");
    ASSERT_TRUE (staged.getParentDirectory().createDirectory().wasOk());
    juce::MemoryBlock copied;
    onPlaced = [&] {
        // Copied beside it and renamed over it, as a copy program does.
        ASSERT_TRUE (input.copyFileTo (staged));
        ASSERT_TRUE (staged.loadFileAsData (copied));
        ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), input.getFullPathName().toRawUTF8()), 0);
    };
    ASSERT_TRUE (processTake (input));
    ASSERT_FALSE (onPlaced) << "the output was never placed";

    EXPECT_TRUE (out.getChildFile ("take_Compliant.wav").existsAsFile());
    ASSERT_TRUE (input.existsAsFile()) << "the file copied in was removed unprocessed";
    EXPECT_EQ (bytesOf (input), copied);
    const auto reason = "The input file " + input.getFullPathName() + " was not removed: it is not the file that was measured";
    EXPECT_TRUE (pumpUntil ([&] { return reportTexts().contains (reason); })) << reportTexts();
}

// The watch folder swapped for a link to another folder holding a file of the same name:
// the removal never reaches into the other folder, whether the swap came before the check of
// the folder or between that check and the removal.
TEST_F (WatchFolderRemoval, AWatchFolderSwappedForALinkIsNotFollowed)
{
    struct Case
    {
        const char* label;
        bool betweenCheckAndRemoval;
        const char* why;
    };
    const Case cases[] = {
        { "swapped while the output was placed", false, "it is not the file that was measured" },
        { "swapped between the check and the removal", true, "cannot be opened without following a link" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto input = in.getChildFile (juce::String ("take-") + (c.betweenCheckAndRemoval ? "b" : "a") + ".wav");
        const auto moved = root.getChildFile ("in-moved");
        const auto other = root.getChildFile ("other");
        const auto otherFile = other.getChildFile (input.getFileName());
        const auto watchFolder = FileModTime::resolvePath (in.getFullPathName());
        ASSERT_TRUE (other.createDirectory().wasOk());

        std::atomic<bool> swapped { false };
        const auto swap = [&] {
            if (swapped.exchange (true))
                return;
            ASSERT_TRUE (input.copyFileTo (otherFile));
            ASSERT_EQ (::rename (in.getFullPathName().toRawUTF8(), moved.getFullPathName().toRawUTF8()), 0);
            ASSERT_TRUE (other.createSymbolicLink (in, false));
        };
        if (c.betweenCheckAndRemoval)
        {
            // From the placement on: the next look at the watch folder is the removal's.
            onPlaced = [&] {
                FileModTime::setAccessHookForTesting ([&] (const juce::String& path) {
                    if (path == watchFolder)
                        swap();
                });
            };
        }
        else
        {
            onPlaced = swap;
        }

        ASSERT_TRUE (processTake (input));
        FileModTime::setAccessHookForTesting ({});
        ASSERT_TRUE (swapped.load()) << "the watch folder was never swapped";

        EXPECT_TRUE (otherFile.existsAsFile()) << "the removal followed the link into the other folder";
        EXPECT_TRUE (moved.getChildFile (input.getFileName()).existsAsFile());
        const auto reason = "The input file " + input.getFullPathName() + " was not removed: ";
        EXPECT_TRUE (pumpUntil ([&] { return reportTexts().contains (reason); })) << reportTexts();
        EXPECT_TRUE (reportTexts().contains (c.why)) << reportTexts();

        // The watch folder as it was, for the next case.
        ASSERT_TRUE (in.deleteFile());
        ASSERT_EQ (::rename (moved.getFullPathName().toRawUTF8(), in.getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (other.deleteRecursively());
    }
}

// Another program renames a new file over the input's name right after the removal looked at
// the entry and before it went: the new file stays, under its name and with its bytes, and
// nothing of the removal is left in the watch folder.
TEST_F (WatchFolderRemoval, AFileRenamedOverTheNameAsTheInputIsRemovedStays)
{
    const auto input = in.getChildFile ("take.wav");
    const auto newcomer = writeWav (root.getChildFile ("staging/take.wav"), 2.0, 2, 48000.0, -14.0f);
    const auto newBytes = bytesOf (newcomer);
    const auto watchFolder = FileModTime::resolvePath (in.getFullPathName());
    const auto entry = watchFolder + "/take.wav";

    // From the placement on: once the removal has looked at the watch folder, the next access
    // to the entry is the step that acts on its name.
    std::atomic<bool> removing { false }, renamed { false };
    onPlaced = [&] {
        FileModTime::setAccessHookForTesting ([&, newcomerPath = newcomer.getFullPathName()] (const juce::String& path) {
            if (path == watchFolder)
            {
                removing = true;
            }
            else if (path == entry && removing.load() && ! renamed.exchange (true))
            {
                ASSERT_EQ (::rename (newcomerPath.toRawUTF8(), entry.toRawUTF8()), 0);
            }
        });
    };
    ASSERT_TRUE (processTake (input));
    FileModTime::setAccessHookForTesting ({});
    ASSERT_TRUE (renamed.load()) << "the removal never acted on the entry";

    ASSERT_TRUE (input.existsAsFile()) << "the file renamed over the name was removed";
    EXPECT_EQ (bytesOf (input), newBytes);
    EXPECT_EQ (entriesOfWatchFolder(), juce::StringArray ("take.wav")) << "nothing else is left in the watch folder";
    EXPECT_TRUE (out.getChildFile ("take_Compliant.wav").existsAsFile());
    const auto reason = "The input file " + input.getFullPathName() + " was not removed: it is not the file that was measured";
    EXPECT_TRUE (pumpUntil ([&] { return reportTexts().contains (reason); })) << reportTexts();
}

// Two deliveries under one name, through the watch folder: the second is renamed over the
// first as the first one's input is about to be removed. The first job keeps that input (it
// is not the file it measured) and leaves the list; the second is processed in its turn.
// Each keeps its own output and its own report, each report describing its own file: in the
// watch output folder a report gets " (n)" as an output does.
TEST_F (WatchFolderRemoval, ASecondDeliveryUnderTheSameNameKeepsItsOwnReport)
{
    const auto input = in.getChildFile ("x.wav");
    const auto staging = root.getChildFile ("staging");
    const auto first = writeWav (staging.getChildFile ("first.wav"), 1.0, 2, 48000.0, -26.0f);
    const auto second = writeWav (staging.getChildFile ("second.wav"), 3.0, 2, 48000.0, -26.0f);
    const auto watchFolder = FileModTime::resolvePath (in.getFullPathName());

    std::atomic<bool> delivered { false };
    onPlaced = [&, from = second.getFullPathName(), to = input.getFullPathName()] {
        FileModTime::setAccessHookForTesting ([&delivered, watchFolder, from, to] (const juce::String& path) {
            if (path == watchFolder && ! delivered.exchange (true))
            {
                ASSERT_EQ (::rename (from.toRawUTF8(), to.toRawUTF8()), 0);
            }
        });
    };
    ASSERT_EQ (::rename (first.getFullPathName().toRawUTF8(), input.getFullPathName().toRawUTF8()), 0);

    auto* watch = core->getWatchFolder();
    ASSERT_NE (watch, nullptr);
    watch->setRescanIntervalMs (300);
    core->setWatchfolderEnabled (true);
    ASSERT_TRUE (watch->isWatching());

    const juce::String oneSecond ("00:00:01 [hh:mm:ss]"), threeSeconds ("00:00:03 [hh:mm:ss]");
    ASSERT_TRUE (pumpUntil ([&] {
        return delivered.load() && ! input.exists() && reportsHolding (threeSeconds) > 0
            && core->getJobList().getJobsSnapshot().isEmpty() && (core->getRunFlags() & 6) == 0;
    },
                            60000))
        << "the second delivery was not processed";
    FileModTime::setAccessHookForTesting ({});
    core->setWatchfolderEnabled (false);

    EXPECT_TRUE (out.getChildFile ("x_Compliant.wav").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("x_Compliant (1).wav").existsAsFile());
    EXPECT_GE (reportsHolding (oneSecond), 1) << "the first delivery's report was replaced";
    EXPECT_GE (reportsHolding (threeSeconds), 1);
    EXPECT_TRUE (reportTexts().contains ("The input file " + input.getFullPathName() + " was not removed"));
    EXPECT_TRUE (out.getChildFile ("x_Compliant.txt").loadFileAsString().contains (oneSecond));
    EXPECT_TRUE (out.getChildFile ("x_Compliant (1).txt").loadFileAsString().contains (threeSeconds));
}

// A process killed while it removed an input, and a reboot: the watch folder holds the input
// set aside under a private name and a half-written copy, both named with a token of the
// earlier boot. At its first listing the watch folder settles them: the input comes back
// under its name and is processed, and the copy goes.
TEST_F (WatchFolderRemoval, WhatAProcessOfAnEarlierBootLeftIsSettledAtTheFirstListing)
{
    auto token = FolderTemporaryFiles::newToken().toStdString();
    for (int i = 0; i < 16; ++i) // another system's tag: the boot it hashes is gone
        token[(size_t) i] = token[(size_t) i] == 'e' ? 'f' : 'e';
    const auto staged = writeWav (root.getChildFile ("staging/take.wav"), 1.0, 2, 48000.0, -26.0f);
    const auto audio = bytesOf (staged);
    // Set aside just after another file was renamed over the name: the inode is not its own.
    char inode[32] = {};
    std::snprintf (inode, sizeof (inode), "%016llx", (unsigned long long) FileModTime::getInfo (staged.getFullPathName()).inode + 1);
    const auto setAside = in.getChildFile (".take.wav" + juce::String (FolderTemporaryFiles::removalMark) + juce::String (inode) + juce::String (token));
    const auto copy = in.getChildFile (juce::String (FolderTemporaryFiles::copyPrefix) + token + FolderTemporaryFiles::copySuffix);
    ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), setAside.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (copy.replaceWithText ("half a copy"));
    FolderTemporaryFiles::setBootTimeForTesting (juce::Time::currentTimeMillis() / 1000 + 10);

    auto* watch = core->getWatchFolder();
    ASSERT_NE (watch, nullptr);
    watch->setRescanIntervalMs (300);
    core->setWatchfolderEnabled (true);
    const bool processed = pumpUntil ([&] {
        return out.getChildFile ("take_Compliant.wav").existsAsFile() && core->getJobList().getJobsSnapshot().isEmpty()
            && (core->getRunFlags() & 6) == 0;
    },
                                      60000);
    core->setWatchfolderEnabled (false);
    FolderTemporaryFiles::setBootTimeForTesting (0);

    ASSERT_TRUE (processed) << "the input set aside was not processed; the watch folder holds: "
                            << entriesOfWatchFolder().joinIntoString (", ");
    EXPECT_EQ (bytesOf (out.getChildFile ("take_Compliant.wav")), audio);
    EXPECT_TRUE (reportTexts().contains ("00:00:01 [hh:mm:ss]")) << reportTexts();
    EXPECT_EQ (entriesOfWatchFolder(), juce::StringArray()) << "the copy or the private name stayed";
}

//==============================================================================
namespace
{
bool writeText (const juce::File& f, const char* text)
{
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    const auto length = (ssize_t) std::strlen (text);
    const bool written = fd >= 0 && ::write (fd, text, (size_t) length) == length;
    if (fd >= 0)
        ::close (fd);
    return written;
}
} // namespace

// The removal against another thread that renames a new file over the name at every moment
// of it: the new file always stays, with its bytes, the measured one always goes, and no
// private name is left behind.
TEST (FileRemovalRace, ANewFileRenamedOverTheNameNeverGoes)
{
    const auto folder = juce::File (kelvane::test::makeFreshTempDir ("removal-race"));
    const auto resolved = FileModTime::resolvePath (folder.getFullPathName());
    const auto entry = folder.getChildFile ("a.wav"), staged = folder.getChildFile ("new.tmp");
    const auto entryPath = entry.getFullPathName().toStdString(), stagedPath = staged.getFullPathName().toStdString();

    // The racer renames as soon as it is told to, after a wait that grows with each run, so
    // that the renames fall before, inside and after the removal's window.
    std::atomic<int> go { -1 }, done { -1 };
    std::atomic<bool> quit { false };
    std::thread racer ([&] {
        for (int seen = -1; ! quit.load();)
        {
            const int run = go.load();
            if (run == seen)
            {
                std::this_thread::yield();
                continue;
            }
            seen = run;
            for (volatile int spin = 0; spin < (run % 97) * 40; spin = spin + 1) {}
            ::rename (stagedPath.c_str(), entryPath.c_str());
            done = run;
        }
    });

    constexpr int runs = 20000;
    int lost = 0, leftovers = 0;
    for (int run = 0; run < runs && lost < 5; ++run)
    {
        ASSERT_TRUE (writeText (entry, "measured"));
        ASSERT_TRUE (writeText (staged, "new file"));
        const auto measured = FileModTime::getInfo (entry.getFullPathName());

        go = run;
        FileRemoval::removeIfStill (resolved, "a.wav", measured);
        while (done.load() != run)
            std::this_thread::yield();

        if (entry.loadFileAsString() != "new file")
            ++lost;
        const auto names = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
        leftovers += names.size() != 1 ? 1 : 0;
        entry.deleteFile();
    }
    quit = true;
    racer.join();

    EXPECT_EQ (lost, 0) << "the new file was removed in " << lost << " runs";
    EXPECT_EQ (leftovers, 0);
}

// A process that ends between the removal's steps leaves its input set aside under a private
// name. The next process that uses the folder removes it when it is the file that was to go,
// and otherwise (a file renamed over the name just before it was set aside) puts it back under
// its name, or its first free " (n)" form when that is taken.
TEST (FileRemovalRace, AProcessEndingBetweenTheStepsLeavesNothingUnexplained)
{
    static const char* folderVariable = "KELVANE_REMOVAL_FOLDER";
    const auto caseName = childtest::currentCase();
    if (! caseName.empty())
    {
        // The child: removes its file and ends as the file under the private name is looked at.
        const auto folder = juce::File (std::getenv (folderVariable)).getChildFile (caseName);
        const auto name = juce::String (caseName) + ".wav";
        const auto file = folder.getChildFile (name);
        const auto measured = FileModTime::getInfo (file.getFullPathName());
        const auto resolved = FileModTime::resolvePath (folder.getFullPathName());
        FileModTime::setAccessHookForTesting ([&] (const juce::String& path) {
            if (path == resolved + "/" + name && caseName != "measured")
                ::rename (folder.getChildFile ("staged-" + name).getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
            else if (path.contains (FolderTemporaryFiles::removalMark))
            {
                if (caseName == "taken")
                    writeText (file, "arrived later");
                std::_Exit (0);
            }
        });
        FileRemoval::removeIfStill (resolved, name, measured);
        std::_Exit (3); // never reached the private name
    }

    // Each in a folder of its own: the next child would otherwise settle what the last one left.
    const auto root = juce::File (kelvane::test::makeFreshTempDir ("removal-ended"));
    for (const char* c : { "measured", "replaced", "taken" })
    {
        const auto folder = root.getChildFile (c);
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (writeText (folder.getChildFile (juce::String (c) + ".wav"), "measured"));
        ASSERT_TRUE (writeText (folder.getChildFile (juce::String ("staged-") + c + ".wav"), "renamed over"));
        const auto outcome = childtest::runChild ("FileRemovalRace.AProcessEndingBetweenTheStepsLeavesNothingUnexplained", c, 60.0,
                                                  { std::string (folderVariable) + "=" + root.getFullPathName().toStdString() });
        ASSERT_TRUE (outcome.passed()) << c << ": exit code " << outcome.exitCode;
    }
    const auto setAside = [&root] (const char* c) {
        return root.getChildFile (c).findChildFiles (juce::File::findFiles, false,
                                                     juce::String ("*") + FolderTemporaryFiles::removalMark + "*").size();
    };
    for (const char* c : { "measured", "replaced", "taken" })
        ASSERT_EQ (setAside (c), 1) << c << ": the child left its file set aside";

    // The sweep is disk work, never done on the message thread.
    juce::Array<int> swept;
    std::thread ([&] {
        for (const char* c : { "measured", "replaced", "taken" })
            swept.add (FolderTemporaryFiles::sweepOnce (root.getChildFile (c)));
    }).join();
    EXPECT_EQ (swept, juce::Array<int> ({ 1, 0, 0 }));
    for (const char* c : { "measured", "replaced", "taken" })
        EXPECT_EQ (setAside (c), 0) << c;
    EXPECT_FALSE (root.getChildFile ("measured/measured.wav").exists()) << "the file that was to go went";
    EXPECT_EQ (root.getChildFile ("measured").getNumberOfChildFiles (juce::File::findFiles), 1); // its staged twin
    EXPECT_EQ (root.getChildFile ("replaced/replaced.wav").loadFileAsString(), "renamed over");
    EXPECT_EQ (root.getChildFile ("taken/taken.wav").loadFileAsString(), "arrived later");
    EXPECT_EQ (root.getChildFile ("taken/taken (1).wav").loadFileAsString(), "renamed over");
}

//==============================================================================
namespace
{
/** Makes the calling thread (and only it) see a file system that has neither renameat2's
    RENAME_NOREPLACE (EINVAL, as some FUSE and network mounts answer) nor hard links (EPERM):
    the kernel answers so for this thread's calls. False when the kernel refuses the filter. */
bool refuseNoReplaceAndLinksOnThisThread()
{
    struct sock_filter program[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (struct seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (struct seccomp_data, args[4])), // the flags' low half
        BPF_JUMP (BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = { (unsigned short) (sizeof (program) / sizeof (program[0])), program };
    return ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
} // namespace

// A file going back under its name where the file system has neither a rename that never
// replaces nor hard links, while another program renames a new file onto that name the
// moment it appears (as onto any file it finds there): the new file is never replaced. The
// file going back then stays under its private name, and the removal says where.
TEST (FileRemovalRace, AFileGoingBackNeverReplacesOneRenamedOntoItsName)
{
    const auto folder = juce::File (kelvane::test::makeFreshTempDir ("put-back-race"));
    const auto name = folder.getChildFile ("a.wav"), staged = folder.getChildFile ("new.tmp");
    const auto namePath = name.getFullPathName().toStdString(), stagedPath = staged.getFullPathName().toStdString();

    // The other program: renames its file onto the name as soon as an empty file shows there.
    std::atomic<bool> quit { false };
    std::atomic<int> renamedOnto { 0 };
    std::thread other ([&] {
        while (! quit.load())
        {
            struct stat st
            {};
            if (::lstat (namePath.c_str(), &st) == 0 && st.st_size == 0 && ::rename (stagedPath.c_str(), namePath.c_str()) == 0)
                ++renamedOnto;
        }
    });

    constexpr int runs = 3000;
    int lost = 0, putBackUnderAName = 0;
    std::string leftAs;
    std::thread ([&] {
        ASSERT_TRUE (refuseNoReplaceAndLinksOnThisThread());
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        for (int run = 0; run < runs; ++run)
        {
            const auto aside = FolderTemporaryFiles::newRemovalName ("a.wav", 1);
            ASSERT_TRUE (writeText (folder.getChildFile (aside), "set aside"));
            ASSERT_TRUE (writeText (staged, "new file"));
            const auto back = FileRemoval::putBack (fd, aside.c_str(), "a.wav");
            putBackUnderAName += back.empty() ? 0 : 1;
            if (back.empty())
                leftAs = aside;

            // Whatever happened, both files are somewhere in the folder.
            juce::StringArray contents;
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
                contents.add (f.loadFileAsString());
            if (! contents.contains ("new file") || ! contents.contains ("set aside"))
                ++lost;
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
                f.deleteFile();
        }
        ::close (fd);
    }).join();
    quit = true;
    other.join();

    EXPECT_EQ (lost, 0) << "a file was replaced in " << lost << " of " << runs << " runs (the other program renamed onto the name "
                        << renamedOnto.load() << " times)";
    EXPECT_EQ (putBackUnderAName, 0) << "no form that never replaces works here";
    EXPECT_FALSE (leftAs.empty());
}

// A writer that paused changes neither size nor time: the removal keeps a file that any
// process holds open for writing, or wrote to since it was measured, whether the writer held
// it from before, came back as the entry was about to be set aside (only the look under the
// private name can tell then), or wrote and closed again in that moment. The file stays under
// its name, whole, nothing is left under a private name, and the caller hears why.
TEST (FileRemovalWriters, AFileItsWriterIsNotDoneWithStays)
{
    enum class Writer
    {
        none,
        heldFromBefore,
        opensAsItIsSetAside,
        writesAndClosesAsItIsSetAside
    };
    struct Case
    {
        const char* label;
        Writer writer;
        const char* why; // empty: removed
        const char* textAfter;
    };
    const Case cases[] = {
        { "nobody writes it", Writer::none, "", "" },
        { "held open from before", Writer::heldFromBefore, "it is open for writing", "measured" },
        { "opened as it is set aside", Writer::opensAsItIsSetAside, "it is open for writing", "measured" },
        { "written and closed as it is set aside", Writer::writesAndClosesAsItIsSetAside,
          "it is not the file that was measured (it was written to since)", "measured, and more" },
    };
    const auto folder = juce::File (kelvane::test::makeFreshTempDir ("removal-writers"));
    const auto resolved = FileModTime::resolvePath (folder.getFullPathName());
    const auto entry = folder.getChildFile ("a.wav");
    const auto entryPath = resolved + "/a.wav";
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_TRUE (writeText (entry, "measured"));
        const auto measured = FileModTime::getInfo (entry.getFullPathName());

        int writer = c.writer == Writer::heldFromBefore ? ::open (entryPath.toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
        FileModTime::setAccessHookForTesting ([&] (const juce::String& path) {
            if (path != entryPath)
                return;
            if (c.writer == Writer::opensAsItIsSetAside)
                writer = ::open (entryPath.toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (c.writer == Writer::writesAndClosesAsItIsSetAside)
            {
                const int fd = ::open (entryPath.toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC);
                ASSERT_EQ (::write (fd, ", and more", 10), 10);
                ::close (fd);
            }
        });
        bool beingWritten = false;
        const auto why = FileRemoval::removeIfStill (resolved, "a.wav", measured, &beingWritten);
        FileModTime::setAccessHookForTesting ({});
        if (writer >= 0)
            ::close (writer);

        EXPECT_TRUE (why.startsWith (c.why)) << why;
        EXPECT_EQ (beingWritten, c.writer != Writer::none);
        EXPECT_EQ (entry.existsAsFile(), c.writer != Writer::none);
        EXPECT_EQ (entry.loadFileAsString(), juce::String (c.textAfter));
        const auto names = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
        EXPECT_EQ (names.size(), c.writer != Writer::none ? 1 : 0) << "nothing is left under a private name";
        entry.deleteFile();
    }
}
