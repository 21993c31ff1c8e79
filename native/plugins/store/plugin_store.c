/* The on-disk plug-in store: "snapshot.bin" (the plug-in index, opaque here) replaced by
 * compare-and-swap under an exclusive lock, and package ZIPs named by their digest, never
 * overwritten. Final names only ever appear by rename of a complete, synced, read-only staging
 * file; readers take no lock and detect a concurrent replacement by identity checks. */
#include <string.h>

#include "quobi/plugin_native.h"
#include "store/store_fs.h"
#include "store/store_sys.h"

/* The snapshot's fixed name directly under the store root. */
static const char kSnapshotName[] = "snapshot.bin";
static const char kVisibleUnsynced[] = "Published bytes are visible but directory sync failed";

/* A digest is 64 hex characters; its file name adds ".zip" and a terminator: 64 + 5 = 69 bytes. */
enum { kDigestLength = 64, kZipNameBytes = kDigestLength + 5 };

static bool digest_valid(const char *digest) {
  /* strnlen with a bound of 65 reads at most one byte past a valid digest, so a long or
     unterminated string is not scanned to its end. */
  if (digest == NULL || strnlen(digest, kDigestLength + 1) != kDigestLength) {
    return false;
  }
  for (size_t i = 0; i < kDigestLength; ++i) {
    const char c = digest[i];
    /* Only lowercase hex is accepted, so each digest maps to exactly one file name. */
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

static bool bytes_empty(const PluginStoreBytes *bytes) {
  /* The zeroed {NULL, 0} form that readers require of their out, so a read never overwrites a
     buffer the caller still owns. */
  return bytes->data == NULL && bytes->length == 0;
}

static bool bytes_equal(const PluginStoreBytes *have, const uint8_t *bytes, size_t length) {
  /* A zero length skips memcmp, so a null pointer with length 0 compares equal to an empty file. */
  return have->length == length && (length == 0 || memcmp(have->data, bytes, length) == 0);
}

/* The change is visible under its final name; only its directory entry may not be durable. */
static int sync_published(int dir_fd, PluginStoreError *error) {
  /* An fsync of the directory itself, which makes the rename durable; on failure the change has
     still happened, so the distinct UNSYNCED code is returned. */
  if (store_fsync(dir_fd) != 0) {
    return store_fail(error, QS_PLUGIN_STORE_UNSYNCED, kVisibleUnsynced, errno);
  }
  return QS_PLUGIN_STORE_OK;
}

static void zip_name(const char *digest, char name[kZipNameBytes + 1]) {
  memcpy(name, digest, kDigestLength);
  /* Copies five bytes, the four of ".zip" plus its terminator. */
  memcpy(name + kDigestLength, ".zip", 5);
}

/* A lock-free read: the file, then proof that the directories it was read through are still
 * the store's, so a read that raced their replacement reports a change. */
static int read_checked(const Store *store, int dir_fd, const char *name, size_t limit,
                        bool (*still_current)(const Store *), const char *changed,
                        PluginStoreBytes *out, PluginStoreError *error) {
  /* No identity is asked for, because only the directories are rechecked afterwards. */
  const int code = store_read_file(dir_fd, name, limit, out, NULL, error);
  /* Only an OK or ABSENT result is checked, since either could come from a directory replaced
     during the read; any other error is returned as it is. */
  if ((code == QS_PLUGIN_STORE_OK || code == QS_PLUGIN_STORE_ABSENT) && !still_current(store)) {
    /* Frees the bytes read so a CHANGED result leaves the out in its empty form. */
    qs_plugin_store_bytes_free(out);
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, changed, 0);
  }
  return code;
}

int qs_plugin_store_sweep(const char *root, PluginStoreError *error) {
  store_clear_error(error);
  Store store;
  store_init(&store);
  /* Staging files are swept only with the lock held, so a writer that holds it cannot have its
     staging file removed mid-publication. */
  int code = store_open_root(&store, root, false, error);
  if (code == QS_PLUGIN_STORE_OK) {
    code = store_take_lock(&store, error);
  }
  if (code == QS_PLUGIN_STORE_OK) {
    store_sweep_staging(&store);
  }
  /* Runs on every path, including after a failed open. */
  store_close_all(&store);
  return code;
}

int qs_plugin_store_read_snapshot(const char *root, PluginStoreBytes *out, PluginStoreError *error) {
  store_clear_error(error);
  if (out == NULL || !bytes_empty(out)) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID, "Output must be empty", 0);
  }
  Store store;
  store_init(&store);
  int code = store_open_root(&store, root, false, error);
  if (code == QS_PLUGIN_STORE_OK) {
    code = read_checked(&store, store.root_fd, kSnapshotName, QS_PLUGIN_STORE_MAX_SNAPSHOT,
                        store_root_current, "Store root changed during read", out, error);
  }
  store_close_all(&store);
  return code;
}

