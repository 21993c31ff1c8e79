/* The package ZIP reader. It accepts a small, unambiguous subset of ZIP32 so that every
 * accepted package has exactly one reading: known names only, no gaps, no prefix, no second
 * names through extra fields, and bounded sizes checked before anything is allocated. */
#include "quobi/plugin_native.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

/* Checks and extracts a plugin package held wholly in memory. qs_plugin_zip_read has index_package
   find the end record and read each central header through read_entry, which checks it against its
   local header. index_package then proves the local entries tile the bytes from offset 0 to the
   directory. Only after that does the reader allocate one block and copy or inflate each entry
   into it, checking every CRC. Every size limit, from kKinds and the constants here, is checked
   before malloc, and the result goes to out only when the whole read succeeds. */
enum {
  kMaxPackage = 8388608,
  kMaxTotal = 5242880,
  kEndRecordSize = 22,
  kMaxComment = 65535,
  kCentralHeaderSize = 46,
  kLocalHeaderSize = 30,
  kMaxEntries = 4,
};

#define SIG_END 0x06054B50u
#define SIG_CENTRAL 0x02014B50u
#define SIG_LOCAL 0x04034B50u
#define SIG_DESCRIPTOR 0x08074B50u

enum EntryKind { KIND_MANIFEST, KIND_MODULE, KIND_ICON, KIND_ASSETS_DIR, KIND_COUNT };

static const struct {
  const char *name;
  size_t length;
  /* Largest uncompressed size accepted for that name; the 0 for assets/ means the directory entry
     must hold no bytes. */
  uint32_t limit;
} kKinds[KIND_COUNT] = {
    {"manifest.json", 13, 65536},
    {"plugin.wasm", 11, 4194304},
    {"assets/icon.png", 15, 262144},
    {"assets/", 7, 0},
};

/* One entry as read from its central header. local_offset and end_offset bound all the bytes the
   entry owns, which index_package uses to prove there are no gaps or overlaps. */
typedef struct Entry {
  size_t local_offset;
  size_t end_offset; /* after the data and any data descriptor */
  size_t data_offset;
  uint32_t compressed_size;
  uint32_t size;
  uint32_t crc;
  uint16_t method;
  int kind;
} Entry;

static uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint32_t crc32_of(const uint8_t *bytes, size_t size) {
  return (uint32_t)crc32_z(0, bytes, size);
}

/* Exact, case-sensitive match against the allowed names, answering the kKinds index or -1; any
   other name, such as one with a "./" prefix, is refused. */
static int kind_of(const uint8_t *name, size_t length) {
  for (int k = 0; k < KIND_COUNT; ++k) {
    if (length == kKinds[k].length && memcmp(name, kKinds[k].name, length) == 0) {
      return k;
    }
  }
  return -1;
}

/* Extra fields may not carry ZIP64 sizes, encryption, Unix attributes of their own, or a
 * Unicode path that names anything but the header's name. */
static bool extra_field_valid(const uint8_t *field, size_t length, const uint8_t *name,
                              size_t name_length) {
  /* Walks blocks made of a 2-byte id and a 2-byte length. A block that runs past the field, or 1
     to 3 leftover bytes, makes the whole field invalid. */
  size_t at = 0;
  while (at < length) {
    if (length - at < 4) {
      return false;
    }
    const uint16_t id = le16(field + at);
    const size_t size = le16(field + at + 2);
    const uint8_t *data = field + at + 4;
    if (size > length - at - 4) {
      return false;
    }
    switch (id) {
      case 0x0001: /* ZIP64 */
      case 0x0017: /* strong encryption */
      case 0x756E: /* Unix extra with attributes */
      case 0x9901: /* AES encryption */
        return false;
      case 0x000D: /* PKWARE Unix */
        if (size > 12) {
          return false;
        }
        break;
      case 0x7075: /* Unicode path */
        /* Only version 1 passes, with the CRC-32 of the header's own name followed by exactly that
           name, so this block can never supply a second name. */
        if (size != name_length + 5 || data[0] != 1 || le32(data + 1) != crc32_of(name, name_length) ||
            memcmp(data + 5, name, name_length) != 0) {
          return false;
        }
        break;
      default:
        break;
    }
    at += 4 + size;
  }
  return true;
}

