#pragma once
// A check, in the test programs, that the message thread never touches the file system while
// it handles an event (a timer, an asynchronous update, a message, a paint, a mouse or key
// event): that is all the program's message thread does once it has started, and a share
// that stops answering would freeze the window for as long as it hangs.
//
// The C library's file calls are defined in the test program (FileCalls.c), those on an open
// descriptor and those made through syscall() among them. A call made on the message thread
// while a test runs, outside the program's allowed scopes (core/files/FileSystemGuard.h), is
// recorded with its stack; at the test's end the records fail the test:
//  - from inside the framework's event loop, those whose innermost code of ours is the
//    program's (not the test's own handler);
//  - from outside the event loop, in a program that watches its thread so
//    (OutsideTheLoop::judged, where the thread is the window's): those whose innermost code
//    of ours is the program's, made neither in a fixture's SetUp or TearDown nor in a SetUp
//    scope the test declared. A window's function that a test calls directly (a page's
//    save()) then answers for its disk calls as if the window had called it. A fixture can
//    ask for this for its own tests (judgeOutsideTheLoopInThisTest). Elsewhere the test's
//    thread drives the program as any caller would: its calls outside the loop are the
//    test's own;
//  - a call below a stack too deep to find the event loop in.
//
// A record fails the test, but one on a path still to move (PathsToMove.h), which is printed
// ("[ FS GUARD ]") while its test passes. KELVANE_FS_GUARD in the environment changes that
// for a run: "fail" (every record fails), "report" (every record is printed) or "off".

namespace kelvane::test::fileSystemGuard
{
/** Reads KELVANE_FS_GUARD, finds the framework's event loop and adds the listener that
    judges each test's records; from the test main, after gtest is initialised. */
void install();

/** Whether calls outside the event loop are judged (see above). */
enum class OutsideTheLoop
{
    theTestsOwn,
    judged
};

/** The calling thread is the one watched from now on: called where the test main makes the
    message manager, on that thread. */
void watchThisThread (OutsideTheLoop outside);

/** For the running test only, judges the calls outside the event loop as
    OutsideTheLoop::judged does: from the SetUp of a fixture whose tests drive windows that
    save (OK, Apply, a page's save() called directly), where the program must answer for every
    disk call its message thread makes. The next test starts with the main's choice again. */
void judgeOutsideTheLoopInThisTest();

/** For its lifetime, the file calls the calling thread makes outside the event loop are the
    test's set-up (its inputs made, an engine started as the application starts before its
    event loop, its outputs checked), not judged; calls from inside the event loop are judged
    all the same. Keep it to the set-up it names: the reason says what that is. */
class SetUp
{
public:
    explicit SetUp (const char* reason);
    ~SetUp();
    SetUp (const SetUp&) = delete;
    SetUp& operator= (const SetUp&) = delete;
};

/** Runs fn as the test's set-up (see SetUp) and returns what it returns. */
template <typename Fn>
auto asSetUp (const char* reason, Fn&& fn)
{
    const SetUp scope (reason);
    return fn();
}
} // namespace kelvane::test::fileSystemGuard
