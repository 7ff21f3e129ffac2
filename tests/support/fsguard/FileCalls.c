// The C library's calls that reach the file system by a path (and the flushes of an open
// file), defined in the test program itself: every caller in the process (our code, the
// framework, the system's libraries) comes here first. Each tells the guard and then forwards
// to the next definition in the lookup order (the sanitizer's interceptor, then the C
// library), found once through dlsym(RTLD_NEXT).
//
// The list is what glibc 2.36 exports for these, with its large-file, fortified and old
// versioned-stat twins (a library built against an older glibc calls __xstat): the C
// library's own functions reach each other through internal names, so fopen, opendir or
// realpath never pass through open or stat here and each needs its own entry. Reads, writes
// and polls of open descriptors (the event loop's pipes, sockets and eventfds, a file being
// read) are not listed: the path that opened the file is where it was touched. Starting a
// program and loading a library are left out as well.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "tests/support/fsguard/FileCalls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

int kelvaneFsGuardArmed = 0;
pthread_t kelvaneFsGuardThread;

// Set while the guard notes a call (whatever it calls in turn is its own), and the depth of
// the allowed scopes the program's code is in, per thread.
static __thread int noting __attribute__ ((tls_model ("initial-exec")));
static __thread int allowedDepth __attribute__ ((tls_model ("initial-exec")));

// The program's allowed scopes (core/FileSystemGuard.h) find these through weak references.
void kelvaneFileSystemGuardAllow (const char* reason)
{
    (void) reason; // the reason is for the reader of the program's code
    ++allowedDepth;
}

void kelvaneFileSystemGuardEndAllow (void)
{
    --allowedDepth;
}

static void saw (const char* function, const char* path)
{
    if (! __atomic_load_n (&kelvaneFsGuardArmed, __ATOMIC_ACQUIRE) || noting || allowedDepth > 0
        || ! pthread_equal (pthread_self(), kelvaneFsGuardThread))
        return;
    const int savedErrno = errno;
    noting = 1;
    kelvaneFsGuardNote (function, path);
    noting = 0;
    errno = savedErrno;
}

