/* The store's checked file-system steps: opening the root, "packages" and the lock, reading a
 * bounded file, and writing a synced staging file. Every step opens relative to its directory
 * without following links and verifies type, owner, permissions, link count and identity. */
#ifndef QS_PLUGIN_STORE_FS_H
#define QS_PLUGIN_STORE_FS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "quobi/plugin_native.h"

enum { kStoreMaxRootBytes = 4096, kStoreStagingNameBytes = 96 };

/* What two looks at a file or directory are compared on. */
typedef struct StoreIdentity {
  dev_t device;
  ino_t inode;
  mode_t mode;
  uid_t owner;
  nlink_t links;
  off_t size;
  struct timespec modified;
  struct timespec changed;
} StoreIdentity;

/* The open directories and lock of one store operation. */
typedef struct Store {
  char path[kStoreMaxRootBytes + 1];
  const char *root_name; /* last component, inside path */
  int parent_fd;
  int root_fd;
  StoreIdentity root;
  int packages_fd;
  StoreIdentity packages;
  int lock_fd;
  StoreIdentity lock;
  bool locked;
} Store;

/* A staging file of the current operation. */
typedef struct StoreStaging {
  int dir_fd;
  bool exists;
  char name[kStoreStagingNameBytes];
  StoreIdentity identity;
} StoreStaging;

/* Clears the error record; every operation starts with it. */
void store_clear_error(PluginStoreError *error);
/* Fills the error record and answers code. */
int store_fail(PluginStoreError *error, int code, const char *message, int error_number);

void store_init(Store *store);
/* Unlocks and closes whatever the operation opened. */
void store_close_all(Store *store);

/* Opens the root; writers create it. Answers 0, 1 (a reader found no root) or an error code. */
int store_open_root(Store *store, const char *path, bool writer, PluginStoreError *error);
/* Opens "packages"; writers create it. Answers 0, 1 (a reader found none) or an error code. */
int store_open_packages(Store *store, bool writer, PluginStoreError *error);
/* Takes the exclusive, non-blocking lock on ".lock". */
int store_take_lock(Store *store, PluginStoreError *error);

/* A writer's start: the root (created), the lock, and "packages" (created) when asked. */
int store_open_writer(Store *store, const char *path, bool packages, PluginStoreError *error);
/* Under the lock: removes the ".stage-" files in the root and in "packages". */
void store_sweep_staging(const Store *store);

bool store_root_current(const Store *store);
bool store_packages_current(const Store *store);
bool store_lock_current(const Store *store);

/* Reads a regular, single-link file of at most limit bytes into an empty out. Answers 0,
 * 1 when it does not exist, or an error code; metadata (may be null) is what was read. */
int store_read_file(int dir_fd, const char *name, size_t limit, PluginStoreBytes *out,
                    StoreIdentity *metadata, PluginStoreError *error);
/* True when name in dir_fd still has exactly this metadata. */
bool store_name_unchanged(int dir_fd, const char *name, const StoreIdentity *metadata);

/* Writes bytes to a new, synced, read-only staging file in dir_fd. */
int store_write_staging(int dir_fd, const uint8_t *bytes, size_t length, StoreStaging *staging,
                        PluginStoreError *error);
bool store_staging_current(const StoreStaging *staging);
/* Removes the staging file if its name still gives the file this operation wrote. */
void store_remove_staging(StoreStaging *staging);

#endif
