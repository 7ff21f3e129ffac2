// Helper for the crash tests: sets crash reporting up the way the application does, then
// crashes in the way asked for. Arguments:
//   --mode=segv|abort|fpe|bus|ill|worker|threads   how to crash
//   --reporter=<path>                              the sibling program to hand over to
//   --annotation=<key>=<value>                     set after the set-up, as the application may
//   --file-size-limit=<bytes>                      files may not grow beyond this (a full disk)
// A real memory fault prints the faulting address to standard output first.
#include "crash/CrashReporter.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
void* makeForbiddenPage()
{
    void* page = mmap (nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::exit (3);
    std::printf ("fault address: %p\n", page);
    std::fflush (stdout);
    return page;
}

void touch (void* page)
{
    // Atomic, so that several threads faulting on it at once is no data race to TSan.
    __atomic_store_n (static_cast<int*> (page), 1, __ATOMIC_RELAXED);
}
} // namespace

int main (int argc, char** argv)
{
    // The crashes here are deliberate: no core files.
    rlimit noCore { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCore);
    prctl (PR_SET_DUMPABLE, 0);

    std::string mode, reporter;
    long fileSizeLimit = -1;
    std::vector<std::pair<std::string, std::string>> extra;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a.rfind ("--mode=", 0) == 0)
            mode = a.substr (7);
        else if (a.rfind ("--reporter=", 0) == 0)
            reporter = a.substr (11);
        else if (a.rfind ("--file-size-limit=", 0) == 0)
            fileSizeLimit = std::stol (a.substr (18));
        else if (a.rfind ("--annotation=", 0) == 0)
        {
            const auto kv = a.substr (13);
            const auto eq = kv.find ('=');
            extra.emplace_back (kv.substr (0, eq), eq == std::string::npos ? std::string() : kv.substr (eq + 1));
        }
    }

    if (! reporter.empty())
        quorix::CrashReporter::crashReporterApp = juce::File (juce::String::fromUTF8 (reporter.c_str()));
    quorix::CrashReporter::setUp ("kelvane", "1.0.0+test", "test", false);
    for (const auto& [key, value] : extra)
        quorix::CrashReporter::annotations.set (juce::String::fromUTF8 (key.c_str()), juce::String::fromUTF8 (value.c_str()));

    if (fileSizeLimit >= 0)
    {
        std::signal (SIGXFSZ, SIG_IGN); // writes beyond the limit then fail as on a full disk
        rlimit limit { (rlim_t) fileSizeLimit, (rlim_t) fileSizeLimit };
        setrlimit (RLIMIT_FSIZE, &limit);
    }

    if (mode == "segv")
        touch (makeForbiddenPage());
    else if (mode == "abort")
        std::abort();
    else if (mode == "fpe")
        std::raise (SIGFPE);
    else if (mode == "bus")
        std::raise (SIGBUS);
    else if (mode == "ill")
        std::raise (SIGILL);
    else if (mode == "worker")
    {
        void* page = makeForbiddenPage();
        std::thread worker ([page] { touch (page); });
        worker.join();
    }
    else if (mode == "threads")
    {
        // Several threads fault at the same moment: one record, no hang.
        void* page = makeForbiddenPage();
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back ([page, &ready] {
                ++ready;
                while (ready.load() < 4) {}
                touch (page);
            });
        for (auto& t : threads)
            t.join();
    }
    return 4; // still alive: the test fails on this status
}
