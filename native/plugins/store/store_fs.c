/*
 * Carries out the plug-in store's file-system steps on a Store record: the caller initialises it,
 * opens the root through its parent, takes the exclusive lock on ".lock", may open "packages", and
 * ends with store_close_all. Each open is relative to an already opened directory and refuses a
 * link as the last component. The device, inode, type, owner, link count, size and times of what
 * was opened are kept as a StoreIdentity, so later calls can check that a name still gives that
 * object. Reads compare the file before and after reading it. Writes go to a uniquely named
 * staging file that is synced, made read-only and recorded, so it can be checked or removed later.
 */
#include "store/store_fs.h"

#include <dirent.h>
#include <stdatomic.h>
#include <string.h>

#include "common/utf8_text.h"
#include "store/store_sys.h"

/* kMaxComponentBytes bounds the root's last component to what a directory entry name can hold;
   kStagingAttempts bounds how many names create_staging tries when each one already exists. */
enum { kMaxComponentBytes = 255, kStagingAttempts = 128 };

/* O_DIRECTORY fails on anything but a directory and O_NOFOLLOW fails when the last component is a
   symbolic link, so a swapped name cannot redirect the open. */
static const int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/* Staging names must never collide between the main thread and package-read threads. */
static atomic_ullong staging_sequence;

void store_clear_error(PluginStoreError *error) {
  if (error != NULL) {
    memset(error, 0, sizeof *error);
  }
}

/* Answers code so callers can write "return store_fail(...)"; the message is cut to the record's
   buffer, and errno is appended only when nonzero, for example "Cannot open store lock (errno
   13)". */
int store_fail(PluginStoreError *error, int code, const char *message, int error_number) {
  if (error != NULL) {
    error->error_number = error_number;
    if (error_number != 0) {
      snprintf(error->message, sizeof error->message, "%s (errno %d)", message, error_number);
    } else {
      snprintf(error->message, sizeof error->message, "%s", message);
    }
  }
  return code;
}

/* Fields are filled by position in StoreIdentity's declared order: device, inode, mode, owner,
   links, size, modified, changed. */
static StoreIdentity identity_of(const struct stat *st) {
  return (StoreIdentity){st->st_dev,  st->st_ino,  st->st_mode, st->st_uid,
                         st->st_nlink, st->st_size, st->st_mtim, st->st_ctim};
}

/* Compares only device, inode and the file-type bits, so a chmod, chown or write still counts as
   the same object; this is the weaker check used for names of directories and staging files. */
static bool same_object(const StoreIdentity *a, const struct stat *b) {
  return a->device == b->st_dev && a->inode == b->st_ino &&
         (a->mode & S_IFMT) == (b->st_mode & S_IFMT);
}

static bool same_time(struct timespec a, struct timespec b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* Adds link count, size, modification and status-change times; chmod, chown, link changes and
   writes all move ctime, so any such change makes this false. */
static bool same_metadata(const StoreIdentity *a, const struct stat *b) {
  return same_object(a, b) && a->links == b->st_nlink && a->size == b->st_size &&
         same_time(a->modified, b->st_mtim) && same_time(a->changed, b->st_ctim);
}

/* Passes only a directory owned by the effective user with no group or other permission bits: 0700
   passes, 0750 fails. */
static bool private_owned_directory(const struct stat *st) {
  return S_ISDIR(st->st_mode) && st->st_uid == geteuid() && (st->st_mode & 077) == 0;
}

/* Every descriptor starts at -1 so store_close_all can run after a failure at any step and closes
   only what was opened. */
void store_init(Store *store) {
  memset(store, 0, sizeof *store);
  store->parent_fd = -1;
  store->root_fd = -1;
  store->packages_fd = -1;
  store->lock_fd = -1;
}

static void close_fd(int *fd) {
  if (*fd >= 0) {
    store_close(*fd);
    *fd = -1;
  }
}

/* The lock is released before lock_fd is closed, and the descriptors are closed in the reverse of
   their opening order. */
void store_close_all(Store *store) {
  if (store->locked) {
    store_flock(store->lock_fd, LOCK_UN);
    store->locked = false;
  }
  close_fd(&store->lock_fd);
  close_fd(&store->packages_fd);
  close_fd(&store->root_fd);
  close_fd(&store->parent_fd);
}

/* Opens the directory name below dir_fd without following links; writers create it with mode
 * 0700 first. Answers 0, 1 when a reader finds none, or 6 with the failing step's message. */
static int open_directory(int dir_fd, const char *name, bool writer, const char *not_created,
                          const char *not_opened, bool *created, int *fd, struct stat *opened,
                          PluginStoreError *error) {
  *created = false;
  /* An existing directory (EEXIST) is accepted here; callers check its owner and permissions
     afterwards. */
  if (writer) {
    if (store_mkdirat(dir_fd, name, 0700) == 0) {
      *created = true;
    } else if (errno != EEXIST) {
      return store_fail(error, QS_PLUGIN_STORE_SYSTEM, not_created, errno);
    }
  }
  *fd = store_openat(dir_fd, name, kDirectoryFlags, 0);
  /* When fstat fails, the descriptor stays in *fd, which callers pass from their Store record, so
     store_close_all still closes it. */
  if (*fd < 0 || store_fstat(*fd, opened) != 0) {
    /* Only readers report a missing directory as absent; for a writer the name was just created or
       already existed, so ENOENT is a failure. */
    if (!writer && errno == ENOENT) {
      return QS_PLUGIN_STORE_ABSENT;
    }
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, not_opened, errno);
  }
  return QS_PLUGIN_STORE_OK;
}

