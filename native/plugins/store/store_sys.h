/* Every system call of the plug-in store goes through here. A build with
 * QS_PLUGIN_STORE_FAULTS asks qs_plugin_store_fault (defined by the crash-injection tests)
 * before each call whether to fail it, or ends the process there; the library itself is
 * built without it. */
#ifndef QS_PLUGIN_STORE_SYS_H
#define QS_PLUGIN_STORE_SYS_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef QS_PLUGIN_STORE_FAULTS
/* Answers 0 to let the named call run, or the errno it should fail with. */
int qs_plugin_store_fault(const char *call);
#define STORE_FAULT(call, failure)                   \
  do {                                               \
    const int injected_ = qs_plugin_store_fault(call); \
    if (injected_ != 0) {                            \
      errno = injected_;                             \
      return failure;                                \
    }                                                \
  } while (0)
#else
#define STORE_FAULT(call, failure) ((void)0)
#endif

static inline int store_openat(int dir, const char *name, int flags, mode_t mode) {
  STORE_FAULT("openat", -1);
  return openat(dir, name, flags, mode);
}

static inline int store_mkdirat(int dir, const char *name, mode_t mode) {
  STORE_FAULT("mkdirat", -1);
  return mkdirat(dir, name, mode);
}

static inline int store_fstat(int fd, struct stat *st) {
  STORE_FAULT("fstat", -1);
  return fstat(fd, st);
}

static inline int store_fstatat(int dir, const char *name, struct stat *st) {
  STORE_FAULT("fstatat", -1);
  return fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW);
}

static inline ssize_t store_read(int fd, void *buffer, size_t size) {
  STORE_FAULT("read", -1);
  return read(fd, buffer, size);
}

static inline ssize_t store_write(int fd, const void *buffer, size_t size) {
  STORE_FAULT("write", -1);
  return write(fd, buffer, size);
}

static inline int store_fchmod(int fd, mode_t mode) {
  STORE_FAULT("fchmod", -1);
  return fchmod(fd, mode);
}

static inline int store_fsync(int fd) {
  STORE_FAULT("fsync", -1);
  return fsync(fd);
}

static inline int store_flock(int fd, int operation) {
  STORE_FAULT("flock", -1);
  return flock(fd, operation);
}

static inline int store_renameat(int dir, const char *from, const char *to, unsigned flags) {
  STORE_FAULT("renameat", -1);
  return renameat2(dir, from, dir, to, flags);
}

static inline int store_unlinkat(int dir, const char *name) {
  STORE_FAULT("unlinkat", -1);
  return unlinkat(dir, name, 0);
}

static inline int store_clock(struct timespec *now) {
  STORE_FAULT("clock_gettime", -1);
  return clock_gettime(CLOCK_MONOTONIC, now);
}

static inline void *store_malloc(size_t size) {
  STORE_FAULT("malloc", NULL);
  return malloc(size);
}

/* A failed close still releases the descriptor, as on Linux. */
static inline int store_close(int fd) {
#ifdef QS_PLUGIN_STORE_FAULTS
  const int injected = qs_plugin_store_fault("close");
  if (injected != 0) {
    close(fd);
    errno = injected;
    return -1;
  }
#endif
  return close(fd);
}

#endif
