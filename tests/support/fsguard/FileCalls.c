// The C library's calls that reach the file system by a path (and the flushes of an open
// file), defined in the test program itself: every caller in the process (our code, the
// framework, the system's libraries) comes here first. Each tells the guard and then forwards
// to the next definition in the lookup order (the sanitizer's interceptor, then the C
// library), found once through dlsym(RTLD_NEXT).
//
// The list is what glibc 2.36 exports for these, with its large-file, fortified and old
// versioned-stat twins (a library built against an older glibc calls __xstat): the C
// library's own functions reach each other through internal names, so fopen, opendir, glob
// or realpath never pass through open or stat here and each needs its own entry.
//
// Calls on an open descriptor (a read, a close, which flushes a file on a network share, a
// stat, a directory's next entry) are judged by what the descriptor is: a file, a folder or a
// device of the file system counts; the event loop's pipes, sockets and eventfds, terminals
// and the standard streams (the test run's output) do not. The same goes for the calls made
// through syscall(). Starting a program and loading a library are left out.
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
#include <ftw.h>
#include <fts.h>
#include <glob.h>
#include <sys/inotify.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utime.h>

int kelvaneFsGuardArmed = 0;
pthread_t kelvaneFsGuardThread;

// Set while the guard notes a call (whatever it calls in turn is its own), the depth of the
// allowed scopes the program's code is in, and of the set-up scopes of the tests, per thread.
static __thread int noting __attribute__ ((tls_model ("initial-exec")));
static __thread int allowedDepth __attribute__ ((tls_model ("initial-exec")));
static __thread int setUpDepth __attribute__ ((tls_model ("initial-exec")));

void kelvaneFsGuardBeginSetUp (void)
{
    ++setUpDepth;
}

void kelvaneFsGuardEndSetUp (void)
{
    --setUpDepth;
}

int kelvaneFsGuardInSetUp (void)
{
    return setUpDepth > 0;
}

// The program's allowed scopes (core/files/FileSystemGuard.h) find these through weak references.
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

static void* next (void** slot, const char* name);

// Whether a call on the descriptor can wait for the file system, and the path it stands for
// (its link in /proc, "(an open file)" when that cannot be read). The kind is read with the
// attributes the kernel holds (no round trip to a share's server).
static void* rawSyscallSlot;
static void* rawReadlinkSlot;

static int watched (void)
{
    return __atomic_load_n (&kelvaneFsGuardArmed, __ATOMIC_ACQUIRE) && ! noting && allowedDepth == 0
        && pthread_equal (pthread_self(), kelvaneFsGuardThread);
}