static bool find_end_record(const uint8_t *bytes, size_t size, size_t *out) {
  /* The caller guarantees size >= 22. The scan starts at the last offset where a 22-byte record
     fits and goes back at most 65,535 bytes. It accepts only a record whose comment-length field
     equals the bytes that follow it; for size 100 it tries offset 78 first, which needs a comment
     length of 0. */
  const size_t last = size - kEndRecordSize;
  const size_t first = last > kMaxComment ? last - kMaxComment : 0;
  /* at-- > first tests before decrementing, so offsets last down to first inclusive are tried,
     with no size_t underflow when first is 0. */
  for (size_t at = last + 1; at-- > first;) {
    if (le32(bytes + at) == SIG_END && le16(bytes + at + 20) == size - at - kEndRecordSize) {
      *out = at;
      return true;
    }
  }
  return false;
}

/* The data descriptor after an entry's data, with or without its optional signature. Answers
 * its length, or 0 when no matching descriptor fits before the central directory. */
static size_t descriptor_length(const uint8_t *bytes, size_t at, size_t limit, uint32_t crc,
                                uint32_t compressed, uint32_t size) {
  /* Each length check guards its own reads against the start of the central directory. */
  if (limit - at >= 16 && le32(bytes + at) == SIG_DESCRIPTOR && le32(bytes + at + 4) == crc &&
      le32(bytes + at + 8) == compressed && le32(bytes + at + 12) == size) {
    return 16;
  }
  if (limit - at >= 12 && le32(bytes + at) == crc && le32(bytes + at + 4) == compressed &&
      le32(bytes + at + 8) == size) {
    return 12;
  }
  return 0;
}

/* Reads the central-directory header at *at into entry and checks the local header it names.
 * Answers 0 or an error code. */
static int read_entry(const uint8_t *bytes, size_t *at, size_t directory, size_t end_record,
                      bool seen[KIND_COUNT], uint64_t *total, Entry *entry) {
  const uint8_t *h = bytes + *at;
  if (end_record - *at < kCentralHeaderSize || le32(h) != SIG_CENTRAL) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  const uint16_t flags = le16(h + 8);
  const uint16_t method = le16(h + 10);
  const uint32_t crc = le32(h + 16);
  const uint32_t compressed = le32(h + 20);
  const uint32_t size = le32(h + 24);
  const size_t name_length = le16(h + 28);
  const size_t extra_length = le16(h + 30);
  const size_t comment_length = le16(h + 32);
  const uint32_t external = le32(h + 38);
  const size_t local = le32(h + 42);
  const size_t header_end = *at + kCentralHeaderSize + name_length + extra_length + comment_length;
  /* The header with its name, extra and comment must end before the end record. Field 34 must be
     0; the tests use it for an entry that starts on another disk. */
  if (header_end > end_record || le16(h + 34) != 0) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  const uint8_t *name = h + kCentralHeaderSize;
  if (!extra_field_valid(name + name_length, extra_length, name, name_length)) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  const int kind = kind_of(name, name_length);
  /* seen limits each name to one entry, so a second manifest is refused even when everything else
     is valid. */
  if (kind < 0 || seen[kind]) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  seen[kind] = true;
  /* Only flag bits 0x0002, 0x0004, 0x0008 (data descriptor) and 0x0800 are allowed, and only
     method 0 (stored) or 8 (deflate). */
  if ((flags & ~(0x0002 | 0x0004 | 0x0008 | 0x0800)) != 0 || (method != 0 && method != 8)) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  /* The high half of the external attributes holds Unix type bits. 0 means none are given;
     otherwise they must say directory for assets/ and regular file for every other entry. */
  const uint32_t file_type = (external >> 16) & 0xF000;
  if (file_type != 0 && file_type != (kind == KIND_ASSETS_DIR ? 0x4000u : 0x8000u)) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  if (kind != KIND_ASSETS_DIR && (external & 0x10) != 0) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  *total += size;
  /* The per-name limit and the 64-bit running total are both checked before the local header is
     read. */
  if (size > kKinds[kind].limit || *total > kMaxTotal) {
    return QS_PLUGIN_ZIP_TOO_LARGE;
  }

  /* The local header must lie wholly before the directory. Later checks subtract from directory
     instead of adding offsets, so no sum can wrap. */
  if (local > directory || directory - local < kLocalHeaderSize) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  const uint8_t *l = bytes + local;
  const size_t local_extra = le16(l + 28);
  /* The name-length check runs before memcmp, so memcmp reads only bytes inside the archive. */
  if (le32(l) != SIG_LOCAL || le16(l + 26) != name_length || le16(l + 6) != flags ||
      le16(l + 8) != method || directory - local - kLocalHeaderSize < name_length ||
      memcmp(l + kLocalHeaderSize, name, name_length) != 0) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  const size_t data = local + kLocalHeaderSize + name_length;
  if (directory - data < local_extra ||
      !extra_field_valid(bytes + data, local_extra, name, name_length) ||
      directory - data - local_extra < compressed) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  const size_t data_offset = data + local_extra;
  size_t end = data_offset + compressed;
  /* Without the descriptor flag, the local CRC and sizes must equal the central ones. With it they
     are not compared; instead a matching descriptor must follow the data, and it extends end. */
  if ((flags & 0x0008) == 0) {
    if (le32(l + 14) != crc || le32(l + 18) != compressed || le32(l + 22) != size) {
      return QS_PLUGIN_ZIP_INVALID;
    }
  } else {
    const size_t length = descriptor_length(bytes, end, directory, crc, compressed, size);
    if (length == 0) {
      return QS_PLUGIN_ZIP_INVALID;
    }
    end += length;
  }
  /* Stored data is copied as it is, so its two sizes must agree. */
  if (method == 0 && compressed != size) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  *entry = (Entry){local, end, data_offset, compressed, size, crc, method, kind};
  *at = header_end;
  return QS_PLUGIN_ZIP_OK;
}