int qs_plugin_store_read_zip(const char *root, const char *digest, PluginStoreBytes *out,
                             PluginStoreError *error) {
  store_clear_error(error);
  if (!digest_valid(digest) || out == NULL || !bytes_empty(out)) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID, "Invalid digest or nonempty output", 0);
  }
  char name[kZipNameBytes + 1];
  zip_name(digest, name);
  Store store;
  store_init(&store);
  int code = store_open_root(&store, root, false, error);
  if (code == QS_PLUGIN_STORE_OK) {
    code = store_open_packages(&store, false, error);
  }
  if (code == QS_PLUGIN_STORE_OK) {
    code = read_checked(&store, store.packages_fd, name, QS_PLUGIN_STORE_MAX_ZIP,
                        store_packages_current, "Package directory changed during read", out, error);
  }
  store_close_all(&store);
  return code;
}

/* Steps 3 to 10 of a replacement, with the root open and the lock held. */
static int replace_locked(Store *store, bool expect_present, const uint8_t *expected,
                          size_t expected_len, const uint8_t *next, size_t next_len,
                          StoreStaging *staging, PluginStoreError *error) {
  static const char kChangedBeforePublication[] =
      "Snapshot or storage identity changed before publication";
  PluginStoreBytes current = {0};
  StoreIdentity current_metadata;
  /* The file's identity is kept so the rename later replaces this very file. */
  const int read = store_read_file(store->root_fd, kSnapshotName, QS_PLUGIN_STORE_MAX_SNAPSHOT,
                                   &current, &current_metadata, error);
  if (read != QS_PLUGIN_STORE_OK && read != QS_PLUGIN_STORE_ABSENT) {
    return read;
  }
  const bool present = read == QS_PLUGIN_STORE_OK;
  /* When absence is expected, the file must be missing; when presence is expected, it must exist
     with the expected bytes, and presence alone is not enough. */
  const bool matches = present == expect_present &&
                       (!present || bytes_equal(&current, expected, expected_len));
  /* If the snapshot already holds the next bytes, nothing is written and only the directory is
     synced, so repeating a successful call succeeds. */
  const bool already_next = present && bytes_equal(&current, next, next_len);
  /* Freed before the lock check so that no return below leaks the bytes. */
  qs_plugin_store_bytes_free(&current);
  if (!store_lock_current(store)) {
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, "Store or lock changed before CAS", 0);
  }
  if (!matches) {
    return store_fail(error, QS_PLUGIN_STORE_CHANGED,
                      "Snapshot does not match expected bytes or absence", 0);
  }
  if (already_next) {
    return sync_published(store->root_fd, error);
  }

  /* The new bytes are written and synced to a staging file before any final name changes. */
  int code = store_write_staging(store->root_fd, next, next_len, staging, error);
  if (code != QS_PLUGIN_STORE_OK) {
    return code;
  }
  /* Checked again because the lock or the staging file may have changed while the bytes were
     written. */
  if (!store_lock_current(store) || !store_staging_current(staging)) {
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, kChangedBeforePublication, 0);
  }
  /* NOREPLACE when absence was expected, so a snapshot created meanwhile makes the rename fail
     with EEXIST instead of being overwritten. */
  unsigned flags = RENAME_NOREPLACE;
  if (expect_present) {
    /* The file compared above must be the one the rename replaces. */
    if (!store_name_unchanged(store->root_fd, kSnapshotName, &current_metadata)) {
      return store_fail(error, QS_PLUGIN_STORE_CHANGED, kChangedBeforePublication, 0);
    }
    flags = 0;
  }
  /* A file system without exclusive rename answers EINVAL: that fails, it never falls back. */
  if (store_renameat(store->root_fd, staging->name, kSnapshotName, flags) != 0) {
    /* EEXIST means another snapshot appeared, which is CHANGED; any other errno is SYSTEM. */
    code = errno == EEXIST ? QS_PLUGIN_STORE_CHANGED : QS_PLUGIN_STORE_SYSTEM;
    return store_fail(error, code, "Cannot publish snapshot", errno);
  }
  /* After the rename the staging name no longer exists, so it is no longer recorded as present. */
  staging->exists = false;
  return sync_published(store->root_fd, error);
}

int qs_plugin_store_replace_snapshot(const char *root, bool expect_present, const uint8_t *expected,
                                     size_t expected_len, const uint8_t *next, size_t next_len,
                                     PluginStoreError *error) {
  store_clear_error(error);
  /* Lengths stay within the snapshot cap, a null pointer is allowed only with length 0, and
     expected absence carries no bytes. */
  if (expected_len > QS_PLUGIN_STORE_MAX_SNAPSHOT || next_len > QS_PLUGIN_STORE_MAX_SNAPSHOT ||
      (expected_len != 0 && expected == NULL) || (next_len != 0 && next == NULL) ||
      (!expect_present && expected_len != 0)) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID, "Invalid snapshot byte ranges", 0);
  }
  Store store;
  store_init(&store);
  /* Starts with no staging directory, so the cleanup below has nothing to act on if no staging
     file is written. */
  StoreStaging staging = {.dir_fd = -1};
  int code = store_open_writer(&store, root, false, error);
  if (code == QS_PLUGIN_STORE_OK) {
    code = replace_locked(&store, expect_present, expected, expected_len, next, next_len, &staging,
                          error);
  }
  /* Runs whatever the code, after both successful and failed publications. */
  store_remove_staging(&staging);
  store_close_all(&store);
  return code;
}