static void* next (void** slot, const char* name)
{
    void* f = __atomic_load_n (slot, __ATOMIC_ACQUIRE);
    if (f == NULL)
    {
        f = dlsym (RTLD_NEXT, name);
        if (f == NULL)
        {
            static const char text[] = "file-system guard: no next definition of a file call\n";
            (void) ! write (2, text, sizeof text - 1);
            abort();
        }
        __atomic_store_n (slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

// The next definition of `name`, typed as its declaration.
#define NEXT(name) ((__typeof__ (&name)) next (&next_##name, #name))
#define SLOT(name) static void* next_##name;

// Names the headers of glibc 2.36 no longer declare (or declare only when fortified).
int __xstat (int, const char*, struct stat*);
int __xstat64 (int, const char*, struct stat64*);
int __lxstat (int, const char*, struct stat*);
int __lxstat64 (int, const char*, struct stat64*);
int __fxstatat (int, int, const char*, struct stat*, int);
int __fxstatat64 (int, int, const char*, struct stat64*, int);
int __open_2 (const char*, int);
int __open64_2 (const char*, int);
int __openat_2 (int, const char*, int);
int __openat64_2 (int, const char*, int);
char* __realpath_chk (const char*, char*, size_t);
ssize_t __readlink_chk (const char*, char*, size_t, size_t);

// open and its kin take a mode only when they may create the file.
#define MODE_ARG(flags)                                                                   \
    mode_t mode = 0;                                                                      \
    if (((flags) &O_CREAT) != 0 || ((flags) &__O_TMPFILE) == __O_TMPFILE)                 \
    {                                                                                     \
        va_list args;                                                                     \
        va_start (args, flags);                                                           \
        mode = va_arg (args, mode_t);                                                     \
        va_end (args);                                                                    \
    }

//==============================================================================
// Opening a path.
SLOT (open)
int open (const char* path, int flags, ...)
{
    MODE_ARG (flags)
    saw ("open", path);
    return NEXT (open) (path, flags, mode);
}

SLOT (open64)
int open64 (const char* path, int flags, ...)
{
    MODE_ARG (flags)
    saw ("open64", path);
    return NEXT (open64) (path, flags, mode);
}

SLOT (openat)
int openat (int dir, const char* path, int flags, ...)
{
    MODE_ARG (flags)
    saw ("openat", path);
    return NEXT (openat) (dir, path, flags, mode);
}

SLOT (openat64)
int openat64 (int dir, const char* path, int flags, ...)
{
    MODE_ARG (flags)
    saw ("openat64", path);
    return NEXT (openat64) (dir, path, flags, mode);
}

// A call with a path and arguments forwarded as they came.
#define FORWARD(ret, name, pathArg, params, args)                                          \
    SLOT (name)                                                                            \
    ret name params                                                                        \
    {                                                                                      \
        saw (#name, pathArg);                                                              \
        return NEXT (name) args;                                                     \
    }

FORWARD (int, __open_2, path, (const char* path, int flags), (path, flags))
FORWARD (int, __open64_2, path, (const char* path, int flags), (path, flags))
FORWARD (int, __openat_2, path, (int dir, const char* path, int flags), (dir, path, flags))
FORWARD (int, __openat64_2, path, (int dir, const char* path, int flags), (dir, path, flags))
FORWARD (int, creat, path, (const char* path, mode_t mode), (path, mode))
FORWARD (int, creat64, path, (const char* path, mode_t mode), (path, mode))
FORWARD (FILE*, fopen, path, (const char* path, const char* how), (path, how))
FORWARD (FILE*, fopen64, path, (const char* path, const char* how), (path, how))
FORWARD (FILE*, freopen, path, (const char* path, const char* how, FILE* stream), (path, how, stream))
FORWARD (FILE*, freopen64, path, (const char* path, const char* how, FILE* stream), (path, how, stream))
FORWARD (DIR*, opendir, path, (const char* path), (path))
FORWARD (int, scandir, path,
         (const char* path, struct dirent*** list, int (*keep) (const struct dirent*),
          int (*order) (const struct dirent**, const struct dirent**)),
         (path, list, keep, order))
FORWARD (int, scandir64, path,
         (const char* path, struct dirent64*** list, int (*keep) (const struct dirent64*),
          int (*order) (const struct dirent64**, const struct dirent64**)),
         (path, list, keep, order))
FORWARD (int, mkstemp, pattern, (char* pattern), (pattern))
FORWARD (int, mkstemp64, pattern, (char* pattern), (pattern))
FORWARD (int, mkostemp, pattern, (char* pattern, int flags), (pattern, flags))
FORWARD (int, mkostemp64, pattern, (char* pattern, int flags), (pattern, flags))
FORWARD (char*, mkdtemp, pattern, (char* pattern), (pattern))
FORWARD (FILE*, tmpfile, NULL, (void), ())
FORWARD (FILE*, tmpfile64, NULL, (void), ())

//==============================================================================
// What a path is.
FORWARD (int, stat, path, (const char* path, struct stat* info), (path, info))
FORWARD (int, stat64, path, (const char* path, struct stat64* info), (path, info))
FORWARD (int, lstat, path, (const char* path, struct stat* info), (path, info))
FORWARD (int, lstat64, path, (const char* path, struct stat64* info), (path, info))
FORWARD (int, __xstat, path, (int version, const char* path, struct stat* info), (version, path, info))
FORWARD (int, __xstat64, path, (int version, const char* path, struct stat64* info), (version, path, info))
FORWARD (int, __lxstat, path, (int version, const char* path, struct stat* info), (version, path, info))
FORWARD (int, __lxstat64, path, (int version, const char* path, struct stat64* info), (version, path, info))
FORWARD (int, access, path, (const char* path, int how), (path, how))
FORWARD (int, faccessat, path, (int dir, const char* path, int how, int flags), (dir, path, how, flags))
FORWARD (int, euidaccess, path, (const char* path, int how), (path, how))
FORWARD (int, eaccess, path, (const char* path, int how), (path, how))
FORWARD (int, statfs, path, (const char* path, struct statfs* info), (path, info))
FORWARD (int, statfs64, path, (const char* path, struct statfs64* info), (path, info))
FORWARD (int, statvfs, path, (const char* path, struct statvfs* info), (path, info))
FORWARD (int, statvfs64, path, (const char* path, struct statvfs64* info), (path, info))
FORWARD (long, pathconf, path, (const char* path, int name), (path, name))
FORWARD (char*, realpath, path, (const char* path, char* resolved), (path, resolved))
FORWARD (char*, __realpath_chk, path, (const char* path, char* resolved, size_t size), (path, resolved, size))
FORWARD (char*, canonicalize_file_name, path, (const char* path), (path))
FORWARD (ssize_t, readlink, path, (const char* path, char* buf, size_t size), (path, buf, size))
FORWARD (ssize_t, __readlink_chk, path, (const char* path, char* buf, size_t size, size_t bufSize), (path, buf, size, bufSize))
FORWARD (ssize_t, readlinkat, path, (int dir, const char* path, char* buf, size_t size), (dir, path, buf, size))
FORWARD (int, chdir, path, (const char* path), (path))
FORWARD (int, inotify_add_watch, path, (int fd, const char* path, uint32_t mask), (fd, path, mask))

// A descriptor's own facts (an empty path with AT_EMPTY_PATH) are not a path's.
#define FORWARD_AT(ret, name, params, args, path, flags)                                   \
    SLOT (name)                                                                            \
    ret name params                                                                        \
    {                                                                                      \
        if (((flags) &AT_EMPTY_PATH) == 0 || (path)[0] != 0)                               \
            saw (#name, path);                                                             \
        return NEXT (name) args;                                                     \
    }

FORWARD_AT (int, fstatat, (int dir, const char* path, struct stat* info, int flags), (dir, path, info, flags), path, flags)
FORWARD_AT (int, fstatat64, (int dir, const char* path, struct stat64* info, int flags), (dir, path, info, flags), path, flags)
FORWARD_AT (int, __fxstatat, (int version, int dir, const char* path, struct stat* info, int flags),
            (version, dir, path, info, flags), path, flags)
FORWARD_AT (int, __fxstatat64, (int version, int dir, const char* path, struct stat64* info, int flags),
            (version, dir, path, info, flags), path, flags)
FORWARD_AT (int, statx, (int dir, const char* path, int flags, unsigned int mask, struct statx* info),
            (dir, path, flags, mask, info), path, flags)

//==============================================================================
// Changing names, folders and attributes.
FORWARD (int, mkdir, path, (const char* path, mode_t mode), (path, mode))
FORWARD (int, mkdirat, path, (int dir, const char* path, mode_t mode), (dir, path, mode))
FORWARD (int, rmdir, path, (const char* path), (path))
FORWARD (int, unlink, path, (const char* path), (path))
FORWARD (int, unlinkat, path, (int dir, const char* path, int flags), (dir, path, flags))
FORWARD (int, remove, path, (const char* path), (path))
FORWARD (int, rename, from, (const char* from, const char* to), (from, to))
FORWARD (int, renameat, from, (int fromDir, const char* from, int toDir, const char* to), (fromDir, from, toDir, to))
FORWARD (int, renameat2, from, (int fromDir, const char* from, int toDir, const char* to, unsigned int flags),
         (fromDir, from, toDir, to, flags))
FORWARD (int, link, from, (const char* from, const char* to), (from, to))
FORWARD (int, linkat, from, (int fromDir, const char* from, int toDir, const char* to, int flags),
         (fromDir, from, toDir, to, flags))
FORWARD (int, symlink, to, (const char* target, const char* to), (target, to))
FORWARD (int, symlinkat, to, (const char* target, int dir, const char* to), (target, dir, to))
FORWARD (int, mkfifo, path, (const char* path, mode_t mode), (path, mode))
FORWARD (int, mkfifoat, path, (int dir, const char* path, mode_t mode), (dir, path, mode))
FORWARD (int, truncate, path, (const char* path, off_t size), (path, size))
FORWARD (int, truncate64, path, (const char* path, off64_t size), (path, size))
FORWARD (int, chmod, path, (const char* path, mode_t mode), (path, mode))
FORWARD (int, fchmodat, path, (int dir, const char* path, mode_t mode, int flags), (dir, path, mode, flags))
FORWARD (int, chown, path, (const char* path, uid_t user, gid_t group), (path, user, group))
FORWARD (int, lchown, path, (const char* path, uid_t user, gid_t group), (path, user, group))
FORWARD (int, fchownat, path, (int dir, const char* path, uid_t user, gid_t group, int flags),
         (dir, path, user, group, flags))
FORWARD (int, utime, path, (const char* path, const struct utimbuf* times), (path, times))
FORWARD (int, utimes, path, (const char* path, const struct timeval times[2]), (path, times))
FORWARD (int, lutimes, path, (const char* path, const struct timeval times[2]), (path, times))

// A null path changes the open descriptor's times: a write to its file all the same.
SLOT (utimensat)
int utimensat (int dir, const char* path, const struct timespec times[2], int flags)
{
    saw ("utimensat", path);
    return NEXT (utimensat) (dir, path, times, flags);
}

//==============================================================================
// Waiting for written data to reach the disk.
FORWARD (int, fsync, NULL, (int fd), (fd))
FORWARD (int, fdatasync, NULL, (int fd), (fd))
FORWARD (int, syncfs, NULL, (int fd), (fd))
SLOT (sync)
void sync (void)
{
    saw ("sync", NULL);
    NEXT (sync)();
}