/* Indexes the package into entries sorted by their place in the archive. */
static int index_package(const uint8_t *bytes, size_t size, Entry entries[kMaxEntries],
                         size_t *count) {
  if (size > kMaxPackage) {
    return QS_PLUGIN_ZIP_TOO_LARGE;
  }
  size_t end_record;
  if (size < kEndRecordSize || !find_end_record(bytes, size, &end_record)) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  const uint8_t *e = bytes + end_record;
  const uint16_t on_disk = le16(e + 8);
  const uint16_t total_entries = le16(e + 10);
  const uint64_t directory_size = le32(e + 12);
  const uint64_t directory = le32(e + 16);
  /* Refuses split archives, entry counts outside 2..4, and a directory that does not end exactly
     at the end record. */
  if (le16(e + 4) != 0 || le16(e + 6) != 0 || on_disk != total_entries || total_entries < 2 ||
      total_entries > kMaxEntries || directory > end_record ||
      directory + directory_size != end_record) {
    return QS_PLUGIN_ZIP_INVALID;
  }

  bool seen[KIND_COUNT] = {false};
  uint64_t total = 0;
  size_t at = (size_t)directory;
  for (size_t i = 0; i < total_entries; ++i) {
    const int code = read_entry(bytes, &at, (size_t)directory, end_record, seen, &total, &entries[i]);
    if (code != QS_PLUGIN_ZIP_OK) {
      return code;
    }
  }
  /* The headers must fill the directory exactly and include both the manifest and the module. */
  if (at != end_record || !seen[KIND_MANIFEST] || !seen[KIND_MODULE]) {
    return QS_PLUGIN_ZIP_INVALID;
  }

  for (size_t i = 1; i < total_entries; ++i) {
    const Entry moving = entries[i];
    size_t j = i;
    for (; j > 0 && entries[j - 1].local_offset > moving.local_offset; --j) {
      entries[j] = entries[j - 1];
    }
    entries[j] = moving;
  }
  /* After the sort, the first entry must start at 0, each later one where the previous ended, and
     the last must end at the directory. For example, spans 0..120 and 120..600 pass only if the
     directory starts at 600. This refuses any prefix, gap or overlap. */
  size_t expected = 0;
  for (size_t i = 0; i < total_entries; ++i) {
    if (entries[i].local_offset != expected) {
      return QS_PLUGIN_ZIP_INVALID;
    }
    expected = entries[i].end_offset;
  }
  if (expected != directory) {
    return QS_PLUGIN_ZIP_INVALID;
  }
  *count = total_entries;
  return QS_PLUGIN_ZIP_OK;
}

/* Any nonzero field counts as in use, so a package that still owns storage is never overwritten. */
static bool package_empty(const PluginZipPackage *p) {
  return p->manifest == NULL && p->manifest_size == 0 && p->module == NULL && p->module_size == 0 &&
         p->icon == NULL && p->icon_size == 0 && p->has_icon == 0 && p->storage == NULL;
}

static bool fail(int *error_code, int code) {
  if (error_code != NULL) {
    *error_code = code;
  }
  return false;
}

