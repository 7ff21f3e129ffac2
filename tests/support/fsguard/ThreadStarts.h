#pragma once
// The thread count of ThreadStarts.c.

#ifdef __cplusplus
extern "C" {
#endif

/** The threads the test program has started so far (every caller of pthread_create). */
int kelvaneThreadsStarted (void);

#ifdef __cplusplus
}
#endif
