#include "tests/support/TestSupport.h"
#include "tests/support/fsguard/FileSystemGuard.h"
#include "tests/support/fsguard/ThreadStarts.h"

#include <gtest/gtest-spi.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvane::test
{
namespace
{
std::mutex dirsLock;
std::vector<std::string>& createdDirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

void removeCreatedDirs()
{
    std::lock_guard<std::mutex> l (dirsLock);
    std::error_code ec;
    for (auto& d : createdDirs())
        std::filesystem::remove_all (d, ec);
}

// The framework's own words for a failed assertion (juce::logAssertion).
constexpr const char* assertionPrefix = "JUCE Assertion failure in ";

bool isAssertionFailure (const std::string& message)
{
    return message.rfind (assertionPrefix, 0) == 0;
}

// Allocated once and never freed: assertions may still fail while static objects are
// destroyed at exit (the framework's leak detectors), and must find it then.
struct AllowedAssertions
{
    std::mutex lock;
    std::vector<std::string> files; // one entry per living allowance
};
AllowedAssertions& allowedAssertions()
{
    static auto* allowed = new AllowedAssertions();
    return *allowed;
}

bool isAllowed (const std::string& message)
{
    // "JUCE Assertion failure in juce_XmlElement.cpp:72": the file name before the colon.
    const auto where = message.substr (std::strlen (assertionPrefix));
    const auto file = where.substr (0, where.rfind (':'));
    auto& allowed = allowedAssertions();
    std::lock_guard<std::mutex> l (allowed.lock);
    for (auto& f : allowed.files)
        if (f == file)
            return true;
    return false;
}

// Set while RUN_ALL_TESTS runs: before and after it, the test framework cannot take a failure.
std::atomic<bool> testsRunning { false };

/** With assertions logged (Debug builds define JUCE_LOG_ASSERTIONS), every failed assertion
    comes here: it is written as the framework writes it without a logger, and fails the test
    that is running (from whichever thread it fired on); in the environment's set-up or tear-down
    it fails the run. After the tests (static objects destroyed at exit: the framework's leak
    counters, unreliable with the framework as a shared library) it is only written: leaks are
    the address sanitizer's to find. */
class FailedAssertionsFailTests : public juce::Logger
{
    void logMessage (const juce::String& text) override
    {
        juce::Logger::outputDebugString (text);
        const auto message = text.toStdString();
        if (! testsRunning || ! isAssertionFailure (message) || isAllowed (message))
            return;
        ADD_FAILURE() << message << (juce::MessageManager::existsAndIsCurrentThread() ? "" : " (off the message thread)");
    }
};
} // namespace

int runAllTests (int argc, char** argv, ::testing::Environment* environment)
{
    const auto started = std::chrono::steady_clock::now();
    std::string commandLine; // before gtest takes its options out
    for (int i = 0; i < argc; ++i)
        commandLine += std::string (" ") + argv[i];
    const auto home = makeFreshTempDir ("home");
    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    unsetenv ("XDG_RUNTIME_DIR");

    // Never deleted: it stays set until the process is gone.
    juce::Logger::setCurrentLogger (new FailedAssertionsFailTests());

    ::testing::InitGoogleTest (&argc, argv);
    fileSystemGuard::install();
    ::testing::AddGlobalTestEnvironment (environment);
    testsRunning = true;
    const int result = RUN_ALL_TESTS();
    testsRunning = false;

    // The thread sanitizer's build leaves out the programs that start no thread
    // (tests/CMakeLists.txt); their tests run with KELVANE_TEST_STARTS_NO_THREAD set, and a
    // thread one of them starts fails it. KELVANE_TEST_THREAD_LOG names a file that gets a line
    // per run: the threads started, the processor seconds of the process and of the programs it
    // ran, the wall seconds, then the program and its arguments (what a test waits for shows).
    const int threads = kelvaneThreadsStarted();
    if (const char* log = std::getenv ("KELVANE_TEST_THREAD_LOG"); log != nullptr && *log != 0)
    {
        const auto seconds = [] (int who) {
            struct rusage usage {};
            getrusage (who, &usage);
            return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        char figures[128];
        std::snprintf (figures, sizeof (figures), "%d %.2f %.2f %.2f", threads, seconds (RUSAGE_SELF), seconds (RUSAGE_CHILDREN),
                       std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
        if (FILE* f = std::fopen (log, "a"))
        {
            std::fprintf (f, "%s%s\n", figures, commandLine.c_str());
            std::fclose (f);
        }
    }
    if (threads > 0 && std::getenv ("KELVANE_TEST_STARTS_NO_THREAD") != nullptr)
    {
        std::fprintf (stderr, "This program is listed as starting no thread (the thread sanitizer's build leaves it out), "
                              "but it started %d: take it off the list in tests/CMakeLists.txt.\n", threads);
        return 1;
    }
    return result;
}

bool assertionsAreChecked()
{
#if JUCE_DEBUG || JUCE_LOG_ASSERTIONS
    return true;
#else
    return false;
#endif
}

bool pollUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

std::vector<std::string> assertionFailuresIn (const std::function<void()>& f)
{
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter (
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        f();
    }

    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i)
    {
        const auto& r = results.GetTestPartResult (i);
        const std::string message = r.message(); // "Failed", a line break, then the words
        if (const auto at = message.find (assertionPrefix); at != std::string::npos)
            failures.push_back (message.substr (at));
        else if (r.failed()) // any other failure stays the test's own
            ADD_FAILURE_AT (r.file_name() != nullptr ? r.file_name() : "", r.line_number()) << r.message();
    }
    return failures;
}

AllowedFrameworkAssertions::AllowedFrameworkAssertions (std::initializer_list<const char*> sourceFiles)
    : files (sourceFiles.begin(), sourceFiles.end())
{
    auto& allowed = allowedAssertions();
    std::lock_guard<std::mutex> l (allowed.lock);
    allowed.files.insert (allowed.files.end(), files.begin(), files.end());
}

AllowedFrameworkAssertions::~AllowedFrameworkAssertions()
{
    auto& allowed = allowedAssertions();
    std::lock_guard<std::mutex> l (allowed.lock);
    for (auto& f : files)
        allowed.files.erase (std::find (allowed.files.begin(), allowed.files.end(), f));
}

std::string makeFreshTempDir (const std::string& tag)
{
    const char* base = std::getenv ("KELVANE_TEST_TMP");
    std::string root = base != nullptr && *base != 0 ? base : "/tmp";
    std::filesystem::create_directories (root);
    std::string pattern = root + "/kelvane-" + tag + "-XXXXXX";
    std::vector<char> buf (pattern.begin(), pattern.end());
    buf.push_back (0);
    if (mkdtemp (buf.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed for " + pattern);
    std::string dir (buf.data());

    std::lock_guard<std::mutex> l (dirsLock);
    if (createdDirs().empty())
        std::atexit (removeCreatedDirs);
    createdDirs().push_back (dir);
    return dir;
}
} // namespace kelvane::test
