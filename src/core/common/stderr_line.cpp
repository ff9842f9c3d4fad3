/*
 * Holds stderr's recursive lock across text, line feed and flush.
 */
#include "common/stderr_line.h"

#include <cstdio>

void write_stderr_line(std::string_view text) {
  flockfile(stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  funlockfile(stderr);
}
