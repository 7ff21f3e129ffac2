// Whether a file is held open for writing, asked of the lease and of /proc each on its own and
// together: writers in this process and in another one, with every access mode, a writer
// that has closed again, a writer through another name of the file, and entries nobody
// writes. Then writers of another user, whom only the folder's events show. Then writers
// opening the file over and over while it is asked about: a broken lease must never end the
// process.
#include "core/files/FolderWriteEvents.h"
#include "core/files/OpenForWriting.h"
#include "tests/support/HostRequirement.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <grp.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
using Answer = OpenForWriting::Answer;

const char* nameOf (Answer a)
{
    return a == Answer::open ? "open" : a == Answer::notOpen ? "not open" : "cannot tell";
}

/** Whether this process may read the open files of every process (as root it may; otherwise
    those of other users stay hidden, and /proc cannot tell that nobody writes a file). */
bool everyProcessesFilesAreReadable()
{
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return false;
    bool readable = true;
    while (auto* e = ::readdir (proc))
    {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        DIR* fds = ::opendir (("/proc/" + std::string (e->d_name) + "/fd").c_str());
        if (fds != nullptr)
            ::closedir (fds);
        else if (errno != ENOENT)
            readable = false;
    }
    ::closedir (proc);
    return readable;
}

/** A shell that opens the file with the redirection given and holds it until its input ends. */
struct OtherProcess
{
    OtherProcess (const std::string& path, const char* redirection)
    {
        int toChild[2], fromChild[2];
        if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);
        const std::string script = std::string ("exec 3") + redirection + "\"$0\" && echo ready && read line";
        const char* argv[] = { "/bin/sh", "-c", script.c_str(), path.c_str(), nullptr };
        if (::posix_spawn (&pid, "/bin/sh", &actions, nullptr, const_cast<char**> (argv), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);
        ::close (toChild[0]);
        ::close (fromChild[1]);
        input = toChild[1];
        // The event: the shell says it holds the file.
        char buffer[16] = {};
        ready = ::read (fromChild[0], buffer, sizeof (buffer) - 1) > 0 && std::string (buffer) == "ready\n";
        ::close (fromChild[0]);
    }

    ~OtherProcess()
    {
        if (input >= 0)
            ::close (input); // its read ends: the shell leaves
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }

    pid_t pid = 0;
    int input = -1;
    bool ready = false;
};

struct OpenForWritingTest : ::testing::Test
{
    void SetUp() override
    {
        folder = kelvane::test::makeFreshTempDir ("open-for-writing");
        path = folder + "/take.wav";
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, "RIFF", 4), 4);
        ::close (fd);
    }

    /** Each way's answer and the two together, for the file as it is held now. */
    void expectAnswers (Answer expected)
    {
        OpenForWriting look;
        EXPECT_STREQ (nameOf (look.check (AT_FDCWD, path.c_str())), nameOf (expected)) << "together";

        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        EXPECT_STREQ (nameOf (OpenForWriting::askLease (fd)), nameOf (expected)) << "the lease";
        ::close (fd);

        struct stat st
        {};
        ASSERT_EQ (::stat (path.c_str(), &st), 0);
        OpenForWriting procOnly;
        const auto fromProc = expected == Answer::notOpen && ! everyProcessesFilesAreReadable() ? Answer::cannotTell : expected;
        EXPECT_STREQ (nameOf (procOnly.askProcesses (st.st_dev, st.st_ino)), nameOf (fromProc)) << "/proc";
    }

    std::string folder, path;
};

TEST_F (OpenForWritingTest, WritersOfThisProcessAreSeenByEachWay)
{
    ASSERT_EQ (::link (path.c_str(), (folder + "/other-name.wav").c_str()), 0);
    struct Case
    {
        const char* label;
        const char* openedAs; // the name the writer uses
        int flags;            // -1: no descriptor at all
        bool closedAgain;
        Answer expected;
    };
    const Case cases[] = {
        { "nobody has it open", "take.wav", -1, false, Answer::notOpen },
        { "read only", "take.wav", O_RDONLY, false, Answer::notOpen },
        { "write only", "take.wav", O_WRONLY, false, Answer::open },
        { "read and write", "take.wav", O_RDWR, false, Answer::open },
        { "appending", "take.wav", O_WRONLY | O_APPEND, false, Answer::open },
        { "through another name of the file", "other-name.wav", O_WRONLY, false, Answer::open },
        { "a writer that has closed", "take.wav", O_WRONLY, true, Answer::notOpen },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        int fd = -1;
        if (c.flags >= 0)
        {
            fd = ::open ((folder + "/" + c.openedAs).c_str(), c.flags | O_CLOEXEC);
            ASSERT_GE (fd, 0);
            if (c.closedAgain)
            {
                ::close (fd);
                fd = -1;
            }
        }
        expectAnswers (c.expected);
        if (fd >= 0)
            ::close (fd);
    }
}

