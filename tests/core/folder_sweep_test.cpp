// The sweep of what a process that ended left in a user's folder: a copy's ".kelvane-…part",
// a report's ".<name>.kelvTemp…" and an input set aside for its removal,
// ".<name>.kelvGone<inode>…". Their tokens hash the boot id, so after a reboot no token is
// this system's any more: the leftovers of a process of an earlier boot are still settled
// (told by their change time, before this boot; an input set aside always goes back, since
// its inode may be another file's after a new mount), while the same names of a process of
// another machine or container, which may still be at work, stay. And a sweep that stopped
// or found no folder is done again at the folder's next use. A living process of another
// user that /proc hides (hidepid) keeps what it set aside.
#include "core/files/FileRemoval.h"
#include "core/files/FolderTemporaryFiles.h"
#include "tests/core/ChildProcessSupport.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/support/HostRequirement.h"

#include <fstream>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
/** A token of a process of another boot (or machine): this process's token with another
    system's tag, which no boot id of this one hashes to. */
std::string tokenOfAnotherBoot()
{
    auto token = FolderTemporaryFiles::newToken().toStdString();
    for (int i = 0; i < 16; ++i)
        token[(size_t) i] = token[(size_t) i] == 'e' ? 'f' : 'e';
    return token;
}

/** A token of a running process of this boot, known by its id and its start time (field 22
    of its /proc stat line). */
std::string tokenOfProcess (pid_t pid)
{
    std::string stat;
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
        std::getline (in, stat);
    }
    std::istringstream fields (stat.substr (stat.rfind (')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    char text[64] = {};
    std::snprintf (text, sizeof (text), "%08llx%016llx", (unsigned long long) pid, std::stoull (field));
    const auto token = FolderTemporaryFiles::newToken().toStdString();
    return token.substr (0, 16) + text + token.substr (40);
}

/** A token of a process of this boot that has ended: a child that ends at once, its token
    taken before it is reaped. */
std::string tokenOfAnEndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    const auto token = tokenOfProcess (child);
    int status = 0;
    ::waitpid (child, &status, 0);
    return token;
}

std::string inodeDigits (juce::uint64 inode)
{
    char text[32] = {};
    std::snprintf (text, sizeof (text), "%016llx", (unsigned long long) inode);
    return text;
}

juce::uint64 inodeOf (const juce::File& f)
{
    struct stat st
    {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (juce::uint64) st.st_ino : 0;
}

/** Every entry of the folder with its content ("/" for a folder), in name order. */
std::vector<std::string> contentsOf (const juce::File& folder)
{
    juce::StringArray entries;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        entries.add (f.getFileName() + "=" + (f.isDirectory() ? juce::String ("/") : f.loadFileAsString()));
    entries.sort (false);
    std::vector<std::string> text;
    for (const auto& e : entries)
        text.push_back (e.toStdString());
    return text;
}

/** Sweeps on a thread of its own, as every user of the sweep does (never on the message thread). */
int sweepOnThread (const juce::File& folder, std::function<bool()> shouldStop = {})
{
    int removed = -1;
    std::thread ([&] { removed = FolderTemporaryFiles::sweepOnce (folder, shouldStop); }).join();
    return removed;
}

struct FolderSweep : ::testing::Test
{
    void SetUp() override { root = juce::File (kelvane::test::makeFreshTempDir ("folder-sweep")); }
    void TearDown() override { FolderTemporaryFiles::setBootTimeForTesting (0); }

    /** A folder of its own for a case: a folder is swept once, at its first use. */
    juce::File folderFor (const juce::String& label) const
    {
        const auto folder = root.getChildFile (label.replaceCharacter (' ', '-'));
        EXPECT_TRUE (folder.createDirectory().wasOk());
        return folder;
    }

    juce::File root;
};

struct Leftover
{
    const char* label;
    std::function<void (const juce::File& folder, const std::string& token)> plant;
    std::vector<std::string> settled; // the folder's entries once the sweep has settled it
};

std::vector<Leftover> leftoversOfAnEndedProcess()
{
    // An input set aside: `inodeOfItsOwn` when it is the file that was to go, otherwise a file
    // renamed over the input's name just before it was set aside.
    const auto setAside = [] (const juce::File& folder, const std::string& token, bool inodeOfItsOwn) {
        const auto staged = folder.getChildFile ("staged");
        ASSERT_TRUE (staged.replaceWithText ("the user's audio"));
        const auto inode = inodeOfItsOwn ? inodeOf (staged) : inodeOf (staged) + 1;
        const auto name = ".take.wav" + std::string (FolderTemporaryFiles::removalMark) + inodeDigits (inode) + token;
        ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), folder.getChildFile (name).getFullPathName().toRawUTF8()), 0);
    };
    return {
        { "a file set aside goes back under its name",
          [=] (const juce::File& folder, const std::string& token) { setAside (folder, token, false); },
          { "take.wav=the user's audio" } },
        { "a file set aside goes back under its first free name",
          [=] (const juce::File& folder, const std::string& token) {
              ASSERT_TRUE (folder.getChildFile ("take.wav").replaceWithText ("delivered since"));
              ASSERT_TRUE (folder.getChildFile ("take (1).wav").replaceWithText ("delivered before"));
              setAside (folder, token, false);
          },
          { "take (1).wav=delivered before", "take (2).wav=the user's audio", "take.wav=delivered since" } },
        { "the file that was to go goes back: its inode may be another file's since the boot",
          [=] (const juce::File& folder, const std::string& token) { setAside (folder, token, true); },
          { "take.wav=the user's audio" } },
        { "a copy goes",
          [] (const juce::File& folder, const std::string& token) {
              const auto name = FolderTemporaryFiles::copyPrefix + token + FolderTemporaryFiles::copySuffix;
              ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("half a copy"));
          },
          {} },
        { "a report goes",
          [] (const juce::File& folder, const std::string& token) {
              const auto name = ".take.txt" + std::string (FolderTemporaryFiles::reportMark) + token;
              ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("half a report"));
          },
          {} },
    };
}
} // namespace

