/*
 * Reports a failed web view first on standard error, then through a notify-send child process. The
 * line comes first so that it appears even when the command is missing or slow.
 */
#include "engine/failure_report.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "common/stderr_line.h"

extern char** environ;

namespace {

constexpr const char* STDERR_PREFIX = "TARVIK : KORVO: web görünümü açılamadı: ";
constexpr const char* NOTIFY_COMMAND = "notify-send";
constexpr const char* NOTIFY_SUMMARY = "TARVIK : KORVO";
constexpr const char* NOTIFY_BODY = "Web motoru (WebKitGTK) açılamadı.";

void run_notify_send() {
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return;
  // The program ignores SIGPIPE; the child must start with the default disposition, or not at all.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // The signal set takes effect only with the POSIX_SPAWN_SETSIGDEF flag, so both calls must
  // succeed.
  if (posix_spawnattr_setsigdefault(&attributes, &defaults) != 0 ||
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) != 0) {
    posix_spawnattr_destroy(&attributes);
    return;
  }

  // Separate arguments, no shell: the blanks and parentheses need no quoting.
  char* const argv[] = {const_cast<char*>(NOTIFY_COMMAND), const_cast<char*>(NOTIFY_SUMMARY),
                        const_cast<char*>(NOTIFY_BODY), nullptr};
  pid_t child = 0;
  // The result is an error number, zero on success; the child's id is meaningful only then.
  const int spawned = posix_spawnp(&child, NOTIFY_COMMAND, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return;
  int status = 0;
  // Waiting reaps the child so that no zombie stays behind; a wait interrupted by a signal is
  // repeated.
  while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace

void report_view_failure(std::string_view error_text) {
  write_stderr_line(STDERR_PREFIX + std::string(error_text));
  run_notify_send();
}