/* ---- the root ---- */

/* Absolute, at most 4,096 bytes of strict UTF-8, no empty, "." or ".." component, and a last
 * component a directory entry can hold. */
static bool root_path_valid(const char *path, size_t *length) {
  if (path == NULL || path[0] != '/') {
    return false;
  }
  *length = strnlen(path, kStoreMaxRootBytes + 1);
  if (*length > kStoreMaxRootBytes || !qs_plugin_native_utf8_valid(path, *length)) {
    return false;
  }
  /* Walks one component at a time from just after the leading slash; "/" alone, "/a//b" and a
     trailing slash all yield an empty component and fail. */
  size_t start = 1;
  while (true) {
    const char *slash = memchr(path + start, '/', *length - start);
    const size_t end = slash != NULL ? (size_t)(slash - path) : *length;
    const size_t size = end - start;
    if (size == 0 || (size == 1 && path[start] == '.') ||
        (size == 2 && path[start] == '.' && path[start + 1] == '.')) {
      return false;
    }
    if (slash == NULL) {
      /* Only the last component is held to 255 bytes here; earlier ones are bounded only by the
         total length. */
      return size <= kMaxComponentBytes;
    }
    start = end + 1;
  }
}

int store_open_root(Store *store, const char *path, bool writer, PluginStoreError *error) {
  size_t length;
  if (!root_path_valid(path, &length)) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID, "Invalid absolute UTF-8 store root", 0);
  }
  /* Copies the terminator too; a length of at most 4096 fits path's 4097 bytes. */
  memcpy(store->path, path, length + 1);
  /* Splits the copy in place: for "/srv/store" the slash becomes a terminator, path reads "/srv"
     and root_name "store"; for "/store" the slash is the first byte and the parent stays "/". */
  char *slash = strrchr(store->path, '/');
  store->root_name = slash + 1;
  const char *parent = "/";
  if (slash != store->path) {
    *slash = '\0';
    parent = store->path;
  }

  store->parent_fd = store_openat(AT_FDCWD, parent, kDirectoryFlags, 0);
  if (store->parent_fd < 0) {
    if (!writer && errno == ENOENT) {
      return QS_PLUGIN_STORE_ABSENT;
    }
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot open trusted store parent", errno);
  }
  bool created;
  struct stat opened;
  const int code = open_directory(store->parent_fd, store->root_name, writer,
                                  "Cannot create store root",
                                  "Cannot open store root without following links", &created,
                                  &store->root_fd, &opened, error);
  if (code != QS_PLUGIN_STORE_OK) {
    return code;
  }
  store->root = identity_of(&opened);
  struct stat by_name;
  /* The opened descriptor must be private and owned, and the name must still give the same object
     with the same owner and full mode, so a replacement between open and check is refused. */
  if (!private_owned_directory(&opened) ||
      store_fstatat(store->parent_fd, store->root_name, &by_name) != 0 ||
      !same_object(&store->root, &by_name) || by_name.st_uid != opened.st_uid ||
      by_name.st_mode != opened.st_mode) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID, "Store root must be a private owned directory",
                      0);
  }
  /* A new directory entry is durable only once its parent directory is synced. */
  if (created && store_fsync(store->parent_fd) != 0) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot sync new store directory", errno);
  }
  return QS_PLUGIN_STORE_OK;
}

