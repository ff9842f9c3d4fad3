// Preloaded into the program under test: every clock but the CPU-time ones runs ahead by the
// number of seconds in the file named by TK_CLOCK_FILE ("+305"), read again at most once a real
// second, so a test moves a running program's clock by rewriting that file.
// The file is read with raw system calls: another preload's open() (umockdev's) must not run
// inside a clock call, and libfaketime, which this replaces, deadlocks beside umockdev's open()
// at its own start since 0.9.10.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static _Atomic long offset_seconds;
static _Atomic long next_read = -1;  // the real monotonic second from which the file is read again

static int real_clock_gettime(clockid_t clock, struct timespec* now) {
  static _Atomic(clock_gettime_fn) real;
  clock_gettime_fn call = atomic_load(&real);
  if (call == NULL) {
    call = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
    if (call == NULL) return (int)syscall(SYS_clock_gettime, clock, now);
    atomic_store(&real, call);
  }
  return call(clock, now);
}

static long read_offset(void) {
  const char* path = getenv("TK_CLOCK_FILE");
  if (path == NULL) return 0;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return atomic_load(&offset_seconds);
  char text[32] = {0};
  const long length = syscall(SYS_read, fd, text, sizeof text - 1);
  syscall(SYS_close, fd);
  if (length <= 0) return atomic_load(&offset_seconds);
  return strtol(text, NULL, 10);
}

static long current_offset(void) {
  struct timespec real;
  if (real_clock_gettime(CLOCK_MONOTONIC, &real) == 0) {
    long due = atomic_load(&next_read);
    if (real.tv_sec >= due &&
        atomic_compare_exchange_strong(&next_read, &due, (long)real.tv_sec + 1)) {
      atomic_store(&offset_seconds, read_offset());
    }
  }
  return atomic_load(&offset_seconds);
}

static int shifted(clockid_t clock) {
  switch (clock) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_BOOTTIME:
      return 1;
    default:
      return 0;
  }
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  const int result = real_clock_gettime(clock, now);
  if (result == 0 && shifted(clock)) now->tv_sec += current_offset();
  return result;
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
  (void)zone;
  struct timespec spec;
  if (clock_gettime(CLOCK_REALTIME, &spec) != 0) return -1;
  if (now != NULL) {
    now->tv_sec = spec.tv_sec;
    now->tv_usec = spec.tv_nsec / 1000;
  }
  return 0;
}

time_t time(time_t* out) {
  struct timespec spec;
  if (clock_gettime(CLOCK_REALTIME, &spec) != 0) return (time_t)-1;
  if (out != NULL) *out = spec.tv_sec;
  return spec.tv_sec;
}
