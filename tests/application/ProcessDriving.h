#pragma once
// Starting programs from a test without a shell: an argument list, an explicit environment,
// standard output and error into files, and waiting with a deadline.
#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kelvane::test
{
/** Environment variables by name; built from this process's and then changed. */
class Environment
{
public:
    static Environment current()
    {
        Environment e;
        for (char** v = environ; *v != nullptr; ++v)
        {
            const std::string entry (*v);
            const auto eq = entry.find ('=');
            if (eq != std::string::npos)
                e.values[entry.substr (0, eq)] = entry.substr (eq + 1);
        }
        return e;
    }

    Environment& set (const std::string& name, const std::string& value)
    {
        values[name] = value;
        return *this;
    }
    Environment& unset (const std::string& name)
    {
        values.erase (name);
        return *this;
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        for (auto& [k, v] : values)
            out.push_back (k + "=" + v);
        return out;
    }

private:
    std::map<std::string, std::string> values;
};

/** A started program. The destructor kills it when it still runs. */
class Process
{
public:
    /** Starts argv[0] (searched in PATH); stdout and stderr go to the files (or /dev/null).
        Descriptors of this process without close-on-exec are inherited. */
    Process (const std::vector<std::string>& argv, const Environment& env, const juce::File& stdoutFile = {},
             const juce::File& stderrFile = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        auto redirect = [&actions] (const juce::File& f, int fd) {
            const auto path = f == juce::File() ? std::string ("/dev/null") : f.getFullPathName().toStdString();
            posix_spawn_file_actions_addopen (&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        };
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        redirect (stdoutFile, 1);
        redirect (stderrFile, 2);

        std::vector<std::string> args (argv), envEntries (env.entries());
        std::vector<char*> cargs, cenv;
        for (auto& a : args)
            cargs.push_back (a.data());
        cargs.push_back (nullptr);
        for (auto& e : envEntries)
            cenv.push_back (e.data());
        cenv.push_back (nullptr);

        // posix_spawnp searches this process's PATH; the child gets env.
        if (::posix_spawnp (&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Process()
    {
        if (pid > 0 && ! status.has_value())
        {
            ::kill (pid, SIGKILL);
            int s = 0;
            ::waitpid (pid, &s, 0);
        }
    }

    bool started() const noexcept { return pid > 0; }
    pid_t getPid() const noexcept { return pid; }

    /** The wait status once the program has ended, waiting at most timeoutMs. */
    std::optional<int> waitForExit (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (pid > 0 && ! status.has_value())
        {
            int s = 0;
            const auto r = ::waitpid (pid, &s, WNOHANG);
            if (r == pid)
                status = s;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return status;
    }

    bool isRunning() { return pid > 0 && ! waitForExit (0).has_value(); }

    /** The exit code, or -1 when it did not exit normally (a signal) or has not ended. */
    int exitCode() const
    {
        return status.has_value() && WIFEXITED (*status) ? WEXITSTATUS (*status) : -1;
    }

private:
    pid_t pid = -1;
    std::optional<int> status;

    JUCE_DECLARE_NON_COPYABLE (Process)
};

/** Runs a short tool to its end and returns its exit code and standard output. */
struct ToolResult
{
    int exitCode = -1;
    juce::String output;
};

inline ToolResult runTool (const std::vector<std::string>& argv, const Environment& env, const juce::File& scratch,
                           int timeoutMs = 10000)
{
    const auto out = scratch.getNonexistentChildFile ("tool", ".out");
    ToolResult result;
    {
        Process p (argv, env, out);
        p.waitForExit (timeoutMs);
        result.exitCode = p.exitCode();
    }
    result.output = out.loadFileAsString();
    out.deleteFile();
    return result;
}
} // namespace kelvane::test