/* The name still gives the directory that was opened, and it is still private and owned. */
static bool directory_current(int dir_fd, const char *name, const StoreIdentity *identity, int fd) {
  /* The name is compared only as the same object, while the descriptor itself must still be
     private and owned, so a chmod of the opened directory makes this false. */
  struct stat by_name;
  struct stat opened;
  return store_fstatat(dir_fd, name, &by_name) == 0 && same_object(identity, &by_name) &&
         store_fstat(fd, &opened) == 0 && private_owned_directory(&opened);
}

bool store_root_current(const Store *store) {
  return directory_current(store->parent_fd, store->root_name, &store->root, store->root_fd);
}

/* ---- "packages" ---- */

int store_open_packages(Store *store, bool writer, PluginStoreError *error) {
  bool created;
  struct stat opened;
  /* Needs root_fd from store_open_root; "packages" is looked up inside it. */
  const int code = open_directory(store->root_fd, "packages", writer,
                                  "Cannot create package directory", "Cannot open package directory",
                                  &created, &store->packages_fd, &opened, error);
  if (code != QS_PLUGIN_STORE_OK) {
    return code;
  }
  store->packages = identity_of(&opened);
  if (!private_owned_directory(&opened)) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID, "Package directory must be private and owned",
                      0);
  }
  if (created && store_fsync(store->root_fd) != 0) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot sync package directory", errno);
  }
  return QS_PLUGIN_STORE_OK;
}

bool store_packages_current(const Store *store) {
  /* The root is checked first because "packages" is resolved through root_fd. */
  return store_root_current(store) &&
         directory_current(store->root_fd, "packages", &store->packages, store->packages_fd);
}

/* ---- the lock ---- */

static bool lock_named(const Store *store) {
  struct stat by_name;
  /* A link count of 1 means no second hard link leads to the lock file. */
  return store_fstatat(store->root_fd, ".lock", &by_name) == 0 &&
         same_object(&store->lock, &by_name) && by_name.st_nlink == 1;
}

int store_take_lock(Store *store, PluginStoreError *error) {
  /* Creates ".lock" with mode 0600 when missing and refuses a link; the checks below reject any
     other file type. */
  store->lock_fd = store_openat(store->root_fd, ".lock",
                                O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CREAT | O_CLOEXEC, 0600);
  struct stat opened;
  if (store->lock_fd < 0 || store_fstat(store->lock_fd, &opened) != 0) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot open store lock", errno);
  }
  store->lock = identity_of(&opened);
  if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1 || opened.st_uid != geteuid()) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID,
                      "Store lock must be an owned independent regular file", 0);
  }
  /* Nothing waits: a writer that meets the lock held elsewhere fails at once. */
  if (store_flock(store->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    /* EWOULDBLOCK means the lock is held elsewhere; every other errno is a system failure. */
    const int code = errno == EWOULDBLOCK ? QS_PLUGIN_STORE_LOCKED : QS_PLUGIN_STORE_SYSTEM;
    return store_fail(error, code, "Cannot acquire store lock", errno);
  }
  /* Set before the identity checks so store_close_all unlocks even when those checks fail. */
  store->locked = true;
  /* After locking, ".lock" must still name the locked file and the root must be unchanged; a lock
     on a file the name no longer gives would exclude no one. */
  if (!lock_named(store) || !store_root_current(store)) {
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, "Store or lock identity changed", 0);
  }
  return QS_PLUGIN_STORE_OK;
}

bool store_lock_current(const Store *store) {
  return store_root_current(store) && lock_named(store);
}

/* ---- leftovers of killed writers ---- */

static void sweep_directory(int dir_fd) {
  /* Reopens the directory as "." because closedir closes the descriptor fdopendir was given, and
     dir_fd must stay open. */
  const int fd = store_openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  DIR *dir = fdopendir(fd);
  if (dir == NULL) {
    store_close(fd);
    return;
  }
  for (struct dirent *entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
    /* Seven is the byte length of the ".stage-" prefix. */
    if (strncmp(entry->d_name, ".stage-", 7) != 0) {
      continue;
    }
    struct stat st;
    /* Looks at the name without following links and removes only regular files; failures are
       ignored, so the sweep is best effort. */
    if (store_fstatat(dir_fd, entry->d_name, &st) == 0 && S_ISREG(st.st_mode)) {
      store_unlinkat(dir_fd, entry->d_name);
    }
  }
  closedir(dir);
}

