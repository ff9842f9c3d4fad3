#include "desktop/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

namespace {

constexpr std::string_view kVersion = "tk-instance-1";
constexpr std::string_view kEnd = "end";
constexpr std::size_t kLongest = 1024;

std::string word(const std::string& text) {
  return text.empty() ? "-" : text;
}

std::string unword(const std::string& text) {
  return text == "-" ? "" : text;
}

bool plain(const std::string& text) {
  for (char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return !text.empty();
}

}  // namespace

std::string describe(const InstanceRecord& record) {
  std::ostringstream text;
  text << kVersion << ' ' << record.pid << ' ' << word(record.bus_id) << ' '
       << word(record.bus_name) << ' ' << std::hex << record.window << std::dec << ' '
       << word(record.host) << ' ' << kEnd << '\n';
  return text.str();
}

std::optional<InstanceRecord> parse_instance_record(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::string version, bus_id, bus_name, host, end, rest;
  InstanceRecord record;
  if (!(words >> version >> record.pid >> bus_id >> bus_name >> std::hex >> record.window >>
        std::dec >> host >> end) ||
      words >> rest || version != kVersion || end != kEnd || record.pid <= 0 || !plain(bus_id) ||
      !plain(bus_name) || !plain(host)) {
    return std::nullopt;
  }
  record.bus_id = unword(bus_id);
  record.bus_name = unword(bus_name);
  record.host = unword(host);
  // A name on a bus without the bus, or the reverse, says nothing.
  if (record.bus_id.empty() != record.bus_name.empty()) return std::nullopt;
  return record;
}

InstanceLock InstanceLock::take(const std::string& directory) {
  InstanceLock lock;
  const std::string path = directory + "/" + INSTANCE_LOCK_FILE;
  // Close-on-exec: a web engine process the program starts must not hold the lock after it.
  lock.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock.fd_ == -1) {
    lock.error_ = errno;
    return lock;
  }
  int result = 0;
  do {
    result = flock(lock.fd_, LOCK_EX | LOCK_NB);
  } while (result == -1 && errno == EINTR);
  if (result == 0) {
    lock.state_ = State::Held;
  } else if (errno == EWOULDBLOCK) {
    lock.state_ = State::Busy;
  } else {
    lock.error_ = errno;
    close(lock.fd_);
    lock.fd_ = -1;
  }
  return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::Unavailable)),
      error_(other.error_) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::Unavailable);
    error_ = other.error_;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ != -1) close(fd_);
}

bool InstanceLock::take_again() {
  if (state_ != State::Busy) return state_ == State::Held;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
  state_ = State::Held;
  return true;
}

bool InstanceLock::publish(const InstanceRecord& record) {
  if (state_ != State::Held) return false;
  const std::string text = describe(record);
  // One write from the start: a reader sees the old record, the new one, or a broken one it
  // reads again (the end marker is last).
  if (pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
  return ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
}

std::optional<InstanceRecord> InstanceLock::holder() const {
  if (state_ != State::Busy) return std::nullopt;
  char buffer[kLongest];
  const ssize_t got = pread(fd_, buffer, sizeof buffer, 0);
  if (got <= 0) return std::nullopt;
  return parse_instance_record(std::string_view(buffer, static_cast<std::size_t>(got)));
}

HandOverStep next_hand_over_step(const HandOverFacts& facts) {
  if (facts.holder_on_our_bus && !facts.activate_tried) return HandOverStep::Activate;
  if (facts.holder_window && !facts.raise_tried) return HandOverStep::Raise;
  // A holder without its window yet may still be starting; one that was asked and raised, or
  // whose window would not come to the front, gets nothing more from waiting.
  const bool more_to_come = !facts.holder_window;
  return facts.time_left && more_to_come ? HandOverStep::Wait : HandOverStep::GiveUp;
}
