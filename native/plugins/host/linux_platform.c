/* The platform functions of the plug-in host on Linux: package files from the local disk,
 * SHA-256 over OpenSSL and raw DEFLATE over zlib. */
#include "quobi/plugin_host.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* 8388608 is 8 × 1024 × 1024, the 8 MiB in the refusal text; both the file read and the digest
   accept exactly this many bytes and refuse one more. */
#define MAX_PACKAGE_BYTES 8388608u

/* The one message for every refusal except a failed open: null arguments, a file that is not
   regular, empty or too large, and failed allocation, read or close. */
static const char kNotBounded[] = "Plugin ZIP must be a readable, bounded regular file (at most 8 MiB)";

/* A null buffer is allowed; snprintf cuts longer texts to 255 characters plus the terminating NUL. */
static void put_message(char message[256], const char *text) {
  if (message != NULL) {
    snprintf(message, 256, "%s", text);
  }
}

/* Reads exactly `size` bytes, retrying interrupted reads; a short file is a failure. */
static bool read_all(int fd, uint8_t *bytes, size_t size) {
  size_t done = 0;
  /* A zero-byte read before `size` bytes arrive means the file shrank since fstat, and the loop
     reports failure instead of spinning. */
  while (done < size) {
    const ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += (size_t)n;
  }
  /* The file must end here: one more read reports end of file. */
  for (;;) {
    uint8_t extra;
    const ssize_t n = read(fd, &extra, 1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    /* True only at end of file; an extra byte (the file grew) or a read error fails the whole
       read. */
    return n == 0;
  }
}

/* Both outputs are cleared first, so every failure leaves NULL and 0; on success the caller owns
   the malloc'd buffer and frees it with free. */
bool qs_linux_plugin_read_zip(void *ctx, const char *path, uint8_t **bytes, size_t *size, char message[256]) {
  (void)ctx;
  if (bytes != NULL) {
    *bytes = NULL;
  }
  if (size != NULL) {
    *size = 0;
  }
  if (path == NULL || bytes == NULL || size == NULL) {
    put_message(message, kNotBounded);
    return false;
  }
  /* O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP; O_NONBLOCK lets a FIFO
     open without waiting for a writer, so fstat can refuse it. */
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    /* strerror_r: package reads run on several threads at once. */
    char reason[200];
    /* The returned pointer is used, not `reason`, as the GNU form of strerror_r may answer a
       static string instead of filling the buffer. */
    const char *text = strerror_r(errno, reason, sizeof reason);
    char line[256];
    snprintf(line, sizeof line, "Cannot open plugin ZIP: %s", text);
    put_message(message, line);
    return false;
  }
  struct stat info;
  uint8_t *data = NULL;
  /* st_size is checked to be at least 1 before the unsigned cast, so a negative size cannot wrap
     into range. */
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1 &&
            (uint64_t)info.st_size <= MAX_PACKAGE_BYTES;
  if (ok) {
    data = malloc((size_t)info.st_size);
    ok = data != NULL && read_all(fd, data, (size_t)info.st_size);
  }
  /* A failing close fails the read even after every byte arrived. */
  if (close(fd) != 0) {
    ok = false;
  }
  if (!ok) {
    free(data);
    put_message(message, kNotBounded);
    return false;
  }
  *bytes = data;
  *size = (size_t)info.st_size;
  return true;
}

/* Null bytes are accepted only with size 0; sizes over 8 MiB are refused before hashing. */
bool qs_linux_plugin_sha256(void *ctx, const uint8_t *bytes, size_t size, char text[65]) {
  (void)ctx;
  if (text == NULL || size > MAX_PACKAGE_BYTES || (bytes == NULL && size != 0)) {
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  /* Gives EVP_Digest a non-null pointer for empty input, since `bytes` may be NULL then. */
  static const uint8_t kNothing[1] = {0};
  if (EVP_Digest(size == 0 ? kNothing : bytes, size, digest, &length, EVP_sha256(), NULL) != 1 || length != 32) {
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  /* Each digest byte becomes two lowercase hex digits, high nibble first; 0xba gives "ba". */
  for (unsigned int i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[64] = '\0';
  return true;
}

/* Fields in order: context (none), read_zip, sha256, inflate. */
static const QSDesktopPluginsPlatform kLinuxPlatform = {
    NULL, qs_linux_plugin_read_zip, qs_linux_plugin_sha256, qs_plugin_zip_raw_inflate};

/* The same static table on every call; nothing is allocated and nothing may be freed. */
const QSDesktopPluginsPlatform *qs_desktop_plugins_linux_platform(void) { return &kLinuxPlatform; }
