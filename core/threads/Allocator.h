#pragma once
// The process's memory allocator, as the program tunes it and asks it to give memory back.
// The release programs link jemalloc: each thread frees into a cache of its own, also a block
// another thread made, so the message thread does not queue on an arena's lock held by a
// worker (with the C library's allocator it slept a tenth of a run on them, freeing the table's
// old copies and its own glyphs alike). The sanitizer builds keep their own allocator, and
// the C library's where there is none.

namespace Allocator
{
/** Once, at start-up, before the threads come. */
void configure();

/** Gives back to the system what the freed blocks held (after a removal or a run). On any
    thread but the message thread: it can take tens of milliseconds. */
void giveFreeMemoryBack();
} // namespace Allocator
