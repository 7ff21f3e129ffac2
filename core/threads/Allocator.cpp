#include "core/threads/Allocator.h"

// Any header of the C library names it (__GLIBC__): the branches below test that name, which
// is undefined until one is included.
#include <cstdlib>

#if KELVANE_JEMALLOC
#include <jemalloc/jemalloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#if KELVANE_JEMALLOC
// Freed pages go back to the system only when the program asks (giveFreeMemoryBack, after a
// removal or a run, on the report thread). jemalloc's own purge on a timer runs in whichever
// thread frees next, the message thread too: 50 ms in one turn of a profile change at 100,000
// jobs.
const char* malloc_conf = "dirty_decay_ms:-1,muzzy_decay_ms:-1";
#endif

namespace Allocator
{
void configure()
{
#if ! KELVANE_JEMALLOC && defined(__GLIBC__)
    // Small blocks are merged as they are freed rather than gathered in the allocator's fast
    // bins: deleting a long list's jobs would otherwise end in one merge of every block freed
    // so far, tens of milliseconds on the message thread in one go.
    ::mallopt (M_MXFAST, 0);
    // Blocks of up to 32 MB (a long list's stamps and row tables, rebuilt as jobs come) are
    // taken from the heap and go back to it, not mapped afresh each time: new pages cost the
    // message thread a fault each, a fifth of a rebuild at 100,000 jobs. What a run freed is
    // still given back after it (giveFreeMemoryBack).
    ::mallopt (M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt (M_TRIM_THRESHOLD, 256 << 20);
#endif
}

void giveFreeMemoryBack()
{
#if KELVANE_JEMALLOC
    // Every arena's unused pages, whichever thread freed into it.
    ::mallctl ("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    static_assert (MALLCTL_ARENAS_ALL == 4096, "the name above names every arena");
#elif defined(__GLIBC__)
    // Each worker thread allocates from an arena of its own; what a run's jobs freed there
    // stays with the process until it is given back.
    ::malloc_trim (0);
#endif
}
} // namespace Allocator
