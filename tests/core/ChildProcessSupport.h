#pragma once
// Runs a dangerous case in a child process (this test executable again, one test selected)
// with a deadline and a memory bound, so that a hang, a crash or a runaway allocation
// fails the case instead of taking the test run down with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVANE_TEST_SANITIZED 1
// The sanitizer runtime's allocator interface (its header is not installed with GCC).
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size (const volatile void*);
#else
#define KELVANE_TEST_SANITIZED 0
#endif

extern char** environ;

namespace childtest
{
inline constexpr const char* caseVariable = "KELVANE_CHILD_CASE";

/** The case this process runs as a child, or empty in the parent. */
inline std::string currentCase()
{
    const char* c = std::getenv (caseVariable);
    return c != nullptr ? c : "";
}

struct Outcome
{
    bool finishedInTime = false;
    bool exitedNormally = false;
    int exitCode = -1;
    double seconds = 0.0;

    bool passed() const { return finishedInTime && exitedNormally && exitCode == 0; }
};

/** Starts `testName` (Suite.Name) of this executable with `caseName` in its environment (and
    `moreEnvironment`, "NAME=value" each, in place of this process's values); with an
    `outputFile`, the child's standard output and error go there. Its process id, or 0 when it
    could not be started. The caller waits for it (waitpid). */
inline pid_t startChild (const std::string& testName, const std::string& caseName,
                         const std::vector<std::string>& moreEnvironment = {}, const std::string& outputFile = {})
{
    char exe[4096] = {};
    const auto len = ::readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
    if (len <= 0)
        return 0;

    std::string filter = "--gtest_filter=" + testName;
    std::vector<char*> argv { exe, filter.data(), nullptr };

    std::vector<std::string> env { std::string (caseVariable) + "=" + caseName };
    env.insert (env.end(), moreEnvironment.begin(), moreEnvironment.end());
    const auto isSet = [&env] (const char* entry) {
        for (auto& e : env)
            if (std::strncmp (entry, e.c_str(), e.find ('=') + 1) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (! isSet (*e))
            env.emplace_back (*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    if (! outputFile.empty())
    {
        ::posix_spawn_file_actions_addopen (&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    }
    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, exe, &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : 0;
}

/** Runs `testName` (Suite.Name) of this executable as startChild starts it; kills it at the
    deadline. */
inline Outcome runChild (const std::string& testName, const std::string& caseName, double deadlineSeconds,
                         const std::vector<std::string>& moreEnvironment = {}, const std::string& outputFile = {})
{
    Outcome outcome;
    const pid_t pid = startChild (testName, caseName, moreEnvironment, outputFile);
    if (pid == 0)
        return outcome;

    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;)
    {
        const auto r = ::waitpid (pid, &status, WNOHANG);
        outcome.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (r == pid)
        {
            outcome.finishedInTime = true;
            break;
        }
        if (outcome.seconds > deadlineSeconds)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return outcome;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    outcome.exitedNormally = WIFEXITED (status);
    outcome.exitCode = outcome.exitedNormally ? WEXITSTATUS (status) : -1;
    return outcome;
}

//==============================================================================
// The memory bound inside the child. Without a sanitizer the address space is limited,
// so a runaway allocation fails there and then. A sanitizer reserves far more address
// space than it uses, so under one the heap is watched instead: the live bytes at their
// highest, checked at the end.
#if KELVANE_TEST_SANITIZED
inline std::atomic<long long> liveBytes { 0 }, peakBytes { 0 };

inline void onMalloc (const volatile void*, size_t size)
{
    const auto now = liveBytes.fetch_add ((long long) size) + (long long) size;
    auto peak = peakBytes.load();
    while (now > peak && ! peakBytes.compare_exchange_weak (peak, now)) {}
}

inline void onFree (const volatile void* p)
{
    liveBytes.fetch_sub ((long long) __sanitizer_get_allocated_size (p));
}
#endif

/** Bounds this process to `bytes` more memory than it holds now. */
inline void limitMemory (long long bytes)
{
#if KELVANE_TEST_SANITIZED
    (void) bytes;
    liveBytes = 0;
    peakBytes = 0;
    __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
#else
    long pages = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (f);
    }
    const auto current = (rlim_t) pages * (rlim_t)::sysconf (_SC_PAGESIZE);
    rlimit limit { current + (rlim_t) bytes, current + (rlim_t) bytes };
    ::setrlimit (RLIMIT_AS, &limit);
#endif
}

/** Under a sanitizer: whether the heap stayed within `bytes` above where it was when
    limitMemory was called. Without one the address-space limit did the work. */
inline bool memoryStayedWithin (long long bytes)
{
#if KELVANE_TEST_SANITIZED
    return peakBytes.load() <= bytes;
#else
    (void) bytes;
    return true;
#endif
}

inline constexpr long long memoryBound = 200LL << 20; // beyond the audio being read
} // namespace childtest
