// pthread_create, defined in the test program itself (it exports its symbols, as for the file
// calls beside this file): every caller in the process (our code, the framework, the C++
// library) comes here first. It counts the threads the program starts and forwards to the next
// definition in the lookup order (the sanitizer's interceptor, then the C library). The test
// main reads the count: a program that the thread sanitizer's build leaves out, as one that
// starts no thread, fails when it starts one (tests/CMakeLists.txt).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "tests/support/fsguard/ThreadStarts.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*ThreadCreate) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);

static atomic_int threadsStarted;
static _Atomic (ThreadCreate) nextThreadCreate;

int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*start) (void*), void* argument)
{
    ThreadCreate next = atomic_load (&nextThreadCreate);
    if (next == NULL)
    {
        next = (ThreadCreate) dlsym (RTLD_NEXT, "pthread_create");
        if (next == NULL)
        {
            fprintf (stderr, "pthread_create: no next definition: %s\n", dlerror());
            abort();
        }
        atomic_store (&nextThreadCreate, next);
    }
    atomic_fetch_add (&threadsStarted, 1);
    return next (thread, attributes, start, argument);
}

int kelvaneThreadsStarted (void)
{
    return atomic_load (&threadsStarted);
}
