#include "worker_limits.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>

#include "address_sanitizer.h"

namespace {

#ifndef QS_ADDRESS_SANITIZER
// What the engine needs beside the plug-in's pages to prepare and run the largest module of
// any shape (the module, its metered form and the interpreter's code for it), with room to
// spare, and the program itself.
constexpr uint64_t kEngineAllowance = 768ull << 20;
// Linear memory and host blocks grow by reallocation: the old bytes and twice the new ones
// can be held at once.
constexpr uint64_t kPageCopies = 3;
constexpr uint64_t kPageBytes = 65536;
// Stack the run may use, mapped before the bound so that it cannot be refused later.
constexpr size_t kStackReserve = 256 * 1024;

__attribute__((noinline)) void reserve_stack() {
  volatile char bytes[kStackReserve];
  for (size_t i = 0; i < sizeof bytes; i += 4096) bytes[i] = 0;
}
#endif

char deadline_line[128];
size_t deadline_line_size = 0;

void write_all(const char *text, size_t size) {
  while (size > 0) {
    ssize_t put = write(STDERR_FILENO, text, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    size -= static_cast<size_t>(put);
  }
}

extern "C" void on_deadline(int) {
  write_all(deadline_line, deadline_line_size);
  _exit(1);
}

void on_memory_exhausted() {
  static const char kLine[] = "Plugin memory limit exceeded\n";
  write_all(kLine, sizeof kLine - 1);
  _exit(1);
}

}  // namespace

extern "C" void qs_worker_set_deadline(uint32_t timeout_ms, const char *line) {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm, nullptr);
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  // A deadline that passed while it was being replaced no longer counts.
  struct timespec now = {0, 0};
  while (sigtimedwait(&alarm, nullptr, &now) == SIGALRM) {
  }
  size_t n = std::strlen(line);
  if (n > sizeof deadline_line - 2) n = sizeof deadline_line - 2;
  std::memcpy(deadline_line, line, n);
  deadline_line[n] = '\n';
  deadline_line_size = n + 1;
  if (timeout_ms != 0) {
    struct sigaction action = {};
    action.sa_handler = on_deadline;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    struct itimerval deadline = {};
    deadline.it_value.tv_sec = timeout_ms / 1000;
    deadline.it_value.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &deadline, nullptr);
  }
  sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
}

extern "C" void qs_worker_bound_memory(uint32_t max_pages) {
  // Allocations past the bound end the run here rather than as an exception that might meet
  // code that cannot pass it on.
  std::set_new_handler(on_memory_exhausted);
#ifndef QS_ADDRESS_SANITIZER
  reserve_stack();
  const rlim_t bound = kEngineAllowance + kPageCopies * max_pages * kPageBytes;
  struct rlimit limit = {bound, bound};
  setrlimit(RLIMIT_AS, &limit);
#else
  (void)max_pages;
#endif
}
