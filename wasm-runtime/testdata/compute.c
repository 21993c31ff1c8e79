/* A compute-heavy plug-in body for measuring what metering costs: integer hashing, a prime
 * sieve and a small matrix product. It imports nothing and answers a checksum. */
#include <stdint.h>

static uint32_t words[4096];
static uint8_t sieve[50000];
static int32_t a[24][24], b[24][24], c[24][24];

int32_t quobi_run(void) {
  uint32_t x = 12345, h = 2166136261u;
  for (int round = 0; round < 16; ++round) {
    for (int i = 0; i < 4096; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      words[i] = x;
    }
    for (int i = 0; i < 4096; ++i) {
      h = (h ^ (words[i] & 0xff)) * 16777619u;
      h = (h ^ (words[i] >> 8)) * 16777619u;
    }
  }
  for (int i = 2; i < 50000; ++i) sieve[i] = 1;
  for (int i = 2; i * i < 50000; ++i) {
    if (sieve[i]) {
      for (int j = i * i; j < 50000; j += i) sieve[j] = 0;
    }
  }
  int32_t primes = 0;
  for (int i = 0; i < 50000; ++i) primes += sieve[i];
  for (int i = 0; i < 24; ++i) {
    for (int j = 0; j < 24; ++j) {
      a[i][j] = (int32_t)(words[i * 24 + j] & 0xff);
      b[i][j] = (int32_t)(words[1000 + i * 24 + j] & 0xff);
    }
  }
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 24; ++i) {
      for (int j = 0; j < 24; ++j) {
        int32_t sum = 0;
        for (int k = 0; k < 24; ++k) sum += a[i][k] * b[k][j];
        c[i][j] = sum + r;
      }
    }
  }
  int32_t trace = 0;
  for (int i = 0; i < 24; ++i) trace += c[i][i];
  return (int32_t)(h & 0x7fffffff) ^ primes ^ trace;
}
