#pragma once
// A check, in the test programs, that the message thread never touches the file system while
// it handles an event (a timer, an asynchronous update, a message, a paint, a mouse or key
// event): that is all the program's message thread does once it has started, and a share
// that stops answering would freeze the window for as long as it hangs.
//
// The C library's file calls are defined in the test program (FileCalls.c). A call made on
// the message thread while a test runs, from inside the framework's event loop and outside
// the program's allowed scopes (core/FileSystemGuard.h), is recorded with its stack; at the
// test's end the records whose innermost code of ours is the program's (not the test's own
// handler) fail the test. What a test does itself outside the event loop (making its input
// files, calling a function of the program directly, checking the outputs) is its own.
//
// A record fails the test, but one on a path still to move (PathsToMove.h), which is printed
// ("[ FS GUARD ]") while its test passes. KELVANE_FS_GUARD in the environment changes that
// for a run: "fail" (every record fails), "report" (every record is printed) or "off".

namespace kelvane::test::fileSystemGuard
{
/** Reads KELVANE_FS_GUARD, finds the framework's event loop and adds the listener that
    judges each test's records; from the test main, after gtest is initialised. */
void install();

/** The calling thread is the one watched from now on: called where the test main makes the
    message manager, on that thread. */
void watchThisThread();
} // namespace kelvane::test::fileSystemGuard