void store_sweep_staging(const Store *store) {
  /* Without the lock, a ".stage-" file could belong to a live writer. */
  if (!store->locked) {
    return;
  }
  sweep_directory(store->root_fd);
  if (store->packages_fd >= 0) {
    sweep_directory(store->packages_fd);
    return;
  }
  /* When "packages" is not open yet it is opened just for the sweep; a missing one is skipped. */
  const int packages = store_openat(store->root_fd, "packages", kDirectoryFlags, 0);
  if (packages >= 0) {
    sweep_directory(packages);
    store_close(packages);
  }
}

int store_open_writer(Store *store, const char *path, bool packages, PluginStoreError *error) {
  /* Order is root, lock, sweep, then "packages"; each step runs only after the previous one
     answered OK. */
  int code = store_open_root(store, path, true, error);
  if (code == QS_PLUGIN_STORE_OK) {
    code = store_take_lock(store, error);
  }
  /* Staging files are only made under the lock: holding it, every one left is a dead
   * writer's. */
  if (code == QS_PLUGIN_STORE_OK) {
    store_sweep_staging(store);
  }
  if (code == QS_PLUGIN_STORE_OK && packages) {
    code = store_open_packages(store, true, error);
  }
  return code;
}

/* ---- reading a file ---- */

static int read_open_file(int fd, size_t limit, PluginStoreBytes *out, StoreIdentity *metadata,
                          PluginStoreError *error) {
  struct stat before;
  if (store_fstat(fd, &before) != 0) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot inspect store file", errno);
  }
  /* No link left: a writer replaced the name after it was opened. That is a change to retry
   * after, not a file of the wrong kind. */
  if (S_ISREG(before.st_mode) && before.st_nlink == 0) {
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, "Store file changed during read", 0);
  }
  /* For a limit of 1024, a 1025-byte file is refused as invalid before anything is allocated. */
  if (!S_ISREG(before.st_mode) || before.st_nlink != 1 || before.st_size < 0 ||
      (uint64_t)before.st_size > limit) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID,
                      "Store file is not independent, regular and bounded", 0);
  }
  const size_t size = (size_t)before.st_size;
  /* One byte more holds a terminating zero after the data; size is at most limit here. */
  uint8_t *data = store_malloc(size + 1);
  if (data == NULL) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot allocate bounded store read", ENOMEM);
  }
  size_t filled = 0;
  /* Short reads and EINTR are retried; end of file before size bytes means the file shrank while
     being read. */
  while (filled < size) {
    const ssize_t n = store_read(fd, data + filled, size - filled);
    if (n > 0) {
      filled += (size_t)n;
    } else if (n == 0) {
      free(data);
      return store_fail(error, QS_PLUGIN_STORE_CHANGED, "Store file changed during read", 0);
    } else if (errno != EINTR) {
      const int failed = errno;
      free(data);
      return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot read store file", failed);
    }
  }
  /* A file that grew, or was replaced in place, while it was read is not what was checked. */
  uint8_t extra;
  ssize_t n;
  /* Reading one byte past the checked size detects growth; n stays 0 only at end of file. */
  do {
    n = store_read(fd, &extra, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int failed = errno;
    free(data);
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot finish store read", failed);
  }
  struct stat after;
  /* after is filled only when n is 0; at a nonzero n the check below stops at n != 0 and never
     reads it. */
  if (n == 0 && store_fstat(fd, &after) != 0) {
    const int failed = errno;
    free(data);
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot inspect store file", failed);
  }
  /* The identity returned is the one from before reading, and it must still match in size, times
     and links. */
  const StoreIdentity read_as = identity_of(&before);
  if (n != 0 || !same_metadata(&read_as, &after)) {
    free(data);
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, "Store file changed during read", 0);
  }
  /* The terminator is outside length. */
  data[size] = 0;
  out->data = data;
  out->length = size;
  if (metadata != NULL) {
    *metadata = read_as;
  }
  return QS_PLUGIN_STORE_OK;
}

int store_read_file(int dir_fd, const char *name, size_t limit, PluginStoreBytes *out,
                    StoreIdentity *metadata, PluginStoreError *error) {
  const int fd = store_openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    /* A missing name is reported as absent, not as an error. */
    if (errno == ENOENT) {
      return QS_PLUGIN_STORE_ABSENT;
    }
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot open store file without following links",
                      errno);
  }
  const int code = read_open_file(fd, limit, out, metadata, error);
  /* A close failure replaces only a success; the buffer is then freed so out holds no data. */
  if (store_close(fd) != 0 && code == QS_PLUGIN_STORE_OK) {
    const int failed = errno;
    qs_plugin_store_bytes_free(out);
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot close store read", failed);
  }
  return code;
}

/* Pairs with the metadata from store_read_file to confirm the name still gives the file that was
   read. */
