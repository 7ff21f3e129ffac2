#include "widgets/SystemOpener.h"

#include "core/files/FileModTime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kelvane
{
namespace
{
struct OpenerSlot
{
    std::mutex mutex;
    SystemOpener::OpenFunction function;
};

// Function-local: usable from static initialisers and destructors of other files.
OpenerSlot& slot()
{
    static OpenerSlot s;
    return s;
}

/** Openers that were still running when their wait ended (they show what they opened).
    They are reaped as they end, at the next open, with no thread of their own: a thread that
    waits on a viewer for as long as it stays open could neither be stopped nor joined. */
struct Unreaped
{
    std::mutex mutex;
    std::vector<pid_t> pids;
};

Unreaped& unreaped()
{
    static auto* u = new Unreaped(); // never destroyed: usable until the process ends
    return *u;
}

void reapEndedOpeners()
{
    auto& u = unreaped();
    const std::lock_guard<std::mutex> lock (u.mutex);
    u.pids.erase (std::remove_if (u.pids.begin(), u.pids.end(),
                                  [] (pid_t pid) {
                                      int status = 0;
                                      pid_t done;
                                      while ((done = ::waitpid (pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
                                      return done != 0; // ended and reaped, or not ours any more
                                  }),
                  u.pids.end());
}

// The opener reads options from arguments that start with "-": a target never does.
bool isAcceptableTarget (const juce::String& target)
{
    return target.isNotEmpty() && ! target.startsWithChar ('-') && ! target.containsChar (0);
}
} // namespace

bool SystemOpener::openFile (const juce::File& file)
{
    return openFile (file, defaultWaitMs, nullptr);
}

bool SystemOpener::openUrl (const juce::String& address)
{
    return openUrl (address, defaultWaitMs, nullptr);
}

bool SystemOpener::openFile (const juce::File& file, int waitMs, const quorix::DiskCall::Stop* stop)
{
    // A full path always starts with "/".
    if (file == juce::File() || ! FileModTime::exists (file.getFullPathName()))
        return false;

    return open (file.getFullPathName(), waitMs, stop);
}

bool SystemOpener::openUrl (const juce::String& address, int waitMs, const quorix::DiskCall::Stop* stop)
{
    const auto scheme = address.upToFirstOccurrenceOf (":", false, false).toLowerCase();

    if (! address.containsChar (':') || (scheme != "http" && scheme != "https" && scheme != "mailto"))
        return false;

    if (address.containsAnyOf (" \t\r\n"))
        return false;

    return open (address, waitMs, stop);
}

void SystemOpener::openFileInBackground (const juce::File& file, OutcomeAnswer answer)
{
    inBackground ([file] (const quorix::DiskCall::Stop& stop) { return openFile (file, backgroundWaitMs, &stop); }, std::move (answer));
}

void SystemOpener::openUrlInBackground (const juce::String& address, OutcomeAnswer answer)
{
    inBackground ([address] (const quorix::DiskCall::Stop& stop) { return openUrl (address, backgroundWaitMs, &stop); },
                  std::move (answer));
}

void SystemOpener::inBackground (std::function<bool (const quorix::DiskCall::Stop&)> openIt, OutcomeAnswer answer)
{
    const bool started = quorix::DiskCall::run (
        [openIt = std::move (openIt)] (const quorix::DiskCall::Stop& stop) {
            Outcome outcome;
            outcome.opened = openIt (stop);
            // Looks through the folders of PATH: on this thread too.
            outcome.openerAvailable = outcome.opened || isOpenerAvailable();
            return outcome;
        },
        [answer] (Outcome outcome) {
            if (answer)
                answer (outcome);
        });

    if (! started && answer)
        juce::MessageManager::callAsync ([answer] { answer ({ false, true }); });
}

SystemOpener::OpenFunction SystemOpener::setOpenFunction (OpenFunction f)
{
    auto& s = slot();
    const std::lock_guard<std::mutex> lock (s.mutex);
    std::swap (s.function, f);
    return f;
}

bool SystemOpener::isOpenerAvailable()
{
    {
        auto& s = slot();
        const std::lock_guard<std::mutex> lock (s.mutex);

        if (s.function)
            return true;
    }

    // The same lookup posix_spawnp makes: each folder of PATH in turn.
    const auto* path = std::getenv ("PATH");
    juce::StringArray folders;
    folders.addTokens (path != nullptr ? juce::String::fromUTF8 (path) : juce::String ("/usr/bin:/bin"), ":", "");

    for (auto& folder : folders)
    {
        const auto candidate = (folder.isEmpty() ? juce::String (".") : folder) + "/" + openerProgram;

        struct stat info
        {};

        if (::stat (candidate.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && ::access (candidate.toRawUTF8(), X_OK) == 0)
            return true;
    }

    return false;
}

bool SystemOpener::open (const juce::String& target, int waitMs, const quorix::DiskCall::Stop* stop)
{
    if (! isAcceptableTarget (target))
        return false;

    OpenFunction f;
    {
        auto& s = slot();
        const std::lock_guard<std::mutex> lock (s.mutex);
        f = s.function;
    }

    if (f)
        return f (target);

    return runOpener (openerProgram, target, waitMs, stop);
}

bool SystemOpener::runOpener (const juce::String& program, const juce::String& target, int waitMs, const quorix::DiskCall::Stop* stop)
{
    if (program.isEmpty() || ! isAcceptableTarget (target))
        return false;

    reapEndedOpeners();

    const std::string programText = program.toStdString();
    const std::string targetText = target.toStdString();
    char* argv[] = { const_cast<char*> (programText.c_str()), const_cast<char*> (targetText.c_str()), nullptr };

    // Nothing to read, nothing to print on our standard output; errors still reach stderr.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const int rc = ::posix_spawnp (&pid, programText.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);

    if (rc != 0)
        return false;

    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::milliseconds (juce::jmax (0, waitMs));

    for (;;)
    {
        int status = 0;
        const pid_t done = ::waitpid (pid, &status, WNOHANG);

        if (done == pid)
            return WIFEXITED (status) && WEXITSTATUS (status) == 0;

        if (done < 0 && errno != EINTR)
            return false;

        if (std::chrono::steady_clock::now() >= deadline || (stop != nullptr && stop->isRequested()))
            break;

        // Most openers answer within a second; a longer wait looks less often.
        const bool early = std::chrono::steady_clock::now() - started < std::chrono::seconds (1);
        std::this_thread::sleep_for (std::chrono::milliseconds (early ? 10 : 50));
    }

    // Some desktops' openers stay until the viewer they started is closed: it opened.
    {
        auto& u = unreaped();
        const std::lock_guard<std::mutex> lock (u.mutex);
        u.pids.push_back (pid);
    }
    return true;
}
} // namespace kelvane
