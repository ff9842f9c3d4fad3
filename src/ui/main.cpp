// TARVIK : KORVO — a window of its own for the hosted game.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <variant>

#include "ui/program.h"

namespace {

void open_dev_null_as(int expected_fd) {
  const int fd = open("/dev/null", O_RDWR);
  if (fd != expected_fd) std::abort();
}

// Descriptors 0, 1 and 2 must be open before anything else, or the first file the program or a
// library opens would become its standard output or error.
void repair_standard_descriptors() {
  pollfd descriptors[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  int result = 0;
  do {
    result = poll(descriptors, 3, 0);
  } while (result == -1 && errno == EINTR);

  if (result == -1) {
    if (errno != EINVAL && errno != ENOMEM && errno != EAGAIN) std::abort();
    for (int fd = 0; fd < 3; ++fd) {
      if (fcntl(fd, F_GETFD) == -1) {
        if (errno != EBADF) std::abort();
        open_dev_null_as(fd);
      }
    }
    return;
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (descriptors[fd].revents & POLLNVAL) open_dev_null_as(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  repair_standard_descriptors();
  // A write to a closed pipe or socket must fail with EPIPE, not end the program.
  signal(SIGPIPE, SIG_IGN);
  // Debug lines (G_MESSAGES_DEBUG) go with the program's other diagnostics, not to standard output.
  g_log_writer_default_set_use_stderr(TRUE);

  std::variant<std::unique_ptr<Program>, int> started = Program::start(argc, argv);
  if (const int* status = std::get_if<int>(&started)) return *status;
  std::get<std::unique_ptr<Program>>(started)->run_to_exit();
}