bool store_name_unchanged(int dir_fd, const char *name, const StoreIdentity *metadata) {
  struct stat by_name;
  return store_fstatat(dir_fd, name, &by_name) == 0 && same_metadata(metadata, &by_name);
}

/* ---- staging files ---- */

static int create_staging(int dir_fd, StoreStaging *staging, int *fd, PluginStoreError *error) {
  /* The clock is read once; names tried in one call differ by their sequence number. */
  struct timespec now;
  if (store_clock(&now) != 0) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot create staging identity", errno);
  }
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    /* fetch_add answers the previous value, so the first name uses 1, for example
       ".stage-4242-123456789-1". */
    const unsigned long long sequence = atomic_fetch_add(&staging_sequence, 1) + 1;
    snprintf(staging->name, sizeof staging->name, ".stage-%llu-%llu-%llu",
             (unsigned long long)getpid(), (unsigned long long)now.tv_nsec, sequence);
    *fd = store_openat(dir_fd, staging->name,
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*fd >= 0) {
      return QS_PLUGIN_STORE_OK;
    }
    /* Any failure other than an existing name stops the loop; after all attempts the reported
       errno is EEXIST. */
    if (errno != EEXIST) {
      break;
    }
  }
  return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot create exclusive staging file", errno);
}

static int fill_staging(int fd, const uint8_t *bytes, size_t length, StoreStaging *staging,
                        PluginStoreError *error) {
  size_t written = 0;
  while (written < length) {
    /* Partial writes and EINTR are retried; a write that makes no progress is reported as EIO. */
    const ssize_t n = store_write(fd, bytes + written, length - written);
    if (n > 0) {
      written += (size_t)n;
    } else if (n == 0) {
      return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot write staging file", EIO);
    } else if (errno != EINTR) {
      return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot write staging file", errno);
    }
  }
  /* The mode is changed before fsync so the read-only mode is synced with the data. */
  if (store_fchmod(fd, 0444) != 0 || store_fsync(fd) != 0) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot sync staging file", errno);
  }
  /* What the file looks like now is what must still be there at the rename. */
  struct stat written_as;
  /* Taken after chmod and fsync because chmod moves ctime; it replaces the identity from creation. */
  if (store_fstat(fd, &written_as) != 0) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot inspect staging file", errno);
  }
  staging->identity = identity_of(&written_as);
  return QS_PLUGIN_STORE_OK;
}

int store_write_staging(int dir_fd, const uint8_t *bytes, size_t length, StoreStaging *staging,
                        PluginStoreError *error) {
  /* dir_fd is recorded first and exists stays false until the file is created, so
     store_remove_staging never acts on a name this call did not make. */
  staging->dir_fd = dir_fd;
  staging->exists = false;
  int fd = -1;
  int code = create_staging(dir_fd, staging, &fd, error);
  if (code != QS_PLUGIN_STORE_OK) {
    return code;
  }
  staging->exists = true;
  struct stat created;
  if (store_fstat(fd, &created) != 0) {
    /* Without an identity the file cannot be told from someone else's: it stays. */
    staging->exists = false;
    code = store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot inspect staging file", errno);
  } else {
    /* The identity from creation is stored before filling so store_remove_staging can recognise
       the file if filling fails. */
    staging->identity = identity_of(&created);
    code = fill_staging(fd, bytes, length, staging, error);
  }
  /* The descriptor is closed on every path; its error is reported only when nothing failed
     earlier. */
  if (store_close(fd) != 0 && code == QS_PLUGIN_STORE_OK) {
    code = store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot close staging file", errno);
  }
  if (code != QS_PLUGIN_STORE_OK) {
    /* On any failure the partly written file is removed if its name still gives it. */
    store_remove_staging(staging);
  }
  return code;
}

bool store_staging_current(const StoreStaging *staging) {
  /* Requires the full metadata written, so any write, chmod or link change since then makes it
     false. */
  return staging->exists && store_name_unchanged(staging->dir_fd, staging->name, &staging->identity);
}

void store_remove_staging(StoreStaging *staging) {
  if (!staging->exists) {
    return;
  }
  struct stat by_name;
  /* Only the same object is required, since a failed fill may leave size and times unlike the
     stored identity; exists is cleared whether or not the unlink succeeds. */
  if (store_fstatat(staging->dir_fd, staging->name, &by_name) == 0 &&
      same_object(&staging->identity, &by_name)) {
    store_unlinkat(staging->dir_fd, staging->name);
  }
  staging->exists = false;
}