// A process killed between the steps of its work, then a reboot: the next start settles what
// it left, although the token's system (its boot) is gone.
TEST_F (FolderSweep, LeftoversOfAProcessOfAnEarlierBootAreSettled)
{
    const auto token = tokenOfAnotherBoot();
    for (const auto& c : leftoversOfAnEndedProcess())
    {
        SCOPED_TRACE (c.label);
        const auto folder = folderFor (c.label);
        c.plant (folder, token);
        // This system booted after the leftovers last changed.
        FolderTemporaryFiles::setBootTimeForTesting (juce::Time::currentTimeMillis() / 1000 + 10);
        sweepOnThread (folder);
        EXPECT_EQ (contentsOf (folder), c.settled);
    }
}

// The same names changed since this system booted are of a process of another machine (on a
// share) or of another container, which may still be at work on them: they stay.
TEST_F (FolderSweep, LeftoversOfAnotherSystemChangedSinceTheBootStay)
{
    const auto token = tokenOfAnotherBoot();
    FolderTemporaryFiles::setBootTimeForTesting (juce::Time::currentTimeMillis() / 1000 - 3600);
    for (const auto& c : leftoversOfAnEndedProcess())
    {
        SCOPED_TRACE (c.label);
        const auto folder = folderFor (c.label);
        c.plant (folder, token);
        const auto planted = contentsOf (folder);
        EXPECT_EQ (sweepOnThread (folder), 0);
        EXPECT_EQ (contentsOf (folder), planted);
    }
}