bool qs_plugin_zip_read(const uint8_t *bytes, size_t size, PluginZipInflate inflate, void *ctx,
                        PluginZipPackage *out, int *error_code) {
  if (error_code != NULL) {
    *error_code = QS_PLUGIN_ZIP_OK;
  }
  if (bytes == NULL || out == NULL || !package_empty(out)) {
    return fail(error_code, QS_PLUGIN_ZIP_BAD_ARGUMENT);
  }
  Entry entries[kMaxEntries];
  size_t count = 0;
  const int indexed = index_package(bytes, size, entries, &count);
  if (indexed != QS_PLUGIN_ZIP_OK) {
    return fail(error_code, indexed);
  }

  size_t storage_size = 0;
  for (size_t i = 0; i < count; ++i) {
    /* This is checked only after indexing, so a malformed package reports INVALID even without an
       adapter. */
    if (entries[i].method == 8 && inflate == NULL) {
      return fail(error_code, QS_PLUGIN_ZIP_NO_INFLATE);
    }
    /* Each entry takes its size plus one terminating byte, so even an empty assets/ entry takes
       one byte. The sum is at most kMaxTotal plus four. */
    storage_size += (size_t)entries[i].size + 1;
  }
  uint8_t *storage = malloc(storage_size);
  if (storage == NULL) {
    return fail(error_code, QS_PLUGIN_ZIP_NO_MEMORY);
  }

  /* result is built locally and copied to out only after every entry succeeds, so each failure
     path leaves out as it arrived. */
  PluginZipPackage result = {0};
  result.storage = storage;
  uint8_t *dst = storage;
  for (size_t i = 0; i < count; ++i) {
    const Entry *entry = &entries[i];
    const uint8_t *src = bytes + entry->data_offset;
    if (entry->method == 0) {
      memcpy(dst, src, entry->size);
    } else {
      size_t consumed = 0;
      size_t produced = 0;
      /* One byte of room beyond the recorded size catches an over-long stream. */
      if (inflate(ctx, src, entry->compressed_size, dst, (size_t)entry->size + 1, &consumed,
                  &produced) == 0 ||
          consumed != entry->compressed_size || produced != entry->size) {
        free(storage);
        return fail(error_code, QS_PLUGIN_ZIP_BAD_DEFLATE);
      }
    }
    /* The CRC is checked over the output bytes for both methods. */
    if (crc32_of(dst, entry->size) != entry->crc) {
      free(storage);
      return fail(error_code, QS_PLUGIN_ZIP_BAD_CRC);
    }
    dst[entry->size] = 0;
    switch (entry->kind) {
      case KIND_MANIFEST:
        result.manifest = dst, result.manifest_size = entry->size;
        break;
      case KIND_MODULE:
        result.module = dst, result.module_size = entry->size;
        break;
      case KIND_ICON:
        result.icon = dst, result.icon_size = entry->size, result.has_icon = 1;
        break;
      /* assets/ fills no field, but its single byte is still skipped below. */
      default:
        break;
    }
    dst += (size_t)entry->size + 1;
  }
  *out = result;
  return true;
}

void qs_plugin_zip_clear(PluginZipPackage *package) {
  if (package == NULL) {
    return;
  }
  /* Zeroing the package lets it pass package_empty again, so it can take another read. */
  free(package->storage);
  memset(package, 0, sizeof *package);
}

const char *qs_plugin_zip_error_text(int code) {
  switch (code) {
    case QS_PLUGIN_ZIP_OK:
      return "OK";
    case QS_PLUGIN_ZIP_BAD_ARGUMENT:
      return "Invalid input or output is not empty";
    case QS_PLUGIN_ZIP_INVALID:
      return "Invalid, unsupported or ambiguous ZIP32 package";
    case QS_PLUGIN_ZIP_TOO_LARGE:
      return "ZIP package exceeds a byte limit";
    case QS_PLUGIN_ZIP_NO_MEMORY:
      return "Cannot allocate bounded package buffer";
    case QS_PLUGIN_ZIP_NO_INFLATE:
      return "Raw DEFLATE adapter is required";
    case QS_PLUGIN_ZIP_BAD_DEFLATE:
      return "Invalid DEFLATE stream or byte count";
    case QS_PLUGIN_ZIP_BAD_CRC:
      return "ZIP payload CRC does not match";
    /* Any other code, including a negative one, gets this text. */
    default:
      return "Unknown ZIP error";
  }
}