/* Compares the package already under the digest's name with the bytes to publish. */
static int settle_existing(Store *store, const PluginStoreBytes *existing, const uint8_t *zip,
                           size_t len, const char *conflict, PluginStoreError *error) {
  /* Different bytes under a digest name are a DIGEST_CONFLICT; the same bytes count as published
     once the directory is synced. */
  if (!bytes_equal(existing, zip, len)) {
    return store_fail(error, QS_PLUGIN_STORE_DIGEST_CONFLICT, conflict, 0);
  }
  return sync_published(store->packages_fd, error);
}

/* Steps 3 to 6 of a package publication, with the lock held and "packages" open. */
static int stage_locked(Store *store, const char *name, const uint8_t *zip, size_t len,
                        StoreStaging *staging, PluginStoreError *error) {
  PluginStoreBytes existing = {0};
  int code = store_read_file(store->packages_fd, name, QS_PLUGIN_STORE_MAX_ZIP, &existing, NULL,
                             error);
  if (code != QS_PLUGIN_STORE_OK && code != QS_PLUGIN_STORE_ABSENT) {
    return code;
  }
  /* Checked after reading, so a comparison made through a replaced directory is reported as
     CHANGED. */
  if (!store_lock_current(store) || !store_packages_current(store)) {
    qs_plugin_store_bytes_free(&existing);
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, "Package storage changed during comparison", 0);
  }
  if (code == QS_PLUGIN_STORE_OK) {
    code = settle_existing(store, &existing, zip, len, "Digest already names different bytes", error);
    qs_plugin_store_bytes_free(&existing);
    return code;
  }

  code = store_write_staging(store->packages_fd, zip, len, staging, error);
  if (code != QS_PLUGIN_STORE_OK) {
    return code;
  }
  if (!store_lock_current(store) || !store_packages_current(store) ||
      !store_staging_current(staging)) {
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, "Package storage changed before publication", 0);
  }
  /* Always NOREPLACE: a package name is never overwritten, even by identical bytes. */
  if (store_renameat(store->packages_fd, staging->name, name, RENAME_NOREPLACE) == 0) {
    staging->exists = false;
    return sync_published(store->packages_fd, error);
  }
  if (errno != EEXIST) {
    return store_fail(error, QS_PLUGIN_STORE_SYSTEM, "Cannot exclusively publish ZIP", errno);
  }
  /* Someone published under the name meanwhile: the same bytes are as good as ours. */
  code = store_read_file(store->packages_fd, name, QS_PLUGIN_STORE_MAX_ZIP, &existing, NULL, error);
  /* Absent right after EEXIST means the name was removed again, which is reported as CHANGED. */
  if (code == QS_PLUGIN_STORE_ABSENT) {
    return store_fail(error, QS_PLUGIN_STORE_CHANGED, "Digest destination changed during publication",
                      0);
  }
  if (code == QS_PLUGIN_STORE_OK) {
    code = settle_existing(store, &existing, zip, len, "Digest publication conflicts with existing bytes",
                           error);
    qs_plugin_store_bytes_free(&existing);
  }
  return code;
}

int qs_plugin_store_stage_zip(const char *root, const char *digest, const uint8_t *zip, size_t len,
                              PluginStoreError *error) {
  store_clear_error(error);
  /* Same byte-range rule as the snapshot: a null pointer only with length 0, and the length within
     the ZIP cap. */
  if (!digest_valid(digest) || len > QS_PLUGIN_STORE_MAX_ZIP || (len != 0 && zip == NULL)) {
    return store_fail(error, QS_PLUGIN_STORE_INVALID, "Invalid digest or ZIP byte range", 0);
  }
  char name[kZipNameBytes + 1];
  zip_name(digest, name);
  Store store;
  store_init(&store);
  StoreStaging staging = {.dir_fd = -1};
  int code = store_open_writer(&store, root, true, error);
  if (code == QS_PLUGIN_STORE_OK) {
    code = stage_locked(&store, name, zip, len, &staging, error);
  }
  store_remove_staging(&staging);
  store_close_all(&store);
  return code;
}

void qs_plugin_store_bytes_free(PluginStoreBytes *bytes) {
  if (bytes == NULL) {
    /* A null pointer is ignored. */
    return;
  }
  free(bytes->data);
  /* Resets the bytes to the empty form that the read functions accept as their out. */
  bytes->data = NULL;
  bytes->length = 0;
}