TEST_F (OpenForWritingTest, WritersOfAnotherProcessAreSeenByEachWay)
{
    struct Case
    {
        const char* redirection;
        Answer expected;
    };
    for (auto c : { Case { ">>", Answer::open }, Case { "<>", Answer::open }, Case { "<", Answer::notOpen } })
    {
        SCOPED_TRACE (c.redirection);
        OtherProcess other (path, c.redirection);
        ASSERT_TRUE (other.ready);
        expectAnswers (c.expected);
    }
}

TEST_F (OpenForWritingTest, EntriesNobodyWritesAreNotOpen)
{
    ASSERT_EQ (::mkfifo ((folder + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ (::mkdir ((folder + "/sub").c_str(), 0755), 0);
    OpenForWriting look;
    for (auto* name : { "pipe", "sub", "gone.wav" })
    {
        SCOPED_TRACE (name);
        // A pipe with no writer must not hold the look either.
        EXPECT_STREQ (nameOf (look.check (AT_FDCWD, (folder + "/" + name).c_str())), nameOf (Answer::notOpen));
    }

    // Relative to a folder descriptor, as the removal asks.
    const int dirFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (dirFd, 0);
    EXPECT_STREQ (nameOf (look.check (dirFd, "take.wav")), nameOf (Answer::notOpen));
    const int writer = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE (writer, 0);
    EXPECT_STREQ (nameOf (look.check (dirFd, "take.wav")), nameOf (Answer::open));
    ::close (writer);
    ::close (dirFd);
}

// A writer of another user: the lease is refused on a file that is not ours, and /proc hides
// that user's descriptors. Only the events of a followed folder tell, and only of a file that
// came into being while it was followed (of an older one, nothing tells who may still write it);
// a second descriptor of the writer, opened and closed, leaves it held by the first.
TEST_F (OpenForWritingTest, WritersOfAnotherUserAreSeenOnlyThroughTheFolderEvents)
{
    KELVANE_REQUIRE_ROOT(); // writes as another user
    constexpr uid_t watcher = 65534, writerUser = 65533;
    ASSERT_EQ (::chmod (folder.c_str(), 0777), 0);
    ASSERT_EQ (::chown (path.c_str(), writerUser, writerUser), 0); // there before the folder is followed
    auto following = FolderWriteEvents::follow (folder.c_str());
    ASSERT_NE (following, nullptr);
    EXPECT_TRUE (FolderWriteEvents::isReading()) << "the events are read as they come";

    // The writer: a child of the other user that opens the file named by the step, writes,
    // says so, and waits to be told before it closes it.
    struct Step
    {
        const char* label;
        const char* name;
        bool create;
        bool closed;    // told to close before the look
        Answer expected;
        bool secondDescriptor = false; // opens and closes a second descriptor before the look
    };
    const Step steps[] = {
        { "a new file being written", "new.wav", true, false, Answer::open },
        { "a new file written and closed", "new2.wav", true, true, Answer::notOpen },
        { "an older file being written", "take.wav", false, false, Answer::open },
        { "a new file being written, a second descriptor opened and closed", "new3.wav", true, false, Answer::open, true },
    };
    for (auto& step : steps)
    {
        SCOPED_TRACE (step.label);
        const auto file = folder + "/" + step.name;
        int ready[2], go[2];
        ASSERT_EQ (::pipe2 (ready, O_CLOEXEC), 0);
        ASSERT_EQ (::pipe2 (go, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::close (go[1]); // else the read below never sees the parent's end close
            ::close (ready[0]);
            if (::syscall (SYS_setgroups, 0, nullptr) != 0 || ::syscall (SYS_setresgid, writerUser, writerUser, writerUser) != 0
                || ::syscall (SYS_setresuid, writerUser, writerUser, writerUser) != 0)
                ::_exit (2);
            const int fd = ::open (file.c_str(), O_WRONLY | O_CLOEXEC | (step.create ? O_CREAT | O_EXCL : 0), 0644);
            if (fd < 0 || ::write (fd, "RIFFWAVE", 8) != 8)
                ::_exit (3);
            if (step.secondDescriptor)
            {
                const int second = ::open (file.c_str(), O_WRONLY | O_CLOEXEC);
                if (second < 0 || ::close (second) != 0)
                    ::_exit (5);
            }
            if (step.closed)
                ::close (fd);
            char c;
            if (::write (ready[1], "r", 1) != 1)
                ::_exit (4);
            (void) ::read (go[0], &c, 1);
            ::_exit (0);
        }
        ASSERT_GT (pid, 0);
        ::close (ready[1]);
        ::close (go[0]);
        char c = 0;
        EXPECT_EQ (::read (ready[0], &c, 1), 1);
        ::close (ready[0]);
        {
            // The look, as a user who is neither the writer nor root.
            ASSERT_EQ (::setresuid ((uid_t) -1, watcher, (uid_t) -1), 0);
            OpenForWriting look;
            const auto answer = look.check (AT_FDCWD, file.c_str());
            ASSERT_EQ (::setresuid ((uid_t) -1, 0, (uid_t) -1), 0);
            EXPECT_STREQ (nameOf (answer), nameOf (step.expected));
        }
        ::close (go[1]);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    // The older file, closed again: nothing tells whether another writer of that user holds it.
    ASSERT_EQ (::setresuid ((uid_t) -1, watcher, (uid_t) -1), 0);
    OpenForWriting look;
    const auto answer = look.check (AT_FDCWD, path.c_str());
    ASSERT_EQ (::setresuid ((uid_t) -1, 0, (uid_t) -1), 0);
    EXPECT_STREQ (nameOf (answer), nameOf (Answer::cannotTell));

    following.reset();
    // Asked to end by the release, which never waits for it: it ends on its own.
    for (const auto until = juce::Time::getMillisecondCounter() + 10000;
         FolderWriteEvents::isReading() && juce::Time::getMillisecondCounter() < until;)
        juce::Thread::sleep (1);
    EXPECT_FALSE (FolderWriteEvents::isReading()) << "the reading thread ends with the last folder followed";
}

// A writer that opens the file while the lease is held breaks it, and the kernel then signals
// the holder: with the default signal (SIGIO) that would end the process. The signal chosen in
// its place is blocked here, so that each break stays pending where the test can see it: the
// writers go on until one lease has been broken, and the answers given meanwhile must all be
// the lease's own.
TEST_F (OpenForWritingTest, WritersOpeningAllTheTimeNeverEndTheProcess)
{
    sigset_t breakSignal, before;
    sigemptyset (&breakSignal);
    sigaddset (&breakSignal, SIGURG);
    ASSERT_EQ (::pthread_sigmask (SIG_BLOCK, &breakSignal, &before), 0); // the writer inherits it
    const auto aLeaseWasBroken = [] {
        sigset_t pending;
        sigpending (&pending);
        return sigismember (&pending, SIGURG) == 1;
    };

    std::atomic<bool> stop { false };
    std::atomic<int> opened { 0 };
    std::thread writer ([&] {
        while (! stop.load())
        {
            const int fd = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0)
            {
                ++opened;
                ::close (fd);
            }
        }
    });
    int answers[3] = {};
    bool broken = false;
    for (int i = 0; i < 5000000 && ! (broken && answers[(int) Answer::open] > 0 && answers[(int) Answer::notOpen] > 0); ++i)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        ++answers[(int) OpenForWriting::askLease (fd)];
        ::close (fd);
        broken = broken || aLeaseWasBroken();
    }
    stop = true;
    writer.join();
    if (aLeaseWasBroken())
    {
        const struct timespec none
        {};
        sigtimedwait (&breakSignal, nullptr, &none);
    }
    ::pthread_sigmask (SIG_SETMASK, &before, nullptr);

    EXPECT_TRUE (broken) << "no lease was broken by a writer: the case was not reached";
    EXPECT_EQ (answers[(int) Answer::cannotTell], 0);
    EXPECT_GT (answers[(int) Answer::open], 0) << "a writer holding the file was never seen";
    EXPECT_GT (answers[(int) Answer::notOpen], 0);
}
} // namespace
