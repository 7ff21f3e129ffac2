#pragma once
// This process's open file descriptors and its soft limit of them, for the tests and
// benchmarks that run under a small limit. Header-only: the benchmarks include it too.
#include <dirent.h>
#include <sys/resource.h>

namespace kelvane::test
{
/** How many descriptors the process has open now (0 without /proc). */
inline int countOpenDescriptors()
{
    int n = 0;
    if (auto* d = ::opendir ("/proc/self/fd"))
    {
        while (auto* e = ::readdir (d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir (d);
        --n; // the listing's own descriptor
    }
    return n;
}

/** The soft limit of open files set to softLimit for the life of the object, the earlier
    one restored afterwards (the framework raises it while it starts). */
struct ScopedSoftFileLimit
{
    explicit ScopedSoftFileLimit (rlim_t softLimit)
    {
        ::getrlimit (RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = softLimit;
        ok = ::setrlimit (RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedSoftFileLimit() { ::setrlimit (RLIMIT_NOFILE, &saved); }

    ScopedSoftFileLimit (const ScopedSoftFileLimit&) = delete;
    ScopedSoftFileLimit& operator= (const ScopedSoftFileLimit&) = delete;

    rlimit saved {};
    bool ok = false; // the limit was set
};
} // namespace kelvane::test
