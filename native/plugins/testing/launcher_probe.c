/* A worker that reports what it was given: the request on standard input, its process group,
 * working folder, environment, open descriptors and signal state, one "key=value" per line. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

static void report_status_line(const char *key) {
  FILE *status = fopen("/proc/self/status", "r");
  char line[256];
  while (status != NULL && fgets(line, sizeof line, status) != NULL) {
    /* The character after the key must be ':', so a key matches only its own line and not a longer
       key that shares its prefix. */
    if (strncmp(line, key, strlen(key)) == 0 && line[strlen(key)] == ':') {
      const char *value = line + strlen(key) + 1;
      while (*value == '\t' || *value == ' ') {
        ++value;
      }
      /* The value keeps the newline that fgets read, so each report ends its own line. A missing
         status file prints nothing. */
      printf("%s=%s", key, value);
    }
  }
  if (status != NULL) {
    fclose(status);
  }
}

int main(void) {
  unsigned char buffer[65536];
  unsigned char head[8] = {0};
  unsigned long long total = 0;
  ssize_t n;
  while ((n = read(0, buffer, sizeof buffer)) > 0) {
    /* Only the first eight bytes of the whole stream are kept, even when they arrive across
       several reads; the magic check below uses them. */
    for (ssize_t i = 0; i < n && total + (unsigned long long)i < 8; ++i) {
      head[total + (unsigned long long)i] = buffer[i];
    }
    total += (unsigned long long)n;
  }
  printf("stdin=%llu\n", total);
  printf("magic=%s\n", memcmp(head, "QUOBIW1\0", 8) == 0 ? "yes" : "no");
  printf("pid=%ld\n", (long)getpid());
  printf("pgid=%ld\n", (long)getpgid(0));
  char cwd[4096];
  printf("cwd=%s\n", getcwd(cwd, sizeof cwd) != NULL ? cwd : "?");
  printf("env=");
  for (char **e = environ; *e != NULL; ++e) {
    printf("%s%s", e == environ ? "" : "|", *e);
  }
  printf("\nfds=");
  DIR *fds = opendir("/proc/self/fd");
  int first = 1;
  for (struct dirent *d; fds != NULL && (d = readdir(fds)) != NULL;) {
    /* Dot entries and the descriptor that opendir itself holds are skipped, so the list names only
       descriptors the worker already had open. */
    if (d->d_name[0] == '.' || atoi(d->d_name) == dirfd(fds)) {
      continue;
    }
    printf("%s%s", first ? "" : ",", d->d_name);
    first = 0;
  }
  if (fds != NULL) {
    closedir(fds);
  }
  printf("\n");
  report_status_line("SigBlk");
  report_status_line("SigIgn");
  return 0;
}
