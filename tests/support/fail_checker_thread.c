/* Preloaded into the shipped binary by the tests: the connectivity checker's thread cannot be made,
 * as under a thread or memory limit. pthread_create answers EAGAIN for the checker's threads (the
 * only ones made detached with a 2 MiB stack) whose start is listed in TK_FAIL_CHECKER_STARTS
 * ("2,3": the second and third; the first is start-up's). Each start is written as a line
 * "<number> <started|failed> <seconds>" to the file TK_CHECKER_STARTS_LOG. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static int listed(const char* list, int number) {
  char copy[256];
  snprintf(copy, sizeof copy, "%s", list);
  char* saved = NULL;
  for (char* item = strtok_r(copy, ",", &saved); item != NULL; item = strtok_r(NULL, ",", &saved)) {
    if (atoi(item) == number) return 1;
  }
  return 0;
}

static int is_checker(const pthread_attr_t* attributes) {
  size_t stack = 0;
  int detach = PTHREAD_CREATE_JOINABLE;
  return attributes != NULL && pthread_attr_getstacksize(attributes, &stack) == 0 &&
         stack == 2u * 1024 * 1024 && pthread_attr_getdetachstate(attributes, &detach) == 0 &&
         detach == PTHREAD_CREATE_DETACHED;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                   void* argument) {
  static create_function real;
  static int starts;
  if (real == NULL) real = (create_function)dlsym(RTLD_NEXT, "pthread_create");
  if (!is_checker(attributes)) return real(thread, attributes, entry, argument);

  const int number = __atomic_add_fetch(&starts, 1, __ATOMIC_SEQ_CST);
  const char* list = getenv("TK_FAIL_CHECKER_STARTS");
  const int fail = list != NULL && listed(list, number);
  const char* log = getenv("TK_CHECKER_STARTS_LOG");
  if (log != NULL) {
    FILE* out = fopen(log, "a");
    if (out != NULL) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      fprintf(out, "%d %s %.3f\n", number, fail ? "failed" : "started",
              (double)now.tv_sec + (double)now.tv_nsec / 1e9);
      fclose(out);
    }
  }
  return fail ? EAGAIN : real(thread, attributes, entry, argument);
}