// A first sweep that did not get through the folder (it was asked to stop, or the folder was
// not there yet) is done again at the folder's next use.
TEST_F (FolderSweep, ASweepThatDidNotGetThroughTheFolderIsDoneAgain)
{
    const auto token = tokenOfAnEndedProcess();
    const auto copyName = FolderTemporaryFiles::copyPrefix + token + FolderTemporaryFiles::copySuffix;

    struct Case
    {
        const char* label;
        bool folderMadeLater;
        std::function<bool()> firstStop;
    };
    const Case cases[] = {
        { "asked to stop at once", false, [] { return true; } },
        { "no folder yet", true, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto folder = root.getChildFile (juce::String (c.label).replaceCharacter (' ', '-'));
        if (! c.folderMadeLater)
        {
            ASSERT_TRUE (folder.createDirectory().wasOk());
            ASSERT_TRUE (folder.getChildFile (copyName).replaceWithText ("half a copy"));
        }
        EXPECT_EQ (sweepOnThread (folder, c.firstStop), 0);
        if (c.folderMadeLater)
        {
            ASSERT_TRUE (folder.createDirectory().wasOk());
            ASSERT_TRUE (folder.getChildFile (copyName).replaceWithText ("half a copy"));
        }

        EXPECT_EQ (sweepOnThread (folder), 1);
        EXPECT_FALSE (folder.getChildFile (copyName).exists());
        // Once it got through, the folder is not swept again in this process.
        ASSERT_TRUE (folder.getChildFile (copyName).replaceWithText ("half a copy"));
        EXPECT_EQ (sweepOnThread (folder), 0);
        EXPECT_TRUE (folder.getChildFile (copyName).exists());
    }
}

// A process that ended while one of its inputs waited under a private name for a writer it
// could not see: nobody watches that file any more, and its writer may still be at work, so
// it goes back under its name even when it is the very file that was to go. The same file
// set aside to be removed at once goes.
TEST_F (FolderSweep, AFileThatWaitedForItsWriterAlwaysGoesBack)
{
    const auto token = tokenOfAnEndedProcess();
    for (const bool waitedForItsWriter : { true, false })
    {
        SCOPED_TRACE (waitedForItsWriter ? "waited for its writer" : "set aside to be removed");
        const auto folder = folderFor (waitedForItsWriter ? "waited" : "removed");
        const auto staged = folder.getChildFile ("staged");
        ASSERT_TRUE (staged.replaceWithText ("the user's audio"));
        const auto mark = waitedForItsWriter ? FolderTemporaryFiles::waitMark : FolderTemporaryFiles::removalMark;
        const auto name = ".take.wav" + std::string (mark) + inodeDigits (inodeOf (staged)) + token;
        ASSERT_EQ (::rename (staged.getFullPathName().toRawUTF8(), folder.getChildFile (name).getFullPathName().toRawUTF8()), 0);
        sweepOnThread (folder);
        EXPECT_EQ (contentsOf (folder), waitedForItsWriter ? std::vector<std::string> { "take.wav=the user's audio" }
                                                           : std::vector<std::string> {});
    }
}

// Under /proc mounted with hidepid=2, the processes of other users are not shown: a living
// one reads as missing. The sweep, run as another user in such a mount (a mount namespace of
// its own), keeps the input a living process of another user set aside, and still settles
// that of a process that has ended. The sweep runs in a child (this test again), since the
// mount and the user are the whole process's.
TEST_F (FolderSweep, ALivingProcessThatProcHidesKeepsWhatItSetAside)
{
    constexpr uid_t sweepingUser = 65533, livingUser = 65534;
    constexpr int refused = 77, notHidden = 78;
    if (childtest::currentCase() == "hidden-proc-sweep")
    {
        // A mount of /proc of this process's own, hiding other users' processes.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0)
            ::_exit (refused);
        if (::setresgid (sweepingUser, sweepingUser, sweepingUser) != 0 || ::setresuid (sweepingUser, sweepingUser, sweepingUser) != 0)
            ::_exit (refused);
        if (juce::File ("/proc/" + juce::String (std::getenv ("LIVING_PID"))).exists())
            ::_exit (notHidden);
        // _exit: the sanitizer's checks at exit cannot look at a process whose user changed.
        ::_exit (sweepOnThread (juce::File (juce::String (std::getenv ("SWEPT_FOLDER")))));
    }
    KELVANE_REQUIRE_ROOT(); // runs processes as other users

    // The living process: another user's, until the test ends (its lifeline closes).
    int lifeline[2] = {};
    ASSERT_EQ (::pipe2 (lifeline, O_CLOEXEC), 0);
    const pid_t living = ::fork();
    ASSERT_GE (living, 0);
    if (living == 0)
    {
        ::close (lifeline[1]);
        if (::setresgid (livingUser, livingUser, livingUser) != 0 || ::setresuid (livingUser, livingUser, livingUser) != 0)
            ::_exit (1);
        char c = 0;
        while (::read (lifeline[0], &c, 1) != 0)
        {
        }
        ::_exit (0);
    }
    ::close (lifeline[0]);
    struct Lifeline
    {
        int fd;
        pid_t pid;
        ~Lifeline()
        {
            ::close (fd);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    } life { lifeline[1], living };

    // The sweeping user reaches the folder and may remove or rename in it.
    const auto folder = folderFor ("hidden proc");
    ASSERT_EQ (::chmod (root.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);

    // Each set aside as the file that was to go (its own inode in its name): the sweep removes
    // it when its process has ended.
    const auto setAside = [&folder] (const char* name, const std::string& token) -> std::string {
        const auto staged = folder.getChildFile ("staged");
        EXPECT_TRUE (staged.replaceWithText (name));
        const auto aside = "." + std::string (name) + FolderTemporaryFiles::removalMark + inodeDigits (inodeOf (staged)) + token;
        EXPECT_EQ (::rename (staged.getFullPathName().toRawUTF8(), folder.getChildFile (aside).getFullPathName().toRawUTF8()), 0);
        return aside;
    };
    const auto livingAside = setAside ("living.wav", tokenOfProcess (living));
    setAside ("ended.wav", tokenOfAnEndedProcess());

    const auto outcome = childtest::runChild ("FolderSweep.ALivingProcessThatProcHidesKeepsWhatItSetAside", "hidden-proc-sweep", 60.0,
                                              { "LIVING_PID=" + std::to_string (living), "SWEPT_FOLDER=" + folder.getFullPathName().toStdString() });
    ASSERT_TRUE (outcome.finishedInTime && outcome.exitedNormally);
    KELVANE_SKIP_UNLESS (outcome.exitCode != refused, "this host refuses a mount namespace with /proc mounted hidepid=2, or another user");
    ASSERT_NE (outcome.exitCode, notHidden) << "/proc mounted with hidepid=2 still showed the other user's process";
    EXPECT_EQ (outcome.exitCode, 1); // the ended process's input went
    EXPECT_EQ (contentsOf (folder), std::vector<std::string> { livingAside + "=living.wav" });
}