static int descriptorOfFileSystem (int fd, char* path, size_t size)
{
    if (fd <= 2)
        return 0; // the standard streams belong to whoever runs the test
    struct statx info;
    memset (&info, 0, sizeof info);
    long (*rawSyscall) (long, ...) = (long (*) (long, ...)) next (&rawSyscallSlot, "syscall");
    if (rawSyscall (SYS_statx, (long) fd, (long) "", (long) (AT_EMPTY_PATH | AT_STATX_DONT_SYNC), (long) STATX_TYPE, (long) &info) != 0)
        return 0; // not an open descriptor: the call fails at once
    const mode_t type = info.stx_mode & S_IFMT;
    if (type != S_IFREG && type != S_IFDIR && type != S_IFBLK && type != S_IFLNK)
        return 0;
    char link[64];
    snprintf (link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t (*rawReadlink) (const char*, char*, size_t) = (ssize_t (*) (const char*, char*, size_t)) next (&rawReadlinkSlot, "readlink");
    const ssize_t n = rawReadlink (link, path, size - 1);
    if (n > 0)
        path[n] = 0;
    else
        snprintf (path, size, "(an open file)");
    return 1;
}

static void sawOnDescriptor (const char* function, int fd)
{
    if (! watched())
        return;
    const int savedErrno = errno;
    noting = 1;
    char path[512];
    if (descriptorOfFileSystem (fd, path, sizeof path))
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

int __fxstat (int, int, struct stat*);
int __fxstat64 (int, int, struct stat64*);
ssize_t __read_chk (int, void*, size_t, size_t);
ssize_t __pread_chk (int, void*, size_t, off_t, size_t);
ssize_t __pread64_chk (int, void*, size_t, off64_t, size_t);
size_t __fread_chk (void*, size_t, size_t, size_t, FILE*);
char* __fgets_chk (char*, size_t, int, FILE*);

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

//==============================================================================
// Calls on an open descriptor, judged by what it is (the descriptor is looked for only
// on the watched thread).
#define FORWARD_FD(ret, name, fdArg, params, args)                                         \
    SLOT (name)                                                                            \
    ret name params                                                                        \
    {                                                                                      \
        if (watched())                                                                     \
            sawOnDescriptor (#name, fdArg);                                                \
        return NEXT (name) args;                                                           \
    }

FORWARD_FD (int, close, fd, (int fd), (fd))
FORWARD_FD (ssize_t, read, fd, (int fd, void* buf, size_t size), (fd, buf, size))
FORWARD_FD (ssize_t, __read_chk, fd, (int fd, void* buf, size_t size, size_t bufSize), (fd, buf, size, bufSize))
FORWARD_FD (ssize_t, pread, fd, (int fd, void* buf, size_t size, off_t at), (fd, buf, size, at))
FORWARD_FD (ssize_t, pread64, fd, (int fd, void* buf, size_t size, off64_t at), (fd, buf, size, at))
FORWARD_FD (ssize_t, __pread_chk, fd, (int fd, void* buf, size_t size, off_t at, size_t bufSize), (fd, buf, size, at, bufSize))
FORWARD_FD (ssize_t, __pread64_chk, fd, (int fd, void* buf, size_t size, off64_t at, size_t bufSize), (fd, buf, size, at, bufSize))
FORWARD_FD (ssize_t, readv, fd, (int fd, const struct iovec* parts, int count), (fd, parts, count))
FORWARD_FD (ssize_t, preadv, fd, (int fd, const struct iovec* parts, int count, off_t at), (fd, parts, count, at))
FORWARD_FD (ssize_t, preadv64, fd, (int fd, const struct iovec* parts, int count, off64_t at), (fd, parts, count, at))
FORWARD_FD (ssize_t, write, fd, (int fd, const void* buf, size_t size), (fd, buf, size))
FORWARD_FD (ssize_t, pwrite, fd, (int fd, const void* buf, size_t size, off_t at), (fd, buf, size, at))
FORWARD_FD (ssize_t, pwrite64, fd, (int fd, const void* buf, size_t size, off64_t at), (fd, buf, size, at))
FORWARD_FD (ssize_t, writev, fd, (int fd, const struct iovec* parts, int count), (fd, parts, count))
FORWARD_FD (ssize_t, pwritev, fd, (int fd, const struct iovec* parts, int count, off_t at), (fd, parts, count, at))
FORWARD_FD (ssize_t, pwritev64, fd, (int fd, const struct iovec* parts, int count, off64_t at), (fd, parts, count, at))
FORWARD_FD (int, fstat, fd, (int fd, struct stat* info), (fd, info))
FORWARD_FD (int, fstat64, fd, (int fd, struct stat64* info), (fd, info))
FORWARD_FD (int, __fxstat, fd, (int version, int fd, struct stat* info), (version, fd, info))
FORWARD_FD (int, __fxstat64, fd, (int version, int fd, struct stat64* info), (version, fd, info))
FORWARD_FD (int, fstatfs, fd, (int fd, struct statfs* info), (fd, info))
FORWARD_FD (int, fstatfs64, fd, (int fd, struct statfs64* info), (fd, info))
FORWARD_FD (int, fstatvfs, fd, (int fd, struct statvfs* info), (fd, info))
FORWARD_FD (int, fstatvfs64, fd, (int fd, struct statvfs64* info), (fd, info))
FORWARD_FD (int, ftruncate, fd, (int fd, off_t size), (fd, size))
FORWARD_FD (int, ftruncate64, fd, (int fd, off64_t size), (fd, size))
FORWARD_FD (int, fchmod, fd, (int fd, mode_t mode), (fd, mode))
FORWARD_FD (int, fchown, fd, (int fd, uid_t user, gid_t group), (fd, user, group))
FORWARD_FD (int, futimens, fd, (int fd, const struct timespec times[2]), (fd, times))
FORWARD_FD (int, posix_fallocate, fd, (int fd, off_t at, off_t size), (fd, at, size))
FORWARD_FD (int, fallocate, fd, (int fd, int how, off_t at, off_t size), (fd, how, at, size))
FORWARD_FD (ssize_t, getdents64, fd, (int fd, void* buf, size_t size), (fd, buf, size))
FORWARD_FD (DIR*, fdopendir, fd, (int fd), (fd))
FORWARD_FD (ssize_t, sendfile, in, (int out, int in, off_t* at, size_t size), (out, in, at, size))
FORWARD_FD (ssize_t, copy_file_range, in, (int in, off64_t* inAt, int out, off64_t* outAt, size_t size, unsigned int flags),
            (in, inAt, out, outAt, size, flags))

// A folder's entries, and the streams of the C library: judged by their descriptor.
// (The headers say these are never null; a caller may pass null all the same.)
static int dirDescriptor (DIR* dir)
{
    return dir != NULL ? dirfd (dir) : -1;
}

static int streamDescriptor (FILE* stream)
{
    return stream != NULL ? fileno (stream) : -1;
}
#define DIR_FD(dir) dirDescriptor (dir)
#define STREAM_FD(stream) streamDescriptor (stream)
FORWARD_FD (struct dirent*, readdir, DIR_FD (dir), (DIR * dir), (dir))
FORWARD_FD (struct dirent64*, readdir64, DIR_FD (dir), (DIR * dir), (dir))
FORWARD_FD (int, closedir, DIR_FD (dir), (DIR * dir), (dir))
FORWARD_FD (size_t, fread, STREAM_FD (stream), (void* buf, size_t size, size_t count, FILE* stream), (buf, size, count, stream))
FORWARD_FD (size_t, __fread_chk, STREAM_FD (stream), (void* buf, size_t bufSize, size_t size, size_t count, FILE* stream),
            (buf, bufSize, size, count, stream))
FORWARD_FD (size_t, fwrite, STREAM_FD (stream), (const void* buf, size_t size, size_t count, FILE* stream), (buf, size, count, stream))
FORWARD_FD (char*, fgets, STREAM_FD (stream), (char* buf, int size, FILE* stream), (buf, size, stream))
FORWARD_FD (char*, __fgets_chk, STREAM_FD (stream), (char* buf, size_t bufSize, int size, FILE* stream), (buf, bufSize, size, stream))
FORWARD_FD (ssize_t, getline, STREAM_FD (stream), (char** line, size_t* size, FILE* stream), (line, size, stream))
FORWARD_FD (ssize_t, getdelim, STREAM_FD (stream), (char** line, size_t* size, int end, FILE* stream), (line, size, end, stream))
FORWARD_FD (int, fputs, STREAM_FD (stream), (const char* text, FILE* stream), (text, stream))
FORWARD_FD (int, fclose, STREAM_FD (stream), (FILE * stream), (stream))

// A null stream flushes every open one: which of them are files is not looked for.
SLOT (fflush)
int fflush (FILE* stream)
{
    if (watched() && streamDescriptor (stream) >= 0)
        sawOnDescriptor ("fflush", streamDescriptor (stream));
    return NEXT (fflush) (stream);
}

//==============================================================================
// Walks over folders that the C library makes with its internal calls.
FORWARD (int, glob, pattern, (const char* pattern, int flags, int (*onError) (const char*, int), glob_t* found),
         (pattern, flags, onError, found))
FORWARD (int, glob64, pattern, (const char* pattern, int flags, int (*onError) (const char*, int), glob64_t* found),
         (pattern, flags, onError, found))
FORWARD (int, nftw, dir, (const char* dir, int (*visit) (const char*, const struct stat*, int, struct FTW*), int fds, int flags),
         (dir, visit, fds, flags))
FORWARD (int, nftw64, dir, (const char* dir, int (*visit) (const char*, const struct stat64*, int, struct FTW*), int fds, int flags),
         (dir, visit, fds, flags))
FORWARD (int, ftw, dir, (const char* dir, int (*visit) (const char*, const struct stat*, int), int fds), (dir, visit, fds))
FORWARD (int, ftw64, dir, (const char* dir, int (*visit) (const char*, const struct stat64*, int), int fds), (dir, visit, fds))
FORWARD (FTS*, fts_open, (paths != NULL ? paths[0] : NULL), (char* const* paths, int options, int (*order) (const FTSENT**, const FTSENT**)),
         (paths, options, order))
FORWARD (FTSENT*, fts_read, (fts != NULL && fts->fts_cur != NULL ? fts->fts_cur->fts_path : NULL), (FTS * fts), (fts))
FORWARD (int, scandirat, path,
         (int dir, const char* path, struct dirent*** list, int (*keep) (const struct dirent*),
          int (*order) (const struct dirent**, const struct dirent**)),
         (dir, path, list, keep, order))

//==============================================================================
// The system's calls made by number: those of the file system are judged as their
// functions are; every other passes unseen. Six arguments are always passed on: the
// kernel reads only as many as the call takes.
static const char* pathCallName (long number, int* pathArg)
{
    *pathArg = 0;
    switch (number)
    {
        case SYS_open: return "syscall(open)";
        case SYS_creat: return "syscall(creat)";
        case SYS_stat: return "syscall(stat)";
        case SYS_lstat: return "syscall(lstat)";
        case SYS_access: return "syscall(access)";
        case SYS_mkdir: return "syscall(mkdir)";
        case SYS_rmdir: return "syscall(rmdir)";
        case SYS_unlink: return "syscall(unlink)";
        case SYS_rename: return "syscall(rename)";
        case SYS_link: return "syscall(link)";
        case SYS_readlink: return "syscall(readlink)";
        case SYS_truncate: return "syscall(truncate)";
        case SYS_chmod: return "syscall(chmod)";
        case SYS_chown: return "syscall(chown)";
        case SYS_lchown: return "syscall(lchown)";
        case SYS_utime: return "syscall(utime)";
        case SYS_utimes: return "syscall(utimes)";
        case SYS_statfs: return "syscall(statfs)";
        case SYS_chdir: return "syscall(chdir)";
        case SYS_mknod: return "syscall(mknod)";
        case SYS_symlink: *pathArg = 1; return "syscall(symlink)";
        case SYS_inotify_add_watch: *pathArg = 1; return "syscall(inotify_add_watch)";
        case SYS_openat: *pathArg = 1; return "syscall(openat)";
        case SYS_openat2: *pathArg = 1; return "syscall(openat2)";
        case SYS_newfstatat: *pathArg = 1; return "syscall(newfstatat)";
        case SYS_statx: *pathArg = 1; return "syscall(statx)";
        case SYS_faccessat: *pathArg = 1; return "syscall(faccessat)";
        case SYS_faccessat2: *pathArg = 1; return "syscall(faccessat2)";
        case SYS_mkdirat: *pathArg = 1; return "syscall(mkdirat)";
        case SYS_mknodat: *pathArg = 1; return "syscall(mknodat)";
        case SYS_unlinkat: *pathArg = 1; return "syscall(unlinkat)";
        case SYS_renameat: *pathArg = 1; return "syscall(renameat)";
        case SYS_renameat2: *pathArg = 1; return "syscall(renameat2)";
        case SYS_linkat: *pathArg = 1; return "syscall(linkat)";
        case SYS_readlinkat: *pathArg = 1; return "syscall(readlinkat)";
        case SYS_fchmodat: *pathArg = 1; return "syscall(fchmodat)";
        case SYS_fchownat: *pathArg = 1; return "syscall(fchownat)";
        case SYS_utimensat: *pathArg = 1; return "syscall(utimensat)";
        case SYS_symlinkat: *pathArg = 2; return "syscall(symlinkat)";
        case SYS_sync: *pathArg = -1; return "syscall(sync)";
        default: return NULL;
    }
}

static const char* descriptorCallName (long number)
{
    switch (number)
    {
        case SYS_read: return "syscall(read)";
        case SYS_write: return "syscall(write)";
        case SYS_pread64: return "syscall(pread64)";
        case SYS_pwrite64: return "syscall(pwrite64)";
        case SYS_readv: return "syscall(readv)";
        case SYS_writev: return "syscall(writev)";
        case SYS_preadv: return "syscall(preadv)";
        case SYS_pwritev: return "syscall(pwritev)";
        case SYS_preadv2: return "syscall(preadv2)";
        case SYS_pwritev2: return "syscall(pwritev2)";
        case SYS_close: return "syscall(close)";
        case SYS_fstat: return "syscall(fstat)";
        case SYS_fstatfs: return "syscall(fstatfs)";
        case SYS_getdents: return "syscall(getdents)";
        case SYS_getdents64: return "syscall(getdents64)";
        case SYS_fsync: return "syscall(fsync)";
        case SYS_fdatasync: return "syscall(fdatasync)";
        case SYS_syncfs: return "syscall(syncfs)";
        case SYS_ftruncate: return "syscall(ftruncate)";
        case SYS_fallocate: return "syscall(fallocate)";
        case SYS_fchmod: return "syscall(fchmod)";
        case SYS_fchown: return "syscall(fchown)";
        case SYS_copy_file_range: return "syscall(copy_file_range)";
        default: return NULL;
    }
}

/* Every call's six arguments are taken, as the C library's own syscall() does: a caller that
   passes fewer (a futex wait passes four) leaves the rest to whatever its stack holds there,
   which the address sanitizer would report as a read outside the caller's frame. */
__attribute__ ((no_sanitize_address)) long syscall (long number, ...)
{
    va_list list;
    va_start (list, number);
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg (list, long);
    va_end (list);

    if (watched())
    {
        int pathArg = 0;
        const char* name = pathCallName (number, &pathArg);
        const char* fdName = descriptorCallName (number);
        if (name != NULL)
            saw (name, pathArg < 0 ? NULL : (const char*) a[pathArg]);
        else if (fdName != NULL)
            sawOnDescriptor (fdName, (int) a[0]);
        else if (number == SYS_sendfile) // (out, in, ...): the file read is the second
            sawOnDescriptor ("syscall(sendfile)", (int) a[1]);
    }

    long (*forward) (long, ...) = (long (*) (long, ...)) next (&rawSyscallSlot, "syscall");
    return forward (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
