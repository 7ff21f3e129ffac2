#pragma once
// What the C library's file calls (FileCalls.c) and the guard (FileSystemGuard.cpp) share.
#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Nonzero while a test runs with the guard on; the watched thread is then set. */
extern int kelvaneFsGuardArmed;
/** The message thread's id, set where the test main makes the message manager. */
extern pthread_t kelvaneFsGuardThread;

/** Called on the watched thread for every file call made outside an allowed scope, never
    from inside itself: `function` is the C library's name, `path` the path as given (may be
    null: an open descriptor's flush, or a temporary file). Keeps errno. */
void kelvaneFsGuardNote (const char* function, const char* path);

/** The test set-up scopes of the calling thread (FileSystemGuard.h, SetUp). */
void kelvaneFsGuardBeginSetUp (void);
void kelvaneFsGuardEndSetUp (void);
int kelvaneFsGuardInSetUp (void);

#ifdef __cplusplus
}
#endif
