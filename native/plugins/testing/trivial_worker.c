/* The smallest well-behaved worker: reads its whole request, answers "ok", exits 0. */
#include <unistd.h>

int main(void) {
  char buffer[65536];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return write(1, "ok", 2) == 2 ? 0 : 1;
}
